// The frame converter on its own: where it places the picture, and that its SIMD row kernels give
// the same bytes as the plain ones on every path (formats, odd sizes, growing and shrinking by
// more than the SIMD blocks reach).
#include "frameconverter.h"
#include "frameconverterrows.h"

#include "GRefPtr.h"
#include "GstMapped.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace ov;
using namespace ov::elements;

namespace {

GstVideoInfo Info(GstVideoFormat format, int width, int height, int parN = 1, int parD = 1)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, width, height);
    info.par_n = parN;
    info.par_d = parD;
    return info;
}

struct PlacementCase {
    const char* name;
    GstVideoInfo in;
    int width, height;
    bool borders;
    VideoRect converter;
    VideoRect window;
};

TEST(FramePlacementTest, ConverterAndWindowRules)
{
    gst_init(nullptr, nullptr);
    const PlacementCase cases[] = {
        // An odd border: the converter halves it rounded down on both sides (the picture one
        // pixel wider), the window sink truncates the picture and centres it.
        { "odd pillarbox", Info(GST_VIDEO_FORMAT_I420, 320, 240), 427, 240, true, { 53, 0, 321, 240 }, { 53, 0, 320, 240 } },
        { "odd letterbox", Info(GST_VIDEO_FORMAT_NV12, 1280, 720), 640, 481, true, { 0, 60, 640, 361 }, { 0, 60, 640, 360 } },
        { "portrait window", Info(GST_VIDEO_FORMAT_I420, 320, 240), 300, 401, true, { 0, 88, 300, 225 }, { 0, 88, 300, 225 } },
        { "same aspect", Info(GST_VIDEO_FORMAT_BGRA, 320, 240), 640, 480, true, { 0, 0, 640, 480 }, { 0, 0, 640, 480 } },
        // 720x576 with 16:15 pixels is 4:3 on the screen.
        { "non-square pixels", Info(GST_VIDEO_FORMAT_I420, 720, 576, 16, 15), 1024, 576, true, { 128, 0, 768, 576 }, { 128, 0, 768, 576 } },
        { "stretched", Info(GST_VIDEO_FORMAT_I420, 320, 240), 427, 240, false, { 0, 0, 427, 240 }, { 0, 0, 427, 240 } },
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GstVideoInfo out = Info(GST_VIDEO_FORMAT_BGRA, c.width, c.height);
        const VideoRect converter = placePicture(c.in, out, c.borders);
        const VideoRect window = placeInWindow(c.in, c.width, c.height, c.borders);
        EXPECT_EQ(converter, c.converter) << converter.x << "," << converter.y << " " << converter.width << "x" << converter.height;
        EXPECT_EQ(window, c.window) << window.x << "," << window.y << " " << window.width << "x" << window.height;
    }
}

struct KernelCase {
    const char* name;
    GstVideoFormat in;
    int inWidth, inHeight;
    GstVideoFormat out;
    int outWidth, outHeight;
};

void PrintTo(const KernelCase& c, std::ostream* os)
{
    *os << c.name;
}

// The output of one conversion of random input bytes (the same for every call).
std::vector<uint8_t> Convert(const KernelCase& c)
{
    const GstVideoInfo in = Info(c.in, c.inWidth, c.inHeight), out = Info(c.out, c.outWidth, c.outHeight);
    GRefPtr<GstBuffer> source = adoptGRef(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in), nullptr));
    GRefPtr<GstBuffer> target = adoptGRef(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&out), nullptr));
    {
        GstMappedBuffer bytes(source.get(), GST_MAP_WRITE);
        std::mt19937 random(7);
        for (gsize i = 0; i < bytes.size(); ++i)
            bytes.data()[i] = static_cast<uint8_t>(random());
        GstMappedBuffer cleared(target.get(), GST_MAP_WRITE);
        std::fill(cleared.data(), cleared.data() + cleared.size(), 0x5a);
    }
    FrameConverter converter(in, out, true);
    {
        GstMappedFrame src(source.get(), &in, GST_MAP_READ);
        GstMappedFrame dst(target.get(), &out, GST_MAP_WRITE);
        EXPECT_TRUE(src && dst && converter.convert(src.get(), dst.get()));
    }
    GstMappedBuffer result(target.get(), GST_MAP_READ);
    return std::vector<uint8_t>(result.data(), result.data() + result.size());
}

class RowKernelTest : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override { gst_init(nullptr, nullptr); }
    void TearDown() override { rows::useSimd(true); }
};

TEST_P(RowKernelTest, SimdAndPlainKernelsGiveTheSameBytes)
{
    rows::useSimd(true);
    const std::vector<uint8_t> simd = Convert(GetParam());
    rows::useSimd(false);
    const std::vector<uint8_t> plain = Convert(GetParam());
    ASSERT_EQ(simd.size(), plain.size());
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < simd.size(); ++i) {
        if (simd[i] != plain[i] && !differing++)
            first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at byte " << first << ": " << int(simd[first]) << " against " << int(plain[first]);
}

INSTANTIATE_TEST_SUITE_P(Paths, RowKernelTest,
    ::testing::Values(KernelCase { "NV12_1080pTo720pBGRA", GST_VIDEO_FORMAT_NV12, 1920, 1080, GST_VIDEO_FORMAT_BGRA, 1280, 720 },
        KernelCase { "I420_3xUpPillarboxBGRA", GST_VIDEO_FORMAT_I420, 320, 240, GST_VIDEO_FORMAT_BGRA, 1280, 720 },
        KernelCase { "I420_OddSizesBGRx", GST_VIDEO_FORMAT_I420, 33, 17, GST_VIDEO_FORMAT_BGRx, 101, 37 },
        KernelCase { "NV12_DownOddRGBA", GST_VIDEO_FORMAT_NV12, 64, 48, GST_VIDEO_FORMAT_RGBA, 47, 31 },
        KernelCase { "NV12_FarDownBGRA", GST_VIDEO_FORMAT_NV12, 1280, 720, GST_VIDEO_FORMAT_BGRA, 200, 100 },
        KernelCase { "BGRA_UpBGRx", GST_VIDEO_FORMAT_BGRA, 320, 240, GST_VIDEO_FORMAT_BGRx, 333, 250 },
        KernelCase { "BGRA_DownNV12", GST_VIDEO_FORMAT_BGRA, 97, 61, GST_VIDEO_FORMAT_NV12, 64, 48 },
        KernelCase { "GRAY8_UpBGRA", GST_VIDEO_FORMAT_GRAY8, 64, 48, GST_VIDEO_FORMAT_BGRA, 150, 113 },
        KernelCase { "Y42B_DownBGRA", GST_VIDEO_FORMAT_Y42B, 320, 240, GST_VIDEO_FORMAT_BGRA, 190, 143 },
        KernelCase { "Y444_DownI420", GST_VIDEO_FORMAT_Y444, 160, 120, GST_VIDEO_FORMAT_I420, 100, 76 }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
