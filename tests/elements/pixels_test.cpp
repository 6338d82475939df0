// Pictures through d3d11upload, d3d11convert and d3d11download, read back pixel by pixel:
// every input format, odd sizes, scaling up and down, letterboxing and renegotiation.
#include "ElementsTestSupport.h"

#include <gst/app/gstappsrc.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

using namespace ov;
using namespace ov::test;

namespace {

// Pixels read back through ReadBgra are compared as one 32-bit value with alpha in the top byte,
// then red, green and blue. A border pixel whose colour is black but whose alpha is 0 therefore
// does not equal this constant.
constexpr uint32_t kOpaqueBlack = 0xff000000;

// Returns launch text without a trailing "!", so callers append " ! ..." themselves. The colour
// goes into the stream as a decimal number, which videotestsrc reads as ARGB: 0xff3080c0 becomes
// 4281368768.
std::string SolidSource(const char* format, int width, int height, uint32_t colour, int buffers = 2)
{
    std::ostringstream s;
    s << "videotestsrc num-buffers=" << buffers << " pattern=solid-color foreground-color=" << colour
      << " ! video/x-raw,format=" << format << ",width=" << width << ",height=" << height << ",framerate=30/1";
    return s.str();
}

// The text serves both as a caps filter inside a launch line and as input to
// gst_caps_from_string(). It names no framerate, so the source's rate passes through
// unconstrained.
std::string D3D11Caps(const char* format, int width, int height)
{
    std::ostringstream s;
    s << "video/x-raw(memory:D3D11Memory),format=" << format << ",width=" << width << ",height=" << height;
    return s.str();
}

// Compares two mapped frames of the same format and size, plane row by plane row.
::testing::AssertionResult SameFrames(GstVideoFrame* a, GstVideoFrame* b)
{
    // Formats and dimensions are taken from `a` alone and applied to `b` as well. With a smaller
    // `b` the loops below would read beyond its planes, so callers must make sure that both frames
    // match.
    const GstVideoFormatInfo* finfo = a->info.finfo;
    // The padding byte of BGRx and RGBx is undefined.
    const bool padded = GST_VIDEO_FORMAT_INFO_IS_RGB(finfo) && !GST_VIDEO_FORMAT_INFO_HAS_ALPHA(finfo);
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(a); ++plane) {
        gint comp[GST_VIDEO_MAX_COMPONENTS];
        // Fills `comp` with the components stored in this plane. The first one is enough for the
        // row geometry, because components that share a plane have the same width, height and
        // pixel stride.
        gst_video_format_info_component(finfo, plane, comp);
        // Counts only the bytes that hold picture data, not the padding up to the stride. For NV12
        // at 33x17 the second plane has 17 chroma pairs of 2 bytes, so 34 bytes are compared in
        // each of its 9 rows.
        const int rowBytes = GST_VIDEO_FRAME_COMP_WIDTH(a, comp[0]) * GST_VIDEO_FRAME_COMP_PSTRIDE(a, comp[0]);
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(a, comp[0]); ++y) {
            // Each frame advances by its own stride: the two buffers come from different
            // allocators and may pad their rows differently while holding the same picture.
            const auto* ra = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(a, plane)) + y * GST_VIDEO_FRAME_PLANE_STRIDE(a, plane);
            const auto* rb = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(b, plane)) + y * GST_VIDEO_FRAME_PLANE_STRIDE(b, plane);
            for (int x = 0; x < rowBytes; ++x) {
                // In BGRx and RGBx the padding is the fourth byte of a pixel, so a row 31 pixels
                // wide has 124 bytes, of which 93 are compared.
                if (padded && x % 4 == 3)
                    continue;
                if (ra[x] != rb[x])
                    return ::testing::AssertionFailure() << "plane " << plane << " differs at row " << y << ", byte " << x << ": "
                                                         << int(ra[x]) << " != " << int(rb[x]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- Upload and download: the picture comes back byte for byte ---------------------------------

struct RoundTripCase {
    const char* format;
    // Odd sizes matter for the subsampled formats, whose chroma dimensions round up: 33x17 in I420
    // has chroma planes of 17x9, and a size rounded down would lose the last column and row.
    int width;
    int height;
};

// GoogleTest finds this overload by argument type when it describes a parameter. Without it the
// struct would be printed as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.format << "_" << c.width << "x" << c.height;
}

class UploadDownloadTest : public ElementsTest, public ::testing::WithParamInterface<RoundTripCase> { };

// The same source description is run twice, once straight into an app sink and once through the
// GPU elements, and the samples are compared pair by pair. The reference makes it unnecessary to
// know what the pattern's bytes should be.
TEST_P(UploadDownloadTest, PictureComesBackUnchanged)
{
    const RoundTripCase& c = GetParam();
    std::ostringstream source;
    source << "videotestsrc num-buffers=3 pattern=smpte ! video/x-raw,format=" << c.format << ",width=" << c.width
           << ",height=" << c.height << ",framerate=30/1";

    auto reference = ParsePipeline(source.str() + " ! appsink name=sink");
    // The caps between the two elements force D3D11 memory of the same format and size, so the
    // picture really takes the way through a texture instead of staying in system memory.
    auto tested = ParsePipeline(source.str() + " ! d3d11upload ! " + D3D11Caps(c.format, c.width, c.height)
        + " ! d3d11download ! appsink name=sink");
    ASSERT_TRUE(reference && tested);
    RunResult expected = RunToEnd(reference.get());
    RunResult got = RunToEnd(tested.get());
    // The streamed message is evaluated only when the assertion fails, that is when the list has
    // an entry, so front() is not called on an empty vector. The other tests rely on the same
    // order.
    ASSERT_TRUE(got.errors.empty()) << got.errors.front();
    ASSERT_TRUE(got.eos);
    // Must hold before the loop, which uses one index for both sample lists.
    ASSERT_EQ(got.samples.size(), expected.samples.size());

    for (size_t i = 0; i < got.samples.size(); ++i) {
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(got.samples[i].get())));
        EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), gst_video_format_from_string(c.format));
        EXPECT_EQ(BufferDevice(gst_sample_get_buffer(got.samples[i].get())), nullptr) << "download gives system memory";
        // The reference frame is mapped with an info parsed from its own caps rather than with
        // that of the tested frame, so neither mapping depends on what the other pipeline
        // negotiated.
        GstVideoInfo referenceInfo;
        ASSERT_TRUE(gst_video_info_from_caps(&referenceInfo, gst_sample_get_caps(expected.samples[i].get())));
        GstMappedFrame a(gst_sample_get_buffer(expected.samples[i].get()), &referenceInfo, GST_MAP_READ);
        GstMappedFrame b(gst_sample_get_buffer(got.samples[i].get()), &info, GST_MAP_READ);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(SameFrames(a.get(), b.get())) << "frame " << i;
    }
}

// The names built below must be unique within the suite and may hold only letters, digits and
// underscores. The size is part of the name because NV12 and I420 appear twice, as in "NV12_33x17"
// and "NV12_64x48".
INSTANTIATE_TEST_SUITE_P(Formats, UploadDownloadTest,
    ::testing::Values(RoundTripCase { "I420", 33, 17 }, RoundTripCase { "YV12", 33, 17 }, RoundTripCase { "Y42B", 33, 17 },
        RoundTripCase { "Y444", 33, 17 }, RoundTripCase { "NV12", 33, 17 }, RoundTripCase { "NV12", 64, 48 },
        RoundTripCase { "GRAY8", 33, 17 }, RoundTripCase { "BGRA", 33, 17 }, RoundTripCase { "RGBA", 33, 17 },
        RoundTripCase { "BGRx", 31, 7 }, RoundTripCase { "RGBx", 31, 7 }, RoundTripCase { "I420", 1920, 1080 }),
    [](const auto& info) {
        return std::string(info.param.format) + "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// ---- Conversion and scaling into BGRA with letterboxing -----------------------------------------

struct ConvertCase {
    const char* name;
    const char* format;
    int inWidth, inHeight;
    int outWidth, outHeight;
    // When false the picture is stretched over the whole output and its aspect ratio is given up:
    // 160x120 into 320x100 then fills all 320x100 pixels.
    bool addBorders;
    // Where the picture must land; everything else is opaque black.
    int x, y, width, height;
    // Used both as the source's fill colour and as the expected colour inside the rectangle. For
    // GRAY8 it has to be a grey, since that format cannot carry any other colour.
    uint32_t colour;
};

void PrintTo(const ConvertCase& c, std::ostream* os)
{
    *os << c.name;
}

// Red, green and blue all differ (0x30, 0x80, 0xc0), so exchanged channels or exchanged chroma
// planes change the colour by far more than the tolerances allow. A grey or white picture would
// hide such a mistake.
constexpr uint32_t kColour = 0xff3080c0;
constexpr uint32_t kGrey = 0xff808080;
constexpr uint32_t kWhite = 0xffffffff;

// How far a colour may move through YUV (rounding of 8-bit matrices); RGB does not move.
int ColourTolerance(const char* format)
{
    const GstVideoFormatInfo* finfo = gst_video_format_get_info(gst_video_format_from_string(format));
    // GRAY8 does not count as RGB here and gets the tolerance of 6 as well, because its luma also
    // has to be converted to reach BGRA.
    return GST_VIDEO_FORMAT_INFO_IS_RGB(finfo) ? 0 : 6;
}

class ConvertTest : public ElementsTest, public ::testing::WithParamInterface<ConvertCase> { };

// A picture of one colour makes the expected result computable: a pixel is either inside the
// case's rectangle and has the source colour, or outside and is black. A wrong size, offset or
// blended edge shows up as a number of wrong pixels.
TEST_P(ConvertTest, PictureLandsInItsRectangleOnOpaqueBlack)
{
    const ConvertCase& c = GetParam();
    auto device = MakeDevice();
    ASSERT_TRUE(device);
    auto pipeline = ParsePipeline(SolidSource(c.format, c.inWidth, c.inHeight, c.colour) + " ! d3d11upload ! d3d11convert name=convert add-borders="
        + (c.addBorders ? "true" : "false") + " ! " + D3D11Caps("BGRA", c.outWidth, c.outHeight) + " ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    // Has to come before the pipeline runs, since the elements look for their device while
    // starting. The check on each sample's device below depends on this answer having been used.
    AnswerDeviceQueries(ByName(pipeline.get(), "sink"), device.get());

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    // Two is the default buffer count of SolidSource.
    ASSERT_EQ(result.samples.size(), 2u);
    for (auto& sample : result.samples) {
        EXPECT_EQ(BufferDevice(gst_sample_get_buffer(sample.get())), device.get()) << "output on the sink's device";
        Picture picture = ReadBgra(sample.get());
        ASSERT_EQ(picture.width, c.outWidth);
        ASSERT_EQ(picture.height, c.outHeight);
        // Mismatches are counted and reported once per sample. An expectation for every pixel
        // could print 921600 failures for one 1280x720 picture.
        int wrongInside = 0, wrongOutside = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                // The rectangle is half-open: with x 80 and width 480 the columns 80 to 559 are
                // inside, and column 560 already belongs to the border.
                const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                const uint32_t pixel = picture.at(x, y);
                // Opaque stays exactly opaque; RGB input keeps its exact colour.
                if (inside && ((pixel >> 24) != 0xff || ColourDistance(pixel, c.colour) > ColourTolerance(c.format)))
                    wrongInside++;
                // No tolerance applies outside, not even for YUV input: borders must be exact
                // black with full alpha whatever the source format is.
                if (!inside && pixel != kOpaqueBlack)
                    wrongOutside++;
            }
        }
        EXPECT_EQ(wrongInside, 0) << "centre pixel " << std::hex << picture.at(c.x + c.width / 2, c.y + c.height / 2);
        EXPECT_EQ(wrongOutside, 0) << "border pixels that are not opaque black";

        // The borders measured along the middle row and column.
        const int midY = c.y + c.height / 2, midX = c.x + c.width / 2;
        // The counts above tell that something is off, while these two scans tell by how much. For
        // NV12_DownLetterbox they follow row 120 and column 160 and must stop at 0 and 30. The
        // size checks in the loops end them if the whole line is black.
        int left = 0, top = 0;
        while (left < picture.width && picture.at(left, midY) == kOpaqueBlack)
            left++;
        while (top < picture.height && picture.at(midX, top) == kOpaqueBlack)
            top++;
        EXPECT_EQ(left, c.x);
        EXPECT_EQ(top, c.y);
    }
}

INSTANTIATE_TEST_SUITE_P(Letterbox, ConvertTest,
    ::testing::Values(
        ConvertCase { "I420_UpPillarbox", "I420", 320, 240, 640, 360, true, 80, 0, 480, 360, kColour },
        ConvertCase { "NV12_DownLetterbox", "NV12", 1280, 720, 320, 240, true, 0, 30, 320, 180, kColour },
        // 99x51 into 64 wide is 32.97 rows: 32, the 32-row border split 16/16.
        ConvertCase { "Y444_OddToSquare", "Y444", 99, 51, 64, 64, true, 0, 16, 64, 32, kColour },
        ConvertCase { "BGRA_OddSameSize", "BGRA", 33, 17, 33, 17, true, 0, 0, 33, 17, kColour },
        ConvertCase { "RGBA_TallToSquare", "RGBA", 17, 33, 100, 100, true, 24, 0, 52, 100, kColour },
        ConvertCase { "GRAY8_LandscapeToPortrait", "GRAY8", 64, 48, 48, 64, true, 0, 14, 48, 36, kGrey },
        ConvertCase { "Y42B_SameSize", "Y42B", 160, 120, 160, 120, true, 0, 0, 160, 120, kColour },
        ConvertCase { "Y42B_StretchedWithoutBorders", "Y42B", 160, 120, 320, 100, false, 0, 0, 320, 100, kColour },
        ConvertCase { "BGRx_FarDown", "BGRx", 31, 31, 7, 5, true, 1, 0, 5, 5, kColour },
        ConvertCase { "NV12_OddUpSameAspect", "NV12", 33, 17, 66, 34, true, 0, 0, 66, 34, kColour },
        ConvertCase { "YV12_SquareToPortrait", "YV12", 50, 50, 30, 60, true, 0, 15, 30, 30, kColour },
        ConvertCase { "RGBx_Up", "RGBx", 20, 10, 200, 200, true, 0, 50, 200, 100, kColour },
        ConvertCase { "BGRA_WhiteUp", "BGRA", 320, 240, 1280, 720, true, 160, 0, 960, 720, kWhite },
        ConvertCase { "I420_WhiteUp", "I420", 320, 240, 640, 640, true, 0, 80, 640, 480, kWhite },
        ConvertCase { "NV12_WhiteUpAndDown", "NV12", 320, 240, 200, 600, true, 0, 225, 200, 150, kWhite },
        ConvertCase { "RGBA_WhiteDown", "RGBA", 640, 480, 320, 240, true, 0, 0, 320, 240, kWhite },
        // Grown YUV stays exactly opaque, and white stays white.
        ConvertCase { "I420_WhiteUpPillarbox", "I420", 320, 240, 1280, 720, true, 160, 0, 960, 720, kWhite },
        ConvertCase { "Y444_WhiteStretchedUp", "Y444", 64, 48, 200, 60, false, 0, 0, 200, 60, kWhite },
        // Growing in width while the rows shrink.
        ConvertCase { "I420_WhiteWiderAndShorter", "I420", 100, 100, 400, 50, false, 0, 0, 400, 50, kWhite },
        // An odd border (175 rows): 87 above and below, the picture one row taller.
        ConvertCase { "GRAY8_GreyUpLetterbox", "GRAY8", 64, 48, 300, 400, true, 0, 87, 300, 226, kGrey },
        ConvertCase { "I420_OddPillarbox", "I420", 320, 240, 427, 240, true, 53, 0, 321, 240, kColour },
        ConvertCase { "NV12_OddLetterbox", "NV12", 640, 360, 480, 361, true, 0, 45, 480, 271, kColour },
        // Flat pictures keep their exact level when they grow.
        ConvertCase { "BGRA_GreyUp3x", "BGRA", 320, 240, 960, 720, true, 0, 0, 960, 720, kGrey },
        ConvertCase { "BGRA_DarkUp3xPillarbox", "BGRA", 320, 240, 1280, 720, true, 160, 0, 960, 720, 0xff101010 },
        // Shrinking YUV, also by 3/4 and 1/2.
        ConvertCase { "NV12_White1080pTo720p", "NV12", 1920, 1080, 1280, 720, true, 0, 0, 1280, 720, kWhite },
        ConvertCase { "NV12_WhiteThreeQuarters", "NV12", 1280, 720, 960, 540, true, 0, 0, 960, 540, kWhite },
        ConvertCase { "I420_WhiteHalfPillarbox", "I420", 640, 480, 640, 240, true, 160, 0, 320, 240, kWhite }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Both orders of conversion and scaling give the same picture --------------------------------

struct OrderCase {
    const char* name;
    const char* format;
    int inWidth, inHeight;
    int outWidth, outHeight;
    // Mean and share of far pixels allowed: downscaling by much keeps more of the bars' edges,
    // where the orders differ most, in fewer pixels.
    double meanDistance;
    // A divisor, not a percentage: fewer than one pixel in this many may be far off. 50 allows
    // just under 2 percent, 15 just under 7 percent, so a larger number is stricter.
    int farShareOf;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScaleOrderTest : public ElementsTest, public ::testing::WithParamInterface<OrderCase> { };

// YUV straight to a BGRA of another size (every plane sampled at the output's pixels) against
// YUV to BGRA at the input size, then that BGRA scaled: a picture with edges and colours (SMPTE
// bars) must come out at the same place, unmirrored, in the same colours.
TEST_P(ScaleOrderTest, ScaledPictureMatchesBgraScaledAfterConversion)
{
    const OrderCase& c = GetParam();
    std::ostringstream source;
    source << "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=" << c.format << ",width=" << c.inWidth
           << ",height=" << c.inHeight << ",framerate=30/1 ! d3d11upload ! ";
    // Both pipelines leave add-borders at its default, so they place the picture alike and differ
    // only in the order of the work.
    auto direct = ParsePipeline(source.str() + "d3d11convert ! " + D3D11Caps("BGRA", c.outWidth, c.outHeight) + " ! appsink name=sink");
    // The first converter changes only the format and the second only the size. The caps between
    // them pin the input size, otherwise the scaling could happen in the first step.
    auto twoSteps = ParsePipeline(source.str() + "d3d11convert ! " + D3D11Caps("BGRA", c.inWidth, c.inHeight) + " ! d3d11convert ! "
        + D3D11Caps("BGRA", c.outWidth, c.outHeight) + " ! appsink name=sink");
    ASSERT_TRUE(direct);
    ASSERT_TRUE(twoSteps);
    RunResult a = RunToEnd(direct.get());
    RunResult b = RunToEnd(twoSteps.get());
    ASSERT_TRUE(a.errors.empty()) << a.errors.front();
    ASSERT_TRUE(b.errors.empty()) << b.errors.front();
    ASSERT_EQ(a.samples.size(), 1u);
    ASSERT_EQ(b.samples.size(), 1u);
    Picture pa = ReadBgra(a.samples[0].get());
    Picture pb = ReadBgra(b.samples[0].get());
    ASSERT_EQ(pa.width, c.outWidth);
    ASSERT_EQ(pb.width, c.outWidth);
    // Together with the width checks this makes index i mean the same position in both pixel
    // arrays.
    ASSERT_EQ(pa.height, pb.height);
    // Chroma is filtered differently by the two orders at the bars' edges only.
    size_t far = 0, notOpaque = 0;
    double total = 0;
    for (size_t i = 0; i < pa.pixels.size(); ++i) {
        const int d = ColourDistance(pa.pixels[i], pb.pixels[i]);
        total += d;
        // The comparison adds 0 or 1, so `far` counts pixels more than 24 apart. The mean alone
        // could hide a small area that is completely wrong, and this count alone could miss a
        // slight shift of the whole picture.
        far += d > 24;
        notOpaque += (pa.pixels[i] >> 24) != 0xff;
    }
    EXPECT_EQ(notOpaque, 0u);
    EXPECT_LT(total / pa.pixels.size(), c.meanDistance);
    // For 1280x720 with a share of 50 the limit is 921600 / 50 = 18432 pixels. The message shows
    // one sample position, which need not be one of the far pixels.
    EXPECT_LT(far, pa.pixels.size() / c.farShareOf) << "e.g. " << std::hex << pa.at(c.outWidth / 3, c.outHeight / 2) << " against "
                                                    << pb.at(c.outWidth / 3, c.outHeight / 2);
}

INSTANTIATE_TEST_SUITE_P(Orders, ScaleOrderTest,
    ::testing::Values(OrderCase { "NV12_1080pTo720p", "NV12", 1920, 1080, 1280, 720, 2.0, 50 },
        OrderCase { "I420_UpPillarbox", "I420", 320, 240, 1280, 720, 2.0, 50 },
        OrderCase { "Y444_StretchedUp", "Y444", 160, 120, 200, 300, 2.0, 50 },
        OrderCase { "Y42B_DownLetterbox", "Y42B", 400, 300, 320, 160, 5.0, 15 },
        OrderCase { "NV12_FarDown", "NV12", 1280, 720, 160, 90, 6.0, 15 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Every output format: BGRA -> format -> BGRA keeps the colour ------------------------------

class OutputFormatTest : public ElementsTest, public ::testing::WithParamInterface<const char*> { };

// The format under test is output of the first converter and input of the second, so writing and
// reading it are both covered. 64x48 and 32x24 have the same aspect, so no borders appear and all
// pixels must show the colour.
TEST_P(OutputFormatTest, ColourSurvivesTheRoundTrip)
{
    const char* format = GetParam();
    // GRAY8 drops the chroma, so only a colour without any can survive the round trip.
    const bool grey = !strcmp(format, "GRAY8");
    const uint32_t colour = grey ? kGrey : kColour;
    auto pipeline = ParsePipeline(SolidSource("BGRA", 64, 48, colour) + " ! d3d11upload ! d3d11convert ! " + D3D11Caps(format, 32, 24)
        + " ! d3d11convert ! " + D3D11Caps("BGRA", 64, 48) + " ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.samples.size(), 2u);
    Picture picture = ReadBgra(result.samples.back().get());
    ASSERT_EQ(picture.width, 64);
    int wrong = 0;
    for (uint32_t pixel : picture.pixels)
        wrong += ColourDistance(pixel, colour) > 10;
    EXPECT_EQ(wrong, 0) << "e.g. " << std::hex << picture.at(32, 24) << " for " << colour;
}

// The output's own planes: black of its format around the picture, the colour inside (as
// BT.601 studio-range YUV, the colorimetry GStreamer gives the output's caps; GRAY full range).
TEST_P(OutputFormatTest, BordersAreBlackInTheOutputFormat)
{
    const char* format = GetParam();
    const uint32_t colour = !strcmp(format, "GRAY8") ? kGrey : kColour;
    // 64x48 into 96x48: the picture at x 16..79, black on both sides.
    auto pipeline = ParsePipeline(SolidSource("BGRA", 64, 48, colour) + " ! d3d11upload ! d3d11convert ! " + D3D11Caps(format, 96, 48)
        + " ! d3d11download ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.samples.size(), 2u);

    const double r = (colour >> 16 & 0xff) / 255.0, g = (colour >> 8 & 0xff) / 255.0, b = (colour & 0xff) / 255.0;
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    ReadFrame(result.samples.back().get(), [&](GstMappedFrame& frame) {
        const GstVideoFormatInfo* finfo = frame.get()->info.finfo;
        const bool rgb = GST_VIDEO_FORMAT_INFO_IS_RGB(finfo), gray = GST_VIDEO_FORMAT_INFO_IS_GRAY(finfo);
        for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo); ++c) {
            SCOPED_TRACE(testing::Message() << format << " component " << c);
            // What the component holds inside the picture and around it.
            int inside, border;
            if (rgb) {
                inside = c == 3 ? 255 : int(colour >> (16 - 8 * c) & 0xff);
                border = c == 3 ? 255 : 0;
            } else if (gray) {
                inside = int(std::lround(luma * 255));
                border = 0;
            } else {
                const double value = c == 0 ? luma : c == 1 ? (b - luma) / 1.772
                                                            : (r - luma) / 1.402;
                inside = int(std::lround(c == 0 ? 16 + 219 * value : 128 + 224 * value));
                border = c == 0 ? 16 : 128;
            }
            const int x0 = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, 16), x1 = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, 80);
            int wrongBorder = 0, wrongPicture = 0;
            for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(frame.get(), c); ++y) {
                const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame.get(), c)) + y * GST_VIDEO_FRAME_COMP_STRIDE(frame.get(), c);
                for (int x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(frame.get(), c); ++x) {
                    const int value = row[x * GST_VIDEO_FRAME_COMP_PSTRIDE(frame.get(), c)];
                    if (x < x0 || x >= x1)
                        wrongBorder += value != border;
                    else
                        wrongPicture += std::abs(value - inside) > (rgb ? 0 : 1);
                }
            }
            EXPECT_EQ(wrongBorder, 0) << "black is " << border;
            EXPECT_EQ(wrongPicture, 0) << "the colour is " << inside;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Formats, OutputFormatTest,
    ::testing::Values("NV12", "I420", "YV12", "Y42B", "Y444", "GRAY8", "RGBA", "RGBx", "BGRx", "BGRA"),
    [](const auto& info) { return std::string(info.param); });

// ---- Sampling and matrices, as the GPU converter computes them -------------------------------
//
// Small pictures of chosen bytes whose converted pixels follow from the definitions: bilinear
// sampling at the texel centres of each plane (chroma at its half-resolution centres), and the
// Y'CbCr matrix of the colorimetry.

// One picture whose planes `fill` writes, through d3d11upload ! d3d11convert into BGRA.
Picture ConvertPicture(const std::string& caps, const std::function<void(GstVideoFrame*)>& fill, int outWidth, int outHeight)
{
    auto pipeline = ParsePipeline("appsrc name=src format=time ! d3d11upload ! d3d11convert ! " + D3D11Caps("BGRA", outWidth, outHeight) + " ! appsink name=sink");
    GRefPtr<GstCaps> inputCaps = adoptGRef(gst_caps_from_string(caps.c_str()));
    GstVideoInfo info;
    if (!pipeline || !gst_video_info_from_caps(&info, inputCaps.get())) {
        ADD_FAILURE() << "no pipeline for " << caps;
        return {};
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    {
        GstMappedFrame frame(buffer, &info, GST_MAP_WRITE);
        fill(frame.get());
    }
    GstElement* src = ByName(pipeline.get(), "src");
    g_object_set(src, "caps", inputCaps.get(), nullptr);
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    RunResult result = RunToEnd(pipeline.get());
    if (!result.errors.empty() || result.samples.size() != 1) {
        ADD_FAILURE() << caps << ": " << (result.errors.empty() ? "no picture" : result.errors.front());
        return {};
    }
    return ReadBgra(result.samples[0].get());
}

std::string RawCaps(const char* format, int width, int height, const char* colorimetry = "bt601")
{
    std::ostringstream s;
    s << "video/x-raw,format=" << format << ",width=" << width << ",height=" << height << ",framerate=30/1,pixel-aspect-ratio=1/1";
    if (*colorimetry)
        s << ",colorimetry=" << colorimetry;
    return s.str();
}

// Y, U and V of every sample of a 4:2:0 frame (I420 or NV12), chroma by chroma position.
void FillYuv(GstVideoFrame* frame, const std::function<int(int x, int y)>& luma, const std::function<int(int cx, int cy)>& u,
    const std::function<int(int cx, int cy)>& v)
{
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(frame, c); ++y) {
            auto* row = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c)) + y * GST_VIDEO_FRAME_COMP_STRIDE(frame, c);
            for (int x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(frame, c); ++x)
                row[x * GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c)] = static_cast<uint8_t>(c == 0 ? luma(x, y) : c == 1 ? u(x, y)
                                                                                                                    : v(x, y));
        }
    }
}

// The 0xAARRGGBB pixel of a Y'CbCr sample by the definition of its matrix: Y = Kr R + Kg G + Kb B,
// Cb and Cr the scaled B - Y and R - Y; studio range (16-235, 16-240) or full range.
uint32_t Rgb(double kr, double kb, bool full, double y, double u, double v)
{
    const double luma = full ? y / 255 : (y - 16) / 219, pb = (u - 128) / (full ? 255 : 224), pr = (v - 128) / (full ? 255 : 224);
    const double r = luma + 2 * (1 - kr) * pr, b = luma + 2 * (1 - kb) * pb, g = (luma - kr * r - kb * b) / (1 - kr - kb);
    auto level = [](double value) { return uint32_t(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    return 0xff000000u | level(r) << 16 | level(g) << 8 | level(b);
}

uint32_t Bt601(double y, double u, double v)
{
    return Rgb(0.299, 0.114, false, y, u, v);
}

std::string Hex(uint32_t pixel)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", pixel);
    return text;
}

class ConverterSamplingTest : public ElementsTest, public ::testing::WithParamInterface<const char*> { };

// Chroma is interpolated between its samples' centres (a quarter and three quarters of the way
// at the two luma columns next to an edge), not repeated over each 2x2 block.
TEST_P(ConverterSamplingTest, ChromaIsInterpolatedAtItsOwnCentres)
{
    Picture picture = ConvertPicture(
        RawCaps(GetParam(), 16, 4), [](GstVideoFrame* frame) { FillYuv(
                                                                   frame, [](int, int) { return 128; }, [](int cx, int) { return cx < 4 ? 64 : 192; }, [](int, int) { return 128; }); },
        16, 4);
    ASSERT_EQ(picture.width, 16);
    for (int x = 0; x < 16; ++x) {
        const double u = x <= 6 ? 64 : x == 7 ? 96
            : x == 8                          ? 160
                                              : 192;
        EXPECT_EQ(Hex(picture.at(x, 1)), Hex(Bt601(128, u, 128))) << "column " << x;
    }
}

// Shrinking to half the size samples chroma at its own centres: every chroma sample is kept as
// it is (a box filter would average the pairs into grey).
TEST_P(ConverterSamplingTest, HalvingKeepsEveryChromaSample)
{
    Picture picture = ConvertPicture(
        RawCaps(GetParam(), 32, 4),
        [](GstVideoFrame* frame) { FillYuv(
                                       frame, [](int, int) { return 128; }, [](int cx, int) { return cx % 2 ? 192 : 64; }, [](int, int) { return 128; }); }, 16,
        2);
    ASSERT_EQ(picture.width, 16);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(Hex(picture.at(x, 0)), Hex(Bt601(128, x % 2 ? 192 : 64, 128))) << "column " << x;
}

INSTANTIATE_TEST_SUITE_P(Formats, ConverterSamplingTest, ::testing::Values("I420", "NV12"), [](const auto& info) { return std::string(info.param); });

// A one-pixel line grown three times stays centred on its column (output 25 of 48), at its full
// level, with a third and two thirds of it on either side.
TEST_F(ConverterSamplingTest, AGrownLineKeepsItsPeakAtItsCentre)
{
    Picture picture = ConvertPicture(
        RawCaps("I420", 16, 2), [](GstVideoFrame* frame) { FillYuv(
                                                               frame, [](int x, int) { return x == 8 ? 235 : 16; }, [](int, int) { return 128; }, [](int, int) { return 128; }); },
        48, 6);
    ASSERT_EQ(picture.width, 48);
    for (int x = 0; x < 48; ++x) {
        const int distance = std::abs(x - 25);
        const uint32_t grey = distance == 0 ? 255 : distance == 1 ? 170
            : distance == 2                                       ? 85
                                                                  : 0;
        EXPECT_EQ(Hex(picture.at(x, 3)), Hex(0xff000000u | grey << 16 | grey << 8 | grey)) << "column " << x;
    }
}

// Flat pictures keep their level when they grow (black stays black, mid grey mid grey).
TEST_F(ConverterSamplingTest, FlatPicturesKeepTheirLevelWhenGrown)
{
    for (int level : { 16, 128, 235 }) {
        SCOPED_TRACE(level);
        Picture picture = ConvertPicture(
            RawCaps("I420", 32, 24), [level](GstVideoFrame* frame) { FillYuv(
                                                                         frame, [level](int, int) { return level; }, [](int, int) { return 128; }, [](int, int) { return 128; }); },
            96, 72);
        ASSERT_EQ(picture.width, 96);
        int wrong = 0;
        for (uint32_t pixel : picture.pixels)
            wrong += pixel != Bt601(level, 128, 128);
        EXPECT_EQ(wrong, 0) << "e.g. " << Hex(picture.at(48, 36)) << " for " << Hex(Bt601(level, 128, 128));
    }
}

struct MatrixCase {
    const char* name;
    const char* colorimetry;
    int width, height;
    double kr, kb;
    bool full;
};

void PrintTo(const MatrixCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConverterMatrixTest : public ElementsTest, public ::testing::WithParamInterface<MatrixCase> { };

// Four stripes of saturated colours, converted at the same size: the stripes' middles have the
// colorimetry's matrix and range exactly; without colorimetry the size picks it (up to 576 rows
// BT.601, above BT.709).
TEST_P(ConverterMatrixTest, ColoursFollowTheColorimetry)
{
    const MatrixCase& c = GetParam();
    struct Yuv {
        int y, u, v;
    };
    static constexpr Yuv stripes[] = { { 180, 60, 200 }, { 90, 200, 70 }, { 40, 240, 128 }, { 200, 128, 16 } };
    const int stripe = c.width / 4;
    Picture picture = ConvertPicture(
        RawCaps("I420", c.width, c.height, c.colorimetry),
        [&](GstVideoFrame* frame) {
            FillYuv(
                frame, [&](int x, int) { return stripes[x / stripe].y; }, [&](int cx, int) { return stripes[2 * cx / stripe].u; },
                [&](int cx, int) { return stripes[2 * cx / stripe].v; });
        },
        c.width, c.height);
    ASSERT_EQ(picture.width, c.width);
    for (int i = 0; i < 4; ++i) {
        const Yuv& yuv = stripes[i];
        EXPECT_EQ(Hex(picture.at(i * stripe + stripe / 2, c.height / 2)), Hex(Rgb(c.kr, c.kb, c.full, yuv.y, yuv.u, yuv.v)))
            << "stripe " << i << " (" << yuv.y << ", " << yuv.u << ", " << yuv.v << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Colorimetries, ConverterMatrixTest,
    ::testing::Values(MatrixCase { "BT601", "bt601", 64, 16, 0.299, 0.114, false }, MatrixCase { "BT709", "bt709", 64, 16, 0.2126, 0.0722, false },
        MatrixCase { "BT2020", "bt2020", 64, 16, 0.2627, 0.0593, false }, MatrixCase { "JpegFullRange", "1:4:0:0", 64, 16, 0.299, 0.114, true },
        MatrixCase { "BT709FullRange", "1:3:0:0", 64, 16, 0.2126, 0.0722, true },
        MatrixCase { "UnsetStandardDefinition", "", 64, 16, 0.299, 0.114, false },
        MatrixCase { "UnsetHighDefinition", "", 1280, 720, 0.2126, 0.0722, false }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Negotiation --------------------------------------------------------------------------------

class ConvertNegotiationTest : public ElementsTest { };

struct SizeCase {
    const char* downstream;
    int width, height;
};

TEST_F(ConvertNegotiationTest, FixatesToDownstreamAndKeepsInputSizeOtherwise)
{
    // A dimension left open follows from the input's 4:3 aspect: width 640 gives 640 * 240 / 320 =
    // 480, and height 120 gives 160. When both are fixed they are taken as they are, even if the
    // aspect differs, as in 100x300.
    const SizeCase cases[] = {
        { "video/x-raw(memory:D3D11Memory),format=BGRA", 320, 240 },
        { "video/x-raw(memory:D3D11Memory)", 320, 240 },
        { "video/x-raw(memory:D3D11Memory),format=BGRA,width=640", 640, 480 },
        { "video/x-raw(memory:D3D11Memory),format=BGRA,height=120", 160, 120 },
        { "video/x-raw(memory:D3D11Memory),format=BGRA,width=100,height=300", 100, 300 },
    };
    for (const SizeCase& c : cases) {
        // Adds the caps string to failures inside the loop, which otherwise would not tell the
        // cases apart. A failing ASSERT leaves the whole test, so the cases after it do not run.
        SCOPED_TRACE(c.downstream);
        auto pipeline = ParsePipeline(SolidSource("NV12", 320, 240, kColour, 1) + " ! d3d11upload ! d3d11convert ! " + c.downstream + " ! appsink name=sink");
        ASSERT_TRUE(pipeline);
        RunResult result = RunToEnd(pipeline.get());
        ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        ASSERT_EQ(result.samples.size(), 1u);
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(result.samples[0].get())));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
    }
}

// The caps filter's property is changed from the sample callback, while data flows. All 30
// pictures must still arrive, first in the old size and then, without going back, in the new one.
TEST_F(ConvertNegotiationTest, NewCapsWhilePlayingResizeTheFollowingPictures)
{
    // max-buffers=1 keeps the app sink's queue short, so the source cannot run far ahead of the
    // callback and finish most pictures before the caps change.
    auto pipeline = ParsePipeline(SolidSource("NV12", 320, 240, kColour, 30) + " ! d3d11upload ! d3d11convert ! capsfilter name=filter caps=\""
        + D3D11Caps("BGRA", 160, 120) + "\" ! appsink name=sink max-buffers=1");
    ASSERT_TRUE(pipeline);
    GstElement* filter = ByName(pipeline.get(), "filter");
    RunResult result = RunToEnd(pipeline.get(), "sink", 20, [filter](size_t index, GstSample*) {
        // Index 9 is the tenth sample, which leaves 20 more pictures in which the new size can
        // show.
        if (index == 9) {
            GRefPtr<GstCaps> caps = adoptGRef(gst_caps_from_string(D3D11Caps("BGRA", 400, 200).c_str()));
            g_object_set(filter, "caps", caps.get(), nullptr);
        }
    });
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.samples.size(), 30u);

    bool resized = false;
    for (size_t i = 0; i < result.samples.size(); ++i) {
        Picture picture = ReadBgra(result.samples[i].get());
        if (picture.width == 400) {
            resized = true;
            EXPECT_EQ(picture.height, 200);
            // 4:3 in 400x200: a 267x200 picture centred, black on both sides.
            EXPECT_EQ(picture.at(0, 100), kOpaqueBlack);
            // The width of 267 is 200 * 4 / 3 rounded, which leaves 133 black columns in all. The
            // outermost columns 0 and 399 are therefore border, and column 200 is well inside the
            // picture.
            EXPECT_EQ(picture.at(399, 100), kOpaqueBlack);
            EXPECT_LE(ColourDistance(picture.at(200, 100), kColour), 8);
        } else {
            EXPECT_FALSE(resized) << "picture " << i << " went back to the old size";
            EXPECT_EQ(picture.width, 160);
            // Pictures 10 to 12 may already have been converted or queued when the filter changed,
            // so they may keep the old size. From 13 on it is an error.
            EXPECT_LE(i, 12u) << "still the old size long after the change";
        }
    }
    EXPECT_TRUE(resized);
}

// ---- Device handling of d3d11upload --------------------------------------------------------------

class UploadDeviceTest : public ElementsTest { };

// The pointers are recorded without a reference and serve only as identities to compare. They must
// not be dereferenced after the run, when the objects may be gone.
struct SeenBuffers {
    std::vector<GstBuffer*> buffers;
    std::vector<GstD3D11Device*> devices;
};

// The probe runs on the thread that pushes the buffer and keeps the bare `seen` pointer, so the
// struct has to live as long as buffers can pass the pad. Call it before the pipeline starts, or
// the first buffers are missed.
void Watch(GstElement* element, const char* padName, SeenBuffers* seen)
{
    GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(element, padName));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* seen = static_cast<SeenBuffers*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            seen->buffers.push_back(buffer);
            // The device is looked up here, while the buffer is certain to be alive, and not later
            // from the stored pointer.
            seen->devices.push_back(BufferDevice(buffer));
            return GST_PAD_PROBE_OK;
        },
        seen, nullptr);
}

// Watching both pads of the upload element shows two things: buffers that already carry D3D11
// memory on the sink pad were filled there by the source, and the same pointer on the source pad
// means that the element passed them on as they were.
TEST_F(UploadDeviceTest, UpstreamWritesIntoTheProposedPoolAndBuffersPassThrough)
{
    auto device = MakeDevice();
    ASSERT_TRUE(device);
    auto pipeline = ParsePipeline(SolidSource("NV12", 64, 48, kColour, 4) + " ! d3d11upload name=upload ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    AnswerDeviceQueries(ByName(pipeline.get(), "sink"), device.get());
    SeenBuffers in, out;
    Watch(ByName(pipeline.get(), "upload"), "sink", &in);
    Watch(ByName(pipeline.get(), "upload"), "src", &out);

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(out.buffers.size(), 4u);
    ASSERT_EQ(in.buffers.size(), 4u);
    for (size_t i = 0; i < in.buffers.size(); ++i) {
        EXPECT_EQ(in.devices[i], device.get()) << "videotestsrc drew into textures of the shared device";
        EXPECT_EQ(out.buffers[i], in.buffers[i]) << "no copy";
    }
}

// Input and output caps agree in format and size, so the converter has no work. Comparing the
// whole vectors checks the identity, the order and the number of the buffers at once.
TEST_F(UploadDeviceTest, ConvertWithNothingToDoPassesTheBuffersOn)
{
    auto pipeline = ParsePipeline(SolidSource("NV12", 64, 48, kColour, 3) + " ! d3d11upload ! d3d11convert name=convert ! "
        + D3D11Caps("NV12", 64, 48) + " ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    SeenBuffers in, out;
    Watch(ByName(pipeline.get(), "convert"), "sink", &in);
    Watch(ByName(pipeline.get(), "convert"), "src", &out);

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(out.buffers.size(), 3u);
    EXPECT_EQ(out.buffers, in.buffers);
}

TEST_F(UploadDeviceTest, MemoryOfAnotherDeviceIsCopiedOver)
{
    // Needed before MakeDevice(1), which asks for a second adapter. Two devices on different
    // adapters cannot simply use each other's textures, so the copy is really required.
    ASSERT_EQ(D3D11StandinSetAdapterCount(2), S_OK);
    auto sinkDevice = MakeDevice(0);
    auto otherDevice = MakeDevice(1);
    ASSERT_TRUE(sinkDevice && otherDevice);
    auto pipeline = ParsePipeline(SolidSource("BGRA", 48, 32, kColour, 3) + " ! d3d11upload name=first ! d3d11upload name=second ! appsink name=sink");
    ASSERT_TRUE(pipeline);
    AnswerDeviceQueries(ByName(pipeline.get(), "sink"), sinkDevice.get());
    GRefPtr<GstContext> otherContext = adoptGRef(gst_d3d11_context_new(otherDevice.get()));
    // Only the first upload element is given this context, and it is set before the run so that
    // the element finds it when it looks for a device. The second one is left to get the sink's
    // device.
    gst_element_set_context(ByName(pipeline.get(), "first"), otherContext.get());
    SeenBuffers between;
    Watch(ByName(pipeline.get(), "second"), "sink", &between);

    RunResult result = RunToEnd(pipeline.get());
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.samples.size(), 3u);
    // Checks the premise of the test: if the first element had ended up on the sink's device, the
    // checks below would pass without anything having been copied between devices.
    for (GstD3D11Device* device : between.devices)
        EXPECT_EQ(device, otherDevice.get());
    for (auto& sample : result.samples) {
        EXPECT_EQ(BufferDevice(gst_sample_get_buffer(sample.get())), sinkDevice.get());
        Picture picture = ReadBgra(sample.get());
        // BGRA goes through without conversion, so the colour must match exactly. The first and
        // the last pixel of the 48x32 picture show that the copy reached both corners.
        EXPECT_EQ(picture.at(0, 0), kColour);
        EXPECT_EQ(picture.at(47, 31), kColour);
    }
}

} // namespace
