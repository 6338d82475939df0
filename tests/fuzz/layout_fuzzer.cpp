// The decoration layout: parsing any text, and drawing whatever parses on a small picture with
// sensor values, with every kind of decoration switched on.
#include "drawer.h"
#include "layout.h"
#include "sensormeta.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    static OvSensorValues values = [] {
        OvSensorValues v;
        v.numbers = { { "accel-x", 0.5 }, { "accel-y", 2.0 }, { "accel-z", -1.0 }, { "pir-left", 0.25 }, { "pir-right", 0.75 } };
        v.alarm = true;
        v.radarTargets = { { 0.1, 0.2 }, { 0.9, 0.9 } };
        v.tracks = { { { 0.1, 0.1 }, { 0.5, 0.6 }, { 0.9, 0.2 } } };
        v.timestampUs = 1766476800000000;
        v.frame = 42;
        return v;
    }();

    // Odd sizes catch rounding at the picture's edges.
    constexpr int width = 97, height = 61, stride = width * 4;
    std::vector<uint8_t> pixels(size_t(stride) * height, 0x80);
    ov::decorations::Picture picture { pixels.data(), width, height, stride };
    ov::decorations::DrawLayoutText(text, picture, &values, { true, true, true });
    return 0;
}
