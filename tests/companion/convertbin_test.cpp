// "convertbin": output caps follow "videocaps", also when it changes while playing; 0 x 0 keeps
// the input size; the picture keeps its aspect ratio inside opaque black borders; the output
// is BGRA in Direct3D 11 memory.
#include "GRefPtr.h"
#include "GstMapped.h"
#include "PipelineFixture.h"

#include <gst/d3d11/gstd3d11.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

using namespace ov::test;

namespace {

constexpr int kInputWidth = 320;
constexpr int kInputHeight = 240;

ov::GRefPtr<GstCaps> OutputCaps(int width, int height)
{
    return ov::adoptGRef(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, width,
        "height", G_TYPE_INT, height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
}

ov::GRefPtr<GstCaps> D3D11OutputCaps(int width, int height)
{
    ov::GRefPtr<GstCaps> caps = OutputCaps(width, height);
    gst_caps_set_features(caps.get(), 0, gst_caps_features_new("memory:D3D11Memory", nullptr));
    return caps;
}

// A white BGRA picture of the input size.
GstBuffer* WhitePicture()
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kInputWidth * kInputHeight * 4, nullptr);
    gst_buffer_memset(buffer, 0, 0xFF, gst_buffer_get_size(buffer));
    return buffer;
}

struct Size {
    int width;
    int height;
};

Size SampleSize(GstSample* sample)
{
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return { -1, -1 };
    return { GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info) };
}

// B, G, R, A of one pixel of a BGRA sample in system memory.
std::array<int, 4> Pixel(GstSample* sample, int x, int y)
{
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    ov::GstMappedFrame frame(gst_sample_get_buffer(sample), &info, GST_MAP_READ);
    EXPECT_TRUE(frame);
    if (!frame)
        return {};
    const guint8* p = frame.plane(0) + y * frame.stride(0) + x * 4;
    return { p[0], p[1], p[2], p[3] };
}

constexpr std::array<int, 4> kBlack { 0, 0, 0, 255 };
constexpr std::array<int, 4> kWhite { 255, 255, 255, 255 };

// A flat opaque white stays exactly white through scaling: an opaque picture never turns
// see-through.
testing::AssertionResult IsOpaqueWhite(const std::array<int, 4>& pixel)
{
    if (pixel == kWhite)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel (B, G, R, A: " << pixel[0] << ", " << pixel[1] << ", " << pixel[2] << ", "
                                       << pixel[3] << ") is not opaque white";
}

class ConvertBin : public testing::Test {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        OV_REQUIRE_FACTORIES("convertbin", "d3d11upload", "d3d11convert", "d3d11download");
    }

    // appsrc (white BGRA 320 x 240) ! d3d11upload ! convertbin ! [d3d11download !] appsink
    std::unique_ptr<AppPipeline> Start(GstCaps* videocaps, bool download)
    {
        auto pipeline = std::make_unique<AppPipeline>(std::string("appsrc name=src ! d3d11upload ! convertbin name=convert ! ")
            + (download ? "d3d11download ! video/x-raw,format=BGRA ! " : "") + "appsink name=sink");
        if (!*pipeline)
            return nullptr;
        pipeline->SetSrcCaps("video/x-raw,format=BGRA,width=320,height=240,framerate=5/1,pixel-aspect-ratio=1/1");
        if (videocaps)
            g_object_set(pipeline->element("convert"), "videocaps", videocaps, nullptr);
        if (!pipeline->Play())
            return nullptr;
        return pipeline;
    }

    // One picture through: its sample at the sink.
    static ov::GRefPtr<GstSample> Convert(AppPipeline& pipeline)
    {
        if (!pipeline.Push(WhitePicture()))
            return nullptr;
        return pipeline.Pull();
    }
};

TEST(ConvertBinElement, VideocapsIsReadableAndDefaultsToBgraInD3D11Memory)
{
    gst_init(nullptr, nullptr);
    ov::GRefPtr<GstElement> bin(gst_element_factory_make("convertbin", nullptr));
    ASSERT_TRUE(bin);
    GstCaps* caps = nullptr;
    g_object_get(bin.get(), "videocaps", &caps, nullptr);
    ov::GRefPtr<GstCaps> defaults = ov::adoptGRef(caps);
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(gst_caps_features_contains(gst_caps_get_features(defaults.get(), 0), "memory:D3D11Memory"));
    EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(defaults.get(), 0), "format"), "BGRA");

    ov::GRefPtr<GstCaps> set = D3D11OutputCaps(1280, 720);
    g_object_set(bin.get(), "videocaps", set.get(), nullptr);
    g_object_get(bin.get(), "videocaps", &caps, nullptr);
    ov::GRefPtr<GstCaps> read = ov::adoptGRef(caps);
    EXPECT_TRUE(gst_caps_is_equal(read.get(), set.get()));

    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(bin.get()), "videocaps");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->value_type, GST_TYPE_CAPS);
    EXPECT_TRUE(spec->flags & GST_PARAM_MUTABLE_PLAYING);
    for (const char* name : { "sink", "src" }) {
        ov::GRefPtr<GstPad> pad = ov::adoptGRef(gst_element_get_static_pad(bin.get(), name));
        EXPECT_TRUE(pad) << name;
    }
}

TEST_F(ConvertBin, OutputsBgraInD3D11MemoryAtTheSetSize)
{
    ov::GRefPtr<GstCaps> caps = D3D11OutputCaps(1280, 720);
    auto pipeline = Start(caps.get(), false);
    ASSERT_TRUE(pipeline);
    ov::GRefPtr<GstSample> sample = Convert(*pipeline);
    ASSERT_TRUE(sample);
    GstCaps* outCaps = gst_sample_get_caps(sample.get());
    EXPECT_TRUE(gst_caps_features_contains(gst_caps_get_features(outCaps, 0), "memory:D3D11Memory"))
        << ov::GUniqueString(gst_caps_to_string(outCaps)).get();
    GstStructure* structure = gst_caps_get_structure(outCaps, 0);
    EXPECT_STREQ(gst_structure_get_string(structure, "format"), "BGRA");
    Size size = SampleSize(sample.get());
    EXPECT_EQ(size.width, 1280);
    EXPECT_EQ(size.height, 720);
    GstMemory* memory = gst_buffer_peek_memory(gst_sample_get_buffer(sample.get()), 0);
    EXPECT_TRUE(gst_memory_is_type(memory, "D3D11Memory")) << memory->allocator->mem_type;
}

// A downstream element (the shared-texture renderer, in the player) answers the context query
// with its device: the output must lie in that device's memory.
TEST_F(ConvertBin, OutputsInTheDeviceOfDownstream)
{
    ov::GRefPtr<GstObject> device = ov::adoptGRef(GST_OBJECT(gst_d3d11_device_new(0, 0)));
    ASSERT_TRUE(device);
    AppPipeline pipeline("appsrc name=src ! d3d11upload ! convertbin name=convert ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    pipeline.SetSrcCaps("video/x-raw,format=BGRA,width=320,height=240,framerate=5/1,pixel-aspect-ratio=1/1");
    ov::GRefPtr<GstCaps> caps = D3D11OutputCaps(640, 360);
    g_object_set(pipeline.element("convert"), "videocaps", caps.get(), nullptr);

    ov::GRefPtr<GstPad> sinkPad = ov::adoptGRef(gst_element_get_static_pad(pipeline.element("sink"), "sink"));
    gst_pad_add_probe(
        sinkPad.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
            const gchar* type = nullptr;
            if (GST_QUERY_TYPE(query) != GST_QUERY_CONTEXT || !gst_query_parse_context_type(query, &type)
                || g_strcmp0(type, GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE))
                return GST_PAD_PROBE_OK;
            ov::GRefPtr<GstContext> context = ov::adoptGRef(gst_d3d11_context_new(GST_D3D11_DEVICE_CAST(data)));
            gst_query_set_context(query, context.get());
            return GST_PAD_PROBE_HANDLED;
        },
        device.get(), nullptr);
    ASSERT_TRUE(pipeline.Play());

    ov::GRefPtr<GstSample> sample = Convert(pipeline);
    ASSERT_TRUE(sample);
    GstMemory* memory = gst_buffer_peek_memory(gst_sample_get_buffer(sample.get()), 0);
    ASSERT_TRUE(gst_is_d3d11_memory(memory));
    EXPECT_EQ(GST_OBJECT(reinterpret_cast<GstD3D11Memory*>(memory)->device), device.get());
}

TEST_F(ConvertBin, ZeroSizeKeepsTheInputSize)
{
    ov::GRefPtr<GstCaps> caps = D3D11OutputCaps(0, 0);
    auto pipeline = Start(caps.get(), true);
    ASSERT_TRUE(pipeline);
    ov::GRefPtr<GstSample> sample = Convert(*pipeline);
    ASSERT_TRUE(sample);
    Size size = SampleSize(sample.get());
    EXPECT_EQ(size.width, kInputWidth);
    EXPECT_EQ(size.height, kInputHeight);
    EXPECT_EQ(Pixel(sample.get(), 0, 0), kWhite);
    EXPECT_EQ(Pixel(sample.get(), kInputWidth - 1, kInputHeight - 1), kWhite);
}

// Where the white picture must lie inside the output, and a sample point of each border.
struct Framing {
    const char* name;
    Size output;
    std::vector<std::pair<int, int>> black;
    std::vector<std::pair<int, int>> white;
};

void PrintTo(const Framing& f, std::ostream* os)
{
    *os << f.name;
}

class ConvertBinFraming : public ConvertBin, public testing::WithParamInterface<Framing> { };

TEST_P(ConvertBinFraming, KeepsTheAspectRatioInsideOpaqueBlack)
{
    const Framing& framing = GetParam();
    ov::GRefPtr<GstCaps> caps = D3D11OutputCaps(framing.output.width, framing.output.height);
    auto pipeline = Start(caps.get(), true);
    ASSERT_TRUE(pipeline);
    ov::GRefPtr<GstSample> sample = Convert(*pipeline);
    ASSERT_TRUE(sample);
    Size size = SampleSize(sample.get());
    ASSERT_EQ(size.width, framing.output.width);
    ASSERT_EQ(size.height, framing.output.height);
    for (auto [x, y] : framing.black)
        EXPECT_EQ(Pixel(sample.get(), x, y), kBlack) << "at " << x << ", " << y;
    for (auto [x, y] : framing.white)
        EXPECT_TRUE(IsOpaqueWhite(Pixel(sample.get(), x, y))) << "at " << x << ", " << y;
}

// 4:3 into 16:9: 960 x 720 at x 160; into a square: 640 x 480 at y 80; same ratio: no border.
INSTANTIATE_TEST_SUITE_P(Sizes, ConvertBinFraming,
    testing::Values(
        Framing { "Wide", { 1280, 720 }, { { 0, 360 }, { 150, 0 }, { 1130, 719 }, { 1279, 360 } },
            { { 170, 360 }, { 640, 0 }, { 640, 719 }, { 1110, 360 } } },
        Framing { "Square", { 640, 640 }, { { 320, 0 }, { 0, 70 }, { 639, 570 }, { 320, 639 } },
            { { 320, 90 }, { 0, 320 }, { 639, 320 }, { 320, 550 } } },
        Framing { "Larger", { 640, 480 }, {}, { { 0, 0 }, { 639, 479 }, { 320, 240 } } }),
    [](const testing::TestParamInfo<Framing>& info) { return std::string(info.param.name); });

TEST_F(ConvertBin, VideocapsChangedWhilePlayingResizesTheNextPictures)
{
    ov::GRefPtr<GstCaps> first = D3D11OutputCaps(1280, 720);
    auto pipeline = Start(first.get(), true);
    ASSERT_TRUE(pipeline);
    GstElement* convert = pipeline->element("convert");

    const std::vector<Size> sizes { { 1280, 720 }, { 640, 640 }, { 0, 0 }, { 800, 600 }, { 1280, 720 } };
    for (Size wanted : sizes) {
        ov::GRefPtr<GstCaps> caps = D3D11OutputCaps(wanted.width, wanted.height);
        g_object_set(convert, "videocaps", caps.get(), nullptr);
        const Size expected = wanted.width ? wanted : Size { kInputWidth, kInputHeight };
        for (int picture = 0; picture < 2; ++picture) {
            ov::GRefPtr<GstSample> sample = Convert(*pipeline);
            ASSERT_TRUE(sample);
            Size size = SampleSize(sample.get());
            EXPECT_EQ(size.width, expected.width) << "picture " << picture << " after " << wanted.width << "x" << wanted.height;
            EXPECT_EQ(size.height, expected.height) << "picture " << picture << " after " << wanted.width << "x" << wanted.height;
            ov::GstMappedBuffer mapped(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
            ASSERT_TRUE(mapped);
            EXPECT_GE(mapped.size(), gsize(expected.width) * expected.height * 4);
        }
    }
}

} // namespace

// The factory's pad templates, which gst-inspect-1.0 shows and auto-plugging reads, promise only
// what the converter inside takes: Direct3D 11 memory, never system memory.
TEST(ConvertBinTemplates, PromiseOnlyDirect3D11Video)
{
    gst_init(nullptr, nullptr);
    auto factory = ov::adoptGRef(gst_element_factory_find("convertbin"));
    ASSERT_TRUE(factory);
    auto system = ov::adoptGRef(gst_caps_from_string("video/x-raw, format=BGRA, width=320, height=240"));
    auto d3d11 = ov::adoptGRef(gst_caps_from_string("video/x-raw(memory:D3D11Memory), format=I420, width=320, height=240"));
    auto unknownFormat = ov::adoptGRef(gst_caps_from_string("video/x-raw(memory:D3D11Memory), format=P010_10LE"));
    EXPECT_FALSE(gst_element_factory_can_sink_any_caps(factory.get(), system.get()));
    EXPECT_FALSE(gst_element_factory_can_src_any_caps(factory.get(), system.get()));
    EXPECT_FALSE(gst_element_factory_can_sink_any_caps(factory.get(), unknownFormat.get()));
    EXPECT_TRUE(gst_element_factory_can_sink_any_caps(factory.get(), d3d11.get()));
    EXPECT_TRUE(gst_element_factory_can_src_any_caps(factory.get(), d3d11.get()));
}
