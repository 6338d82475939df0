// The source bins against the real test servers on loopback: each bin ends in a download and an
// app sink, so pictures are checked as the host would get them.
#include "GstOvRtspPipeline.h"
#include "GstOvTcpPipeline.h"

#include "Factories.h"
#include "LogCapture.h"
#include "TestServers.h"

#include <GRefPtr.h>
#include <GstMapped.h>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using ov::adoptGRef;
using ov::GRefPtr;
using namespace std::chrono_literals;

namespace {

// Holds one pulled sample with the size read from its caps. The sample reference keeps buffer and
// caps alive, so PixelAt can still map the picture after the sink has moved on.
struct Picture {
    int width { 0 };
    int height { 0 };
    GRefPtr<GstSample> sample;
};

// source bin ! d3d11download ! appsink, in a pipeline of its own, played and stopped as the
// player does: the source's session begins after PLAYING and ends before the state goes down.
class StreamHarness {
public:
    // Takes ownership of the source, but its bin becomes a child of the pipeline beside the
    // download and the sink. Playing starts later, in Play, so a test can set the frame size and
    // the address first.
    explicit StreamHarness(std::unique_ptr<GstOvPipeline> source)
        : source(std::move(source))
    {
        pipeline = GRefPtr<GstElement>(gst_pipeline_new("player_0"));
        download = gst_element_factory_make("d3d11download", nullptr);
        appSink = gst_element_factory_make("appsink", nullptr);
        // BGRA is the layout PixelAt reads. Width and height stay open, so the size that arrives
        // is the one the source bin chose.
        auto caps = adoptGRef(gst_caps_from_string("video/x-raw,format=BGRA"));
        // Without sync, pictures are handed over as they arrive instead of at their clock time.
        // With two buffers and drop, a slow test loses the oldest picture rather than blocking the
        // streaming thread.
        g_object_set(appSink, "caps", caps.get(), "sync", FALSE, "max-buffers", 2u, "drop", TRUE, nullptr);
        // The parameter of the same name has been moved from and is null here, so the member must
        // be named through this.
        gst_bin_add_many(GST_BIN(pipeline.get()), GST_ELEMENT_CAST(this->source->bin.get()), download, appSink, nullptr);
        gst_element_link_many(GST_ELEMENT_CAST(this->source->bin.get()), download, appSink, nullptr);
    }
    ~StreamHarness()
    {
        // The session ends while the pipeline still runs, and NULL then stops the streaming
        // threads. The explicit reset frees the source before the pipeline; by member order alone
        // it would go after it.
        source->EndSession();
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        source.reset();
    }

    // Neither call's outcome is checked here: a failed start shows as an empty Pull or as an error
    // from WaitForError.
    void Play()
    {
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        source->StartSession();
    }

    // Empty on a timeout, at end of stream, or when the caps do not describe raw video. The sink
    // takes its timeout in nanoseconds, so the default 10s becomes 10,000,000,000.
    std::optional<Picture> Pull(std::chrono::milliseconds timeout = 10s)
    {
        auto sample = adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(appSink),
            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count()));
        if (!sample)
            return std::nullopt;
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())))
            return std::nullopt;
        return Picture { GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), std::move(sample) };
    }

    // The first error on the bus within the timeout, as "message" text.
    std::optional<std::string> WaitForError(std::chrono::milliseconds timeout)
    {
        auto bus = adoptGRef(gst_element_get_bus(pipeline.get()));
        // Messages of other types queued ahead of the error are discarded, and the error itself is
        // taken off the bus. A timeout of 0 only looks at what is already queued, which is how the
        // tests explain a missing picture.
        auto message = adoptGRef(gst_bus_timed_pop_filtered(bus.get(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count(), GST_MESSAGE_ERROR));
        if (!message)
            return std::nullopt;
        GError* error = nullptr;
        gst_message_parse_error(message.get(), &error, nullptr);
        // The parsed error belongs to the caller. It is freed on return, after its text has been
        // copied into the string.
        ov::GUniquePtr<GError> owned(error);
        return std::string(error ? error->message : "");
    }

    std::unique_ptr<GstOvPipeline> source;
    GRefPtr<GstElement> pipeline;
    // Both elements are owned by the pipeline's bin; these plain pointers are valid only as long
    // as it lives.
    GstElement* download { nullptr };
    GstElement* appSink { nullptr };
};

class SourceStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// The BGRA value of the pixel at (x, y) of a picture.
guint32 PixelAt(const Picture& picture, int x, int y)
{
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(picture.sample.get()));
    ov::GstMappedFrame frame(gst_sample_get_buffer(picture.sample.get()), &info, GST_MAP_READ);
    // A buffer that cannot be mapped reads as 0, which differs from opaque black, 0xFF000000.
    if (!frame)
        return 0;
    // Rows may be padded, so the step is the stride and not width * 4. Nothing checks x and y: the
    // caller keeps them inside the picture.
    const guint8* row = frame.plane(0) + y * frame.stride(0);
    guint32 value;
    // The bytes B, G, R, A read on a little-endian machine give 0xAARRGGBB, so opaque red is
    // 0xFFFF0000.
    memcpy(&value, row + x * 4, 4);
    return value;
}

} // namespace

TEST_F(SourceStreamTest, RtspPlaysAtTheFrameSizeAndFollowsChanges)
{
    OV_REQUIRE_FACTORIES("d3d11h264dec", "convertbin", "d3d11download");
    ov::test::RtspTestServer server({ "--width=640", "--height=360", "--rate=30" });
    ASSERT_TRUE(server.Running()) << server.Error();

    StreamHarness harness(std::make_unique<GstOvRtspPipeline>("player_0"));
    harness.source->SetFrameSize(320, 240);
    harness.source->Load(server.Url().c_str());
    harness.Play();

    auto first = harness.Pull();
    ASSERT_TRUE(first) << harness.WaitForError(0ms).value_or("no picture, no error");
    EXPECT_EQ(first->width, 320);
    EXPECT_EQ(first->height, 240);
    // 16:9 inside 4:3: black bands above and below, picture in the middle.
    EXPECT_EQ(PixelAt(*first, 160, 2), 0xFF000000u);
    // 640x360 scaled to 320 wide is 180 high, which leaves (240 - 180) / 2 = 30 rows for each
    // band: row 2 lies in the upper band, row 120 in the picture.
    EXPECT_NE(PixelAt(*first, 160, 120), 0xFF000000u);

    harness.source->SetFrameSize(200, 100);
    bool resized = false;
    // Pictures of the old size may still be on their way or queued in the sink, so up to 60 are
    // looked at before the change counts as missed.
    for (int i = 0; i < 60 && !resized; ++i) {
        auto picture = harness.Pull();
        ASSERT_TRUE(picture);
        resized = picture->width == 200 && picture->height == 100;
    }
    EXPECT_TRUE(resized);
}

// Of a camera's video, second video and audio tracks only the first video track is set up: it
// alone has a pad, linked.
TEST_F(SourceStreamTest, RtspSetsUpOnlyTheFirstVideoTrack)
{
    OV_REQUIRE_FACTORIES("d3d11h264dec", "convertbin", "d3d11download");
    ov::test::RtspTestServer server({ "--width=320", "--height=240", "--audio", "--second-video" });
    ASSERT_TRUE(server.Running()) << server.Error();

    ov::test::LogCapture logs;
    StreamHarness harness(std::make_unique<GstOvRtspPipeline>("player_0"));
    harness.source->Load(server.Url().c_str());
    harness.Play();
    ASSERT_TRUE(harness.Pull()) << harness.WaitForError(0ms).value_or("no picture, no error");

    auto* rtsp = static_cast<GstOvRtspPipeline*>(harness.source.get());
    int linked = 0, unlinked = 0;
    GstIterator* raw = gst_element_iterate_src_pads(rtsp->source);
    ov::GUniquePtr<GstIterator> pads(raw);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads.get(), &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        (gst_pad_is_linked(pad) ? linked : unlinked)++;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(unlinked, 0);
    EXPECT_EQ(logs.Count(GST_LEVEL_DEBUG, "GstOvRtspPipeline::OnSourcePadAdded", "Source pad added: type application/x-rtp"), 1u);
    EXPECT_EQ(logs.Count(GST_LEVEL_WARNING, "GstOvRtspPipeline::OnSourcePadAdded"), 0u);
}

TEST_F(SourceStreamTest, RtspServerThatIsGoneReachesTheBusAsAnError)
{
    OV_REQUIRE_FACTORIES("d3d11h264dec", "convertbin", "d3d11download");
    ov::test::RtspTestServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    // The address is taken while the server runs, so it is a real one that nobody answers after
    // the kill.
    std::string url = server.Url();
    server.Kill();

    StreamHarness harness(std::make_unique<GstOvRtspPipeline>("player_0"));
    harness.source->Load(url.c_str());
    harness.Play();
    auto error = harness.WaitForError(20s);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
}

TEST_F(SourceStreamTest, TcpPlaysTheSensorWithItsMetadataAtTheFrameSize)
{
    OV_REQUIRE_FACTORIES("orvanemetaparse", "d3d11upload", "convertbin", "d3d11decorationsoverlay", "d3d11download");
    ov::test::SensorSimulator sensor({ "--rate=20" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();

    StreamHarness harness(std::make_unique<GstOvTcpPipeline>("player_0"));
    auto* tcp = static_cast<GstOvTcpPipeline*>(harness.source.get());
    harness.source->SetFrameSize(640, 480);
    ASSERT_TRUE(harness.source->Load(sensor.Url().c_str()));
    harness.Play();

    // Several pictures, so that the size is shown to hold beyond the first one.
    for (int i = 0; i < 5; ++i) {
        auto picture = harness.Pull();
        ASSERT_TRUE(picture) << harness.WaitForError(0ms).value_or("no picture, no error");
        EXPECT_EQ(picture->width, 640);
        EXPECT_EQ(picture->height, 480);
    }

    // A playing bin refuses a new address and keeps its host and port.
    EXPECT_FALSE(harness.source->Load("tcp://elsewhere:1"));
    gchar* host = nullptr;
    int port = 0;
    // g_object_get returns a newly allocated copy of the host string, which ownedHost frees.
    g_object_get(tcp->source, "host", &host, "port", &port, nullptr);
    ov::GUniqueString ownedHost(host);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(port, sensor.Port());
}

TEST_F(SourceStreamTest, TcpDecorationsAreDrawnOnlyOnceEnabled)
{
    OV_REQUIRE_FACTORIES("orvanemetaparse", "d3d11upload", "convertbin", "d3d11decorationsoverlay", "d3d11download");
    // Full bars on a black picture: the pir-left bar (top-left, 8vh down, 50vw x 2vh) turns red.
    ov::test::SensorSimulator sensor({ "--rate=20", "--color=0x000000",
        "--fixed-values={\"pir-left\":1.0,\"pir-right\":1.0,\"accel-x\":1.0,\"accel-y\":1.0,\"accel-z\":1.0,\"alarm\":false}" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();

    StreamHarness harness(std::make_unique<GstOvTcpPipeline>("player_0"));
    // At 640x480 the bar covers rows 38.4 to 48 and columns 0 to 320; the pixel looked at is (160,
    // 43).
    harness.source->SetFrameSize(640, 480);
    ASSERT_TRUE(harness.source->Load(sensor.Url().c_str()));
    harness.Play();

    // Inside the pir-left bar: x 25% of the width, y 9% of the height.
    auto barPixel = [](const Picture& p) { return PixelAt(p, p.width / 4, p.height * 9 / 100); };
    // Red must be above 0x30 and blue below it; green is not looked at. Black fails on red, white
    // on blue.
    auto isRedish = [](guint32 bgra) { return ((bgra >> 16) & 0xFF) > 0x30 && (bgra & 0xFF) < 0x30; };

    // The full values are sent from the start, so a bar seen here would mean drawing without being
    // enabled.
    for (int i = 0; i < 3; ++i) {
        auto picture = harness.Pull();
        ASSERT_TRUE(picture) << harness.WaitForError(0ms).value_or("no picture, no error");
        EXPECT_FALSE(isRedish(barPixel(*picture))) << std::hex << barPixel(*picture);
    }

    harness.source->EnableDecorations(true);
    bool drawn = false;
    // Pictures already past the overlay when it was enabled lack the bar, hence up to 20 tries.
    for (int i = 0; i < 20 && !drawn; ++i) {
        auto picture = harness.Pull();
        ASSERT_TRUE(picture);
        drawn = isRedish(barPixel(*picture));
    }
    EXPECT_TRUE(drawn);
}

TEST_F(SourceStreamTest, TcpConnectionRefusedReachesTheBusAsAnError)
{
    OV_REQUIRE_FACTORIES("orvanemetaparse", "d3d11upload", "convertbin", "d3d11decorationsoverlay", "d3d11download");
    ov::test::SensorSimulator sensor;
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    std::string url = sensor.Url();
    sensor.Kill();

    StreamHarness harness(std::make_unique<GstOvTcpPipeline>("player_0"));
    // Load succeeds with no one listening: the refusal appears only after Play, on the bus.
    ASSERT_TRUE(harness.source->Load(url.c_str()));
    harness.Play();
    auto error = harness.WaitForError(10s);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
}

TEST_F(SourceStreamTest, SilentSensorFailsAfterTheTenSecondTimeout)
{
    OV_REQUIRE_FACTORIES("orvanemetaparse", "d3d11upload", "convertbin", "d3d11decorationsoverlay", "d3d11download");
    // The 60 s stall outlasts the 30 s wait below, so returning data cannot hide the timeout.
    ov::test::SensorSimulator sensor({ "--rate=20", "--stall-after=3", "--stall-seconds=60" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();

    StreamHarness harness(std::make_unique<GstOvTcpPipeline>("player_0"));
    ASSERT_TRUE(harness.source->Load(sensor.Url().c_str()));
    harness.Play();
    // One picture proves that the connection worked, so the error that follows comes from the
    // silence.
    ASSERT_TRUE(harness.Pull());

    // The sensor's last data may have arrived before this moment, which is why the check asks for
    // 9 s and not the full ten.
    auto start = std::chrono::steady_clock::now();
    auto error = harness.WaitForError(30s);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(error);
    // Not before the source's own timeout has run out.
    EXPECT_GE(waited, 9s);
}
