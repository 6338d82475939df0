// ov-host-player end to end: the real tool against the real test servers on loopback, checked
// by its exit code, its figures and the pixels of the PNG snapshots it writes.
#include "Factories.h"
#include "HostPlayerProcess.h"
#include "HostPlayerTestSupport.h"
#include "PrivateXServer.h"
#include "TestServers.h"

#include "orvaneplayer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <signal.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

using namespace ov::test;
using namespace std::chrono_literals;

namespace {

// The elements each stream kind's source pipeline is made of (the sensor's always has the overlay).
const std::initializer_list<const char*> rtspFactories { "rtspsrc", "rtph264depay", "h264parse", "d3d11h264dec", "convertbin" };
const std::initializer_list<const char*> rtspH265Factories { "rtspsrc", "rtph265depay", "h265parse", "d3d11h265dec", "convertbin" };
// jpegdec leaves its pictures in system memory, hence d3d11upload where the RTSP lists have a
// Direct3D decoder.
const std::initializer_list<const char*> tcpFactories { "tcpclientsrc", "jpegparse", "jpegdec", "d3d11upload", "orvanemetaparse", "convertbin", "d3d11decorationsoverlay" };

// Both servers send solid red, so that picture and black frame are told apart pixel by pixel.
const std::vector<std::string> rtspServerOptions { "--width=320", "--height=240", "--rate=30", "--pattern=red" };
const std::vector<std::string> sensorOptions { "--color=0xff0000" };

// OV_REQUIRE_FACTORIES for a list kept in a variable; the tool's own GStreamer is in another
// process, so this one is initialised here only to ask.
#define SKIP_WITHOUT(factories)                                                       \
    do {                                                                              \
        gst_init(nullptr, nullptr);                                                   \
        if (std::string missing = MissingFactory(factories); !missing.empty())        \
            GTEST_SKIP() << "the element factory \"" << missing << "\" is not built"; \
    } while (0)

// The output files are gone once the process object is destroyed, so a failure message has to
// carry their text itself.
std::string Describe(const std::string& out, const std::string& err)
{
    return "--- stdout ---\n" + out + "--- stderr ---\n" + err;
}

// What a healthy run leaves on stderr: no error from the error callback, no immediate-context
// overlap reported by the Direct3D 11 stand-in, no GLib or GStreamer critical warning.
void ExpectCleanStderr(const std::string& err)
{
    EXPECT_EQ(err.find("error:"), std::string::npos) << err;
    EXPECT_EQ(err.find("d3d11-standin CRITICAL"), std::string::npos) << "two threads in one immediate context\n"
                                                                     << err;
    EXPECT_EQ(err.find("-CRITICAL **"), std::string::npos) << err;
}

enum class Stream {
    Rtsp,
    Sensor
};
// GoogleTest finds this overload through the namespace of Stream, so it has to stay beside the
// enum. Without it a failing case would show a bare number or bytes.
void PrintTo(Stream stream, std::ostream* os)
{
    *os << (stream == Stream::Rtsp ? "rtsp" : "sensor");
}

// One row of the placement table. The frame size is given twice, as the option's text and as
// numbers for Place, and the two must agree.
struct SnapshotCase {
    const char* name;
    Stream stream;
    const char* frameSize;
    int frameWidth, frameHeight;
    int textureWidth, textureHeight;
    bool decorations;
    bool h265 = false; // the camera sends H.265
};

// Where the picture lands in the texture, per axis: centred when smaller, cropped when larger.
struct Placement {
    // The ends are exclusive: the last column of the picture is x1 - 1 and the last row y1 - 1.
    int x0, y0, x1, y1; // the picture's part of the texture, [x0, x1) x [y0, y1)
};
Placement Place(const SnapshotCase& c)
{
    // An odd margin is rounded down at the left or top. A picture 320 wide in a texture of 403
    // starts at 83 / 2 = 41 and ends at 361, leaving 41 columns before it and 42 after. A picture
    // of 640 in 320 covers the whole range from 0 to 320.
    auto axis = [](int picture, int texture, int& from, int& to) {
        from = picture < texture ? (texture - picture) / 2 : 0;
        to = picture < texture ? from + picture : texture;
    };
    Placement p {};
    axis(c.frameWidth, c.textureWidth, p.x0, p.x1);
    axis(c.frameHeight, c.textureHeight, p.y0, p.y1);
    return p;
}

// Test names show the case's name, not its bytes.
void PrintTo(const SnapshotCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostPlayerSnapshots : public testing::TestWithParam<SnapshotCase> { };

// Plays one stream into a texture for three seconds, then compares the final snapshot with the
// rectangle worked out by Place, pixel by pixel.
TEST_P(HostPlayerSnapshots, TextureRendererWritesTheTestPictureCentredOnBlack)
{
    const SnapshotCase& c = GetParam();
    // The check is a macro used in the test body because GTEST_SKIP returns from the function it
    // stands in; inside a helper it would not end the test.
    SKIP_WITHOUT(c.stream == Stream::Rtsp ? (c.h265 ? rtspH265Factories : rtspFactories) : tcpFactories);

    // Held outside the branches so that the server lives through the whole run. The address is
    // read from the concrete type before the pointer is moved in here.
    std::unique_ptr<TestServerProcess> server;
    std::string url;
    if (c.stream == Stream::Rtsp) {
        // A copy, as the shared list is const and other tests start their servers from it.
        std::vector<std::string> options = rtspServerOptions;
        if (c.h265)
            options.push_back("--codec=h265");
        auto rtsp = std::make_unique<RtspTestServer>(options);
        url = rtsp->Url();
        server = std::move(rtsp);
    } else {
        auto sensor = std::make_unique<SensorSimulator>(sensorOptions);
        url = sensor->Url();
        server = std::move(sensor);
    }
    ASSERT_TRUE(server->Running()) << server->Error();

    TemporaryDirectory snapshots;
    std::string textureSize = std::to_string(c.textureWidth) + "x" + std::to_string(c.textureHeight);
    std::string out, err;
    // The tool plays for 3 s, and 30 s limits the whole run with its start and shutdown. A
    // snapshot interval of one second leaves time for at least the first periodic picture.
    auto code = HostPlayerProcess::Run({ "--renderer=texture", std::string("--frame-size=") + c.frameSize, "--texture-size=" + textureSize,
                                           c.decorations ? "--decorations=on" : "--decorations=off", "--duration=3", "--snapshot-dir=" + snapshots.Path(),
                                           "--snapshot-interval=1", "--expect-frames=3", url },
        30s, out, err);
    // `code` is empty after a time-out or a death by signal, and an empty optional is unequal to
    // 0, so those fail here too.
    ASSERT_EQ(code, 0) << Describe(out, err);
    ExpectCleanStderr(err);
    // The spaces belong to the expected text. The per-second line of the texture renderer goes on
    // with "notified", that of the window renderer with an error count.
    EXPECT_NE(out.find("   1s  player 0  notified"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(snapshots.Path() + "/player0-1.png")) << "no periodic snapshot\n"
                                                                              << out;

    auto picture = ReadPng(snapshots.Path() + "/player0-final.png");
    ASSERT_TRUE(picture) << "no readable final snapshot\n"
                         << out;
    // The size has to be right before any pixel is looked at: At does no range check, and the edge
    // checks below use coordinates computed from the expected size.
    ASSERT_EQ(picture->width, c.textureWidth);
    ASSERT_EQ(picture->height, c.textureHeight);

    Placement p = Place(c);
    // Counting gives one failure with two figures rather than a failure per pixel. A 320x240
    // picture in a 480x360 texture gives 76800 pixels inside and 96000 outside. When the picture
    // fills the texture, `outside` is 0 and that comparison holds by itself.
    size_t blackOutside = 0, outside = 0, redInside = 0, inside = 0;
    for (int y = 0; y < picture->height; ++y) {
        for (int x = 0; x < picture->width; ++x) {
            uint32_t pixel = picture->At(x, y);
            if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1) {
                ++inside;
                redInside += IsRed(pixel);
            } else {
                ++outside;
                blackOutside += IsOpaqueBlack(pixel);
            }
        }
    }
    // Every pixel outside the picture is the library's opaque black.
    EXPECT_EQ(blackOutside, outside) << "texture " << textureSize << ", picture at " << p.x0 << "," << p.y0;
    // Of 76800 pixels inside, more than 19200 must still be red, and fewer than 76032. Something
    // other than red therefore has to cover over one percent of the picture.
    if (c.decorations) {
        // The sensor decorations cover part of the picture, not all of it.
        EXPECT_GT(redInside, inside / 4);
        EXPECT_LT(redInside, inside - inside / 100) << "the decorations drew nothing";
    } else {
        // Without decorations one pixel that is not red is enough to fail.
        EXPECT_EQ(redInside, inside) << "picture at " << p.x0 << "," << p.y0 << " to " << p.x1 << "," << p.y1;
    }
    // The picture's edges, exactly where they belong.
    int midX = (p.x0 + p.x1) / 2, midY = (p.y0 + p.y1) / 2;
    EXPECT_TRUE(IsRed(picture->At(p.x0, midY)) && IsRed(picture->At(p.x1 - 1, midY)) && IsRed(picture->At(midX, p.y0)) && IsRed(picture->At(midX, p.y1 - 1)))
        << "picture edges not red";
}

// The rows cover a picture of the texture's size, margins on all sides, cropping, and odd margins
// (403x301 around 320x240). Rows that leave out the last value get h265 = false. The names become
// part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Placements, HostPlayerSnapshots,
    testing::Values(
        // name, stream, frame size, texture size, decorations
        SnapshotCase { "RtspSameSize", Stream::Rtsp, "320x240", 320, 240, 320, 240, false },
        SnapshotCase { "RtspTextureLarger", Stream::Rtsp, "320x240", 320, 240, 480, 360, false },
        SnapshotCase { "RtspTextureSmallerIsCropped", Stream::Rtsp, "640x480", 640, 480, 320, 240, false },
        SnapshotCase { "RtspH265TextureLarger", Stream::Rtsp, "320x240", 320, 240, 480, 360, false, true },
        SnapshotCase { "SensorOddMargins", Stream::Sensor, "320x240", 320, 240, 403, 301, false },
        SnapshotCase { "SensorDecorations", Stream::Sensor, "320x240", 320, 240, 400, 300, true }),
    [](const testing::TestParamInfo<SnapshotCase>& info) { return std::string(info.param.name); });

// One process plays both stream kinds side by side. Players are numbered in the order of the
// addresses, which ties player0 to the RTSP server and player1 to the sensor.
TEST(HostPlayer, PlaysSeveralAddressesOnePlayerEach)
{
    SKIP_WITHOUT(rtspFactories);
    SKIP_WITHOUT(tcpFactories);
    RtspTestServer rtsp(rtspServerOptions);
    SensorSimulator sensor(sensorOptions);
    ASSERT_TRUE(rtsp.Running()) << rtsp.Error();
    ASSERT_TRUE(sensor.Running()) << sensor.Error();

    TemporaryDirectory snapshots;
    std::string out, err;
    // No --renderer is given, yet --expect-frames is accepted, which needs the texture renderer:
    // the test relies on that being the default.
    auto code = HostPlayerProcess::Run({ "--frame-size=320x240", "--duration=3", "--snapshot-dir=" + snapshots.Path(), "--snapshot-interval=0",
                                           "--expect-frames=3", rtsp.Url(), sensor.Url() },
        30s, out, err);
    ASSERT_EQ(code, 0) << Describe(out, err);
    ExpectCleanStderr(err);
    for (const char* name : { "player0", "player1" }) {
        // Interval 0: the final snapshot only.
        EXPECT_FALSE(std::filesystem::exists(snapshots.Path() + "/" + name + "-1.png"));
        auto picture = ReadPng(snapshots.Path() + "/" + name + "-final.png");
        ASSERT_TRUE(picture) << name << "\n"
                             << out;
        // The centre of a 320x240 frame; exact placement is left to the snapshot cases.
        EXPECT_TRUE(IsRed(picture->At(160, 120))) << name;
    }
    // The summary lines carry the address between the player's number and its figures, unlike the
    // per-second lines, so they cannot be confused.
    EXPECT_NE(out.find("player 0  " + rtsp.Url() + ": notified"), std::string::npos) << out;
    EXPECT_NE(out.find("player 1  " + sensor.Url() + ": notified"), std::string::npos) << out;
}

// The sensor closes after a few pictures (end of stream, no error): the player shows nothing
// more, which --stall reports and counts as a failure.
TEST(HostPlayer, StallIsReportedAndFailsTheRun)
{
    SKIP_WITHOUT(tcpFactories);
    // Five pictures at ten a second are sent in about half a second. With a limit of 1.5 s the
    // stall falls due near second two, well inside the 4 s run.
    SensorSimulator sensor({ "--color=0xff0000", "--rate=10", "--close-after=5" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    std::string out, err;
    auto code = HostPlayerProcess::Run({ "--frame-size=320x240", "--duration=4", "--stall=1.5", sensor.Url() }, 30s, out, err);
    EXPECT_EQ(code, 1) << Describe(out, err);
    // The text stops after "1." because the measured time may be somewhat above 1.5 s; 2 s or more
    // would fail.
    EXPECT_NE(err.find("player 0 (" + sensor.Url() + "): stalled: no picture for 1."), std::string::npos) << err;
    // The second search starts one character after the first hit. Were there no hit at all, npos +
    // 1 would wrap to 0 and this check would pass, so the one above is needed to notice that.
    EXPECT_EQ(err.find("stalled: no picture", err.find("stalled: no picture") + 1), std::string::npos) << "reported more than once\n"
                                                                                                       << err;
    EXPECT_EQ(err.find(": error: "), std::string::npos) << err;
}

TEST(HostPlayer, VersionNamesTheLibraryAndGStreamer)
{
    std::string out, err;
    auto code = HostPlayerProcess::Run({ "--version" }, 20s, out, err);
    EXPECT_EQ(code, 0) << Describe(out, err);
    // The version macro comes from the header this test was built with, so a tool that prints
    // another version fails. Any GStreamer 1.x satisfies the next check.
    EXPECT_NE(out.find("ov-host-player " ORVANEPLAYER_VERSION_STRING), std::string::npos) << out;
    EXPECT_NE(out.find("GStreamer 1."), std::string::npos) << out;
}

TEST(HostPlayer, RendersOnTheChosenAdapter)
{
    SKIP_WITHOUT(rtspFactories);
    RtspTestServer rtsp(rtspServerOptions);
    ASSERT_TRUE(rtsp.Running()) << rtsp.Error();

    // Adapter 1's LUID has a non-zero high part: a LUID cut to 32 bits names no adapter, and the
    // library could not open the texture.
    TemporaryDirectory snapshots;
    std::string out, err;
    auto code = HostPlayerProcess::Run({ "--adapter=1", "--frame-size=320x240", "--duration=2", "--snapshot-dir=" + snapshots.Path(), "--snapshot-interval=0",
                                           "--expect-frames=3", rtsp.Url() },
        30s, out, err, { "D3D11_STANDIN_ADAPTERS=2" });
    ASSERT_EQ(code, 0) << Describe(out, err);
    ExpectCleanStderr(err);
    EXPECT_NE(out.find("adapter 1 \"Stand-in CPU Adapter 1\""), std::string::npos) << out;
    auto picture = ReadPng(snapshots.Path() + "/player0-final.png");
    ASSERT_TRUE(picture) << out;
    EXPECT_TRUE(IsRed(picture->At(160, 120)));
}

class HostPlayerStopSignal : public testing::TestWithParam<int> { };

// Uses a process object instead of Run, because the signal has to go out while the tool is
// playing.
TEST_P(HostPlayerStopSignal, ShutsDownCleanlyWithinAFewSeconds)
{
    SKIP_WITHOUT(rtspFactories);
    RtspTestServer rtsp(rtspServerOptions);
    ASSERT_TRUE(rtsp.Running()) << rtsp.Error();
    TemporaryDirectory snapshots;
    // A duration of 0 sets no end, so the run lasts until the signal.
    HostPlayerProcess player({ "--frame-size=320x240", "--duration=0", "--snapshot-dir=" + snapshots.Path(), "--snapshot-interval=0", rtsp.Url() });
    ASSERT_TRUE(player.Started()) << player.Error();
    // Playing for a while: the second per-second line.
    ASSERT_TRUE(player.WaitForOutput("   2s  player 0", 15s)) << Describe(player.Stdout(), player.Stderr());

    // Taken before the signal is sent, so that the measured time includes all of the shutdown.
    auto sent = std::chrono::steady_clock::now();
    player.Signal(GetParam());
    // A tool still running after 5 s is killed by Wait, which then returns nothing, and the
    // comparison with 0 fails.
    auto code = player.Wait(5s);
    ASSERT_EQ(code, 0) << "no clean exit within 5 s of the signal\n"
                       << Describe(player.Stdout(), player.Stderr());
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    // Read after the exit, when the stopping message and the summary have been written.
    std::string out = player.Stdout();
    EXPECT_NE(out.find(GetParam() == SIGINT ? "SIGINT: stopping" : "SIGTERM: stopping"), std::string::npos) << out;
    EXPECT_NE(out.find("player 0  " + rtsp.Url() + ": notified"), std::string::npos) << "no summary\n"
                                                                                     << out;
    ExpectCleanStderr(player.Stderr());
    // The final snapshot is taken on the way out, after the signal.
    auto picture = ReadPng(snapshots.Path() + "/player0-final.png");
    ASSERT_TRUE(picture);
    EXPECT_TRUE(IsRed(picture->At(160, 120)));
}

INSTANTIATE_TEST_SUITE_P(Signals, HostPlayerStopSignal, testing::Values(SIGINT, SIGTERM),
    [](const testing::TestParamInfo<int>& info) { return std::string(info.param == SIGINT ? "Sigint" : "Sigterm"); });

// The parameter is true for a camera that sends H.265.
class HostPlayerWindow : public testing::TestWithParam<bool> { };

TEST_P(HostPlayerWindow, WindowRendererShowsTheStreamInAWindow)
{
    const bool h265 = GetParam();
    SKIP_WITHOUT(h265 ? rtspH265Factories : rtspFactories);
    // The window is drawn by this sink, which the texture tests do not use, so it is asked for
    // here and not in the shared lists.
    OV_REQUIRE_FACTORIES("d3d11videosink");
    std::vector<std::string> options = rtspServerOptions;
    if (h265)
        options.push_back("--codec=h265");
    RtspTestServer rtsp(options);
    ASSERT_TRUE(rtsp.Running()) << rtsp.Error();
    // A screen of our own: windows of other tests cannot cover the one we look at.
    PrivateXServer x(640, 480);
    ASSERT_TRUE(x.Running()) << x.Error();

    // The DISPLAY entry replaces any the test inherited. `x` is declared first and so destroyed
    // last, which keeps the screen there for as long as the player exists.
    HostPlayerProcess player({ "--renderer=window", "--frame-size=320x240", "--duration=3", rtsp.Url() }, { "DISPLAY=" + x.Display() });
    ASSERT_TRUE(player.Started()) << player.Error();
    // Waiting for second two gives the window time to appear and leaves about a second of the 3 s
    // run for reading the screen.
    ASSERT_TRUE(player.WaitForOutput("   2s  player 0", 15s)) << Describe(player.Stdout(), player.Stderr());
    // Counted before Wait, as the window is gone once the player has ended. Screen pixels come
    // with a zero top byte, while IsRed demands full alpha, so it is added here. Of the 76800
    // pixels of the picture at least 69120 must be red; a screen that cannot be read gives -1 and
    // fails as well.
    long red = x.CountScreenPixels([](uint32_t pixel) { return IsRed(0xff000000u | pixel); });
    auto code = player.Wait(15s);
    ASSERT_EQ(code, 0) << Describe(player.Stdout(), player.Stderr());
    ExpectCleanStderr(player.Stderr());
    // The 320 x 240 red picture is on the screen, in the player's window.
    EXPECT_GE(red, 320 * 240 * 9 / 10);
    // The line names its renderer and has an error count where the texture renderer's has the
    // number of notified pictures.
    EXPECT_NE(player.Stdout().find("   1s  player 0  errors 0  (window renderer)"), std::string::npos) << player.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Cameras, HostPlayerWindow, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "H265" : "H264"); });

// Both tests below run once per stream kind, against a port on which no server was started.
class HostPlayerNoServer : public testing::TestWithParam<Stream> { };

TEST_P(HostPlayerNoServer, RefusedStreamFailsTheRunAndItsErrorIsPrinted)
{
    SKIP_WITHOUT(GetParam() == Stream::Rtsp ? rtspFactories : tcpFactories);
    int port = UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    // The RTSP address needs a path after the port, the sensor's ends with the port.
    std::string url = (GetParam() == Stream::Rtsp ? "rtsp://127.0.0.1:" : "tcp://127.0.0.1:") + std::to_string(port) + (GetParam() == Stream::Rtsp ? "/test" : "");
    std::string out, err;
    auto code = HostPlayerProcess::Run({ "--duration=2", url }, 30s, out, err);
    // A run that started but failed exits with 1; the refused command lines further down give 2.
    EXPECT_EQ(code, 1) << Describe(out, err);
    // The connection refusal arrives through the error callback and is printed as it comes.
    EXPECT_NE(err.find("player 0 (" + url + "): error: "), std::string::npos) << err;
    // The tool's verdict at the end of the run, separate from the error above. It comes without
    // --expect-frames: a player that rendered nothing counts as failed by itself.
    EXPECT_NE(err.find("player 0 (" + url + "): failed: rendered no picture"), std::string::npos) << err;
}

TEST_P(HostPlayerNoServer, QuitOnErrorEndsTheRunAtTheFirstError)
{
    SKIP_WITHOUT(GetParam() == Stream::Rtsp ? rtspFactories : tcpFactories);
    int port = UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    std::string url = (GetParam() == Stream::Rtsp ? "rtsp://127.0.0.1:" : "tcp://127.0.0.1:") + std::to_string(port) + (GetParam() == Stream::Rtsp ? "/test" : "");
    std::string out, err;
    auto started = std::chrono::steady_clock::now();
    // The duration of 60 s is beyond the 30 s limit, so a tool that ignored --quit-on-error would
    // be killed and yield no exit code.
    auto code = HostPlayerProcess::Run({ "--duration=60", "--quit-on-error", url }, 30s, out, err);
    EXPECT_EQ(code, 1) << Describe(out, err);
    // Tighter than the limit of the run, to leave room for a slow start but not for carrying on.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the run went on after the error";
    EXPECT_NE(err.find("quitting: a player reported an error (--quit-on-error)"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Streams, HostPlayerNoServer, testing::Values(Stream::Rtsp, Stream::Sensor),
    [](const testing::TestParamInfo<Stream>& info) { return std::string(info.param == Stream::Rtsp ? "Rtsp" : "Sensor"); });

// Camera addresses carry logins. Nothing the tool prints, on either stream, and nothing the
// library or GStreamer logs at GST_DEBUG=4 shows the password; the user name is kept. One player
// plays (start and summary lines), one is refused (error, failure and stall lines).
TEST(HostPlayer, NeverShowsAPassword)
{
    SKIP_WITHOUT(rtspFactories);
    RtspTestServer rtsp(rtspServerOptions);
    ASSERT_TRUE(rtsp.Running()) << rtsp.Error();
    int port = UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    // Distinctive enough not to turn up in a debug log by chance, since the searches below look
    // for it anywhere in the output.
    const std::string password = "Pw-4711-secret";
    // Puts the login between the scheme and the host. `shown` builds the same address as the tool
    // is expected to print it, with three asterisks for the password and the user name intact.
    auto withLogin = [&](const std::string& url) { return "rtsp://viewer:" + password + "@" + url.substr(std::strlen("rtsp://")); };
    auto shown = [](const std::string& url) { return "rtsp://viewer:***@" + url.substr(std::strlen("rtsp://")); };
    const std::string playing = rtsp.Url();
    const std::string refused = "rtsp://127.0.0.1:" + std::to_string(port) + "/test";

    std::string out, err;
    // Colour codes are switched off because they could split the texts that are searched for. The
    // one-second stall limit is there for the refused player, which gets no picture at all.
    auto code = HostPlayerProcess::Run({ "--frame-size=320x240", "--duration=3", "--stall=1", withLogin(playing), withLogin(refused) }, 30s, out, err,
        { "GST_DEBUG=4", "GST_DEBUG_NO_COLOR=1" });
    // One failed player is enough for exit code 1, even though the other one plays.
    EXPECT_EQ(code, 1) << Describe(out, err);
    EXPECT_EQ(out.find(password), std::string::npos) << out;
    // The log is too long to print whole, so the message shows 400 characters from at most 300
    // before the hit: a hit at 1000 prints from 700, one at 120 from the start. GoogleTest
    // evaluates it only on failure, when find has a real position.
    EXPECT_EQ(err.find(password), std::string::npos) << err.substr(err.find(password) - std::min<size_t>(err.find(password), 300), 400);
    // Looking for the masked form as well proves that the addresses were printed, so the absence
    // of the password is not just the absence of output.
    for (const std::string& line : { "player 0  " + shown(playing), "player 1  " + shown(refused) })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n"
                                                     << out;
    // The error as it happens, the verdict on the run and the stall report each print the address,
    // so each is checked for the masked form.
    for (const char* what : { "): error: ", "): failed: ", "): stalled: " })
        EXPECT_NE(err.find("player 1 (" + shown(refused) + what), std::string::npos) << what;
}

// A command line the tool must refuse. `arguments` leaves out the program's path, which
// HostPlayerProcess adds, and `message` is a part of the expected stderr.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostPlayerUsage : public testing::TestWithParam<UsageCase> { };

// Needs no server and no element factories, so it is not skipped on a reduced build.
TEST_P(HostPlayerUsage, RefusesBadOptionsWithAReason)
{
    const UsageCase& c = GetParam();
    std::string out, err;
    auto code = HostPlayerProcess::Run(c.arguments, 20s, out, err);
    EXPECT_EQ(code, c.exitCode) << Describe(out, err);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
}

// Exit code 2 stands for a command line that is wrong in itself, 1 for one that reads well but
// names a library or adapter that cannot be had. Rows about an option carry a well-formed address,
// so that the option is the sole reason to refuse. "0x480" has the right form but a width of zero,
// and must get the same message as a malformed size.
INSTANTIATE_TEST_SUITE_P(Options, HostPlayerUsage,
    testing::Values(
        UsageCase { "NoAddress", {}, 2, "no address given" },
        UsageCase { "NotAStreamAddress", { "http://127.0.0.1/" }, 2, "not an rtsp:// or tcp:// address" },
        UsageCase { "UnknownRenderer", { "--renderer=gl", "tcp://127.0.0.1:9" }, 2, "--renderer must be window or texture" },
        UsageCase { "BadFrameSize", { "--frame-size=640", "tcp://127.0.0.1:9" }, 2, "--frame-size must be WxH" },
        UsageCase { "ZeroTextureSize", { "--texture-size=0x480", "tcp://127.0.0.1:9" }, 2, "--texture-size must be WxH" },
        UsageCase { "BadDecorations", { "--decorations=yes", "tcp://127.0.0.1:9" }, 2, "--decorations must be on or off" },
        UsageCase { "NegativeDuration", { "--duration=-1", "tcp://127.0.0.1:9" }, 2, "--duration must be 0 or more" },
        UsageCase { "ExpectFramesWithWindow", { "--renderer=window", "--expect-frames=1", "tcp://127.0.0.1:9" }, 2, "--expect-frames needs the texture renderer" },
        UsageCase { "UnknownOption", { "--no-such-option", "tcp://127.0.0.1:9" }, 2, "Unknown option --no-such-option" },
        UsageCase { "NegativeStall", { "--stall=-1", "tcp://127.0.0.1:9" }, 2, "--stall must be 0 or more" },
        UsageCase { "StallWithWindow", { "--renderer=window", "--stall=2", "tcp://127.0.0.1:9" }, 2, "--stall needs the texture renderer" },
        UsageCase { "NoSuchLibrary", { "--library=/nonexistent/liborvaneplayer.so", "tcp://127.0.0.1:9" }, 1, "cannot load the player library" },
        UsageCase { "NoSuchAdapter", { "--adapter=7", "tcp://127.0.0.1:9" }, 1, "there is no adapter 7" }),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

} // namespace
