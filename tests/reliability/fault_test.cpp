// Streams that go bad, against the real test servers and through the exports only: a server that
// dies, refuses, closes, stalls or sends broken pictures. Each fault ends the way the player
// promises (an error callback with the element's message, or only a log line; never a crash or a
// hang), and afterwards the same player can Stop, Load and Play again and shows pictures: frames
// are announced again and RenderFrame draws them into the host's texture.
#include "ReliabilityHost.h"

#include <GRefPtr.h>
#include <LogCapture.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

OV_DEFINE_GOBJECT_REF(GSocketListener)
OV_DEFINE_GOBJECT_REF(GSocketAddress)
OV_DEFINE_GOBJECT_REF(GCancellable)
OV_DEFINE_GOBJECT_REF(GSocketConnection)

using namespace ov::reliability;
using namespace std::chrono_literals;
using ov::adoptGRef;
using ov::GRefPtr;

namespace {

// Faults tried and survived by this process, printed as the figure line at exit.
int faultsTried = 0;
int faultsSurvived = 0;

class FaultFigures : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (faultsTried)
            std::printf("reliability: faults: %d tried, %d survived (player recovered and drew pictures)\n",
                faultsTried, faultsSurvived);
    }
};
const auto* figures = ::testing::AddGlobalTestEnvironment(new FaultFigures);

bool IsEosLine(const ov::test::LogLine& line)
{
    return line.level == GST_LEVEL_INFO && line.message == "Received EOS";
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::optional<int64_t> luid = ov::test::AdapterLuid(0);
        ASSERT_TRUE(luid);
        host = std::make_unique<ov::test::HostDevice>(*luid);
        ASSERT_TRUE(host->Valid());
        texture = host->CreateSharedTexture(kTextureWidth, kTextureHeight);
        ASSERT_TRUE(texture.texture);

        log = std::make_unique<ov::test::LogCapture>(GST_LEVEL_INFO);
        player = CreatePlayer(SharedTexture, *luid);
        ASSERT_NE(player, nullptr);
        SetFrameNotify(player, probe.FrameCallback());
        SetErrorNotify(player, probe.ErrorCallback());
        SetFrameSize(player, kFrameWidth, kFrameHeight);
        ++faultsTried;
    }

    void TearDown() override
    {
        // What the host was told, for the record.
        for (const std::string& message : probe.ErrorMessages())
            std::fprintf(stderr, "error callback: %s\n", message.c_str());
        // Must return: a hang here is a failure of the test run's time limit.
        DisposePlayer(player);
        probe.MarkDisposed();
        EXPECT_EQ(LateCallbackCount(), 0u);
    }

    void Start(const std::string& url)
    {
        Load(player, url.c_str());
        Play(player);
    }

    // Waits for `count` more frames than now.
    bool MoreFrames(int count, std::chrono::milliseconds timeout = ov::test::kDeadline)
    {
        return probe.WaitForFrames(probe.Frames() + count, timeout);
    }

    // Frames announced during `window` (the stream goes on, or not).
    int FramesDuring(std::chrono::milliseconds window)
    {
        int before = probe.Frames();
        std::this_thread::sleep_for(window);
        return probe.Frames() - before;
    }

    // The same player, stopped and loaded again, shows pictures; an empty url means a fresh sensor
    // simulator that sends good pictures.
    void ExpectRecoversWith(const std::string& url)
    {
        if (url.empty()) {
            ov::test::SensorSimulator good(FastSensorOptions());
            ASSERT_TRUE(good.Running()) << good.Error();
            ExpectRecoversWith(good.Url());
            return;
        }
        Stop(player);
        Load(player, url.c_str());
        Play(player);
        ASSERT_TRUE(MoreFrames(3)) << "no frames after Stop, Load, Play";
        std::string why;
        ASSERT_TRUE(RenderAndCheck(player, *host, texture, &why)) << why;
        ++faultsSurvived;
    }

    std::unique_ptr<ov::test::HostDevice> host;
    ov::test::SharedTexture texture;
    std::unique_ptr<ov::test::LogCapture> log;
    PlayerProbe probe;
    PlayerHandle player { nullptr };
};

// A server that dies mid-stream: the connection drop ends the stream (EOS, logged) or fails it
// (error callback); the pictures stop either way, and the restarted server plays again.
class ServerKilledTest : public FaultTest, public ::testing::WithParamInterface<Source> { };

TEST_P(ServerKilledTest, EndsTheStreamThenPlaysAgainAfterRestart)
{
    std::unique_ptr<ov::test::TestServerProcess> server;
    std::string url;
    if (GetParam() == Source::Rtsp) {
        auto rtsp = std::make_unique<ov::test::RtspTestServer>(FastRtspOptions());
        url = rtsp->Url();
        server = std::move(rtsp);
    } else {
        auto sensor = std::make_unique<ov::test::SensorSimulator>(FastSensorOptions());
        url = sensor->Url();
        server = std::move(sensor);
    }
    ASSERT_TRUE(server->Running()) << server->Error();
    Start(url);
    ASSERT_TRUE(MoreFrames(5)) << "no pictures before the fault";

    server->Kill();
    ASSERT_TRUE(log->WaitFor([&](const auto& line) { return IsEosLine(line) || probe.Errors() > 0; }, ov::test::kDeadline))
        << "neither EOS nor an error after the server died";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(FramesDuring(500ms), 0);
    for (const std::string& message : probe.ErrorMessages())
        EXPECT_FALSE(message.empty());

    ASSERT_TRUE(server->Restart()) << server->Error();
    ExpectRecoversWith(url);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerKilledTest, ::testing::Values(Source::Rtsp, Source::Sensor),
    [](const auto& info) { return std::string(SourceName(info.param)); });

// Broken pictures and metadata from the sensor. Bad metadata costs at most the values (and, when
// the segment length lies, the picture or the next one); garbage between pictures is skipped; a
// picture cut short without its end marker is dropped. The stream goes on every time.
struct SensorFault {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const SensorFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class SensorFaultTest : public FaultTest, public ::testing::WithParamInterface<SensorFault> { };

TEST_P(SensorFaultTest, PicturesFlowAndThePlayerReloads)
{
    std::vector<std::string> options = FastSensorOptions();
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    ov::test::SensorSimulator sensor(options);
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    Start(sensor.Url());

    // 30 pictures a second, a third to a half of them faulty.
    ASSERT_TRUE(MoreFrames(10)) << "the stream stopped; errors: "
                                << (probe.Errors() ? probe.ErrorMessages().front() : "none");
    EXPECT_TRUE(MoreFrames(4)) << "pictures stopped flowing";
    EXPECT_EQ(probe.Errors(), 0) << probe.ErrorMessages().front();
    std::string why;
    EXPECT_TRUE(RenderAndCheck(player, *host, texture, &why)) << why;

    // The faulty server again: the player starts over from a new connection.
    ExpectRecoversWith(sensor.Url());
}

INSTANTIATE_TEST_SUITE_P(Faults, SensorFaultTest,
    ::testing::Values(
        SensorFault { "garbage", { "--fault=garbage", "--fault-every=2" } },
        SensorFault { "long_length", { "--fault=long-length", "--fault-every=2" } },
        SensorFault { "short_length", { "--fault=short-length" } },
        SensorFault { "lying_length", { "--fault=lying-length", "--fault-every=3" } },
        SensorFault { "bad_json", { "--fault=bad-json" } },
        SensorFault { "truncated", { "--fault=truncated", "--fault-every=2" } },
        SensorFault { "truncated_every_third", { "--fault=truncated", "--fault-every=3" } },
        SensorFault { "truncated_and_lying", { "--fault=truncated,lying-length", "--fault-every=3" } }),
    [](const auto& info) { return std::string(info.param.name); });

// A "sensor" on 127.0.0.1 that sends each client nothing but pseudo-random bytes, 8 MB a second
// at most, for 20 s at most.
class GarbageSensor {
public:
    GarbageSensor()
        : m_listener(adoptGRef(g_socket_listener_new()))
        , m_cancellable(adoptGRef(g_cancellable_new()))
    {
        auto loopback = adoptGRef(g_inet_socket_address_new_from_string("127.0.0.1", 0));
        GSocketAddress* bound = nullptr;
        if (g_socket_listener_add_address(m_listener.get(), loopback.get(), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr)) {
            m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(adoptGRef(bound).get()));
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~GarbageSensor()
    {
        g_cancellable_cancel(m_cancellable.get());
        if (m_thread.joinable())
            m_thread.join();
        g_socket_listener_close(m_listener.get());
    }
    bool Running() const { return m_port != 0; }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

private:
    void Serve()
    {
        std::mt19937 random(1);
        std::vector<guint8> block(16384);
        while (auto connection = adoptGRef(g_socket_listener_accept(m_listener.get(), nullptr, m_cancellable.get(), nullptr))) {
            GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
            for (int i = 0; i < 10000; ++i) {
                for (guint8& byte : block)
                    byte = static_cast<guint8>(random());
                if (!g_output_stream_write_all(output, block.data(), block.size(), nullptr, m_cancellable.get(), nullptr))
                    break;
                std::this_thread::sleep_for(2ms);
            }
        }
    }

    GRefPtr<GSocketListener> m_listener;
    GRefPtr<GCancellable> m_cancellable;
    guint16 m_port { 0 };
    std::thread m_thread;
};

// Nothing but garbage: no picture ever, and after a few damaged ones in a row the stream ends in
// the error callback, as a decoder's error limit ends it.
TEST_F(FaultTest, SensorOfNothingButGarbageEndsInAnError)
{
    GarbageSensor sensor;
    ASSERT_TRUE(sensor.Running());
    Start(sensor.Url());
    ASSERT_TRUE(probe.WaitForErrors(1)) << "no error callback for a stream of garbage";
    const std::string first = probe.ErrorMessages().front();
    EXPECT_TRUE(first == "No usable picture: 10 damaged pictures in a row" || first == "Failed to decode JPEG image") << first;
    EXPECT_EQ(probe.Frames(), 0);
    ExpectRecoversWith({});
}

// Nothing listens at the address: the source's connection error reaches the error callback.
struct RefusedCase {
    const char* name;
    const char* format; // address with %d for the port
};

void PrintTo(const RefusedCase& refused, std::ostream* out)
{
    *out << refused.format;
}

class ConnectionRefusedTest : public FaultTest, public ::testing::WithParamInterface<RefusedCase> { };

TEST_P(ConnectionRefusedTest, ReportsTheErrorThenPlaysAnotherAddress)
{
    char url[128];
    std::snprintf(url, sizeof url, GetParam().format, ov::test::UnusedLoopbackPort());
    Start(url);
    ASSERT_TRUE(probe.WaitForErrors(1)) << "no error callback for " << url;
    EXPECT_FALSE(probe.ErrorMessages().front().empty());
    EXPECT_EQ(probe.Frames(), 0);
    ExpectRecoversWith({});
}

INSTANTIATE_TEST_SUITE_P(Faults, ConnectionRefusedTest,
    ::testing::Values(RefusedCase { "sensor", "tcp://127.0.0.1:%d" }, RefusedCase { "rtsp", "rtsp://127.0.0.1:%d/test" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, SensorClosingAfterSomePicturesEndsTheStreamWithOnlyALogLine)
{
    ov::test::SensorSimulator sensor({ "--rate=30", "--close-after=10" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    Start(sensor.Url());

    ASSERT_TRUE(log->WaitFor(IsEosLine, ov::test::kDeadline)) << "no EOS after the server closed";
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(probe.Frames(), 10);
    EXPECT_EQ(FramesDuring(500ms), 0);
    EXPECT_EQ(probe.Errors(), 0) << probe.ErrorMessages().front();

    // The server takes the next connection and sends another ten.
    ExpectRecoversWith(sensor.Url());
}

TEST_F(FaultTest, SensorStallLongerThanTheTimeoutIsAnError)
{
    // Silent for 30 s after 5 pictures, with the connection open: the source gives up after 10 s.
    ov::test::SensorSimulator sensor({ "--rate=30", "--stall-after=5", "--stall-seconds=30" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    Start(sensor.Url());
    ASSERT_TRUE(MoreFrames(3)) << "no pictures before the stall";

    auto stalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(probe.WaitForErrors(1)) << "no error after the stall";
    auto waited = std::chrono::steady_clock::now() - stalled;
    EXPECT_GE(waited, 9s) << "the error came before the 10 s timeout";
    EXPECT_FALSE(probe.ErrorMessages().front().empty());

    ExpectRecoversWith({});
}

} // namespace
