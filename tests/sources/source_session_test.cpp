// The sessions of the source elements: each Play begins one, Stop and DisposePlayer end it
// without waiting for the network, the camera still gets its TEARDOWN, a sensor's connect runs
// off the host's thread, and nothing of an ended session reaches the next one or the host.
#include "GstOrvanePlayer.h"
#include "GstOvRtspPipeline.h"
#include "GstOvSessionWorker.h"
#include "GstOvTcpPipeline.h"
#include "GstRenderer.h"

#include "Factories.h"
#include "HostDevice.h"
#include "LoopbackListeners.h"
#include "TestServers.h"

#include <GRefPtr.h>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using ov::adoptGRef;
using ov::GRefPtr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr RendererType kSharedTexture = 1;

// What the callbacks of the players of a test saw. The exported callbacks take no user data, so
// each of a test's (at most two) players gets the functions of one slot.
struct CallbackSlot {
    std::mutex mutex;
    std::condition_variable changed;
    int frames { 0 };
    std::vector<std::string> errors;
    std::vector<Clock::time_point> errorTimes;
    // While set, an error callback of this slot waits until it is cleared.
    bool holdErrors { false };
    bool errorHeld { false };

    void Reset()
    {
        std::lock_guard lock(mutex);
        frames = 0;
        errors.clear();
        errorTimes.clear();
        holdErrors = errorHeld = false;
    }
    void OnFrame()
    {
        std::lock_guard lock(mutex);
        ++frames;
        changed.notify_all();
    }
    void OnError(const char* message)
    {
        std::unique_lock lock(mutex);
        errors.emplace_back(message);
        errorTimes.push_back(Clock::now());
        errorHeld = holdErrors;
        changed.notify_all();
        changed.wait(lock, [&] { return !holdErrors; });
    }
    bool WaitFor(std::function<bool()> done, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
    // A copy, taken under the lock: the callbacks may still add to them.
    std::vector<std::string> Errors()
    {
        std::lock_guard lock(mutex);
        return errors;
    }
    std::vector<Clock::time_point> ErrorTimes()
    {
        std::lock_guard lock(mutex);
        return errorTimes;
    }
    void ReleaseErrors()
    {
        std::lock_guard lock(mutex);
        holdErrors = false;
        changed.notify_all();
    }
};

CallbackSlot slots[2];

template <int N>
void FrameCallback()
{
    slots[N].OnFrame();
}

template <int N>
void ErrorCallback(const char* message)
{
    slots[N].OnError(message);
}

// The server's --request-log file, read as it grows.
class RequestLog {
public:
    RequestLog()
    {
        char* raw = nullptr;
        int fd = g_file_open_tmp("ov-requests-XXXXXX", &raw, nullptr);
        if (fd >= 0)
            close(fd);
        ov::GUniqueString path(raw);
        m_path = path ? path.get() : "";
    }
    ~RequestLog()
    {
        if (!m_path.empty())
            g_unlink(m_path.c_str());
    }
    std::string Option() const { return "--request-log=" + m_path; }
    // For failure messages.
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : Lines())
            text += line + "; ";
        return text;
    }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream file(m_path);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }
    // Requests of that method, from any connection ("client N: METHOD").
    int Count(const std::string& method) const
    {
        int count = 0;
        for (const std::string& line : Lines())
            count += line.ends_with(": " + method);
        return count;
    }
    // True once `count` requests of that method came, polling until the timeout.
    bool WaitFor(const std::string& method, int count, std::chrono::milliseconds timeout = 10s) const
    {
        for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
            if (Count(method) >= count)
                return true;
        }
        return Count(method) >= count;
    }

private:
    std::string m_path;
};

class SourceSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override
    {
        OV_REQUIRE_FACTORIES("appsink", "convertbin", "d3d11h264dec", "d3d11upload", "orvanemetaparse", "d3d11decorationsoverlay");
        luid = ov::test::AdapterLuid(0);
        ASSERT_TRUE(luid);
        for (auto& slot : slots)
            slot.Reset();
    }

    void TearDown() override
    {
        for (auto& slot : slots)
            slot.ReleaseErrors();
        // Every closed session's element is gone before the next test.
        EXPECT_TRUE(GstOvSessionWorker::Drain(15s));
    }

    template <int N = 0>
    std::unique_ptr<GstOrvanePlayer> NewPlayer(const char* url)
    {
        auto player = std::make_unique<GstOrvanePlayer>("player_" + std::to_string(N), kSharedTexture, *luid);
        player->renderer->frameCallback = FrameCallback<N>;
        player->errorCallback = ErrorCallback<N>;
        player->SetFrameSize(64, 48);
        player->Load(url);
        return player;
    }

    static bool MoreFrames(int slot, int count, std::chrono::milliseconds timeout = 10s)
    {
        int wanted;
        {
            std::lock_guard lock(slots[slot].mutex);
            wanted = slots[slot].frames + count;
        }
        return slots[slot].WaitFor([&] { return slots[slot].frames >= wanted; }, timeout);
    }

    static size_t Errors(int slot)
    {
        std::lock_guard lock(slots[slot].mutex);
        return slots[slot].errors.size();
    }

    static GstElement* SourceElement(GstOrvanePlayer& player)
    {
        if (auto* rtsp = dynamic_cast<GstOvRtspPipeline*>(player.sourcePipeline.get()))
            return rtsp->source;
        if (auto* tcp = dynamic_cast<GstOvTcpPipeline*>(player.sourcePipeline.get()))
            return tcp->source;
        return nullptr;
    }

    std::optional<int64_t> luid;
};

std::string TcpUrl(int port)
{
    return "tcp://127.0.0.1:" + std::to_string(port);
}

} // namespace

// A camera has few session slots: each session the player opened is closed with a TEARDOWN,
// after Stop and after DisposePlayer, and the next Play opens a new one with a fresh element.
TEST_F(SourceSessionTest, CameraGetsTeardownAfterStopAndAfterDispose)
{
    RequestLog requests;
    ov::test::RtspTestServer server({ "--width=320", "--height=240", requests.Option() });
    ASSERT_TRUE(server.Running()) << server.Error();

    auto player = NewPlayer(server.Url().c_str());
    GRefPtr<GstElement> first(SourceElement(*player));
    player->Play();
    ASSERT_TRUE(MoreFrames(0, 3));
    ASSERT_EQ(requests.Count("PLAY"), 1) << requests.Text();

    player->Stop();
    EXPECT_TRUE(requests.WaitFor("TEARDOWN", 1)) << "no TEARDOWN after Stop: " << requests.Text();
    // A stopped player opens no new session.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(requests.Count("DESCRIBE"), 1) << requests.Text();
    // The ended session's element left the bin; its successor has its name and address.
    GstElement* second = SourceElement(*player);
    ASSERT_NE(second, first.get());
    EXPECT_EQ(GST_OBJECT_PARENT(first.get()), nullptr);
    EXPECT_EQ(GST_OBJECT_PARENT(second), GST_OBJECT_CAST(player->sourcePipeline->bin.get()));
    EXPECT_STREQ(GST_OBJECT_NAME(second), "player_0_rtspsrc");
    gchar* location = nullptr;
    g_object_get(second, "location", &location, nullptr);
    ov::GUniqueString ownedLocation(location);
    EXPECT_STREQ(location, server.Url().c_str());

    player->Play();
    ASSERT_TRUE(MoreFrames(0, 3)) << "no pictures from the second session";
    EXPECT_EQ(requests.Count("PLAY"), 2) << requests.Text();

    player.reset();
    EXPECT_TRUE(requests.WaitFor("TEARDOWN", 2)) << "no TEARDOWN after DisposePlayer: " << requests.Text();
    // The closed elements are freed: only this test's reference is left of the first.
    ASSERT_TRUE(GstOvSessionWorker::Drain(10s));
    EXPECT_EQ(GST_STATE(first.get()), GST_STATE_NULL);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(first.get()), 1);
    EXPECT_EQ(Errors(0), 0u);
}

// A camera frozen mid-stream (connection open, nothing read or sent): Stop ends its session
// without it, the close gives up by itself, and the player plays the camera once it is back.
TEST_F(SourceSessionTest, FrozenCameraIsClosedInTheBackgroundAndPlaysAgainWhenBack)
{
    RequestLog requests;
    ov::test::RtspTestServer server({ "--width=320", "--height=240", requests.Option() });
    ASSERT_TRUE(server.Running()) << server.Error();

    auto player = NewPlayer(server.Url().c_str());
    player->Play();
    ASSERT_TRUE(MoreFrames(0, 3));
    server.Pause();
    player->Stop();
    // The close waits a second for an answer, then closes the connection and frees the element.
    EXPECT_TRUE(GstOvSessionWorker::Drain(10s)) << "the close of a frozen camera's session did not end";

    server.Resume();
    player->Play();
    EXPECT_TRUE(MoreFrames(0, 3)) << "no pictures after the camera came back";
    EXPECT_EQ(requests.Count("PLAY"), 2) << requests.Text();
    EXPECT_EQ(Errors(0), 0u);
}

// A sensor whose connect never completes (its SYNs dropped): Play does not wait for the connect,
// which still ends in the error callback after the source's own timeout.
TEST_F(SourceSessionTest, SensorConnectRunsOffThePlayingThreadAndTimesOut)
{
    ov::test::DroppingListener sensor;
    ASSERT_TRUE(sensor.Port());
    auto player = NewPlayer(TcpUrl(sensor.Port()).c_str());

    player->Play();
    const auto played = Clock::now();
    ASSERT_TRUE(slots[0].WaitFor([] { return !slots[0].errors.empty(); }, 20s)) << "no error after the connect's timeout";
    // Had Play connected itself, the error would have been posted, and reported, before it
    // returned.
    const Clock::time_point reported = slots[0].ErrorTimes().front();
    EXPECT_GT(reported, played);
    EXPECT_GE(reported - played, 9s) << slots[0].Errors().front();
}

// Stop and DisposePlayer during such a connect: the connect is abandoned at once, nothing is
// reported for it, and the player then plays a sensor that answers.
TEST_F(SourceSessionTest, StopAndDisposeAbandonAConnectInProgress)
{
    ov::test::SensorSimulator good({ "--rate=30" });
    ASSERT_TRUE(good.Running()) << good.Error();
    for (bool dispose : { false, true }) {
        SCOPED_TRACE(dispose ? "DisposePlayer" : "Stop");
        ov::test::DroppingListener sensor;
        ASSERT_TRUE(sensor.Port());
        auto player = NewPlayer(TcpUrl(sensor.Port()).c_str());
        player->Play();
        // The connect has begun, or is about to.
        std::this_thread::sleep_for(200ms);
        if (dispose)
            player.reset();
        else
            player->Stop();
        // Well inside the source's 10 s timeout: the connect was cancelled, not waited out.
        EXPECT_TRUE(GstOvSessionWorker::Drain(5s));
        EXPECT_EQ(Errors(0), 0u);
        if (dispose)
            continue;
        player->Load(good.Url().c_str());
        player->Play();
        EXPECT_TRUE(MoreFrames(0, 3)) << "no pictures after Stop, Load, Play";
        EXPECT_EQ(Errors(0), 0u);
    }
}

// A player whose only tcp:// address was refused connects nowhere, tcpclientsrc's default
// host and port included, and says why on Play; a refused address after a good one keeps the
// good one.
TEST_F(SourceSessionTest, RefusedSensorAddressNeverConnectsAnywhere)
{
    ov::test::SensorSimulator good({ "--rate=30" });
    ASSERT_TRUE(good.Running()) << good.Error();

    auto player = NewPlayer("tcp://127.0.0.1:4953x");
    GstElement* source = SourceElement(*player);
    ASSERT_TRUE(source);
    player->Play();
    ASSERT_TRUE(slots[0].WaitFor([] { return !slots[0].errors.empty(); }, 5s));
    EXPECT_EQ(slots[0].Errors().front(), GstOvTcpPipeline::kNoAddressMessage);
    EXPECT_EQ(GST_STATE(source), GST_STATE_NULL) << "the source started without an address";
    player->Stop();

    player->Load(good.Url().c_str());
    player->Load("tcp://127.0.0.1:+5000");
    player->Play();
    EXPECT_TRUE(MoreFrames(0, 3)) << "the good address was not kept";
    EXPECT_EQ(Errors(0), 1u);
}

// A sensor source that is connecting or streaming takes no new address (as a playing one);
// once its session ended, the next one connects to the new address.
TEST_F(SourceSessionTest, SensorTakesANewAddressOnlyBetweenSessions)
{
    ov::test::DroppingListener silent;
    ov::test::SensorSimulator good({ "--rate=30" });
    ASSERT_TRUE(silent.Port());
    ASSERT_TRUE(good.Running()) << good.Error();
    GstOvTcpPipeline pipeline("player_0");
    ASSERT_TRUE(pipeline.Load(TcpUrl(silent.Port()).c_str()));
    pipeline.StartSession();
    EXPECT_FALSE(pipeline.Load(good.Url().c_str()));
    int port = 0;
    g_object_get(pipeline.source, "port", &port, nullptr);
    EXPECT_EQ(port, silent.Port());

    GstElement* ended = pipeline.source;
    pipeline.EndSession();
    pipeline.RenewSource();
    ASSERT_TRUE(pipeline.source);
    EXPECT_NE(pipeline.source, ended);
    // The fresh element: locked out of the bin's state changes, linked, same properties.
    EXPECT_TRUE(gst_element_is_locked_state(pipeline.source));
    auto peer = adoptGRef(gst_pad_get_peer(adoptGRef(gst_element_get_static_pad(pipeline.source, "src")).get()));
    ASSERT_TRUE(peer);
    EXPECT_EQ(GST_OBJECT_PARENT(peer.get()), GST_OBJECT_CAST(pipeline.capsFilter));
    gboolean doTimestamp = FALSE;
    guint timeout = 0;
    g_object_get(pipeline.source, "port", &port, "do-timestamp", &doTimestamp, "timeout", &timeout, nullptr);
    EXPECT_EQ(port, silent.Port());
    EXPECT_TRUE(doTimestamp);
    EXPECT_EQ(timeout, 10u);
    EXPECT_TRUE(pipeline.Load(good.Url().c_str()));
    EXPECT_TRUE(GstOvSessionWorker::Drain(5s));
}

// A message that an ended session's element posted before it left the bin, still queued when
// the session ended, never reaches the host; one of an element that stays does.
TEST_F(SourceSessionTest, MessagesOfAnEndedSessionNeverReachTheHost)
{
    ov::test::SensorSimulator good({ "--rate=30" });
    ASSERT_TRUE(good.Running()) << good.Error();
    // Every player's bus messages are dispatched by one bus thread at a time: while player_1's
    // error callback is held, player_0's messages wait in its bus.
    auto blocker = NewPlayer<1>(TcpUrl(ov::test::UnusedLoopbackPort()).c_str());
    auto player = NewPlayer<0>(good.Url().c_str());
    player->Play();
    ASSERT_TRUE(MoreFrames(0, 3));

    {
        std::lock_guard lock(slots[1].mutex);
        slots[1].holdErrors = true;
    }
    blocker->Play();
    ASSERT_TRUE(slots[1].WaitFor([] { return slots[1].errorHeld; }, 15s));

    auto postError = [](GstElement* element, const char* text) {
        ov::GUniquePtr<GError> error(g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, text));
        gst_element_post_message(element, gst_message_new_error(GST_OBJECT_CAST(element), error.get(), nullptr));
    };
    postError(SourceElement(*player), "from the ended session");
    postError(player->sourcePipeline->converter, "from the converter");
    player->Stop();
    slots[1].ReleaseErrors();

    ASSERT_TRUE(slots[0].WaitFor([] { return !slots[0].errors.empty(); }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(slots[0].Errors(), std::vector<std::string> { "from the converter" });
}

// A host that reacts to a sensor that never answered by loading a camera, without Stop: the
// pipeline is still waiting for the sensor's first picture, and the next Play plays the camera.
TEST_F(SourceSessionTest, CameraLoadedInPlaceOfASensorThatNeverAnsweredPlays)
{
    ov::test::DroppingListener sensor;
    ov::test::RtspTestServer camera({ "--width=320", "--height=240" });
    ASSERT_TRUE(sensor.Port());
    ASSERT_TRUE(camera.Running()) << camera.Error();
    auto player = NewPlayer(TcpUrl(sensor.Port()).c_str());
    player->Play();
    std::this_thread::sleep_for(200ms);
    player->Load(camera.Url().c_str());
    ASSERT_TRUE(player->sourcePipeline->IsRtsp()) << "the camera was not loaded";
    player->Play();
    EXPECT_TRUE(MoreFrames(0, 3)) << "no pictures from the camera";
}
