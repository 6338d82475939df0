// The picture code in which the RTSP test server embeds the sender's wall-clock time, shared by
// the server that paints it and the helpers that read it back from decoded pictures.
//
// A band across the full width at the top of the picture, height / 12 tall, is cut into 68 equal
// cells: white, black, then the 64 bits of the time in microseconds since the Unix epoch, most
// significant first (white = 1, black = 0), then black, white. Cells of at least 1/68 of the
// width survive H.264 at low bit rates and scaling to any size of the same aspect.
#pragma once

#include <cstdint>
#include <cstring>

namespace ov::timecode {

inline constexpr int kBits = 64;
inline constexpr int kCells = kBits + 4;
inline constexpr int kBandDivisor = 12;

inline int BandHeight(int height)
{
    return height / kBandDivisor;
}

// Left edge of cell i (0..kCells); cell i spans [CellStart(i), CellStart(i + 1)).
inline int CellStart(int i, int width)
{
    return static_cast<int>(static_cast<int64_t>(i) * width / kCells);
}

// Whether cell i is white for the given value.
inline bool CellIsWhite(int i, uint64_t value)
{
    if (i == 0 || i == kCells - 1)
        return true;
    if (i == 1 || i == kCells - 2)
        return false;
    return (value >> (kBits - 1 - (i - 2))) & 1;
}

// Paints the band into an 8-bit luma plane with the given levels (for video-range Y: 16 and 235).
inline void PaintLuma(uint8_t* plane, int stride, int width, int height, uint64_t value, uint8_t black, uint8_t white)
{
    const int band = BandHeight(height);
    for (int i = 0; i < kCells; ++i) {
        const int x0 = CellStart(i, width);
        const int x1 = CellStart(i + 1, width);
        const uint8_t level = CellIsWhite(i, value) ? white : black;
        for (int y = 0; y < band; ++y)
            std::memset(plane + static_cast<int64_t>(y) * stride + x0, level, static_cast<size_t>(x1 - x0));
    }
}

} // namespace ov::timecode
