// RTSP cameras of the encodings the player plays (H.264, H.265) and of one it does not (VP8, or no
// video at all), through the player's exports with the shared-texture renderer, pixels read back:
// the elements each encoding plays through, switching between loads, the frame size while
// playing, the text of a camera that cannot be played (no such video, no decoder, a profile no
// decoder here takes), the first of several video tracks set up alone, and access units damaged
// on the way.
#include "GstOrvanePlayer.h"
#include "GstOvPipeline.h"
#include "GstOvRtspPipeline.h"
#include "GstOvSessionWorker.h"

#include "Factories.h"
#include "HostDevice.h"
#include "RtspPlayerTest.h"
#include "RtspTestSupport.h"
#include "TestServers.h"

#include <GRefPtr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using ov::adoptGRef;
using ov::GRefPtr;
using namespace std::chrono_literals;
using ov::test::kBlack;
using ov::test::kBlue;
using ov::test::kRed;
using ov::test::Near;
using ov::test::WaitUntil;

namespace {

constexpr const char* kNothingToPlay = "No video of the RTSP session can be played: the camera offers ";

class RtspEncodingsTest : public ov::test::RtspPlayerTest {
protected:
    void SetUp() override
    {
        OV_REQUIRE_FACTORIES("rtspsrc", "rtph264depay", "h264parse", "d3d11h264dec", "rtph265depay", "h265parse", "d3d11h265dec",
            "convertbin", "appsink");
        luid = ov::test::AdapterLuid(0);
        ASSERT_TRUE(luid);
        host.emplace(*luid);
        ASSERT_TRUE(host->Valid());
        handle = CreatePlayer(SharedTexture, *luid);
        ASSERT_NE(handle, nullptr);
        Listen();
    }

    // The newest picture rendered into a texture of that size, read back.
    std::vector<uint32_t> Rendered(int width, int height)
    {
        ov::test::SharedTexture target = host->CreateSharedTexture(width, height);
        EXPECT_TRUE(host->Fill(target, 0xFF00FF00));
        RenderFrame(handle, target.handle);
        return host->ReadBack(target);
    }

    // The factory of every child of the source bin, sorted.
    std::vector<std::string> BinFactories() const
    {
        std::vector<std::string> factories;
        for (GList* child = GST_BIN_CHILDREN(Source().bin.get()); child; child = child->next)
            factories.emplace_back(GST_OBJECT_NAME(gst_element_get_factory(GST_ELEMENT(child->data))));
        std::sort(factories.begin(), factories.end());
        return factories;
    }

    // The factory of the element whose pictures reach the converter.
    std::string ConverterFeeder() const
    {
        auto sink = adoptGRef(gst_element_get_static_pad(Source().converter, "sink"));
        auto peer = adoptGRef(gst_pad_get_peer(sink.get()));
        auto element = adoptGRef(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
        return element ? GST_OBJECT_NAME(gst_element_get_factory(element.get())) : "";
    }

    // The factory of the session's decoder.
    std::string DecoderFactory() const
    {
        GstElement* decoder = Source().decoder;
        return decoder ? GST_OBJECT_NAME(gst_element_get_factory(decoder)) : "";
    }

    // The names of the current session's source pads that are linked.
    std::vector<std::string> LinkedSourcePads() const
    {
        std::vector<std::string> names;
        GstElement* source = Source().source;
        GST_OBJECT_LOCK(source);
        for (GList* pad = GST_ELEMENT_CAST(source)->srcpads; pad; pad = pad->next) {
            if (gst_pad_is_linked(GST_PAD(pad->data)))
                names.emplace_back(GST_PAD_NAME(pad->data));
        }
        GST_OBJECT_UNLOCK(source);
        return names;
    }

    std::optional<int64_t> luid;
    std::optional<ov::test::HostDevice> host;
};

const std::vector<std::string> kH264Bin { "convertbin", "d3d11h264dec", "h264parse", "rtph264depay", "rtspsrc" };
const std::vector<std::string> kH265Bin { "convertbin", "d3d11h265dec", "h265parse", "rtph265depay", "rtspsrc" };

// The requests a test server logged (--request-log), one "client N: METHOD" line each.
class RequestLog {
public:
    RequestLog()
        : m_path(std::filesystem::temp_directory_path() / ("ov-requests-" + std::to_string(getpid()) + "-" + std::to_string(++s_count)))
    {
    }
    ~RequestLog() { std::filesystem::remove(m_path); }
    std::string Option() const { return "--request-log=" + m_path.string(); }
    size_t Count(const std::string& method) const
    {
        std::ifstream file(m_path);
        size_t count = 0;
        for (std::string line; std::getline(file, line);)
            count += line.ends_with(": " + method);
        return count;
    }

private:
    static inline int s_count = 0;
    std::filesystem::path m_path;
};

} // namespace

// A player plays H.264, then H.265, then H.264 and H.265 again from other cameras: each camera's
// pictures through its own elements, the H.265 ones in the bin only while they are used, the
// frame size followed while playing.
TEST_F(RtspEncodingsTest, SwitchesBetweenEncodingsAcrossLoads)
{
    ov::test::RtspTestServer h264({ "--width=320", "--height=240", "--pattern=red" });
    ov::test::RtspTestServer h265({ "--codec=h265", "--width=320", "--height=240", "--pattern=blue" });
    ASSERT_TRUE(h264.Running()) << h264.Error();
    ASSERT_TRUE(h265.Running()) << h265.Error();
    struct Step {
        const ov::test::RtspTestServer& server;
        uint32_t colour;
        const char* decoder;
        const std::vector<std::string>& bin;
    };
    const Step steps[] = {
        { h264, kRed, "d3d11h264dec", kH264Bin },
        { h265, kBlue, "d3d11h265dec", kH265Bin },
        { h264, kRed, "d3d11h264dec", kH264Bin },
        { h265, kBlue, "d3d11h265dec", kH265Bin },
    };
    SetFrameSize(handle, 320, 240);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.decoder);
        Load(handle, step.server.Url().c_str());
        Play(handle);
        ASSERT_TRUE(MorePictures(5)) << FirstError();
        std::vector<uint32_t> pixels = Rendered(320, 240);
        ASSERT_EQ(pixels.size(), 320u * 240u);
        EXPECT_TRUE(Near(pixels[120 * 320 + 160], step.colour)) << std::hex << pixels[120 * 320 + 160];
        EXPECT_EQ(ConverterFeeder(), step.decoder);
        EXPECT_EQ(BinFactories(), step.bin);

        // Half the size while playing: the picture is framed by black in the same texture.
        SetFrameSize(handle, 160, 120);
        ASSERT_TRUE(WaitUntil([&] {
            pixels = Rendered(320, 240);
            return pixels.size() == 320u * 240u && pixels[10 * 320 + 10] == kBlack;
        })) << "the frame size did not change while playing";
        EXPECT_TRUE(Near(pixels[120 * 320 + 160], step.colour)) << std::hex << pixels[120 * 320 + 160];
        SetFrameSize(handle, 320, 240);
        EXPECT_TRUE(Errors().empty()) << Errors().front();
        Stop(handle);
        // rtspsrc may report "Could not write to resource." while it stops; the next camera's
        // session starts clean.
        ClearErrors();
    }

    // Every element of the H.265 bin carries the player's name.
    for (const char* factory : { "rtph265depay", "h265parse", "d3d11h265dec" }) {
        auto child = adoptGRef(gst_bin_get_by_name(Source().bin.get(), (Player().name + "_" + factory).c_str()));
        EXPECT_TRUE(child) << factory;
    }
}

struct UnplayableCase {
    const char* name;
    std::vector<std::string> options;
    // The host's text: the start of "No video of ..." with what the camera offers, or a whole text.
    const char* offered;
    std::vector<const char*> hidden = {}; // factories this machine lacks
    const char* text = nullptr;
};

void PrintTo(const UnplayableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnplayableCameraTest : public RtspEncodingsTest, public ::testing::WithParamInterface<UnplayableCase> { };

// The host learns first, and once per session start, why the camera cannot be played: what it
// offers instead of video the player plays, or that nothing here decodes its video. The camera is
// asked (its description), and no track of it is set up; rtspsrc's own error of a session without
// tracks follows.
TEST_P(UnplayableCameraTest, SaysWhyOncePerSessionAndSetsUpNothing)
{
    const UnplayableCase& c = GetParam();
    ov::test::HiddenFactories hidden(c.hidden);
    RequestLog requests;
    std::vector<std::string> options = c.options;
    options.insert(options.end(), { "--width=320", "--height=240", requests.Option() });
    ov::test::RtspTestServer server(options);
    ASSERT_TRUE(server.Running()) << server.Error();
    Load(handle, server.Url().c_str());
    const std::string expected = c.text ? c.text : std::string(kNothingToPlay) + c.offered + "; this player plays H.264 and H.265 video";
    auto reported = [this, &expected] {
        auto all = Errors();
        return size_t(std::count(all.begin(), all.end(), expected));
    };
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        Play(handle);
        ASSERT_TRUE(WaitUntil([&] { return reported() >= 1; })) << (Errors().empty() ? "no error" : Errors().back());
        // Anything else the session reports has come by then.
        std::this_thread::sleep_for(1s);
        Stop(handle);
        auto all = Errors();
        EXPECT_EQ(reported(), 1u);
        EXPECT_EQ(all.front(), expected) << "not the first text the host got";
        // The next session reports it again.
        ClearErrors();
    }
    EXPECT_EQ(Frames(), 0);
    EXPECT_EQ(requests.Count("DESCRIBE"), 2u);
    EXPECT_EQ(requests.Count("SETUP"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cameras, UnplayableCameraTest,
    ::testing::Values(UnplayableCase { "Vp8", { "--codec=vp8" }, "video VP8" },
        UnplayableCase { "Vp8AndAudio", { "--codec=vp8", "--audio" }, "video VP8, audio PCMA" },
        UnplayableCase { "TwoVp8", { "--codec=vp8", "--second-video" }, "video VP8, video VP8" },
        UnplayableCase { "AudioOnly", { "--no-video", "--audio" }, "audio PCMA" },
        // A machine without an H.265 decoder of either kind: the camera's encoding is named, never H.264.
        UnplayableCase { "NoH265Decoder", { "--codec=h265", "--audio" }, nullptr, { "d3d11h265dec", "avdec_h265" },
            "No decoder for H.265 video: this GPU and driver offer no Direct3D 11 H.265 decoder, and no software H.265 decoder is "
            "installed" }),
    [](const auto& info) { return std::string(info.param.name); });

// A camera that cannot be reached reports its own error, also on a machine that could not decode
// its video: nothing about decoding is decided before the camera describes its session.
TEST_F(RtspEncodingsTest, RefusingCameraReportsItsOwnErrorWithoutAnyDecoder)
{
    ov::test::HiddenFactories hidden({ "d3d11h264dec", "d3d11h265dec", "avdec_h264", "avdec_h265" });
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(ov::test::UnusedLoopbackPort()) + "/test";
    Load(handle, url.c_str());
    Play(handle);
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
    EXPECT_EQ(Errors().front(), "Could not open resource for reading and writing.");
    Stop(handle);
}

struct ProfileCase {
    const char* name;
    std::vector<std::string> options;
    const char* decoder; // null: nothing here takes the stream
    const char* text; // then the host's text
};

void PrintTo(const ProfileCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProfileTest : public RtspEncodingsTest, public ::testing::WithParamInterface<ProfileCase> { };

// A stream of a profile that the Direct3D 11 decoder does not take plays in software where the
// software decoder's pictures can be uploaded; where they cannot either, the host gets the
// player's text naming the profile instead of GStreamer's "Internal data stream error.".
TEST_P(ProfileTest, PlaysInSoftwareOrNamesTheProfile)
{
    const ProfileCase& c = GetParam();
    std::vector<std::string> options = c.options;
    options.insert(options.end(), { "--codec=h265", "--width=320", "--height=240", "--pattern=red" });
    ov::test::RtspTestServer server(options);
    ASSERT_TRUE(server.Running()) << server.Error();
    SetFrameSize(handle, 320, 240);
    Load(handle, server.Url().c_str());
    Play(handle);
    if (!c.decoder) {
        ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
        EXPECT_EQ(Errors().front(), c.text);
        EXPECT_EQ(Frames(), 0);
        Stop(handle);
        return;
    }
    ASSERT_TRUE(MorePictures(5)) << FirstError();
    EXPECT_EQ(DecoderFactory(), c.decoder);
    std::vector<uint32_t> pixels = Rendered(320, 240);
    ASSERT_EQ(pixels.size(), 320u * 240u);
    EXPECT_TRUE(Near(pixels[120 * 320 + 160], kRed)) << std::hex << pixels[120 * 320 + 160];
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    Stop(handle);
}

INSTANTIATE_TEST_SUITE_P(Cameras, ProfileTest,
    ::testing::Values(ProfileCase { "Main", {}, "d3d11h265dec", nullptr },
        // The stand-in's Direct3D 11 H.265 decoder takes Main only, as a GPU without more does.
        ProfileCase { "Main444", { "--format=Y444" }, "avdec_h265", nullptr },
        // Its uploads take no 10-bit pictures either.
        ProfileCase { "Main10", { "--format=I420_10LE" }, nullptr,
            "No decoder for H.265 Main 10 video: this GPU and driver offer no Direct3D 11 H.265 decoder for the Main 10 profile, and the "
            "software H.265 decoder's 10-bit 4:2:0 pictures cannot be put into Direct3D 11 memory here" }),
    [](const auto& info) { return std::string(info.param.name); });

struct TrackCase {
    const char* name;
    std::vector<std::string> options;
    const char* linkedStream; // the start of the linked pad's name
    const char* decoder;
};

void PrintTo(const TrackCase& c, std::ostream* os)
{
    *os << c.name;
}

class VideoTracksTest : public RtspEncodingsTest, public ::testing::WithParamInterface<TrackCase> { };

// Of several video tracks the first one whose encoding the player plays is the only one set up;
// the other tracks, audio among them, are never asked for.
TEST_P(VideoTracksTest, FirstPlayableVideoTrackPlays)
{
    RequestLog requests;
    std::vector<std::string> options = GetParam().options;
    options.insert(options.end(), { "--width=320", "--height=240", "--second-video", "--audio", requests.Option() });
    ov::test::RtspTestServer server(options);
    ASSERT_TRUE(server.Running()) << server.Error();
    Load(handle, server.Url().c_str());
    Play(handle);
    ASSERT_TRUE(MorePictures(10)) << FirstError();
    EXPECT_EQ(requests.Count("SETUP"), 1u);
    EXPECT_EQ(GST_ELEMENT_CAST(Source().source)->numsrcpads, 1);
    const std::vector<std::string> linked = LinkedSourcePads();
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_TRUE(linked[0].starts_with(GetParam().linkedStream)) << linked[0];
    EXPECT_EQ(ConverterFeeder(), GetParam().decoder);
    // Before Stop: rtspsrc may report "Could not write to resource." while it stops.
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    Stop(handle);
}

INSTANTIATE_TEST_SUITE_P(Sessions, VideoTracksTest,
    ::testing::Values(TrackCase { "H264ThenH265", { "--second-codec=h265" }, "recv_rtp_src_0_", "d3d11h264dec" },
        TrackCase { "H265ThenH264", { "--codec=h265", "--second-codec=h264" }, "recv_rtp_src_0_", "d3d11h265dec" },
        TrackCase { "Vp8ThenH265", { "--codec=vp8", "--second-codec=h265" }, "recv_rtp_src_1_", "d3d11h265dec" }),
    [](const auto& info) { return std::string(info.param.name); });

class DamagedStreamTest : public RtspEncodingsTest, public ::testing::WithParamInterface<const char*> { };

// A camera whose link spoils fifteen pictures in a row keeps playing: the damage costs those
// pictures (and the ones that refer to them until the next key frame), not the stream.
TEST_P(DamagedStreamTest, PicturesComeAfterTheDamage)
{
    ov::test::RtspTestServer server({ std::string("--codec=") + GetParam(), "--width=320", "--height=240", "--pattern=red",
        "--key-int=30", "--damage=20:15" });
    ASSERT_TRUE(server.Running()) << server.Error();
    SetFrameSize(handle, 320, 240);
    Load(handle, server.Url().c_str());
    Play(handle);
    // Past the damage and the next key frame (picture 60), and on.
    ASSERT_TRUE(MorePictures(75)) << FirstError();
    std::vector<uint32_t> pixels = Rendered(320, 240);
    ASSERT_EQ(pixels.size(), 320u * 240u);
    EXPECT_TRUE(Near(pixels[120 * 320 + 160], kRed)) << std::hex << pixels[120 * 320 + 160];
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    Stop(handle);
}

INSTANTIATE_TEST_SUITE_P(Cameras, DamagedStreamTest, ::testing::Values("h264", "h265"),
    [](const auto& info) { return std::string(info.param); });
