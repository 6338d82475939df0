// The RTSP source's decoding on its own, with rtspsrc's signals played by the test: which track of
// a described session is set up, how its pads are linked, what the host is told about a session
// that cannot be played, and which decoder the decoding table gives a parsed stream.
#include "GstOvDecodingTable.h"
#include "GstOvRtspPipeline.h"

#include "Factories.h"
#include "LogCapture.h"
#include "RtspTestSupport.h"

#include <gst/pbutils/missing-plugins.h>

#include <GRefPtr.h>
#include <d3d11_standin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using ov::adoptGRef;
using ov::GRefPtr;
using namespace ov::test;

namespace {

class RtspDecodingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override
    {
        OV_REQUIRE_FACTORIES("rtspsrc", "convertbin", "rtph264depay", "h264parse", "rtph265depay", "h265parse", "d3d11h264dec",
            "d3d11h265dec", "avdec_h264", "avdec_h265", "d3d11upload");
    }

    static std::string FactoryOf(GstElement* element)
    {
        GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
        return factory ? GST_OBJECT_NAME(factory) : "";
    }

    // The errors the bin posted, with their domain and code.
    struct Posted {
        std::string text;
        GQuark domain;
        int code;
    };
    static std::vector<Posted> Errors(GstElement* parent, std::vector<std::string>* missing = nullptr)
    {
        auto bus = adoptGRef(gst_element_get_bus(parent));
        std::vector<Posted> posted;
        while (auto message = adoptGRef(gst_bus_pop(bus.get()))) {
            if (missing && gst_is_missing_plugin_message(message.get())) {
                const GstStructure* s = gst_message_get_structure(message.get());
                missing->emplace_back(gst_structure_get_string(s, "detail"));
            }
            if (GST_MESSAGE_TYPE(message.get()) != GST_MESSAGE_ERROR)
                continue;
            GError* raw = nullptr;
            gst_message_parse_error(message.get(), &raw, nullptr);
            ov::GUniquePtr<GError> error(raw);
            posted.push_back({ error->message, error->domain, error->code });
        }
        return posted;
    }
};

std::vector<std::string> Repeated(const char* track, size_t count)
{
    return std::vector<std::string>(count, track);
}

struct SelectionCase {
    const char* name;
    std::vector<std::string> tracks;
    std::vector<bool> selected;
    bool described = true; // false: select-stream alone, without "on-sdp"
};

void PrintTo(const SelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class TrackSelectionTest : public RtspDecodingTest, public ::testing::WithParamInterface<SelectionCase> { };

} // namespace

// Of a session's tracks only the first video track of an encoding that plays here is set up,
// however many the camera describes; its pad then feeds that encoding's depayloader and parser,
// named after the player, and the decoder waits for the parsed stream.
TEST_P(TrackSelectionTest, OnlyTheFirstPlayableVideoTrackIsSetUp)
{
    const SelectionCase& c = GetParam();
    auto parent = GRefPtr<GstElement>(gst_pipeline_new("player_3"));
    GstOvRtspPipeline pipeline("player_3");
    gst_bin_add(GST_BIN(parent.get()), GST_ELEMENT_CAST(pipeline.bin.get()));
    if (c.described)
        DescribeSession(pipeline.source, c.tracks);
    EXPECT_EQ(SelectTracks(pipeline.source, c.tracks), c.selected);
    EXPECT_TRUE(Errors(parent.get()).empty());

    auto played = std::find(c.selected.begin(), c.selected.end(), true);
    ASSERT_NE(played, c.selected.end());
    const std::string& track = c.tracks[played - c.selected.begin()];
    const std::string encoding = track.substr(track.find(' ') + 1);
    const GstOvDecodingTable::Row* row = GstOvDecodingTable::Find(encoding);
    ASSERT_TRUE(row);
    // rtspsrc names the encoding in capitals, whatever the description's case.
    const std::string caps = std::string("application/x-rtp,media=video,encoding-name=") + row->encoding + ",clock-rate=90000";
    auto pad = MakeAnnouncedPad(caps.c_str());
    g_signal_emit_by_name(pipeline.source, "pad-added", pad.get());
    ASSERT_TRUE(gst_pad_is_linked(pad.get()));
    EXPECT_EQ(FactoryOf(pipeline.depayloader), row->depayloader);
    EXPECT_EQ(FactoryOf(pipeline.parser), row->parser);
    EXPECT_EQ(std::string(GST_OBJECT_NAME(pipeline.depayloader)), std::string("player_3_") + row->depayloader);
    EXPECT_EQ(std::string(GST_OBJECT_NAME(pipeline.parser)), std::string("player_3_") + row->parser);
    EXPECT_EQ(GST_OBJECT_PARENT(pipeline.parser), GST_OBJECT_CAST(pipeline.bin.get()));
    EXPECT_FALSE(pipeline.decoder);
    auto sink = adoptGRef(gst_element_get_static_pad(pipeline.depayloader, "sink"));
    EXPECT_EQ(adoptGRef(gst_pad_get_peer(pad.get())), sink);
    gst_pad_unlink(pad.get(), sink.get());
    gst_bin_remove(GST_BIN(parent.get()), GST_ELEMENT_CAST(pipeline.bin.get()));
}

INSTANTIATE_TEST_SUITE_P(Sessions, TrackSelectionTest,
    ::testing::Values(SelectionCase { "AudioVp8H265H264", { "audio PCMA", "video VP8", "video H265", "video H264" }, { false, false, true, false } },
        SelectionCase { "H264ThenH265", { "video H264", "video H265" }, { true, false } },
        SelectionCase { "H265ThenH264", { "video H265", "video H264" }, { true, false } },
        SelectionCase { "EncodingWithoutCase", { "video h264" }, { true } },
        SelectionCase { "MediaWithCase", { "Video H264", "video H264" }, { false, true } },
        SelectionCase { "ThreeHundredTracks", Repeated("video H264", 300), [] {
                           std::vector<bool> selected(300, false);
                           selected[0] = true;
                           return selected;
                       }() },
        SelectionCase { "Undescribed", { "audio PCMA", "video H264", "video H264" }, { false, true, false }, false }),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct RefusalCase {
    const char* name;
    std::vector<std::string> tracks;
    std::vector<const char*> hidden; // factories this machine lacks
    std::optional<std::string> text; // none: a track plays
    int code = GST_STREAM_ERROR_CODEC_NOT_FOUND; // of GST_STREAM_ERROR, or GST_CORE_ERROR_MISSING_PLUGIN
    std::vector<std::string> missing = {};
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionRefusalTest : public RtspDecodingTest, public ::testing::WithParamInterface<RefusalCase> { };

std::string ManyVp8()
{
    std::string text = "No video of the RTSP session can be played: the camera offers video VP8";
    for (int i = 1; i < 16; ++i)
        text += ", video VP8";
    return text + " and 4 more tracks; this player plays H.264 and H.265 video";
}

} // namespace

// A session without a video track that plays here tells the host why, once, as soon as it is
// described, and no track is set up (rtspsrc then adds its own "No supported stream was found").
// A camera whose video is known but cannot be decoded here is told so, naming the encoding; a
// video track that plays beside one that does not keeps the session silent.
TEST_P(SessionRefusalTest, TellsTheHostWhyBeforeAnythingIsSetUp)
{
    const RefusalCase& c = GetParam();
    HiddenFactories hidden(c.hidden);
    auto parent = GRefPtr<GstElement>(gst_pipeline_new("player_0"));
    GstOvRtspPipeline pipeline("player_0");
    gst_bin_add(GST_BIN(parent.get()), GST_ELEMENT_CAST(pipeline.bin.get()));

    DescribeSession(pipeline.source, c.tracks);
    const std::vector<bool> selected = SelectTracks(pipeline.source, c.tracks);
    std::vector<std::string> missing;
    const std::vector<Posted> errors = Errors(parent.get(), &missing);
    if (!c.text) {
        EXPECT_TRUE(errors.empty()) << errors.front().text;
        EXPECT_EQ(std::count(selected.begin(), selected.end(), true), 1);
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text, *c.text);
        EXPECT_EQ(errors[0].domain, c.code == GST_CORE_ERROR_MISSING_PLUGIN ? GST_CORE_ERROR : GST_STREAM_ERROR);
        EXPECT_EQ(errors[0].code, c.code);
        EXPECT_EQ(std::count(selected.begin(), selected.end(), true), 0) << "a track of a session that cannot play was set up";
    }
    EXPECT_EQ(missing, c.missing);
    gst_bin_remove(GST_BIN(parent.get()), GST_ELEMENT_CAST(pipeline.bin.get()));
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionRefusalTest,
    ::testing::Values(
        RefusalCase { "Vp8AndAudio", { "video VP8", "audio PCMA" }, {},
            "No video of the RTSP session can be played: the camera offers video VP8, audio PCMA; this player plays H.264 and H.265 video" },
        RefusalCase { "StaticPayloadType", { "audio PCMU" }, {},
            "No video of the RTSP session can be played: the camera offers audio PCMU; this player plays H.264 and H.265 video" },
        RefusalCase { "DataOnly", { "application X-ONVIF-METADATA" }, {},
            "No video of the RTSP session can be played: the camera offers application X-ONVIF-METADATA; this player plays H.264 and "
            "H.265 video" },
        RefusalCase { "NoTracks", {}, {},
            "No video of the RTSP session can be played: the camera offers no tracks; this player plays H.264 and H.265 video" },
        // At most sixteen tracks are named.
        RefusalCase { "TwentyTracks", Repeated("video VP8", 20), {}, ManyVp8() },
        RefusalCase { "NoH265Decoder", { "video H265" }, { "d3d11h265dec", "avdec_h265" },
            "No decoder for H.265 video: this GPU and driver offer no Direct3D 11 H.265 decoder, and no software H.265 decoder is installed" },
        RefusalCase { "NoH265DecoderBesideH264", { "video H265", "video H264" }, { "d3d11h265dec", "avdec_h265" }, std::nullopt },
        RefusalCase { "NoUploader", { "video H264" }, { "d3d11h264dec", "d3d11upload" },
            "No decoder for H.264 video: this GPU and driver offer no Direct3D 11 H.264 decoder, and the software H.264 decoder cannot be "
            "used without \"d3d11upload\"" },
        RefusalCase { "NoDepayloader", { "video H265" }, { "rtph265depay" },
            "Missing GStreamer element \"rtph265depay\" for H.265 video: its plug-in is not installed or not on GStreamer's plug-in path",
            GST_CORE_ERROR_MISSING_PLUGIN, { "rtph265depay" } },
        RefusalCase { "NoDepayloaderNorParser", { "video H264" }, { "rtph264depay", "h264parse" },
            "Missing GStreamer elements \"rtph264depay\" and \"h264parse\" for H.264 video: their plug-ins are not installed or not on "
            "GStreamer's plug-in path",
            GST_CORE_ERROR_MISSING_PLUGIN, { "rtph264depay", "h264parse" } }),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct PadCase {
    const char* caps;
    bool linked;
    GstDebugLevel level; // of the line other than the DEBUG one; GST_LEVEL_NONE for none
    const char* message;
};

const PadCase kPadCases[] = {
    { "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000", true, GST_LEVEL_NONE, nullptr },
    // Only the played track's encoding: the session set up H.264.
    { "application/x-rtp,media=video,encoding-name=H265,clock-rate=90000", false, GST_LEVEL_NONE, nullptr },
    { "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000", false, GST_LEVEL_NONE, nullptr },
    { "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000", false, GST_LEVEL_NONE, nullptr },
    { "application/x-rtp,media=Video,encoding-name=H264,clock-rate=90000", false, GST_LEVEL_NONE, nullptr },
    { "application/x-rtp,media=videos,encoding-name=H264,clock-rate=90000", false, GST_LEVEL_NONE, nullptr },
    { "application/x-rtp,encoding-name=H264,clock-rate=90000", false, GST_LEVEL_NONE, nullptr },
    { "application/x-rtcp", false, GST_LEVEL_WARNING, "Unknown pad type application/x-rtcp" },
    { "video/x-h264,media=video", false, GST_LEVEL_WARNING, "Unknown pad type video/x-h264" },
    { nullptr, false, GST_LEVEL_ERROR, "Pad has no caps" },
};

} // namespace

// Of a session that set up an H.264 track, only RTP H.264 video pads are linked; the log says
// what else was announced.
TEST_F(RtspDecodingTest, PadsAreLinkedOnlyForThePlayedTrack)
{
    for (const auto& c : kPadCases) {
        SCOPED_TRACE(c.caps ? c.caps : "(no caps)");
        GstOvRtspPipeline pipeline("player_0");
        DescribeSession(pipeline.source, { "video H264" });
        auto pad = MakeAnnouncedPad(c.caps);
        ov::test::LogCapture logs;

        g_signal_emit_by_name(pipeline.source, "pad-added", pad.get());

        EXPECT_EQ(gst_pad_is_linked(pad.get()), c.linked);
        auto lines = logs.Lines([](const ov::test::LogLine& line) { return line.function == "GstOvRtspPipeline::OnSourcePadAdded"; });
        std::vector<ov::test::LogLine> others;
        for (auto& line : lines) {
            if (line.level == GST_LEVEL_DEBUG) {
                EXPECT_EQ(line.object, static_cast<const void*>(pipeline.bin.get()));
                EXPECT_EQ(line.message.rfind("Source pad added: type ", 0), 0u) << line.message;
            } else
                others.push_back(line);
        }
        if (c.level == GST_LEVEL_NONE) {
            EXPECT_TRUE(others.empty());
            EXPECT_EQ(lines.size(), 1u);
        } else {
            ASSERT_EQ(others.size(), 1u);
            EXPECT_EQ(others[0].level, c.level);
            EXPECT_EQ(others[0].message, c.message);
            EXPECT_EQ(others[0].object, static_cast<const void*>(pad.get()));
        }
        if (gst_pad_is_linked(pad.get())) {
            auto peer = adoptGRef(gst_pad_get_peer(pad.get()));
            auto sink = adoptGRef(gst_element_get_static_pad(pipeline.depayloader, "sink"));
            EXPECT_EQ(peer, sink);
            gst_pad_unlink(pad.get(), sink.get());
        }
    }
}

// rtspsrc announces each pad on a streaming thread of its own, so pads of one track (a new
// sender) may arrive at once: still only one of them may feed the depayloader, or two streams
// end up interleaved in one decoder.
TEST_F(RtspDecodingTest, PadsAnnouncedAtOnceLinkOnlyOne)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    GstOvRtspPipeline pipeline("player_0");
    DescribeSession(pipeline.source, { "video H264" });
    for (int round = 0; round < kRounds; ++round) {
        std::vector<GRefPtr<GstPad>> pads;
        for (int i = 0; i < kThreads; ++i)
            pads.push_back(MakeAnnouncedPad("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000"));
        std::atomic<int> waiting { kThreads };
        std::vector<std::thread> threads;
        for (auto& pad : pads) {
            threads.emplace_back([&, pad = pad.get()] {
                waiting--;
                while (waiting.load())
                    std::this_thread::yield();
                g_signal_emit_by_name(pipeline.source, "pad-added", pad);
            });
        }
        for (auto& thread : threads)
            thread.join();

        ASSERT_TRUE(pipeline.depayloader);
        auto sink = adoptGRef(gst_element_get_static_pad(pipeline.depayloader, "sink"));
        int linked = 0;
        for (auto& pad : pads) {
            if (!gst_pad_is_linked(pad.get()))
                continue;
            ++linked;
            EXPECT_EQ(adoptGRef(gst_pad_get_peer(sink.get())), pad) << "round " << round;
            gst_pad_unlink(pad.get(), sink.get());
        }
        ASSERT_EQ(linked, 1) << "round " << round;
    }
}

namespace {

struct ChoiceCase {
    const char* name;
    const GstOvDecodingTable::Row& row;
    const char* caps; // the parsed stream's
    std::optional<UINT> rendererAdapter; // the renderer's device's adapter; nullopt: not known
    const char* decoder; // the factory chosen; null: none takes the stream
    const char* text; // the error's text, or what the log line says of the choice
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

const GstOvDecodingTable::Row& Row(const char* encoding)
{
    return *GstOvDecodingTable::Find(encoding);
}

constexpr const char* kH264 = "video/x-h264,stream-format=byte-stream,alignment=au,width=1920,height=1080,profile=high,"
                              "chroma-format=4:2:0,bit-depth-luma=(uint)8,bit-depth-chroma=(uint)8";
constexpr const char* kH265Main = "video/x-h265,stream-format=byte-stream,alignment=au,width=1920,height=1080,profile=main,"
                                  "chroma-format=4:2:0,bit-depth-luma=(uint)8,bit-depth-chroma=(uint)8";
constexpr const char* kH265Main444 = "video/x-h265,stream-format=byte-stream,alignment=au,width=640,height=360,profile=main-444,"
                                     "chroma-format=4:4:4,bit-depth-luma=(uint)8,bit-depth-chroma=(uint)8";
constexpr const char* kH265Main10 = "video/x-h265,stream-format=byte-stream,alignment=au,width=640,height=360,profile=main-10,"
                                    "chroma-format=4:2:0,bit-depth-luma=(uint)10,bit-depth-chroma=(uint)10";
constexpr const char* kH265Main444With10Bits = "video/x-h265,stream-format=byte-stream,alignment=au,width=640,height=360,"
                                               "profile=main-444-10,chroma-format=4:4:4,bit-depth-luma=(uint)10,bit-depth-chroma=(uint)10";

class DecoderChoiceTest : public RtspDecodingTest, public ::testing::WithParamInterface<ChoiceCase> { };

} // namespace

// The Direct3D 11 decoder of the renderer's adapter when it takes the stream, else the software
// decoder when its pictures can be put into Direct3D 11 memory, else the host's text naming the
// stream's profile. With one emulated adapter decoding, adapter 1 stands for a renderer on a GPU
// without a decoder.
TEST_P(DecoderChoiceTest, RenderersAdapterFirstThenSoftware)
{
    constexpr UINT kBoth = D3D11_STANDIN_VIDEO_H264 | D3D11_STANDIN_VIDEO_H265;
    if (D3D11StandinGetAdapterCount() != 1 || D3D11StandinGetAdapterVideoDecoding(0) != kBoth)
        GTEST_SKIP() << "for one emulated adapter that decodes (the default)";
    const ChoiceCase& c = GetParam();
    std::optional<int64_t> luid;
    if (c.rendererAdapter) {
        LUID raw {};
        ASSERT_EQ(D3D11StandinGetAdapterLuid(*c.rendererAdapter, &raw), S_OK);
        luid = (int64_t(raw.HighPart) << 32) | raw.LowPart;
    }
    auto caps = adoptGRef(gst_caps_from_string(c.caps));
    GstOvDecodingTable::Choice choice = GstOvDecodingTable::Choose(c.row, caps.get(), luid, "player_2");
    if (!c.decoder) {
        EXPECT_FALSE(choice.decoder);
        EXPECT_EQ(choice.text, c.text);
        return;
    }
    ASSERT_TRUE(choice.decoder) << choice.text;
    EXPECT_EQ(FactoryOf(choice.decoder.get()), c.decoder);
    EXPECT_EQ(std::string(GST_OBJECT_NAME(choice.decoder.get())), std::string("player_2_") + c.decoder);
    EXPECT_EQ(choice.software, std::string(c.decoder).starts_with("avdec_"));
    EXPECT_NE(choice.text.find(c.text), std::string::npos) << choice.text;
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderChoiceTest,
    ::testing::Values(ChoiceCase { "H264OnTheDecodingAdapter", Row("H264"), kH264, 0u, "d3d11h264dec", "H.264 High video plays through d3d11h264dec on the renderer's adapter" },
        ChoiceCase { "H264OnAnAdapterWithoutDecoder", Row("H264"), kH264, 1u, "avdec_h264",
            "then d3d11upload: d3d11h264dec decodes on adapter LUID 23040, not on the renderer's adapter (LUID 4294990647)" },
        ChoiceCase { "H264RendererAdapterUnknown", Row("H264"), kH264, std::nullopt, "d3d11h264dec", "no Direct3D 11 device downstream tells the renderer's adapter" },
        ChoiceCase { "H265Main", Row("H265"), kH265Main, 0u, "d3d11h265dec", "H.265 Main video plays through d3d11h265dec" },
        // The stand-in's Direct3D 11 decoder takes Main only, as a GPU without more.
        ChoiceCase { "H265Main444", Row("H265"), kH265Main444, 0u, "avdec_h265", "does not take H.265 Main 4:4:4 video" },
        // Neither the Direct3D 11 decoder nor the stand-in's upload of 10-bit pictures.
        ChoiceCase { "H265Main10", Row("H265"), kH265Main10, 0u, nullptr,
            "No decoder for H.265 Main 10 video: this GPU and driver offer no Direct3D 11 H.265 decoder for the Main 10 profile, and the "
            "software H.265 decoder's 10-bit 4:2:0 pictures cannot be put into Direct3D 11 memory here" },
        ChoiceCase { "H265Main444With10BitsOnAnAdapterWithoutDecoder", Row("H265"), kH265Main444With10Bits, 1u, nullptr,
            "No decoder for H.265 Main 4:4:4 10 video: this GPU and driver offer no Direct3D 11 H.265 decoder, and the software H.265 "
            "decoder's 10-bit 4:4:4 pictures cannot be put into Direct3D 11 memory here" }),
    [](const auto& info) { return std::string(info.param.name); });

// The software decoder's threads grow with the picture and stop at the bound, so that sixteen
// cameras never start sixteen times the machine's cores.
TEST(SoftwareThreadsTest, GrowWithThePictureUpToTheBound)
{
    const int cores = std::max(1u, std::thread::hardware_concurrency());
    struct Case {
        int width, height, threads;
    } cases[] = {
        { 320, 240, 1 },
        { 1280, 720, 1 },
        { 1920, 1080, std::min(2, cores) },
        { 3840, 2160, std::min(4, cores) },
        { 7680, 4320, std::min(GstOvDecodingTable::kMostSoftwareThreads, cores) },
        { 0, 0, std::min(GstOvDecodingTable::kMostSoftwareThreads, cores) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GstOvDecodingTable::SoftwareThreads(c.width, c.height), c.threads) << c.width << "x" << c.height;
}
