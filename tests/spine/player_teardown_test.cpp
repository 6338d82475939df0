// Player teardown: it completes however early it comes, waits for a RenderFrame and for a bus
// message in dispatch, and no callback of the player runs after DisposePlayer has returned.
#include "GstRenderer.h"
#include "SpineTestSupport.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

using namespace ov::test;

namespace {

TEST(PlayerTeardown, NullHandleIsIgnored)
{
    LogCapture log;
    DisposePlayer(nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

// Most of these teardowns come before the bus thread has entered its main loop.
TEST(PlayerTeardown, DisposeRightAfterCreateCompletes)
{
    for (int i = 0; i < 300; ++i) {
        PlayerHandle handle = CreatePlayer(VideoSink, 0);
        ASSERT_NE(handle, nullptr);
        DisposePlayer(handle);
    }
}

TEST(PlayerTeardown, DisposeRightAfterCreateWithOtherPlayersRunningCompletes)
{
    // Another player's bus thread runs the shared main context, so the new players' threads wait
    // to take it over while they are torn down.
    PlayerHandle running = CreatePlayer(VideoSink, 0);
    ASSERT_TRUE(WaitUntil([&] { return g_main_loop_is_running(AsPlayer(running)->mainLoop.get()); }));
    for (int i = 0; i < 200; ++i)
        DisposePlayer(CreatePlayer(VideoSink, 0));
    DisposePlayer(running);
}

void OnFinalized(gpointer finalized, GObject*)
{
    *static_cast<bool*>(finalized) = true;
}

// Messages still queued on the bus at teardown hold the pipeline (their source), which holds the
// bus. The teardown must drop them, also when the pipeline never left NULL.
TEST(PlayerTeardown, PipelineIsFreedWithMessagesStillQueued)
{
    PlayerHandle handle = CreatePlayer(VideoSink, 0);
    ASSERT_NE(handle, nullptr);
    GstElement* pipeline = AsPlayer(handle)->pipeline.get();
    bool finalized = false;
    g_object_weak_ref(G_OBJECT(pipeline), OnFinalized, &finalized);

    // While this thread owns the default main context, no bus thread dispatches anything.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    for (int i = 0; i < 5; ++i)
        PostError(pipeline, "queued", "queued");
    gst_element_post_message(pipeline, gst_message_new_eos(GST_OBJECT(pipeline)));
    DisposePlayer(handle);
    g_main_context_release(nullptr);

    EXPECT_TRUE(finalized) << "the pipeline outlived its player";
}

// A renderer whose RenderFrame blocks until the test lets it go, and which records the order in
// which RenderFrame returned and the renderer was destroyed.
class BlockingRenderer final : public GstRenderer {
public:
    struct Events {
        std::mutex mutex;
        std::condition_variable condition;
        bool entered { false };
        bool release { false };
        std::vector<std::string> order;
    };

    explicit BlockingRenderer(Events& events)
        : GstRenderer("blocking")
        , m_events(events)
    {
    }
    ~BlockingRenderer() override
    {
        std::lock_guard lock(m_events.mutex);
        m_events.order.push_back("destroyed");
    }

    void RenderFrame(void*) override
    {
        std::unique_lock lock(m_events.mutex);
        m_events.entered = true;
        m_events.condition.notify_all();
        m_events.condition.wait(lock, [&] { return m_events.release; });
        m_events.order.push_back("rendered");
    }

private:
    Events& m_events;
};

TEST(PlayerTeardown, DisposeWaitsForRenderFrameInProgress)
{
    PlayerHandle handle = CreatePlayer(VideoSink, 0);
    ASSERT_NE(handle, nullptr);
    BlockingRenderer::Events events;
    // The sink element stays in the pipeline, which holds its own reference.
    AsPlayer(handle)->renderer = std::make_unique<BlockingRenderer>(events);

    auto render = std::async(std::launch::async, [&] { RenderFrame(handle, reinterpret_cast<void*>(1)); });
    {
        std::unique_lock lock(events.mutex);
        ASSERT_TRUE(events.condition.wait_for(lock, std::chrono::seconds(5), [&] { return events.entered; }));
    }

    auto dispose = std::async(std::launch::async, [&] { DisposePlayer(handle); });
    EXPECT_EQ(dispose.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "DisposePlayer did not wait for RenderFrame";

    {
        std::lock_guard lock(events.mutex);
        EXPECT_TRUE(events.order.empty());
        events.release = true;
    }
    events.condition.notify_all();
    ASSERT_EQ(dispose.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    render.get();
    EXPECT_EQ(events.order, (std::vector<std::string> { "rendered", "destroyed" }));
}

// A renderer that fails the way a library bug or an exhausted allocator would.
class ThrowingRenderer final : public GstRenderer {
public:
    ThrowingRenderer()
        : GstRenderer("throwing")
    {
    }
    void RenderFrame(void*) override { throw std::runtime_error("render failed"); }
};

TEST(PlayerRenderLock, ExceptionInRenderFrameStaysInsideAndReleasesTheLock)
{
    PlayerHandle handle = CreatePlayer(VideoSink, 0);
    ASSERT_NE(handle, nullptr);
    GstOrvanePlayer* player = AsPlayer(handle);
    player->renderer = std::make_unique<ThrowingRenderer>();

    LogCapture log;
    RenderFrame(handle, reinterpret_cast<void*>(1));
    auto lines = log.Lines(GST_LEVEL_ERROR, "RenderFrame");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("render failed"), std::string::npos) << lines[0].message;

    // The lock was given back: another thread can take it at once.
    auto probe = std::async(std::launch::async, [&] { std::lock_guard lock(player->renderMutex); });
    EXPECT_EQ(probe.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    RenderFrame(handle, reinterpret_cast<void*>(1));
    DisposePlayer(handle);
}

TEST(PlayerRenderLock, RenderFrameOfAVideoSinkPlayerTakesTheLock)
{
    PlayerHandle handle = CreatePlayer(VideoSink, 0);
    ASSERT_NE(handle, nullptr);
    std::unique_lock lock(AsPlayer(handle)->renderMutex);
    auto render = std::async(std::launch::async, [&] { RenderFrame(handle, reinterpret_cast<void*>(1)); });
    EXPECT_EQ(render.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    lock.unlock();
    EXPECT_EQ(render.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    DisposePlayer(handle);
}

// The error callback of the player under teardown, held inside the callback until released.
struct HeldCallback {
    std::mutex mutex;
    std::condition_variable condition;
    bool inside { false };
    bool release { false };
    bool disposed { false };
    int calls { 0 };
    int callsAfterDispose { 0 };
};
HeldCallback held;

void HoldingErrorCallback(const char*)
{
    std::unique_lock lock(held.mutex);
    ++held.calls;
    if (held.disposed)
        ++held.callsAfterDispose;
    held.inside = true;
    held.condition.notify_all();
    held.condition.wait(lock, [] { return held.release; });
    held.inside = false;
}

// A message of the player is in dispatch, on whichever player's bus thread runs the shared
// context, while the player is disposed: the teardown waits for it to finish, and the further
// messages of the player are never delivered.
TEST(PlayerTeardown, DisposeWaitsForBusMessageInDispatch)
{
    PlayerHandle other = CreatePlayer(VideoSink, 0);
    PlayerHandle handle = CreatePlayer(VideoSink, 0);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(handle, nullptr);
    SetErrorNotify(handle, HoldingErrorCallback);
    GstElement* pipeline = AsPlayer(handle)->pipeline.get();
    for (int i = 0; i < 5; ++i)
        PostError(pipeline, "held", "held");
    {
        std::unique_lock lock(held.mutex);
        ASSERT_TRUE(held.condition.wait_for(lock, std::chrono::seconds(5), [] { return held.inside; }));
    }

    auto dispose = std::async(std::launch::async, [&] {
        DisposePlayer(handle);
        std::lock_guard lock(held.mutex);
        held.disposed = true;
        // Still inside the callback when DisposePlayer returned?
        EXPECT_FALSE(held.inside);
    });
    EXPECT_EQ(dispose.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "DisposePlayer did not wait for the callback in dispatch";
    {
        std::lock_guard lock(held.mutex);
        held.release = true;
    }
    held.condition.notify_all();
    ASSERT_EQ(dispose.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    dispose.get();

    // The other player's loop keeps the shared context running; nothing more arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.calls, 1);
    EXPECT_EQ(held.callsAfterDispose, 0);
    DisposePlayer(other);
}

std::atomic<bool> disposedFlag { false };
std::atomic<int> lateCalls { 0 };
std::atomic<int> calls { 0 };

void CountingErrorCallback(const char*)
{
    ++calls;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (disposedFlag)
        ++lateCalls;
}

// Many players with streams of errors, torn down while messages are still queued and in
// dispatch on any of their bus threads. A player that lives through all rounds keeps the shared
// context running after the others are gone, so a late callback has a thread to run on.
TEST(PlayerTeardown, NoErrorCallbackAfterDisposeReturned)
{
    PlayerHandle keeper = CreatePlayer(VideoSink, 0);
    ASSERT_NE(keeper, nullptr);
    for (int round = 0; round < 20; ++round) {
        disposedFlag = false;
        std::vector<PlayerHandle> players;
        for (int i = 0; i < 3; ++i) {
            players.push_back(CreatePlayer(VideoSink, 0));
            SetErrorNotify(players.back(), CountingErrorCallback);
        }
        for (int i = 0; i < 50; ++i)
            for (PlayerHandle player : players)
                PostError(AsPlayer(player)->pipeline.get(), "late?", "late?");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (PlayerHandle player : players)
            DisposePlayer(player);
        disposedFlag = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    DisposePlayer(keeper);
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(lateCalls.load(), 0);
}

} // namespace
