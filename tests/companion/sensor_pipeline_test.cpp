// The sensor values travel with their pictures: from "orvanemetaparse" through the decoder,
// the upload and "convertbin" to the decoration overlay, and end to end from the sensor
// simulator over TCP.
#include "GRefPtr.h"
#include "PipelineFixture.h"
#include "SensorPictures.h"
#include "sensormeta.h"

#if OV_HAVE_TEST_SERVERS
#include "TestServers.h"
#endif

#include <gst/video/video.h>
#include <gtest/gtest.h>

using namespace ov::test;

namespace {

// One parameter of SensorMetaRoad: a downstream chain that could drop the values or hand them to
// the wrong picture, because its elements produce new buffers or modify the ones they get.
struct Road {
    const char* name;
    const char* tail; // between "jpegdec !" and the appsink
    // Looked up before the pipeline is built; the first one missing skips the test. An empty list
    // means the road runs without the Direct3D 11 elements.
    std::vector<const char*> factories;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Road; without it the parameter is printed as raw bytes.
void PrintTo(const Road& road, std::ostream* os)
{
    *os << road.name;
}

class SensorMetaRoad : public testing::TestWithParam<Road> {
protected:
    void SetUp() override { gst_init(nullptr, nullptr); }
};

TEST_P(SensorMetaRoad, EveryPictureKeepsItsOwnValues)
{
    // GTEST_SKIP returns from the function it stands in, so this loop has to be in the test body
    // itself for the rest to be left out.
    for (const char* factory : GetParam().factories) {
        if (!HaveFactories({ factory }))
            GTEST_SKIP() << "needs " << factory;
    }
    AppPipeline pipeline(std::string("appsrc name=src ! jpegparse ! orvanemetaparse ! jpegdec ! ") + GetParam().tail
        + " ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    pipeline.SetSrcCaps("image/jpeg,width=320,height=240,framerate=5/1");
    ASSERT_TRUE(pipeline.Play());

    // Encoded once, so all six pictures have the same pixels and only the inserted segment tells
    // them apart.
    const Bytes jpeg = EncodeJpeg(320, 240, 18 /* ball */);
    for (int frame = 0; frame < 6; ++frame) {
        // Picture 3 has no segment: it must not inherit the values of the one before.
        const bool withValues = frame != 3;
        // The line breaks and indentation inside the raw string are plain JSON whitespace. Frame 2
        // gives {"frame": 2, "accel-x": 0.5, ...}, while frame 3 sends the JPEG unchanged.
        const Bytes picture = withValues ? InsertAt(jpeg, Position::AfterApp0,
                                  SensorSegment(R"({"frame": )" + std::to_string(frame)
                                      + R"(, "accel-x": 0.5, "alarm": true, "radar-targets": [[0.25, 0.75]],
                                                       "stracks": [[[0, 0], [0.5, 0.5]]], "timestamp-us": 1766480000000000})"))
                                         : jpeg;
        // The bytes are copied because `picture` is destroyed at the end of each iteration, when
        // the pipeline may still hold the buffer.
        ASSERT_TRUE(pipeline.Push(gst_buffer_new_memdup(picture.data(), picture.size())));
        // One pull follows each push, so the sample belongs to this iteration and values that slip
        // by one picture show up as a wrong frame number.
        ov::GRefPtr<GstSample> sample = pipeline.Pull();
        ASSERT_TRUE(sample) << "picture " << frame;
        const ov::SensorValues* values = ov::GetSensorValues(gst_sample_get_buffer(sample.get()));
        if (!withValues) {
            EXPECT_EQ(values, nullptr) << "picture " << frame;
            continue;
        }
        ASSERT_NE(values, nullptr) << "picture " << frame;
        EXPECT_EQ(values->frame, frame);
        // Exact comparison works because 0.5, like the 0.75 below, has an exact binary
        // representation; a value such as 0.1 could differ after a float conversion.
        EXPECT_EQ(values->number("accel-x"), 0.5);
        EXPECT_EQ(values->alarm, true);
        ASSERT_EQ(values->radarTargets.size(), 1u);
        EXPECT_EQ(values->radarTargets[0].y, 0.75);
        EXPECT_EQ(values->tracks.size(), 1u);
        // Far beyond 32 bits but below 2^53, so the number would survive a JSON parser that keeps
        // numbers as doubles.
        EXPECT_EQ(values->timestampUs, 1766480000000000);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, SensorMetaRoad,
    testing::Values(
        Road { "SoftwareConvertAndScale", "videoconvert ! videoscale ! video/x-raw,width=640,height=360", {} },
        Road { "UploadAndConvertBin",
            "d3d11upload ! convertbin videocaps=\"video/x-raw(memory:D3D11Memory),format=BGRA,width=1280,height=720,pixel-aspect-ratio=1/1\"",
            { "d3d11upload", "convertbin", "d3d11convert" } },
        Road { "UploadConvertBinAndOverlay",
            "d3d11upload ! convertbin videocaps=\"video/x-raw(memory:D3D11Memory),format=BGRA,width=640,height=480,pixel-aspect-ratio=1/1\""
            " ! d3d11decorationsoverlay enable-orvane-decorations=true",
            { "d3d11upload", "convertbin", "d3d11convert", "d3d11decorationsoverlay" } }),
    [](const testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

#if OV_HAVE_TEST_SERVERS

// tcpclientsrc ! jpegparse ! orvanemetaparse ! jpegdec ! d3d11upload ! convertbin !
// d3d11decorationsoverlay, against the simulator, which closes after a number of pictures.
struct StreamCase {
    const char* name;
    std::vector<std::string> options;
    unsigned pictures; // 0: not all arrive (the fault breaks the picture itself)
    unsigned withMeta; // how many carry values (at least, when not all arrive)
    // With 3, pictures 2, 5, 8 and 11 are faulty, since each leaves remainder 2.
    int64_t faultEvery; // pictures n with n % faultEvery == faultEvery - 1 are faulty; 0: none
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class SensorStream : public testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        OV_REQUIRE_FACTORIES("d3d11upload", "d3d11convert", "convertbin", "d3d11decorationsoverlay");
    }
};

TEST_P(SensorStream, DeliversEveryPictureWithItsValuesToTheOverlay)
{
    const StreamCase& stream = GetParam();
    // Declared before the pipeline and therefore destroyed after it, so the server outlives its
    // client.
    SensorSimulator simulator(stream.options);
    ASSERT_TRUE(simulator.Running()) << simulator.Error();

    // The caps filter after the source gives the untyped TCP bytes a media type. The 10 second
    // socket timeout is shorter than the 20 second wait on the bus, so a stalled connection is
    // noticed first.
    const std::string description = "tcpclientsrc name=source host=127.0.0.1 port=" + std::to_string(simulator.Port())
        + " timeout=10 ! image/jpeg,width=320,height=240,framerate=5/1 ! jpegparse ! orvanemetaparse ! jpegdec ! d3d11upload"
          " ! convertbin name=convert ! d3d11decorationsoverlay name=overlay enable-orvane-decorations=true ! fakesink";
    GError* error = nullptr;
    // gst_parse_launch returns a floating reference, hence no adoptGRef here, unlike the lookups
    // below, which return references the caller owns.
    ov::GRefPtr<GstElement> pipeline(gst_parse_launch(description.c_str(), &error));
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    ov::GRefPtr<GstElement> convert = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "convert"));
    ov::GRefPtr<GstCaps> caps = ov::adoptGRef(gst_caps_from_string(
        "video/x-raw(memory:D3D11Memory),format=BGRA,width=640,height=480,pixel-aspect-ratio=1/1"));
    // Set before PLAYING so that it is there for the first negotiation. The width differs from the
    // 320 of the source, so seeing 640 at the overlay proves that the conversion took place.
    g_object_set(convert.get(), "videocaps", caps.get(), nullptr);

    // What reaches the overlay: each picture's size and its values' frame counter (-1: none).
    struct Seen {
        std::mutex mutex;
        std::vector<int64_t> frames;
        std::vector<int> widths;
    } seen;
    ov::GRefPtr<GstElement> overlay = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "overlay"));
    ov::GRefPtr<GstPad> overlaySink = ov::adoptGRef(gst_element_get_static_pad(overlay.get(), "sink"));
    gst_pad_add_probe(
        overlaySink.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
            auto* seen = static_cast<Seen*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            const ov::SensorValues* values = ov::GetSensorValues(buffer);
            GstVideoInfo videoInfo;
            ov::GRefPtr<GstCaps> current = ov::adoptGRef(gst_pad_get_current_caps(pad));
            std::lock_guard lock(seen->mutex);
            // Values that lack a frame counter are recorded as -1 too, and so do not count as
            // metadata below.
            seen->frames.push_back(values && values->frame ? *values->frame : -1);
            // Without usable caps the width becomes 0, which fails the check for 640 instead of
            // reading an unfilled videoInfo.
            seen->widths.push_back(current && gst_video_info_from_caps(&videoInfo, current.get()) ? GST_VIDEO_INFO_WIDTH(&videoInfo) : 0);
            return GST_PAD_PROBE_OK;
        },
        &seen, nullptr);

    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ov::GRefPtr<GstBus> bus = ov::adoptGRef(gst_element_get_bus(pipeline.get()));
    ov::GRefPtr<GstMessage> message = ov::adoptGRef(gst_bus_timed_pop_filtered(bus.get(), 20 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    // Stopping comes before the assertions, which may return early. It also ends the streaming
    // thread, so the probe no longer writes to `seen`, which is destroyed before the pipeline.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    ASSERT_TRUE(message) << "no end of stream";
    // ADD_FAILURE does not return, so the checks below still report how far the stream got.
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
        GError* busError = nullptr;
        gst_message_parse_error(message.get(), &busError, nullptr);
        ADD_FAILURE() << busError->message;
        g_error_free(busError);
    }

    std::lock_guard lock(seen.mutex);
    if (stream.pictures) {
        ASSERT_EQ(seen.frames.size(), stream.pictures);
    }
    unsigned withMeta = 0;
    // Starting at -1 lets frame 0 pass the strict comparison.
    int64_t previous = -1;
    for (size_t i = 0; i < seen.frames.size(); ++i) {
        EXPECT_EQ(seen.widths[i], 640) << "picture " << i;
        if (seen.frames[i] < 0)
            continue;
        ++withMeta;
        // Strictly greater, so inherited values are caught: if the picture after frame 2 carried 2
        // again, 2 > 2 would fail. Gaps are allowed, because faulty pictures carry no values.
        EXPECT_GT(seen.frames[i], previous) << "picture " << i;
        if (stream.faultEvery) {
            EXPECT_NE(seen.frames[i] % stream.faultEvery, stream.faultEvery - 1) << "values of a faulty picture at " << i;
        }
        previous = seen.frames[i];
    }
    // A lower bound for every case; it becomes an exact count only when the number of pictures is
    // known.
    EXPECT_GE(withMeta, stream.withMeta);
    if (stream.pictures) {
        EXPECT_EQ(withMeta, stream.withMeta);
    }
}

// With every second of 12 pictures faulty, 1, 3, 5, 7, 9 and 11 lose their values and 6 remain.
// With every third, 4 are faulty and 8 sound; if each fault also costs a neighbour, 8 - 4 = 4 is
// the least to expect.
INSTANTIATE_TEST_SUITE_P(Streams, SensorStream,
    testing::Values(StreamCase { "AnimatedValues", { "--rate=25", "--close-after=12" }, 12, 12, 0 },
        StreamCase { "EveryOtherJsonBad", { "--rate=25", "--close-after=12", "--fault=bad-json", "--fault-every=2" }, 12, 6, 2 },
        // A length that lies also misleads "jpegparse", which loses the picture or the next one;
        // what arrives must still carry the right values or none.
        StreamCase { "LyingLengths", { "--rate=25", "--close-after=12", "--fault=lying-length", "--fault-every=3" }, 0, 4, 3 },
        StreamCase { "NoMetadata", { "--rate=25", "--close-after=6", "--no-metadata" }, 6, 0, 0 }),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

#endif

} // namespace
