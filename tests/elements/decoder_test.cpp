// d3d11h264dec and d3d11h265dec on streams made by the test with x264enc and x265enc: frame
// counts, I420 in Direct3D 11 memory of the device that the sink shared, pixels against
// libavcodec's own output, reordering, latency and stream errors.
#include "ElementsTestSupport.h"
#include "Factories.h"
#include "LogCapture.h"
#include <ovstreams/NalUnits.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ov;
using namespace ov::test;

namespace {

constexpr int kFrames = 30;

// What differs between the two decoders' tests: the elements around them.
struct Codec {
    const char* name;
    bool hevc;
    const char* encoderFactory; // what the encoders below need besides our decoder (which must exist)
    const char* decodeError; // the text of a broken access unit's warning or error
    const char* parser;
    const char* decoder;
    const char* reference; // GStreamer's libavcodec element for the same stream
    const char* caps;
    const char* lengthPrefixed; // a stream format whose NAL units carry their length
    const char* lowDelayEncoder; // no B-frames, no look-ahead
    const char* threadedEncoder; // as lowDelayEncoder, pictures a decoder can split among threads
};

const Codec kH264 { "H264", false, "x264enc", "Could not decode the H.264 stream", "h264parse", "d3d11h264dec", "avdec_h264", "video/x-h264", "avc",
    "x264enc speed-preset=ultrafast tune=zerolatency", "x264enc speed-preset=ultrafast tune=zerolatency sliced-threads=true threads=4" };
// x265's wavefront rows (on by default) are what libavcodec's slice threads decode in parallel.
const Codec kH265 { "H265", true, "x265enc", "Could not decode the H.265 stream", "h265parse", "d3d11h265dec", "avdec_h265", "video/x-h265", "hvc1",
    "x265enc speed-preset=ultrafast tune=zerolatency", "x265enc speed-preset=ultrafast tune=zerolatency" };

struct DecodeCase {
    const char* name;
    const Codec* codec;
    const char* encoder; // the encoder and its settings
    const char* streamFormat; // what the parser gives the decoder
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.codec->name << c.name;
}

std::string EncodedSource(const Codec& codec, const char* encoder, const char* streamFormat, int frames = kFrames,
    const char* source = "")
{
    std::ostringstream s;
    s << "videotestsrc num-buffers=" << frames << " pattern=solid-color foreground-color=0xff3080c0 " << source
      << " ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! " << encoder << " ! " << codec.parser << " ! "
      << codec.caps << ",stream-format=" << streamFormat << ",alignment=au";
    return s.str();
}

// Luma of the middle pixel of a YUV sample, read under its device's lock.
int MiddleLuma(GstSample* sample)
{
    int luma = -1;
    ReadFrame(sample, [&luma](GstMappedFrame& frame) { luma = frame.plane(0)[frame.stride(0) * (frame.height() / 2) + frame.width() / 2]; });
    return luma;
}

// Whether an access unit holds a coded slice.
bool HoldsPicture(GstBuffer* buffer, bool hevc)
{
    GstMappedBuffer map(buffer, GST_MAP_READ);
    if (!map)
        return false;
    const std::vector<NalUnit> units = NalUnits(map.data(), map.size());
    return std::any_of(units.begin(), units.end(), [&](const NalUnit& unit) { return IsSlice(map.data()[unit.offset], hevc); });
}

class DecoderTest : public ElementsTest, public ::testing::WithParamInterface<DecodeCase> { };

TEST_P(DecoderTest, EveryFrameIsI420OnTheSinksDevice)
{
    const DecodeCase& c = GetParam();
    OV_REQUIRE_FACTORIES(c.codec->encoderFactory, c.codec->parser);
    auto device = MakeDevice();
    ASSERT_TRUE(device);
    auto pipeline = ParsePipeline(EncodedSource(*c.codec, c.encoder, c.streamFormat) + " ! " + c.codec->decoder
        + " name=decoder ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    AnswerDeviceQueries(ByName(pipeline.get(), "sink"), device.get());

    // The reference luma of the colour, as videotestsrc draws it.
    auto reference = ParsePipeline("videotestsrc num-buffers=1 pattern=solid-color foreground-color=0xff3080c0 ! "
                                   "video/x-raw,format=I420,width=320,height=240 ! appsink name=sink");
    RunResult expected = RunToEnd(reference.get());
    ASSERT_EQ(expected.samples.size(), 1u);
    const int expectedLuma = MiddleLuma(expected.samples[0].get());

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
    EXPECT_TRUE(result.eos);
    ASSERT_EQ(result.samples.size(), size_t(kFrames));

    GstClockTime previous = GST_CLOCK_TIME_NONE;
    for (auto& sample : result.samples) {
        GstCaps* caps = gst_sample_get_caps(sample.get());
        EXPECT_TRUE(gst_caps_features_contains(gst_caps_get_features(caps, 0), GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY));
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
        EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_I420);
        EXPECT_EQ(info.width, 320);
        EXPECT_EQ(info.height, 240);
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        EXPECT_EQ(BufferDevice(buffer), device.get()) << "decoded into the device the sink shared";
        EXPECT_NEAR(MiddleLuma(sample.get()), expectedLuma, 3);
        // Pictures leave in presentation order, also with B-frames.
        if (GST_CLOCK_TIME_IS_VALID(previous)) {
            EXPECT_GT(GST_BUFFER_PTS(buffer), previous);
        }
        previous = GST_BUFFER_PTS(buffer);
    }
    // The decoder tells which device it decodes on, as GStreamer's decoders do.
    gint64 luid = 0, deviceLuid = 1;
    g_object_get(ByName(pipeline.get(), "decoder"), "adapter-luid", &luid, nullptr);
    g_object_get(device.get(), "adapter-luid", &deviceLuid, nullptr);
    EXPECT_EQ(luid, deviceLuid);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderTest,
    ::testing::Values(DecodeCase { "ByteStream", &kH264, "x264enc speed-preset=ultrafast tune=zerolatency", "byte-stream" },
        DecodeCase { "Avc", &kH264, "x264enc speed-preset=ultrafast tune=zerolatency", "avc" },
        DecodeCase { "AvcWithBFrames", &kH264, "x264enc speed-preset=ultrafast bframes=2 b-adapt=false", "avc" },
        DecodeCase { "ByteStreamWithBFrames", &kH264, "x264enc speed-preset=ultrafast bframes=2 b-adapt=false", "byte-stream" },
        DecodeCase { "ByteStream", &kH265, "x265enc speed-preset=ultrafast tune=zerolatency", "byte-stream" },
        DecodeCase { "Hvc1", &kH265, "x265enc speed-preset=ultrafast tune=zerolatency", "hvc1" },
        DecodeCase { "Hev1WithBFrames", &kH265, "x265enc speed-preset=ultrafast option-string=bframes=2:b-adapt=0", "hev1" },
        DecodeCase { "ByteStreamWithBFrames", &kH265, "x265enc speed-preset=ultrafast option-string=bframes=2:b-adapt=0",
            "byte-stream" }),
    [](const auto& info) { return std::string(info.param.codec->name) + info.param.name; });

// The element decodes into the textures of its output pool and hands them downstream while
// libavcodec still predicts from them. Every picture, all held until the end, must equal what
// GStreamer's libavcodec element ("avdec_h264", "avdec_h265") makes of the same stream, byte for
// byte.
struct CompareCase {
    const char* name;
    const Codec* codec;
    int width, height;
    const char* encoder; // the encoder and its settings
    bool d3d11Output; // false: system memory downstream, the copying path
};

void PrintTo(const CompareCase& c, std::ostream* os)
{
    *os << c.codec->name << c.name;
}

class DecoderPixelTest : public ElementsTest, public ::testing::WithParamInterface<CompareCase> { };

// Visible bytes of each plane of an I420 sample, read under its device's lock.
std::vector<std::vector<uint8_t>> PlaneBytes(GstSample* sample)
{
    std::vector<std::vector<uint8_t>> planes;
    ReadFrame(sample, [&planes](GstMappedFrame& frame) {
        for (int p = 0; p < 3; ++p) {
            const int w = GST_VIDEO_FRAME_COMP_WIDTH(frame.get(), p), h = GST_VIDEO_FRAME_COMP_HEIGHT(frame.get(), p);
            std::vector<uint8_t> bytes;
            for (int y = 0; y < h; ++y)
                bytes.insert(bytes.end(), frame.plane(p) + y * frame.stride(p), frame.plane(p) + y * frame.stride(p) + w);
            planes.push_back(std::move(bytes));
        }
    });
    return planes;
}

TEST_P(DecoderPixelTest, PicturesEqualLibavcodecsOwnOutput)
{
    const CompareCase& c = GetParam();
    OV_REQUIRE_FACTORIES(c.codec->encoderFactory, c.codec->parser, c.codec->reference);
    constexpr int kCount = 20;
    const std::filesystem::path file = std::filesystem::temp_directory_path()
        / ("ov-decoder-" + std::to_string(getpid()) + "-" + c.codec->name + c.name + ".es");
    {
        // Encoded once, so that both decoders read the same bytes.
        std::ostringstream s;
        s << "videotestsrc num-buffers=" << kCount << " pattern=ball ! video/x-raw,format=I420,width=" << c.width
          << ",height=" << c.height << ",framerate=30/1 ! " << c.encoder << " ! " << c.codec->caps
          << ",stream-format=byte-stream ! appsink name=sink";
        auto encode = ParsePipeline(s.str());
        ASSERT_TRUE(encode);
        RunResult encoded = RunToEnd(encode.get());
        ASSERT_TRUE(encoded.errors.empty()) << encoded.errors.front();
        std::ofstream out(file, std::ios::binary);
        for (auto& sample : encoded.samples) {
            GstMappedBuffer map(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
            out.write(reinterpret_cast<const char*>(map.data()), map.size());
        }
    }
    const std::string source = "filesrc location=" + file.string() + " ! " + c.codec->parser + " ! ";
    auto device = MakeDevice();
    ASSERT_TRUE(device);
    auto ours = ParsePipeline(source + c.codec->decoder + " ! "
        + (c.d3d11Output ? std::string("appsink name=sink") : std::string("video/x-raw,format=I420 ! appsink name=sink")));
    auto theirs = ParsePipeline(source + c.codec->reference + " ! video/x-raw,format=I420 ! appsink name=sink");
    ASSERT_TRUE(ours && theirs);
    AnswerDeviceQueries(ByName(ours.get(), "sink"), device.get());
    RunResult a = RunToEnd(ours.get());
    RunResult b = RunToEnd(theirs.get());
    std::filesystem::remove(file);
    ASSERT_TRUE(a.errors.empty()) << a.errors.front();
    ASSERT_TRUE(b.errors.empty()) << b.errors.front();
    ASSERT_EQ(a.samples.size(), size_t(kCount));
    ASSERT_EQ(b.samples.size(), size_t(kCount));

    for (size_t i = 0; i < a.samples.size(); ++i) {
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(a.samples[i].get())));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        GstCapsFeatures* features = gst_caps_get_features(gst_sample_get_caps(a.samples[i].get()), 0);
        EXPECT_EQ(bool(gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY)), c.d3d11Output);
        const auto mine = PlaneBytes(a.samples[i].get());
        const auto reference = PlaneBytes(b.samples[i].get());
        ASSERT_EQ(mine.size(), 3u);
        ASSERT_EQ(reference.size(), 3u);
        for (int p = 0; p < 3; ++p)
            EXPECT_TRUE(mine[p] == reference[p]) << "picture " << i << ", plane " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderPixelTest,
    ::testing::Values(CompareCase { "Small", &kH264, 320, 240, "x264enc speed-preset=ultrafast tune=zerolatency", true },
        CompareCase { "CroppedMacroblocks", &kH264, 318, 238, "x264enc speed-preset=ultrafast bframes=2 b-adapt=false", true },
        CompareCase { "FullHdSliced", &kH264, 1920, 1080, "x264enc speed-preset=ultrafast tune=zerolatency", true },
        CompareCase { "FullHdManyReferences", &kH264, 1920, 1080, "x264enc speed-preset=ultrafast bframes=3 b-adapt=false ref=4",
            true },
        CompareCase { "SystemMemory", &kH264, 320, 240, "x264enc speed-preset=ultrafast bframes=2 b-adapt=false", false },
        CompareCase { "Small", &kH265, 320, 240, "x265enc speed-preset=ultrafast tune=zerolatency", true },
        // Not a whole number of coding blocks: the conformance window crops the right and bottom.
        CompareCase { "Cropped", &kH265, 318, 238, "x265enc speed-preset=ultrafast option-string=bframes=2:b-adapt=0", true },
        CompareCase { "FullHdWavefronts", &kH265, 1920, 1080, "x265enc speed-preset=ultrafast tune=zerolatency", true },
        CompareCase { "FullHdManyReferences", &kH265, 1920, 1080,
            "x265enc speed-preset=ultrafast option-string=bframes=3:b-adapt=0:ref=4", true },
        CompareCase { "SystemMemory", &kH265, 320, 240, "x265enc speed-preset=ultrafast option-string=bframes=2:b-adapt=0", false }),
    [](const auto& info) { return std::string(info.param.codec->name) + info.param.name; });

void PrintTo(const Codec* c, std::ostream* os)
{
    *os << c->name;
}

class DecoderBehaviourTest : public ElementsTest, public ::testing::WithParamInterface<const Codec*> {
protected:
    void SetUp() override
    {
        ElementsTest::SetUp();
        OV_REQUIRE_FACTORIES(GetParam()->encoderFactory, GetParam()->parser);
    }
    const Codec& codec() const { return *GetParam(); }
    std::string decoding(const char* properties = "") const
    {
        return std::string(" ! ") + codec().decoder + " name=decoder " + properties + " ! appsink name=sink";
    }
};

TEST_P(DecoderBehaviourTest, LiveInputIsDecodedWithoutDelay)
{
    auto pipeline = ParsePipeline(EncodedSource(codec(), codec().lowDelayEncoder, codec().lengthPrefixed, 10, "is-live=true") + decoding());
    ASSERT_TRUE(pipeline);
    GstElement* decoder = ByName(pipeline.get(), "decoder");
    struct Counts {
        bool hevc { false };
        int in { 0 }; // pictures from the first key frame on (see Corruption)
        std::vector<int> inAtOutput;
    } counts;
    counts.hevc = codec().hevc;
    GRefPtr<GstPad> sinkPad = adoptGRef(gst_element_get_static_pad(decoder, "sink"));
    GRefPtr<GstPad> srcPad = adoptGRef(gst_element_get_static_pad(decoder, "src"));
    gst_pad_add_probe(
        sinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* counts = static_cast<Counts*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            const bool keyFrame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            counts->in += HoldsPicture(buffer, counts->hevc) && (counts->in || keyFrame);
            return GST_PAD_PROBE_OK;
        },
        &counts, nullptr);
    gst_pad_add_probe(
        srcPad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto* counts = static_cast<Counts*>(data);
            counts->inAtOutput.push_back(counts->in);
            return GST_PAD_PROBE_OK;
        },
        &counts, nullptr);

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(counts.inAtOutput.size(), 10u);
    // Picture n leaves while access unit n is being decoded: no access unit is held back.
    for (size_t i = 0; i < counts.inAtOutput.size(); ++i)
        EXPECT_EQ(counts.inAtOutput[i], int(i) + 1) << "picture " << i;
}

// Replaces the pictures `first` to `last` by a unit whose NAL length runs past its end. Pictures
// are counted from the first key frame on, which is where the decoder starts: under load x265enc
// now and then sends the first parameter sets as a unit of their own, or a picture ahead of its
// first key frame; such units pass untouched and uncounted.
struct Corruption {
    Corruption(const Codec& codec, int at, int until = -1)
        : hevc(codec.hevc)
        , first(at)
        , last(until < 0 ? at : until)
    {
    }
    bool hevc;
    int first;
    int last;
    int seen { 0 };
    // Of each picture's unit.
    std::vector<bool> keyFrames;
};

void CorruptAccessUnit(GstElement* decoder, Corruption* corruption)
{
    GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(decoder, "sink"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* corruption = static_cast<Corruption*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            const bool keyFrame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            if (!HoldsPicture(buffer, corruption->hevc) || (corruption->keyFrames.empty() && !keyFrame))
                return GST_PAD_PROBE_OK;
            corruption->keyFrames.push_back(keyFrame);
            const int index = corruption->seen++;
            if (index < corruption->first || index > corruption->last)
                return GST_PAD_PROBE_OK;
            static const guint8 broken[] = { 0x7f, 0xff, 0xff, 0xff, 0x41, 0x9a, 0x00, 0x10, 0xff, 0xee };
            GstBuffer* replacement = gst_buffer_new_memdup(broken, sizeof(broken));
            gst_buffer_copy_into(replacement, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
            gst_buffer_unref(buffer);
            GST_PAD_PROBE_INFO_DATA(info) = replacement;
            return GST_PAD_PROBE_OK;
        },
        corruption, nullptr);
}

// Whether a log line is the base class's warning for a broken access unit of this codec.
auto DecodeWarning(const Codec& codec)
{
    return [&codec](const LogLine& line) {
        return line.level == GST_LEVEL_WARNING && line.message.find(codec.decodeError) != std::string::npos;
    };
}

// A broken access unit is a warning; the decoder drops pictures until the next key frame and
// resumes there. As on GStreamer's own decoders "max-errors" keeps the base class's -1: however many
// broken units come in a row, each stays a warning and the stream goes on (a live camera recovers
// at its next key frame).
TEST_P(DecoderBehaviourTest, BrokenAccessUnitsWarnAndDecodingResumesAtTheNextKeyFrame)
{
    struct Case {
        const char* name;
        const char* keyFrames; // encoder setting
        int first, last; // the broken access units
        size_t warnings;
    } cases[] = {
        { "one", "key-int-max=10", 13, 13, 1 },
        // Every picture a key frame, so that each broken one is decoded, and counted, as an error.
        { "fifteen in a row", "key-int-max=1", 3, 17, 15 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encoder = std::string(codec().lowDelayEncoder) + " " + c.keyFrames;
        auto pipeline = ParsePipeline(EncodedSource(codec(), encoder.c_str(), codec().lengthPrefixed) + decoding());
        ASSERT_TRUE(pipeline);
        int maxErrors = 0;
        g_object_get(ByName(pipeline.get(), "decoder"), "max-errors", &maxErrors, nullptr);
        EXPECT_EQ(maxErrors, -1);
        Corruption corruption(codec(), c.first, c.last);
        CorruptAccessUnit(ByName(pipeline.get(), "decoder"), &corruption);
        // GStreamer's decoder base class logs errors below its tolerance as warnings.
        LogCapture log(GST_LEVEL_WARNING, "videodecoder");

        RunResult result = RunToEnd(pipeline.get());
        ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        EXPECT_TRUE(result.eos);
        EXPECT_EQ(log.Lines(DecodeWarning(codec())).size(), c.warnings);

        // Everything before the broken units, nothing until the next key frame, everything after.
        ASSERT_EQ(corruption.keyFrames.size(), size_t(kFrames));
        size_t nextKey = c.last + 1;
        while (nextKey < corruption.keyFrames.size() && !corruption.keyFrames[nextKey])
            nextKey++;
        ASSERT_LT(nextKey, corruption.keyFrames.size()) << "the stream needs a key frame after the broken units";
        EXPECT_EQ(result.samples.size(), size_t(c.first) + (kFrames - nextKey));
    }
}

TEST_P(DecoderBehaviourTest, ErrorsPastTheToleranceStopThePipeline)
{
    auto pipeline = ParsePipeline(EncodedSource(codec(), codec().lowDelayEncoder, codec().lengthPrefixed) + decoding("max-errors=0"));
    ASSERT_TRUE(pipeline);
    Corruption corruption(codec(), 5);
    CorruptAccessUnit(ByName(pipeline.get(), "decoder"), &corruption);

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_NE(result.errors[0].find(codec().decodeError), std::string::npos) << result.errors[0];
    EXPECT_EQ(result.samples.size(), 5u);
}

// A stream whose colour description is not the default for its size (BT.601 at 720p): the output
// caps are set once, not again for every picture.
TEST_F(ElementsTest, StreamColourDescriptionIsNegotiatedOnce)
{
    constexpr int kCount = 10;
    auto pipeline = ParsePipeline("videotestsrc num-buffers=" + std::to_string(kCount)
        + " ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1,colorimetry=bt601 ! x264enc speed-preset=ultrafast "
          "tune=zerolatency ! h264parse ! video/x-h264,stream-format=avc,alignment=au ! d3d11h264dec name=decoder ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    struct Counts {
        int caps { 0 };
        int allocation { 0 };
    } counts;
    GRefPtr<GstPad> srcPad = adoptGRef(gst_element_get_static_pad(ByName(pipeline.get(), "decoder"), "src"));
    gst_pad_add_probe(
        srcPad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* counts = static_cast<Counts*>(data);
            if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) && GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS)
                counts->caps++;
            if ((info->type & GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM) && GST_QUERY_TYPE(GST_PAD_PROBE_INFO_QUERY(info)) == GST_QUERY_ALLOCATION)
                counts->allocation++;
            return GST_PAD_PROBE_OK;
        },
        &counts, nullptr);

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.samples.size(), size_t(kCount));
    EXPECT_EQ(counts.caps, 1);
    EXPECT_EQ(counts.allocation, 1) << "a new output pool for every picture";
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(result.samples.back().get())));
    EXPECT_EQ(info.colorimetry.matrix, GST_VIDEO_COLOR_MATRIX_BT601);
}

// A stream that grows from 320x240 (decoded on one thread) to 1920x1080 (two slice threads) and back:
// the decoder is reopened for the new size and loses no picture.
TEST_P(DecoderBehaviourTest, SizeChangesAcrossTheThreadingLimitLoseNoPicture)
{
    constexpr int kEach = 8;
    auto segment = [this](int width, int height) {
        std::ostringstream s;
        s << "videotestsrc num-buffers=" << kEach << " pattern=solid-color foreground-color=0xff3080c0 ! video/x-raw,format=I420,width="
          << width << ",height=" << height << ",framerate=30/1 ! " << codec().threadedEncoder << " ! c. ";
        return s.str();
    };
    auto pipeline = ParsePipeline(std::string("concat name=c ! ") + codec().parser + " ! " + codec().caps
        + ",stream-format=byte-stream,alignment=au" + decoding() + " " + segment(320, 240) + segment(1920, 1080) + segment(640, 360));
    ASSERT_TRUE(pipeline);
    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    EXPECT_TRUE(result.eos);
    ASSERT_EQ(result.samples.size(), size_t(3 * kEach));
    const int widths[] = { 320, 1920, 640 };
    for (size_t i = 0; i < result.samples.size(); ++i) {
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(result.samples[i].get())));
        EXPECT_EQ(info.width, widths[i / kEach]) << "picture " << i;
        EXPECT_NEAR(MiddleLuma(result.samples[i].get()), 120, 12) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderBehaviourTest, ::testing::Values(&kH264, &kH265),
    [](const auto& info) { return std::string(info.param->name); });

} // namespace
