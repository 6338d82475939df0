// The NAL units of an H.264 or H.265 access unit, for the tools and tests that look into
// encoded streams (the test server's damage, the decoder tests' picture counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov {

// Whether a NAL unit header starts a coded slice (a picture's data).
inline bool IsSlice(uint8_t header, bool hevc)
{
    if (hevc)
        return ((header >> 1) & 0x3f) < 32; // VCL NAL unit types 0..31
    const int type = header & 0x1f;
    return type >= 1 && type <= 5;
}

struct NalUnit {
    size_t offset; // of the NAL header
    size_t size;
};

// The NAL units of a byte-stream access unit (start codes) or of a length-prefixed one.
inline std::vector<NalUnit> NalUnits(const uint8_t* data, size_t size)
{
    std::vector<NalUnit> units;
    const bool byteStream = size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
    if (!byteStream) {
        for (size_t at = 0; at + 4 <= size;) {
            const size_t length = (size_t(data[at]) << 24) | (size_t(data[at + 1]) << 16) | (size_t(data[at + 2]) << 8) | data[at + 3];
            if (!length || at + 4 + length > size)
                break;
            units.push_back({ at + 4, length });
            at += 4 + length;
        }
        return units;
    }
    for (size_t at = 0; at + 3 <= size; ++at) {
        if (data[at] || data[at + 1] || data[at + 2] != 1)
            continue;
        if (!units.empty())
            units.back().size = at - units.back().offset - (at && !data[at - 1] ? 1 : 0);
        units.push_back({ at + 3, size - at - 3 });
        at += 2;
    }
    return units;
}

} // namespace ov
