// "d3d11decorationsoverlay" in real pipelines: 1280 x 720 BGRA pictures with sensor values pushed
// from an appsrc, in system memory and in Direct3D 11 memory (through "d3d11upload"), read back
// from an appsink one by one, so that each property change lands between two known pictures.
#include "DefaultDecorationLayout.h"
#include "GRefPtr.h"
#include "GstMapped.h"
#include "LogCapture.h"
#include "sensormeta.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/d3d11/gstd3d11.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using ov::adoptGRef;
using ov::GRefPtr;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr uint8_t kGrey = 128;
// Centre of the accelerometer-x bar of the built-in layout (0, 12vh, 50vw x 2vh); the first
// point lies in the half that accel-x 0.5 fills, the second in the empty half.
constexpr int kBarY = int(12 * kHeight / 100.0 + kHeight / 100.0);
constexpr int kFilledX = kWidth / 8;
constexpr int kEmptyX = kWidth * 3 / 8;

enum class Memory {
    System,
    D3D11
};

void PrintTo(Memory memory, std::ostream* os)
{
    *os << (memory == Memory::System ? "system memory" : "Direct3D 11 memory");
}

std::string MemoryName(const testing::TestParamInfo<Memory>& info)
{
    return info.param == Memory::System ? "SystemMemory" : "D3D11Memory";
}

struct Pixel {
    int b, g, r, a;
};

class OverlayPipeline : public testing::TestWithParam<Memory> {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        const bool d3d11 = GetParam() == Memory::D3D11;
        const std::string description = std::string("appsrc name=src format=time is-live=false ! ")
            + (d3d11 ? "d3d11upload ! video/x-raw(memory:D3D11Memory) ! " : "")
            + "d3d11decorationsoverlay name=overlay ! "
            + (!d3d11 ? "video/x-raw,format=BGRA" : DownloadForReading() ? "d3d11download ! video/x-raw,format=BGRA"
                                                                         : "video/x-raw(memory:D3D11Memory),format=BGRA")
            + " ! appsink name=sink sync=false max-buffers=4";
        GError* error = nullptr;
        pipeline = GRefPtr<GstElement>(gst_parse_launch(description.c_str(), &error));
        ASSERT_TRUE(pipeline) << (error ? error->message : "");
        ASSERT_EQ(error, nullptr) << error->message;
        src = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
        overlay = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "overlay"));
        sink = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
        ASSERT_TRUE(src && overlay && sink);

        auto caps = adoptGRef(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, kWidth,
            "height", G_TYPE_INT, kHeight, "framerate", GST_TYPE_FRACTION, 5, 1, nullptr));
        g_object_set(src.get(), "caps", caps.get(), nullptr);
        if (SetsLayout())
            g_object_set(overlay.get(), "decoration-layout", DefaultDecorationLayout, nullptr);
    }

    virtual bool SetsLayout() const { return true; }

    // Direct3D 11 pictures are read back through "d3d11download" (which takes the device lock
    // itself), or else mapped by the test directly.
    virtual bool DownloadForReading() const { return true; }

    void TearDown() override
    {
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }

    void Play()
    {
        ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }

    // A grey picture carrying accel-x 0.5 and a raised alarm.
    GRefPtr<GstBuffer> MakePicture()
    {
        auto buffer = adoptGRef(gst_buffer_new_allocate(nullptr, size_t(kWidth) * kHeight * 4, nullptr));
        {
            ov::GstMappedBuffer map(buffer.get(), GST_MAP_WRITE);
            std::memset(map.data(), kGrey, map.size());
            for (size_t i = 3; i < map.size(); i += 4)
                map.data()[i] = 255;
        }
        GST_BUFFER_PTS(buffer.get()) = pushed * GST_SECOND / 5;
        GST_BUFFER_DURATION(buffer.get()) = GST_SECOND / 5;
        ov::SensorValues values;
        values.numbers["accel-x"] = 0.5;
        values.alarm = true;
        ov::AddSensorMeta(buffer.get(), std::move(values));
        return buffer;
    }

    // Pushes one picture and waits for it at the sink; returns the buffer that arrived.
    GRefPtr<GstBuffer> PushAndPull()
    {
        GRefPtr<GstBuffer> picture = MakePicture();
        ++pushed;
        EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), picture.leakRef()), GST_FLOW_OK);
        auto sample = adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
        EXPECT_TRUE(sample) << "no picture arrived";
        if (!sample)
            return nullptr;
        return GRefPtr<GstBuffer>(gst_sample_get_buffer(sample.get()));
    }

    static Pixel At(GstBuffer* buffer, int x, int y)
    {
        ov::GstMappedBuffer map(buffer, GST_MAP_READ);
        EXPECT_TRUE(map);
        if (!map)
            return {};
        // Texture rows may be padded: the video meta has the row pitch.
        GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
        const size_t stride = meta ? size_t(meta->stride[0]) : size_t(kWidth) * 4;
        const uint8_t* p = map.data() + size_t(y) * stride + size_t(x) * 4;
        return { p[0], p[1], p[2], p[3] };
    }

    static bool Untouched(GstBuffer* buffer)
    {
        ov::GstMappedBuffer map(buffer, GST_MAP_READ);
        if (!map || map.size() < size_t(kWidth) * kHeight * 4)
            return false;
        for (size_t i = 0; i < size_t(kWidth) * kHeight * 4; i += 4) {
            if (map.data()[i] != kGrey || map.data()[i + 1] != kGrey || map.data()[i + 2] != kGrey || map.data()[i + 3] != 255)
                return false;
        }
        return true;
    }

    // The accelerometer-x bar half filled: cyan over its background on the left, only the
    // background on the right; and the alarm's yellow at the top-left.
    static void ExpectDecorated(GstBuffer* buffer)
    {
        const Pixel filled = At(buffer, kFilledX, kBarY);
        const Pixel empty = At(buffer, kEmptyX, kBarY);
        EXPECT_LT(filled.r, 60);
        EXPECT_GT(filled.g, 150);
        EXPECT_GT(filled.b, 150);
        EXPECT_NEAR(empty.r, std::lround(kGrey * (1 - 63 / 255.0)), 2);
        EXPECT_NEAR(empty.g, empty.r, 1);
        const Pixel alarm = At(buffer, 18, 37);
        EXPECT_GT(alarm.r, 220);
        EXPECT_LT(alarm.b, 40);
    }

    bool Passthrough() { return gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(overlay.get())); }

    GRefPtr<GstElement> pipeline;
    GRefPtr<GstElement> src;
    GRefPtr<GstElement> overlay;
    GRefPtr<GstElement> sink;
    uint64_t pushed { 0 };
};

TEST_P(OverlayPipeline, WithEveryFlagOffPicturesPassUntouched)
{
    // The buffers that enter and leave the overlay.
    struct Seen {
        GstBuffer* entering { nullptr };
        GstBuffer* leaving { nullptr };
    } seen;
    auto record = [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto* seen = static_cast<Seen*>(data);
        (GST_PAD_IS_SINK(pad) ? seen->entering : seen->leaving) = GST_PAD_PROBE_INFO_BUFFER(info);
        return GST_PAD_PROBE_OK;
    };
    for (const char* name : { "sink", "src" }) {
        auto pad = adoptGRef(gst_element_get_static_pad(overlay.get(), name));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, record, &seen, nullptr);
    }
    Play();
    GRefPtr<GstBuffer> out = PushAndPull();
    ASSERT_TRUE(out);
    EXPECT_TRUE(Passthrough());
    EXPECT_TRUE(Untouched(out.get()));
    // The very buffer that entered leaves: not copied, not made writable.
    ASSERT_TRUE(seen.entering);
    EXPECT_EQ(seen.leaving, seen.entering);
}

TEST_P(OverlayPipeline, SensorFlagOnDrawsTheLayout)
{
    g_object_set(overlay.get(), "enable-orvane-decorations", TRUE, nullptr);
    Play();
    GRefPtr<GstBuffer> out = PushAndPull();
    ASSERT_TRUE(out);
    EXPECT_FALSE(Passthrough());
    ExpectDecorated(out.get());
    // The sensor values travel on with the picture.
    if (GetParam() == Memory::System) {
        EXPECT_TRUE(ov_sensor_meta_get(out.get()));
    }
}

TEST_P(OverlayPipeline, TogglingWhilePlayingTakesEffectOnTheNextPicture)
{
    Play();
    GRefPtr<GstBuffer> first = PushAndPull();
    ASSERT_TRUE(first);
    EXPECT_TRUE(Untouched(first.get()));

    g_object_set(overlay.get(), "enable-orvane-decorations", TRUE, nullptr);
    GRefPtr<GstBuffer> second = PushAndPull();
    ASSERT_TRUE(second);
    ExpectDecorated(second.get());

    g_object_set(overlay.get(), "enable-orvane-decorations", FALSE, nullptr);
    GRefPtr<GstBuffer> third = PushAndPull();
    ASSERT_TRUE(third);
    EXPECT_TRUE(Untouched(third.get()));
    EXPECT_TRUE(Passthrough());
}

TEST_P(OverlayPipeline, StreamAndDebugFlagsDrawOnlyTheirParts)
{
    g_object_set(overlay.get(), "enable-stream-decorations", TRUE, nullptr);
    Play();
    GRefPtr<GstBuffer> stream = PushAndPull();
    ASSERT_TRUE(stream);
    EXPECT_FALSE(Untouched(stream.get()));
    // No sensor widgets: the bar and the alarm stay grey.
    EXPECT_EQ(At(stream.get(), kFilledX, kBarY).r, kGrey);
    EXPECT_EQ(At(stream.get(), 18, 37).b, kGrey);

    g_object_set(overlay.get(), "enable-stream-decorations", FALSE, "enable-debug-overlay", TRUE, nullptr);
    GRefPtr<GstBuffer> debug = PushAndPull();
    ASSERT_TRUE(debug);
    EXPECT_FALSE(Untouched(debug.get()));
    EXPECT_EQ(At(debug.get(), kFilledX, kBarY).r, kGrey);
}

TEST_P(OverlayPipeline, ABadLayoutDrawsNothingLogsOneErrorAndVideoFlows)
{
    ov::test::LogCapture log(GST_LEVEL_WARNING, "d3d11decorationsoverlay");
    g_object_set(overlay.get(), "enable-orvane-decorations", TRUE, "decoration-layout", "{\"layout\": {\"widgets\": [", nullptr);
    EXPECT_TRUE(Passthrough());
    Play();
    for (int i = 0; i < 3; ++i) {
        GRefPtr<GstBuffer> out = PushAndPull();
        ASSERT_TRUE(out);
        EXPECT_TRUE(Untouched(out.get()));
    }
    EXPECT_EQ(log.CountLevel(GST_LEVEL_ERROR), 1u);

    // Set again, the layout is read again: a good one draws on the next picture.
    g_object_set(overlay.get(), "decoration-layout", DefaultDecorationLayout, nullptr);
    GRefPtr<GstBuffer> out = PushAndPull();
    ASSERT_TRUE(out);
    ExpectDecorated(out.get());
    EXPECT_EQ(log.CountLevel(GST_LEVEL_ERROR), 1u);
}

TEST_P(OverlayPipeline, WithoutALayoutNothingIsDrawnAndNothingLogged)
{
    ov::test::LogCapture log(GST_LEVEL_WARNING, "d3d11decorationsoverlay");
    g_object_set(overlay.get(), "decoration-layout", nullptr, "enable-orvane-decorations", TRUE, nullptr);
    Play();
    GRefPtr<GstBuffer> out = PushAndPull();
    ASSERT_TRUE(out);
    EXPECT_TRUE(Untouched(out.get()));
    EXPECT_EQ(log.CountLevel(GST_LEVEL_ERROR), 0u);
}

// Drawing waits for the device lock: the CPU map of a Direct3D 11 picture fills its staging copy
// through the device's immediate context, so while another thread holds the lock of the picture's
// device the picture stays in the overlay; once released, it arrives decorated.
class OverlayDeviceLock : public OverlayPipeline {
protected:
    // Nothing after the overlay may wait for the lock itself.
    bool DownloadForReading() const override { return false; }
};

TEST_P(OverlayDeviceLock, DrawingWaitsForTheDeviceLock)
{
    struct Handoff {
        std::mutex mutex;
        std::condition_variable condition;
        GstD3D11Device* device { nullptr }; // the arriving picture's device
        bool locked { false }; // the test thread holds its lock
    } handoff;
    auto overlaySink = adoptGRef(gst_element_get_static_pad(overlay.get(), "sink"));
    gst_pad_add_probe(
        overlaySink.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* handoff = static_cast<Handoff*>(data);
            GstMemory* memory = gst_buffer_peek_memory(GST_PAD_PROBE_INFO_BUFFER(info), 0);
            std::unique_lock lock(handoff->mutex);
            handoff->device = gst_is_d3d11_memory(memory) ? reinterpret_cast<GstD3D11Memory*>(memory)->device : nullptr;
            handoff->condition.notify_all();
            handoff->condition.wait(lock, [&] { return handoff->locked || !handoff->device; });
            return GST_PAD_PROBE_REMOVE;
        },
        &handoff, nullptr);
    g_object_set(overlay.get(), "enable-orvane-decorations", TRUE, nullptr);
    Play();

    GRefPtr<GstBuffer> picture = MakePicture();
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), picture.leakRef()), GST_FLOW_OK);
    GstD3D11Device* device = nullptr;
    {
        std::unique_lock lock(handoff.mutex);
        ASSERT_TRUE(handoff.condition.wait_for(lock, std::chrono::seconds(10), [&] { return handoff.device != nullptr; }));
        device = handoff.device;
        gst_d3d11_device_lock(device);
        handoff.locked = true;
        handoff.condition.notify_all();
    }
    auto early = adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 300 * GST_MSECOND));
    EXPECT_FALSE(early) << "the picture was drawn on while another thread held the device lock";
    gst_d3d11_device_unlock(device);

    GRefPtr<GstSample> sample = early ? early : adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    ASSERT_TRUE(sample);
    ExpectDecorated(gst_sample_get_buffer(sample.get()));
}

INSTANTIATE_TEST_SUITE_P(Memories, OverlayDeviceLock, testing::Values(Memory::D3D11), MemoryName);

INSTANTIATE_TEST_SUITE_P(Memories, OverlayPipeline, testing::Values(Memory::System, Memory::D3D11), MemoryName);

// A gst-launch-1.0 user sets no layout: the element's default, the data file of the built-in
// layout, draws the sensor widgets.
class OverlayDefaultLayout : public OverlayPipeline {
protected:
    bool SetsLayout() const override { return false; }
};

TEST_P(OverlayDefaultLayout, SensorFlagAloneDrawsTheBuiltInLayout)
{
    g_object_set(overlay.get(), "enable-orvane-decorations", TRUE, nullptr);
    Play();
    GRefPtr<GstBuffer> out = PushAndPull();
    ASSERT_TRUE(out);
    ExpectDecorated(out.get());
}

INSTANTIATE_TEST_SUITE_P(Memories, OverlayDefaultLayout, testing::Values(Memory::System), MemoryName);

TEST(OverlayProperties, DefaultsAndRoundTrip)
{
    gst_init(nullptr, nullptr);
    GRefPtr<GstElement> overlay(gst_element_factory_make("d3d11decorationsoverlay", nullptr));
    ASSERT_TRUE(overlay);
    for (const char* name : { "enable-orvane-decorations", "enable-stream-decorations", "enable-debug-overlay" }) {
        gboolean value = TRUE;
        g_object_get(overlay.get(), name, &value, nullptr);
        EXPECT_FALSE(value) << name;
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(overlay.get()), name);
        ASSERT_TRUE(spec);
        EXPECT_TRUE(spec->flags & GST_PARAM_MUTABLE_PLAYING) << name;
    }
    // The default is the built-in layout, read from the data file the build writes from the
    // library's own text.
    gchar* layout = nullptr;
    g_object_get(overlay.get(), "decoration-layout", &layout, nullptr);
    ASSERT_TRUE(layout);
    EXPECT_STREQ(layout, DefaultDecorationLayout);
    g_free(layout);
    g_object_set(overlay.get(), "decoration-layout", nullptr, nullptr);
    g_object_get(overlay.get(), "decoration-layout", &layout, nullptr);
    EXPECT_EQ(layout, nullptr);
    g_object_set(overlay.get(), "decoration-layout", DefaultDecorationLayout, nullptr);
    g_object_get(overlay.get(), "decoration-layout", &layout, nullptr);
    ASSERT_TRUE(layout);
    EXPECT_STREQ(layout, DefaultDecorationLayout);
    g_free(layout);
}

// The device comes from downstream: the sink answers the context query with a device of its own
// (as the shared-texture renderer does), the overlay takes it and hands it on upstream, so the
// pictures it sees lie in that device's memory.
TEST(OverlayContext, TakesTheDeviceFromDownstreamAndSharesItUpstream)
{
    gst_init(nullptr, nullptr);
    auto device = adoptGRef(GST_OBJECT(gst_d3d11_device_new(0, 32)));
    ASSERT_TRUE(device);
    GError* error = nullptr;
    GRefPtr<GstElement> pipeline(gst_parse_launch(
        "appsrc name=src format=time caps=video/x-raw,format=BGRA,width=64,height=64,framerate=5/1 ! d3d11upload ! "
        "video/x-raw(memory:D3D11Memory) ! d3d11decorationsoverlay name=overlay enable-orvane-decorations=true ! "
        "appsink name=sink sync=false",
        &error));
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    auto overlay = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "overlay"));
    g_object_set(overlay.get(), "decoration-layout", DefaultDecorationLayout, nullptr);
    auto sink = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    auto sinkPad = adoptGRef(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(
        sinkPad.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
            const gchar* type = nullptr;
            if (GST_QUERY_TYPE(query) != GST_QUERY_CONTEXT || !gst_query_parse_context_type(query, &type)
                || g_strcmp0(type, GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE) != 0)
                return GST_PAD_PROBE_OK;
            auto context = adoptGRef(gst_d3d11_context_new(GST_D3D11_DEVICE(data)));
            gst_query_set_context(query, context.get());
            return GST_PAD_PROBE_HANDLED;
        },
        device.get(), nullptr);

    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    auto src = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 64 * 64 * 4, nullptr);
    gst_buffer_memset(buffer, 0, 0x80, 64 * 64 * 4);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer), GST_FLOW_OK);
    auto sample = adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    ASSERT_TRUE(sample);
    GstMemory* memory = gst_buffer_peek_memory(gst_sample_get_buffer(sample.get()), 0);
    ASSERT_TRUE(gst_is_d3d11_memory(memory));
    EXPECT_EQ(GST_OBJECT(reinterpret_cast<GstD3D11Memory*>(memory)->device), device.get());
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

} // namespace
