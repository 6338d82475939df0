// The cases of the conformance check: the same input bytes through the stand-in's d3d11*
// elements on Linux and through GStreamer's own Direct3D 11 plug-in under Wine, compared picture
// by picture. One table for both programs (ov-conformance and ov-conformance.exe).
#pragma once

#include <string>
#include <vector>

namespace ov::conformance {

// An input picture: how the native program makes it (a pipeline that ends in one raw or JPEG
// picture) and the caps both sides push it with. The bytes are written to a file and read by
// both; the colorimetry of the caps is only a label, so one picture can be pushed as BT.601 and
// as BT.709.
struct InputPicture {
    const char* name;
    const char* pipeline;
    // "image/jpeg" pictures go through jpegparse, orvanemetaparse and jpegdec.
    const char* caps;
    // A sensor segment with fixed values is inserted into the JPEG picture (for the overlay).
    bool sensorValues { false };
};

enum class CaseKind {
    // appsrc ! [jpeg decoding !] d3d11upload ! d3d11convert add-borders=true ! FORMAT WxH in
    // Direct3D 11 memory ! [d3d11decorationsoverlay !] d3d11download ! appsink
    Convert,
    // appsrc ! d3d11upload ! d3d11download ! appsink: the picture must come back unchanged.
    RoundTrip,
    // appsrc ! d3d11upload ! d3d11videosink into a window of this program, shot at each size of
    // `windowSizes`: the window's client area is compared.
    WindowResize,
};

struct Size {
    int width;
    int height;
};

struct ConformanceCase {
    const char* name;
    CaseKind kind;
    const char* input;
    // Convert: the output's size and format.
    Size size {};
    const char* format { "BGRA" };
    bool overlay { false };
    // WindowResize: the client sizes the window is given, one screenshot each.
    std::vector<Size> windowSizes {};
};

const std::vector<InputPicture>& Inputs();
const std::vector<ConformanceCase>& Cases();
const InputPicture* FindInput(const std::string& name);

// The names of a case's result pictures: one for Convert and RoundTrip, one per window size.
std::vector<std::string> ResultNames(const ConformanceCase&);

} // namespace ov::conformance
