#include "ConformanceCases.h"

namespace ov::conformance {

namespace {

#define OV_BARS(format, width, height) \
    "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=" format ",width=" #width ",height=" #height
#define OV_RAW(format, width, height, extra) \
    "video/x-raw,format=" format ",width=" #width ",height=" #height ",framerate=30/1,pixel-aspect-ratio=1/1" extra

} // namespace

const std::vector<InputPicture>& Inputs()
{
    static const std::vector<InputPicture> inputs {
        { "bars-i420-bt601", OV_BARS("I420", 320, 240), OV_RAW("I420", 320, 240, ",colorimetry=bt601") },
        { "bars-nv12-bt601", OV_BARS("NV12", 320, 240), OV_RAW("NV12", 320, 240, ",colorimetry=bt601") },
        { "bars-i420-bt709", OV_BARS("I420", 320, 240), OV_RAW("I420", 320, 240, ",colorimetry=bt709") },
        { "bars-i420-bt2020", OV_BARS("I420", 320, 240), OV_RAW("I420", 320, 240, ",colorimetry=bt2020") },
        // Full range BT.601, as JPEG pictures decode.
        { "bars-i420-full", OV_BARS("I420", 320, 240), OV_RAW("I420", 320, 240, ",colorimetry=1:4:0:0") },
        // No colorimetry: GStreamer's default for the size (BT.601 up to 576 rows, BT.709 above).
        { "bars-i420-unset", OV_BARS("I420", 320, 240), OV_RAW("I420", 320, 240, "") },
        { "bars-720p-unset", OV_BARS("I420", 1280, 720), OV_RAW("I420", 1280, 720, "") },
        { "bars-1080p-nv12-bt709", OV_BARS("NV12", 1920, 1080), OV_RAW("NV12", 1920, 1080, ",colorimetry=bt709") },
        { "bars-i420-odd", OV_BARS("I420", 33, 17), OV_RAW("I420", 33, 17, ",colorimetry=bt601") },
        { "bars-bgra-odd", OV_BARS("BGRA", 33, 17), OV_RAW("BGRA", 33, 17, "") },
        // Every format of the converter's other paths.
        { "bars-bgra", OV_BARS("BGRA", 320, 240), OV_RAW("BGRA", 320, 240, "") },
        { "bars-gray8", OV_BARS("GRAY8", 320, 240), OV_RAW("GRAY8", 320, 240, "") },
        { "bars-y42b-bt709", OV_BARS("Y42B", 320, 240), OV_RAW("Y42B", 320, 240, ",colorimetry=bt709") },
        { "bars-y444-full", OV_BARS("Y444", 320, 240), OV_RAW("Y444", 320, 240, ",colorimetry=1:4:0:0") },
        // Fine patterns: circles of rising frequency in luma, in chroma, and a 1-pixel checkerboard.
        { "zone-plate-i420", "videotestsrc num-buffers=1 pattern=zone-plate kx2=20 ky2=20 kt2=0 ! video/x-raw,format=I420,width=320,height=240",
            OV_RAW("I420", 320, 240, ",colorimetry=bt601") },
        { "chroma-zone-plate-nv12",
            "videotestsrc num-buffers=1 pattern=chroma-zone-plate kx2=20 ky2=20 kt2=0 ! video/x-raw,format=NV12,width=320,height=240",
            OV_RAW("NV12", 320, 240, ",colorimetry=bt601") },
        { "checkers-i420", "videotestsrc num-buffers=1 pattern=checkers-1 ! video/x-raw,format=I420,width=320,height=240",
            OV_RAW("I420", 320, 240, ",colorimetry=bt601") },
        // One picture of a camera: bars through the H.264 encoder and decoder.
        { "h264-720p-bt709",
            "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=1280,height=720 ! x264enc ! avdec_h264 ! "
            "video/x-raw,format=I420",
            OV_RAW("I420", 1280, 720, ",colorimetry=bt709") },
        // Sensor pictures: 320x240 baseline JPEG, 4:2:0.
        { "sensor-jpeg", "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=320,height=240 ! jpegenc quality=85",
            "image/jpeg,width=320,height=240,framerate=5/1" },
        { "sensor-jpeg-values",
            "videotestsrc num-buffers=1 pattern=solid-color foreground-color=0xff204080 ! video/x-raw,format=I420,width=320,height=240 ! "
            "jpegenc quality=85",
            "image/jpeg,width=320,height=240,framerate=5/1", true },
    };
    return inputs;
}

const std::vector<ConformanceCase>& Cases()
{
    static const std::vector<ConformanceCase> cases {
        // The same size: chroma upsampling and the matrices.
        { "same-size-i420-bt601", CaseKind::Convert, "bars-i420-bt601", { 320, 240 } },
        { "same-size-nv12-bt601", CaseKind::Convert, "bars-nv12-bt601", { 320, 240 } },
        { "same-size-i420-bt709", CaseKind::Convert, "bars-i420-bt709", { 320, 240 } },
        { "same-size-i420-bt2020", CaseKind::Convert, "bars-i420-bt2020", { 320, 240 } },
        { "same-size-i420-jpeg-range", CaseKind::Convert, "bars-i420-full", { 320, 240 } },
        { "same-size-default-colorimetry-sd", CaseKind::Convert, "bars-i420-unset", { 320, 240 } },
        { "same-size-default-colorimetry-hd", CaseKind::Convert, "bars-720p-unset", { 1280, 720 } },
        { "same-size-h264-720p", CaseKind::Convert, "h264-720p-bt709", { 1280, 720 } },
        { "same-size-chroma-zone-plate-nv12", CaseKind::Convert, "chroma-zone-plate-nv12", { 320, 240 } },
        // Scaled with the same aspect ratio.
        { "same-aspect-1.25x-i420", CaseKind::Convert, "bars-i420-bt601", { 400, 300 } },
        { "up-2x-zone-plate-i420", CaseKind::Convert, "zone-plate-i420", { 640, 480 } },
        { "up-2x-nv12", CaseKind::Convert, "bars-nv12-bt601", { 640, 480 } },
        { "up-3x-chroma-zone-plate-nv12", CaseKind::Convert, "chroma-zone-plate-nv12", { 960, 720 } },
        { "down-0.5x-h264-720p", CaseKind::Convert, "h264-720p-bt709", { 640, 360 } },
        { "down-0.75x-h264-720p", CaseKind::Convert, "h264-720p-bt709", { 960, 540 } },
        { "down-0.75x-checkers-i420", CaseKind::Convert, "checkers-i420", { 240, 180 } },
        { "down-0.5x-zone-plate-i420", CaseKind::Convert, "zone-plate-i420", { 160, 120 } },
        { "down-1080p-to-720p-nv12", CaseKind::Convert, "bars-1080p-nv12-bt709", { 1280, 720 } },
        // Borders: margins of an odd number of pixels, on the sides and above and below.
        { "odd-pillarbox-i420", CaseKind::Convert, "bars-i420-bt601", { 427, 240 } },
        { "odd-letterbox-h264-720p", CaseKind::Convert, "h264-720p-bt709", { 640, 481 } },
        { "pillarbox-up-nv12", CaseKind::Convert, "bars-nv12-bt601", { 1280, 720 } },
        // Sensor pictures through jpegdec (full range BT.601), then the decoration overlay.
        { "sensor-jpeg-same-size", CaseKind::Convert, "sensor-jpeg", { 320, 240 } },
        { "sensor-jpeg-pillarbox-3x", CaseKind::Convert, "sensor-jpeg", { 1280, 720 } },
        { "overlay-640x480", CaseKind::Convert, "sensor-jpeg-values", { 640, 480 }, "BGRA", true },
        { "overlay-1280x720", CaseKind::Convert, "sensor-jpeg-values", { 1280, 720 }, "BGRA", true },
        // The other formats in and out: RGB scaled, RGB into YUV, YUV into YUV with a border
        // that leaves the chroma half a sample, GRAY, 4:2:2 and 4:4:4.
        { "up-1.5x-bgra", CaseKind::Convert, "bars-bgra", { 480, 360 } },
        { "down-0.625x-bgra-to-rgba", CaseKind::Convert, "bars-bgra", { 200, 150 }, "RGBA" },
        { "bgra-to-nv12", CaseKind::Convert, "bars-bgra", { 320, 240 }, "NV12" },
        { "bgra-to-y444-up", CaseKind::Convert, "bars-bgra", { 400, 300 }, "Y444" },
        { "nv12-to-i420-odd-letterbox", CaseKind::Convert, "bars-nv12-bt601", { 400, 402 }, "I420" },
        { "i420-to-gray8-down", CaseKind::Convert, "bars-i420-bt601", { 240, 180 }, "GRAY8" },
        { "gray8-to-bgrx-up", CaseKind::Convert, "bars-gray8", { 400, 300 }, "BGRx" },
        { "y42b-to-bgra-pillarbox", CaseKind::Convert, "bars-y42b-bt709", { 427, 240 } },
        { "y444-full-to-rgba-down", CaseKind::Convert, "bars-y444-full", { 240, 180 }, "RGBA" },
        // Upload and download give the picture back unchanged.
        { "round-trip-i420", CaseKind::RoundTrip, "bars-i420-bt601" },
        { "round-trip-nv12", CaseKind::RoundTrip, "bars-nv12-bt601" },
        { "round-trip-i420-odd", CaseKind::RoundTrip, "bars-i420-odd" },
        { "round-trip-bgra-odd", CaseKind::RoundTrip, "bars-bgra-odd" },
        { "round-trip-nv12-1080p", CaseKind::RoundTrip, "bars-1080p-nv12-bt709" },
        // The window sink letterboxes the picture into its window and follows its size.
        { "videosink-resize", CaseKind::WindowResize, "bars-i420-bt601", {}, "BGRA", false, { { 400, 300 }, { 427, 240 }, { 300, 401 }, { 640, 360 } } },
    };
    return cases;
}

const InputPicture* FindInput(const std::string& name)
{
    for (const InputPicture& input : Inputs()) {
        if (name == input.name)
            return &input;
    }
    return nullptr;
}

std::vector<std::string> ResultNames(const ConformanceCase& c)
{
    if (c.kind != CaseKind::WindowResize)
        return { c.name };
    std::vector<std::string> names;
    for (const Size& size : c.windowSizes)
        names.push_back(std::string(c.name) + "-" + std::to_string(size.width) + "x" + std::to_string(size.height));
    return names;
}

} // namespace ov::conformance
