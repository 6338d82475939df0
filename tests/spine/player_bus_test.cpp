// Messages on a player's bus: errors are logged and reach the player's own error callback once,
// EOS is only logged, and nothing changes the pipeline's state.
#include "SpineTestSupport.h"

#include <LogCapture.h>
#include <PlayerProbe.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ov::test;

namespace {

constexpr const char* kBusFunction = "GstOrvanePlayer::BusMessageCallback";

class PlayerBus : public testing::Test {
protected:
    void SetUp() override
    {
        handle = CreatePlayer(VideoSink, 0);
        ASSERT_NE(handle, nullptr);
        pipeline = AsPlayer(handle)->pipeline.get();
    }
    void TearDown() override
    {
        DisposePlayer(handle);
        probe.MarkDisposed();
    }

    // Lets a message that should cause nothing get its chance to be dispatched.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

    LogCapture log;
    PlayerProbe probe;
    PlayerHandle handle { nullptr };
    GstElement* pipeline { nullptr };
};

TEST_F(PlayerBus, ErrorIsLoggedAndReachesTheCallbackOnce)
{
    SetErrorNotify(handle, probe.ErrorCallback());
    // Conversion characters in either text are data, not formats.
    PostError(pipeline, "decoder failed: %s %n", "debug text with %s and %n and %d");

    ASSERT_TRUE(probe.WaitForErrors(1));
    Settle();

    auto reports = probe.ErrorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "decoder failed: %s %n");
    // On a bus thread, not on the thread that posted.
    EXPECT_NE(reports[0].thread, std::this_thread::get_id());
    auto lines = log.Lines(GST_LEVEL_ERROR, kBusFunction);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "debug text with %s and %n and %d");
    EXPECT_EQ(lines[0].object, pipeline);
    EXPECT_EQ(lines[0].objectName, "player_0");
    EXPECT_EQ(CurrentState(pipeline), GST_STATE_NULL);
}

TEST_F(PlayerBus, ErrorWithoutCallbackIsOnlyLogged)
{
    PostError(pipeline, "no one listens", "logged anyway");
    ASSERT_TRUE(log.WaitFor([](const LogLine& line) { return line.function == kBusFunction && line.message == "logged anyway"; }));
    Settle();
    EXPECT_EQ(log.Count(GST_LEVEL_ERROR, kBusFunction), 1u);
    EXPECT_EQ(probe.Errors(), 0);
}

TEST_F(PlayerBus, ClearedCallbackStopsNotificationsButNotTheLog)
{
    SetErrorNotify(handle, probe.ErrorCallback());
    PostError(pipeline, "first", "first debug");
    ASSERT_TRUE(probe.WaitForErrors(1));

    SetErrorNotify(handle, nullptr);
    PostError(pipeline, "second", "second debug");
    ASSERT_TRUE(log.WaitFor([](const LogLine& line) { return line.message == "second debug"; }));
    Settle();
    EXPECT_EQ(probe.Errors(), 1);
    EXPECT_EQ(log.Count(GST_LEVEL_ERROR, kBusFunction), 2u);
}

TEST_F(PlayerBus, EndOfStreamIsOnlyLogged)
{
    SetErrorNotify(handle, probe.ErrorCallback());
    Stop(handle);
    ASSERT_EQ(CurrentState(pipeline), GST_STATE_READY);

    gst_element_post_message(pipeline, gst_message_new_eos(GST_OBJECT(pipeline)));
    ASSERT_TRUE(log.WaitFor([](const LogLine& line) { return line.function == kBusFunction; }));
    Settle();

    auto lines = log.Lines([](const LogLine& line) { return line.function == kBusFunction; });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, GST_LEVEL_INFO);
    EXPECT_EQ(lines[0].message, "Received EOS");
    EXPECT_EQ(lines[0].object, pipeline);
    EXPECT_EQ(probe.Errors(), 0);
    EXPECT_EQ(CurrentState(pipeline), GST_STATE_READY);
}

// All bus watches share the default main context, so either player's bus thread may dispatch
// either player's messages; each error must still reach its own player's callback.
TEST(PlayerBusTwoPlayers, EachErrorReachesItsOwnPlayer)
{
    PlayerProbe probes[2];
    PlayerHandle players[2] = { CreatePlayer(VideoSink, 0), CreatePlayer(VideoSink, 0) };
    ASSERT_NE(players[0], nullptr);
    ASSERT_NE(players[1], nullptr);
    for (int slot = 0; slot < 2; ++slot)
        SetErrorNotify(players[slot], probes[slot].ErrorCallback());

    constexpr int kErrorsEach = 20;
    for (int i = 0; i < kErrorsEach; ++i) {
        for (int slot = 0; slot < 2; ++slot) {
            std::string text = AsPlayer(players[slot])->name + " error " + std::to_string(i);
            PostError(AsPlayer(players[slot])->pipeline.get(), text.c_str(), "debug");
        }
    }
    ASSERT_TRUE(probes[0].WaitForErrors(kErrorsEach) && probes[1].WaitForErrors(kErrorsEach));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    for (int slot = 0; slot < 2; ++slot) {
        auto reports = probes[slot].ErrorReports();
        EXPECT_EQ(reports.size(), size_t(kErrorsEach));
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].message, AsPlayer(players[slot])->name + " error " + std::to_string(i));
            EXPECT_NE(reports[i].thread, std::this_thread::get_id());
        }
    }

    for (int slot = 0; slot < 2; ++slot) {
        DisposePlayer(players[slot]);
        probes[slot].MarkDisposed();
    }
}

} // namespace

namespace {

// A host that runs GLib's default main context on a thread of its own (a GTK UI thread, a
// GStreamer application's loop), as the host guide describes it.
class HostMainLoop {
public:
    HostMainLoop()
        : m_loop(g_main_loop_new(nullptr, FALSE))
        , m_thread([this] {
            m_id = std::this_thread::get_id();
            g_idle_add(
                [](gpointer self) {
                    static_cast<HostMainLoop*>(self)->m_idleThread = std::this_thread::get_id();
                    return G_SOURCE_REMOVE;
                },
                this);
            m_started = true;
            g_main_loop_run(m_loop);
            m_done = true;
        })
    {
        WaitUntil([this] { return m_started.load(); });
    }
    ~HostMainLoop()
    {
        // A quit that comes before the thread's g_main_loop_run is lost: repeat it.
        while (!m_done) {
            g_main_loop_quit(m_loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_thread.join();
        g_main_loop_unref(m_loop);
    }
    std::thread::id Id() const { return m_id; }
    // The thread that ran the host's own idle callback, once it ran.
    std::thread::id IdleThread() const { return m_idleThread; }

private:
    GMainLoop* m_loop;
    std::atomic<bool> m_started { false };
    std::atomic<bool> m_done { false };
    std::thread::id m_id;
    std::atomic<std::thread::id> m_idleThread {};
    std::thread m_thread;
};

// The host's loop runs before the first player is made: every bus message, the error callback
// included, is dispatched on the host's thread.
TEST(HostRunsTheDefaultContext, ErrorCallbackRunsOnTheHostsThread)
{
    HostMainLoop host;
    ASSERT_TRUE(WaitUntil([&] { return host.IdleThread() == host.Id(); }));
    PlayerProbe probe;
    PlayerHandle handle = CreatePlayer(VideoSink, 0);
    ASSERT_NE(handle, nullptr);
    SetErrorNotify(handle, probe.ErrorCallback());
    PostError(AsPlayer(handle)->pipeline.get(), "from the pipeline", "debug");
    ASSERT_TRUE(probe.WaitForErrors(1));
    auto reports = probe.ErrorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].thread, host.Id());
    DisposePlayer(handle);
    probe.MarkDisposed();
}

// The host's loop starts while a player exists: a bus thread holds the context, so the host's
// loop waits, and the host's own sources on that context run on the bus thread.
TEST(HostRunsTheDefaultContext, LateLoopWaitsAndItsSourcesRunOnABusThread)
{
    PlayerHandle handle = CreatePlayer(VideoSink, 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return g_main_loop_is_running(AsPlayer(handle)->mainLoop.get()); }));
    {
        HostMainLoop host;
        ASSERT_TRUE(WaitUntil([&] { return host.IdleThread() != std::thread::id(); }));
        EXPECT_NE(host.IdleThread(), host.Id());
        DisposePlayer(handle);
    }
}

} // namespace
