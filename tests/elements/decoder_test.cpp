// d3d11h264dec on H.264 made by the test with x264enc: frame counts, I420 in Direct3D 11 memory
// of the device that the sink shared, pixels against libavcodec's own output, reordering,
// latency and stream errors.
#include "ElementsTestSupport.h"
#include "Factories.h"
#include "LogCapture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ov;
using namespace ov::test;

namespace {

constexpr int kFrames = 30;

struct DecodeCase {
    const char* name;
    const char* encoder; // x264enc settings
    const char* streamFormat; // what h264parse gives the decoder
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderTest : public ElementsTest, public ::testing::WithParamInterface<DecodeCase> { };

std::string EncodedSource(const char* encoder, const char* streamFormat, int frames = kFrames, const char* source = "")
{
    std::ostringstream s;
    s << "videotestsrc num-buffers=" << frames << " pattern=solid-color foreground-color=0xff3080c0 " << source
      << " ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! x264enc " << encoder
      << " ! h264parse ! video/x-h264,stream-format=" << streamFormat << ",alignment=au";
    return s.str();
}

// Luma of the middle pixel of a YUV sample, read under its device's lock.
int MiddleLuma(GstSample* sample)
{
    int luma = -1;
    ReadFrame(sample, [&luma](GstMappedFrame& frame) { luma = frame.plane(0)[frame.stride(0) * (frame.height() / 2) + frame.width() / 2]; });
    return luma;
}

TEST_P(DecoderTest, EveryFrameIsI420OnTheSinksDevice)
{
    const DecodeCase& c = GetParam();
    auto device = MakeDevice();
    ASSERT_TRUE(device);
    auto pipeline = ParsePipeline(EncodedSource(c.encoder, c.streamFormat) + " ! d3d11h264dec name=decoder ! appsink name=sink");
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
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderTest,
    ::testing::Values(DecodeCase { "ByteStream", "speed-preset=ultrafast tune=zerolatency", "byte-stream" },
        DecodeCase { "Avc", "speed-preset=ultrafast tune=zerolatency", "avc" },
        DecodeCase { "AvcWithBFrames", "speed-preset=ultrafast bframes=2 b-adapt=false", "avc" },
        DecodeCase { "ByteStreamWithBFrames", "speed-preset=ultrafast bframes=2 b-adapt=false", "byte-stream" }),
    [](const auto& info) { return std::string(info.param.name); });

// The element decodes into the textures of its output pool and hands them downstream while
// libavcodec still predicts from them. Every picture, all held until the end, must equal what
// GStreamer's libavcodec element ("avdec_h264") makes of the same stream, byte for byte.
struct CompareCase {
    const char* name;
    int width, height;
    const char* encoder;
    bool d3d11Output; // false: system memory downstream, the copying path
};

void PrintTo(const CompareCase& c, std::ostream* os)
{
    *os << c.name;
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
    OV_REQUIRE_FACTORIES("x264enc", "avdec_h264");
    constexpr int kCount = 20;
    const std::filesystem::path file = std::filesystem::temp_directory_path()
        / ("ov-decoder-" + std::to_string(getpid()) + "-" + c.name + ".h264");
    {
        // Encoded once, so that both decoders read the same bytes.
        std::ostringstream s;
        s << "videotestsrc num-buffers=" << kCount << " pattern=ball ! video/x-raw,format=I420,width=" << c.width
          << ",height=" << c.height << ",framerate=30/1 ! x264enc speed-preset=ultrafast " << c.encoder
          << " ! video/x-h264,stream-format=byte-stream ! appsink name=sink";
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
    const std::string source = "filesrc location=" + file.string() + " ! h264parse ! ";
    auto device = MakeDevice();
    ASSERT_TRUE(device);
    auto ours = ParsePipeline(source + "d3d11h264dec ! "
        + (c.d3d11Output ? std::string("appsink name=sink") : std::string("video/x-raw,format=I420 ! appsink name=sink")));
    auto theirs = ParsePipeline(source + "avdec_h264 ! video/x-raw,format=I420 ! appsink name=sink");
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
    ::testing::Values(CompareCase { "Small", 320, 240, "tune=zerolatency", true },
        CompareCase { "CroppedMacroblocks", 318, 238, "bframes=2 b-adapt=false", true },
        CompareCase { "FullHdSliced", 1920, 1080, "tune=zerolatency", true },
        CompareCase { "FullHdManyReferences", 1920, 1080, "bframes=3 b-adapt=false ref=4", true },
        CompareCase { "SystemMemory", 320, 240, "bframes=2 b-adapt=false", false }),
    [](const auto& info) { return std::string(info.param.name); });

class DecoderBehaviourTest : public ElementsTest { };

TEST_F(DecoderBehaviourTest, LiveInputIsDecodedWithoutDelay)
{
    auto pipeline = ParsePipeline(EncodedSource("speed-preset=ultrafast tune=zerolatency", "byte-stream", 10, "is-live=true")
        + " ! d3d11h264dec name=decoder ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    GstElement* decoder = ByName(pipeline.get(), "decoder");
    struct Counts {
        int in { 0 };
        std::vector<int> inAtOutput;
    } counts;
    GRefPtr<GstPad> sinkPad = adoptGRef(gst_element_get_static_pad(decoder, "sink"));
    GRefPtr<GstPad> srcPad = adoptGRef(gst_element_get_static_pad(decoder, "src"));
    gst_pad_add_probe(
        sinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) { static_cast<Counts*>(data)->in++; return GST_PAD_PROBE_OK; }, &counts, nullptr);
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

// Replaces access unit `index` by one whose NAL length runs past its end.
struct Corruption {
    explicit Corruption(int at)
        : index(at)
    {
    }
    int index;
    int seen { 0 };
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
            corruption->keyFrames.push_back(!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
            if (corruption->seen++ != corruption->index)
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

TEST_F(DecoderBehaviourTest, StreamErrorWarnsAndDecodingResumesAtTheNextKeyFrame)
{
    auto pipeline = ParsePipeline(EncodedSource("speed-preset=ultrafast tune=zerolatency key-int-max=10", "avc")
        + " ! d3d11h264dec name=decoder ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    Corruption corruption(13);
    CorruptAccessUnit(ByName(pipeline.get(), "decoder"), &corruption);
    // GStreamer's decoder base class logs errors below its tolerance as warnings.
    LogCapture log(GST_LEVEL_WARNING, "videodecoder");

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    EXPECT_TRUE(result.eos);
    const auto warnings = log.Lines([](const LogLine& line) {
        return line.level == GST_LEVEL_WARNING && line.message.find("Could not decode the H.264 stream") != std::string::npos;
    });
    EXPECT_EQ(warnings.size(), 1u);

    // Everything before the broken unit, nothing until the next key frame, everything after.
    ASSERT_EQ(corruption.keyFrames.size(), size_t(kFrames));
    size_t nextKey = corruption.index + 1;
    while (nextKey < corruption.keyFrames.size() && !corruption.keyFrames[nextKey])
        nextKey++;
    ASSERT_LT(nextKey, corruption.keyFrames.size()) << "the stream needs a key frame after the broken unit";
    EXPECT_EQ(result.samples.size(), size_t(corruption.index) + (kFrames - nextKey));
}

TEST_F(DecoderBehaviourTest, ErrorsPastTheToleranceStopThePipeline)
{
    auto pipeline = ParsePipeline(EncodedSource("speed-preset=ultrafast tune=zerolatency", "avc")
        + " ! d3d11h264dec name=decoder max-errors=0 ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    Corruption corruption(5);
    CorruptAccessUnit(ByName(pipeline.get(), "decoder"), &corruption);

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_NE(result.errors[0].find("Could not decode the H.264 stream"), std::string::npos) << result.errors[0];
    EXPECT_EQ(result.samples.size(), 5u);
}

// A stream whose colour description is not the default for its size (BT.601 at 720p): the output
// caps are set once, not again for every picture.
TEST_F(DecoderBehaviourTest, StreamColourDescriptionIsNegotiatedOnce)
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
TEST_F(DecoderBehaviourTest, SizeChangesAcrossTheThreadingLimitLoseNoPicture)
{
    constexpr int kEach = 8;
    auto segment = [](int width, int height) {
        std::ostringstream s;
        s << "videotestsrc num-buffers=" << kEach << " pattern=solid-color foreground-color=0xff3080c0 ! video/x-raw,format=I420,width="
          << width << ",height=" << height << ",framerate=30/1 ! x264enc speed-preset=ultrafast tune=zerolatency sliced-threads=true threads=4 ! c. ";
        return s.str();
    };
    auto pipeline = ParsePipeline("concat name=c ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! d3d11h264dec ! "
                                  "appsink name=sink "
        + segment(320, 240) + segment(1920, 1080) + segment(640, 360));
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

} // namespace
