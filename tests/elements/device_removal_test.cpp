// The d3d11* elements and the decoration overlay when their Direct3D 11 device is removed while
// pictures flow: each one ends its stream with one RESOURCE error that says so (the reason in the
// debug text) and returns GST_FLOW_ERROR; the pipeline stops and goes to NULL without a crash, a
// hang or a stream of errors.
#include "ElementsTestSupport.h"
#include "Factories.h"
#include "SinkDevice.h"

#include <atomic>
#include <ostream>

using namespace ov;
using namespace ov::test;

namespace {

constexpr HRESULT kReason = DXGI_ERROR_DEVICE_HUNG;
constexpr guint kRemoveBefore = 3; // the element has handled this many pictures when it goes

struct RemovalCase {
    const char* name;
    // The element under test is named "el"; an app sink named "sink" (if any) shares the device.
    const char* pipeline;
    std::initializer_list<const char*> factories;
    // Properties that make the element work on every picture; null when it always does.
    void (*setUp)(GstElement* element) = nullptr;
};

void PrintTo(const RemovalCase& c, std::ostream* os)
{
    *os << c.name;
}

#define OV_BGRA_SOURCE "videotestsrc num-buffers=100 ! video/x-raw,format=BGRA,width=64,height=48,framerate=30/1"
#define OV_D3D11 "video/x-raw(memory:D3D11Memory)"

const RemovalCase kCases[] = {
    { "d3d11upload", OV_BGRA_SOURCE " ! d3d11upload name=el ! " OV_D3D11 " ! appsink name=sink", { "d3d11upload" } },
    { "d3d11convert",
        "videotestsrc num-buffers=100 ! video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! d3d11upload ! " OV_D3D11
        " ! d3d11convert name=el ! " OV_D3D11 ",format=BGRA,width=32,height=24 ! appsink name=sink",
        { "d3d11upload", "d3d11convert" } },
    { "d3d11download", OV_BGRA_SOURCE " ! d3d11upload ! " OV_D3D11 " ! d3d11download name=el ! video/x-raw ! appsink name=sink",
        { "d3d11upload", "d3d11download" } },
    { "d3d11h264dec",
        "videotestsrc num-buffers=100 ! video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! x264enc tune=zerolatency "
        "key-int-max=5 ! h264parse ! d3d11h264dec name=el ! appsink name=sink",
        { "x264enc", "h264parse", "d3d11h264dec" } },
    { "d3d11h265dec",
        "videotestsrc num-buffers=100 ! video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! x265enc tune=zerolatency "
        "key-int-max=5 ! h265parse ! d3d11h265dec name=el ! appsink name=sink",
        { "x265enc", "h265parse", "d3d11h265dec" } },
    { "d3d11videosink", OV_BGRA_SOURCE " ! d3d11upload ! " OV_D3D11 " ! d3d11videosink name=el sync=false",
        { "d3d11upload", "d3d11videosink" } },
    { "d3d11decorationsoverlay",
        OV_BGRA_SOURCE " ! d3d11upload ! " OV_D3D11 " ! d3d11decorationsoverlay name=el ! appsink name=sink",
        { "d3d11upload", "d3d11decorationsoverlay" },
        // With a layout and a flag on it draws on every picture (no passthrough).
        [](GstElement* overlay) {
            g_object_set(overlay, "decoration-layout", R"({"layout": {"widgets": {}}})", "enable-stream-decorations", TRUE,
                nullptr);
        } },
};

struct BusError {
    std::string source;
    GQuark domain;
    int code;
    std::string message;
    std::string debug;
};

class DeviceRemovalTest : public ElementsTest, public ::testing::WithParamInterface<RemovalCase> { };

TEST_P(DeviceRemovalTest, ElementPostsOneResourceErrorAndStops)
{
    const RemovalCase& c = GetParam();
    for (const char* factory : c.factories) {
        if (!HaveFactories({ factory }))
            GTEST_SKIP() << "the element factory \"" << factory << "\" is not built";
    }
    auto testDevice = MakeDevice();
    ASSERT_TRUE(testDevice);
    auto pipeline = ParsePipeline(c.pipeline);
    ASSERT_TRUE(pipeline);
    if (GstElement* sink = ByName(pipeline.get(), "sink")) {
        AnswerDeviceQueries(sink, testDevice.get());
        g_object_set(sink, "sync", FALSE, nullptr);
    }
    GstElement* element = ByName(pipeline.get(), "el");
    ASSERT_TRUE(element);
    if (c.setUp)
        c.setUp(element);

    // Elements take their device on the way to READY.
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    GRefPtr<GstD3D11Device> device = ov::test::SinkPadDevice(element);
    ASSERT_TRUE(device) << "the element answers no device query";
    ID3D11Device* handle = gst_d3d11_device_get_device_handle(device.get());

    // Removed from the element's sink pad, just before it gets its next picture, so that this
    // element (not one upstream) is the first to meet the removal.
    struct Remover {
        ID3D11Device* device;
        std::atomic<guint> buffers { 0 };
    } remover { handle };
    GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(element, "sink"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            auto* remover = static_cast<Remover*>(data);
            if (++remover->buffers == kRemoveBefore + 1)
                D3D11StandinRemoveDevice(remover->device, kReason);
            return GST_PAD_PROBE_OK;
        },
        &remover, nullptr);
    // Stops the streaming threads, which call the probe with `remover`, on every way out,
    // an assertion's early return included.
    struct StopPipeline {
        GstElement* pipeline;
        ~StopPipeline() { gst_element_set_state(pipeline, GST_STATE_NULL); }
    } stopPipeline { pipeline.get() };

    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    std::vector<BusError> errors;
    GRefPtr<GstBus> bus = adoptGRef(gst_element_get_bus(pipeline.get()));
    // Until the element's error, then a little longer: an element that spins posts more.
    gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    bool sawElementError = false;
    while (g_get_monotonic_time() < deadline) {
        GRefPtr<GstMessage> message = adoptGRef(gst_bus_timed_pop_filtered(bus.get(), 50 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
        if (!message)
            continue;
        // A source that gets GST_FLOW_ERROR posts its own error and sends EOS after it.
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) {
            ASSERT_TRUE(sawElementError) << "the stream ended as if nothing happened";
            continue;
        }
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message.get(), &error, &debug);
        errors.push_back({ GST_OBJECT_NAME(GST_MESSAGE_SRC(message.get())), error->domain, error->code, error->message,
            debug ? debug : "" });
        g_error_free(error);
        g_free(debug);
        if (!sawElementError && errors.back().source == "el") {
            sawElementError = true;
            deadline = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
        }
    }
    EXPECT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);

    ASSERT_TRUE(sawElementError) << "no error from " << c.name << " (" << errors.size() << " other errors)";
    int fromElement = 0;
    for (const BusError& e : errors) {
        if (e.source != "el")
            continue;
        if (++fromElement > 1)
            continue;
        EXPECT_EQ(e.domain, GST_RESOURCE_ERROR) << e.message;
        EXPECT_EQ(e.code, GST_RESOURCE_ERROR_FAILED) << e.message;
        EXPECT_EQ(e.message, "The Direct3D 11 device was removed");
        EXPECT_NE(e.debug.find("0x887a0006"), std::string::npos) << "the reason in the debug text: " << e.debug;
    }
    EXPECT_EQ(fromElement, 1) << "the element posts once and stops";
    EXPECT_EQ(remover.buffers.load(), kRemoveBefore + 1) << "no picture reached the element after its error";
}

INSTANTIATE_TEST_SUITE_P(Elements, DeviceRemovalTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<RemovalCase>& info) {
        std::string name = info.param.name;
        std::erase_if(name, [](char ch) { return !g_ascii_isalnum(ch); });
        return name;
    });

} // namespace
