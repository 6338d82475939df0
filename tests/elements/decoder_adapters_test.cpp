// The decoders of several adapters, as GStreamer's Direct3D 11 plug-in registers them: one class
// per adapter that decodes the codec, the first one's under the plain name, the others' as
// "d3d11h264device1dec", ...; each decodes on its own adapter whatever device the pipeline
// offers. Run with three emulated adapters, of which adapter 0 decodes H.264 and H.265, adapter 1
// H.264 only and adapter 2 nothing (tests/elements/CMakeLists.txt).
#include "ElementsTestSupport.h"
#include "Factories.h"

#include <optional>

using namespace ov;
using namespace ov::test;

namespace {

constexpr UINT kBoth = D3D11_STANDIN_VIDEO_H264 | D3D11_STANDIN_VIDEO_H265;

class DecoderAdaptersTest : public ElementsTest {
protected:
    void SetUp() override
    {
        ElementsTest::SetUp();
        if (D3D11StandinGetAdapterCount() != 3 || D3D11StandinGetAdapterVideoDecoding(0) != kBoth
            || D3D11StandinGetAdapterVideoDecoding(1) != D3D11_STANDIN_VIDEO_H264 || D3D11StandinGetAdapterVideoDecoding(2) != 0)
            GTEST_SKIP() << "needs D3D11_STANDIN_ADAPTERS=3 D3D11_STANDIN_VIDEO_DECODING=0,1:h264";
    }

    static int64_t Luid(UINT adapter)
    {
        LUID luid {};
        EXPECT_EQ(D3D11StandinGetAdapterLuid(adapter, &luid), S_OK);
        return (int64_t(luid.HighPart) << 32) | luid.LowPart;
    }
};

} // namespace

// Which factories exist and which adapter each one reports, before it ever opened.
TEST_F(DecoderAdaptersTest, EachDecodingAdapterHasItsOwnFactories)
{
    struct Case {
        const char* factory;
        std::optional<UINT> adapter; // nullopt: not registered
    } cases[] = {
        { "d3d11h264dec", 0u },
        { "d3d11h264device1dec", 1u },
        { "d3d11h264device2dec", std::nullopt },
        { "d3d11h265dec", 0u },
        { "d3d11h265device1dec", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factory);
        auto element = GRefPtr<GstElement>(gst_element_factory_make(c.factory, nullptr));
        ASSERT_EQ(bool(element), c.adapter.has_value());
        if (!element)
            continue;
        gint64 luid = 0;
        guint deviceId = 0;
        g_object_get(element.get(), "adapter-luid", &luid, "device-id", &deviceId, nullptr);
        EXPECT_EQ(luid, Luid(*c.adapter));
        EXPECT_EQ(deviceId, *c.adapter + 1);
    }
}

// Offered the device of its own adapter, a decoder decodes into it; offered one of another
// adapter, it refuses it and decodes on a device of its own adapter.
TEST_F(DecoderAdaptersTest, DecodesOnItsOwnAdapterWhateverTheSinkOffers)
{
    OV_REQUIRE_FACTORIES("x264enc", "h264parse");
    struct Case {
        const char* decoder;
        UINT decoderAdapter;
        UINT sinkAdapter;
    } cases[] = {
        { "d3d11h264dec", 0, 0 },
        { "d3d11h264dec", 0, 1 },
        { "d3d11h264device1dec", 1, 1 },
        { "d3d11h264device1dec", 1, 0 },
        { "d3d11h264device1dec", 1, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.decoder) + " offered a device of adapter " + std::to_string(c.sinkAdapter));
        auto device = MakeDevice(c.sinkAdapter);
        ASSERT_TRUE(device);
        auto pipeline = ParsePipeline(std::string("videotestsrc num-buffers=5 ! video/x-raw,format=I420,width=320,height=240 ! ")
            + "x264enc speed-preset=ultrafast tune=zerolatency ! h264parse ! " + c.decoder + " name=decoder ! appsink name=sink");
        ASSERT_TRUE(pipeline);
        AnswerDeviceQueries(ByName(pipeline.get(), "sink"), device.get());
        RunResult result = RunToEnd(pipeline.get());
        ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        ASSERT_EQ(result.samples.size(), 5u);
        for (auto& sample : result.samples) {
            GstD3D11Device* decoded = BufferDevice(gst_sample_get_buffer(sample.get()));
            ASSERT_TRUE(decoded);
            gint64 luid = 0;
            g_object_get(decoded, "adapter-luid", &luid, nullptr);
            EXPECT_EQ(luid, Luid(c.decoderAdapter));
            EXPECT_EQ(decoded == device.get(), c.decoderAdapter == c.sinkAdapter);
        }
    }
}
