// Where a letterboxed or pillarboxed picture lies in its frame: the placement rule of the
// converter, the area "convertbin" attaches to each picture, and the radar targets that
// "d3d11decorationsoverlay" draws on the picture rather than on the frame.
#include "DefaultDecorationLayout.h"
#include "GRefPtr.h"
#include "GstMapped.h"
#include "picturearea.h"
#include "sensormeta.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

using ov::adoptGRef;
using ov::GRefPtr;
using ov::PictureArea;

namespace {

GstVideoInfo Info(int width, int height, int parN = 1, int parD = 1)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, width, height);
    GST_VIDEO_INFO_PAR_N(&info) = parN;
    GST_VIDEO_INFO_PAR_D(&info) = parD;
    return info;
}

struct PlacementCase {
    const char* name;
    int inWidth, inHeight, inParN, inParD;
    int outWidth, outHeight;
    PictureArea expected;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class Placement : public testing::TestWithParam<PlacementCase> { };

TEST_P(Placement, BordersAreEqualAndAnOddPixelStretchesThePicture)
{
    const PlacementCase& c = GetParam();
    EXPECT_EQ(ov::PlacePicture(Info(c.inWidth, c.inHeight, c.inParN, c.inParD), Info(c.outWidth, c.outHeight)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Placement,
    testing::Values(PlacementCase { "SameAspect", 320, 240, 1, 1, 1280, 960, { 0, 0, 1280, 960 } },
        PlacementCase { "Pillarbox", 320, 240, 1, 1, 640, 360, { 80, 0, 480, 360 } },
        PlacementCase { "Letterbox", 640, 360, 1, 1, 640, 480, { 0, 60, 640, 360 } },
        PlacementCase { "OddPillarboxMargin", 320, 240, 1, 1, 427, 240, { 53, 0, 321, 240 } },
        PlacementCase { "OddLetterboxMargin", 320, 180, 1, 1, 320, 241, { 0, 30, 320, 181 } },
        PlacementCase { "OneExtraRowStretches", 320, 240, 1, 1, 320, 241, { 0, 0, 320, 241 } },
        PlacementCase { "AnamorphicInput", 720, 576, 16, 15, 768, 576, { 0, 0, 768, 576 } },
        PlacementCase { "AnamorphicPillarbox", 720, 576, 12, 11, 1280, 720, { 149, 0, 982, 720 } }),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(PictureAreaMeta, PlainCopiesKeepItAndPartialCopiesDropIt)
{
    gst_init(nullptr, nullptr);
    auto buffer = adoptGRef(gst_buffer_new_allocate(nullptr, 64, nullptr));
    ASSERT_TRUE(ov_picture_area_meta_set(buffer.get(), 1, 2, 3, 4));
    ASSERT_TRUE(ov_picture_area_meta_set(buffer.get(), 5, 6, 7, 8));
    EXPECT_EQ(ov::GetPictureArea(buffer.get()), (PictureArea { 5, 6, 7, 8 }));

    auto copy = adoptGRef(gst_buffer_copy(buffer.get()));
    EXPECT_EQ(ov::GetPictureArea(copy.get()), (PictureArea { 5, 6, 7, 8 }));
    auto part = adoptGRef(gst_buffer_copy_region(buffer.get(), GST_BUFFER_COPY_ALL, 0, 32));
    EXPECT_FALSE(ov::GetPictureArea(part.get()));
}

// A 320 x 240 sensor picture through "convertbin" and the overlay into frames of other shapes.
struct FrameCase {
    const char* name;
    int width;
    int height;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class MarkersOnThePicture : public testing::TestWithParam<FrameCase> {
protected:
    static constexpr int kPictureWidth = 320;
    static constexpr int kPictureHeight = 240;
    static constexpr uint8_t kGrey = 128;

    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        const FrameCase& frame = GetParam();
        const std::string description = "appsrc name=src format=time ! d3d11upload ! convertbin name=convert ! "
                                        "d3d11decorationsoverlay name=overlay enable-orvane-decorations=true ! "
                                        "d3d11download ! video/x-raw,format=BGRA ! appsink name=sink sync=false";
        GError* error = nullptr;
        pipeline = GRefPtr<GstElement>(gst_parse_launch(description.c_str(), &error));
        ASSERT_EQ(error, nullptr) << error->message;
        src = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
        sink = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
        auto convert = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "convert"));
        auto overlay = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "overlay"));
        ASSERT_TRUE(src && sink && convert && overlay);

        auto caps = adoptGRef(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
            kPictureWidth, "height", G_TYPE_INT, kPictureHeight, "framerate", GST_TYPE_FRACTION, 5, 1, nullptr));
        g_object_set(src.get(), "caps", caps.get(), nullptr);
        auto videocaps = adoptGRef(gst_caps_from_string(("video/x-raw(memory:D3D11Memory),format=BGRA,width=" + std::to_string(frame.width)
            + ",height=" + std::to_string(frame.height) + ",pixel-aspect-ratio=1/1")
                                                            .c_str()));
        g_object_set(convert.get(), "videocaps", videocaps.get(), nullptr);
        g_object_set(overlay.get(), "decoration-layout", DefaultDecorationLayout, nullptr);
        // The area is the overlay's to read: elements that copy pictures to other memory drop it.
        auto overlaySink = adoptGRef(gst_element_get_static_pad(overlay.get(), "sink"));
        gst_pad_add_probe(
            overlaySink.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                *static_cast<std::optional<PictureArea>*>(data) = ov::GetPictureArea(GST_PAD_PROBE_INFO_BUFFER(info));
                return GST_PAD_PROBE_OK;
            },
            &areaAtOverlay, nullptr);
        ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }

    void TearDown() override
    {
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }

    GRefPtr<GstSample> PushAndPull(ov::SensorValues values)
    {
        auto buffer = adoptGRef(gst_buffer_new_allocate(nullptr, size_t(kPictureWidth) * kPictureHeight * 4, nullptr));
        {
            ov::GstMappedBuffer map(buffer.get(), GST_MAP_WRITE);
            std::memset(map.data(), kGrey, map.size());
            for (size_t i = 3; i < map.size(); i += 4)
                map.data()[i] = 255;
        }
        GST_BUFFER_PTS(buffer.get()) = 0;
        GST_BUFFER_DURATION(buffer.get()) = GST_SECOND / 5;
        ov::AddSensorMeta(buffer.get(), std::move(values));
        EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer.leakRef()), GST_FLOW_OK);
        auto sample = adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
        EXPECT_TRUE(sample) << "no picture arrived";
        return sample;
    }

    GRefPtr<GstElement> pipeline;
    GRefPtr<GstElement> src;
    GRefPtr<GstElement> sink;
    std::optional<PictureArea> areaAtOverlay;
};

// The brightest of the pixels around (x, y): a marker covers several pixels around its centre.
int Brightest(const ov::GstMappedFrame& frame, double x, double y)
{
    int brightest = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
            if (px < 0 || py < 0 || px >= frame.width() || py >= frame.height())
                continue;
            brightest = std::max<int>(brightest, frame.plane(0)[py * frame.stride(0) + px * 4 + 1]);
        }
    }
    return brightest;
}

TEST_P(MarkersOnThePicture, ATargetLandsAtItsFractionOfThePicture)
{
    const FrameCase& frame = GetParam();
    const PictureArea area = ov::PlacePicture(Info(kPictureWidth, kPictureHeight), Info(frame.width, frame.height));
    ov::SensorValues values;
    values.radarTargets = { { 0.02, 0.02 }, { 0.75, 0.9 } };
    GRefPtr<GstSample> sample = PushAndPull(std::move(values));
    ASSERT_TRUE(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    EXPECT_EQ(areaAtOverlay, area);

    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())));
    ov::GstMappedFrame mapped(buffer, &info, GST_MAP_READ);
    ASSERT_TRUE(mapped);
    // The default layout's marker: white at 75 % over the grey picture.
    const int marker = int(std::lround(kGrey * 0.25 + 255 * 0.75));
    for (const OvSensorPoint& target : { OvSensorPoint { 0.02, 0.02 }, OvSensorPoint { 0.75, 0.9 } }) {
        const double x = area.x + target.x * area.width;
        const double y = area.y + target.y * area.height;
        EXPECT_NEAR(Brightest(mapped, x, y), marker, 3) << "target " << target.x << ", " << target.y << " at " << x << ", " << y;
        // Where the frame's fractions would put it: the border or an untouched part of the picture.
        const double frameX = target.x * frame.width, frameY = target.y * frame.height;
        if (std::hypot(frameX - x, frameY - y) > 10) {
            EXPECT_LE(Brightest(mapped, frameX, frameY), kGrey) << "target " << target.x << ", " << target.y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, MarkersOnThePicture,
    testing::Values(FrameCase { "Pillarboxed", 640, 360 }, FrameCase { "Letterboxed", 320, 480 },
        FrameCase { "OddPillarboxMargin", 427, 240 }, FrameCase { "SameAspect", 640, 480 }),
    [](const testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

} // namespace
