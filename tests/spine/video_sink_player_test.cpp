// A video-sink player playing a real stream from the sensor simulator on loopback: pictures reach
// the video sink, the frame callback is never called, and a stream that cannot be reached reports
// its error through the error callback.
#include "SpineTestSupport.h"

#include <PlayerProbe.h>
#include <TestServers.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

using namespace ov::test;

namespace {

// A loopback port with nothing listening on it.
int ClosedPort()
{
    // The port in the zeroed address is 0, so bind lets the kernel pick a free one and getsockname
    // reads back which. The socket never listens and is closed before returning, so a connection
    // to that port is refused.
    int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
    close(socketFd);
    return ntohs(address.sin_port);
}

class VideoSinkPlayer : public testing::Test {
protected:
    void SetUp() override
    {
        handle = CreatePlayer(VideoSink, 0);
        ASSERT_NE(handle, nullptr);
        player = AsPlayer(handle);
        for (const char* factory : { "d3d11videosink", "tcpclientsrc", "jpegparse", "jpegdec", "d3d11upload", "convertbin",
                 "orvanemetaparse", "d3d11decorationsoverlay" }) {
            if (!HasFactory(factory))
                GTEST_SKIP() << "\"" << factory << "\" is not built";
        }
        SetFrameNotify(handle, probe.FrameCallback());
        SetErrorNotify(handle, probe.ErrorCallback());
    }
    void TearDown() override
    {
        DisposePlayer(handle);
        probe.MarkDisposed();
    }

    PlayerProbe probe;
    PlayerHandle handle { nullptr };
    GstOrvanePlayer* player { nullptr };
};

TEST_F(VideoSinkPlayer, ShowsPicturesWithoutFrameCallbacks)
{
    SensorSimulator sensor;
    ASSERT_TRUE(sensor.Running()) << sensor.Error();

    std::atomic<int> shown { 0 };
    auto sinkPad = ov::adoptGRef(gst_element_get_static_pad(player->sinkElement, "sink"));
    gst_pad_add_probe(
        sinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer counter) {
            ++*static_cast<std::atomic<int>*>(counter);
            return GST_PAD_PROBE_OK;
        },
        &shown, nullptr);

    SetFrameSize(handle, 320, 240);
    Load(handle, sensor.Url().c_str());
    Play(handle);
    EXPECT_TRUE(WaitUntil([&] { return shown >= 3; })) << shown << " pictures shown; " << probe.FirstError();
    Stop(handle);

    EXPECT_EQ(probe.Frames(), 0);
    EXPECT_EQ(probe.Errors(), 0) << probe.FirstError();
}

TEST_F(VideoSinkPlayer, UnreachableStreamReportsItsError)
{
    std::string url = "tcp://127.0.0.1:" + std::to_string(ClosedPort());
    Load(handle, url.c_str());
    Play(handle);
    ASSERT_TRUE(probe.WaitForErrors(1));
    Stop(handle);
    EXPECT_FALSE(probe.FirstError("").empty());
}

} // namespace
