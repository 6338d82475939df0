#include "EmbeddedTime.h"

#include <ovstreams/EmbeddedTimeCode.h>

namespace ov::test {

namespace {

// Mean of the three colour channels over the middle half of a cell, in the middle half of the
// band: away from the edges that the encoder and the scaler blur.
std::optional<bool> ReadCell(const uint8_t* bgra, int stride, int x0, int x1, int band)
{
    const int left = x0 + (x1 - x0) / 4;
    const int right = x1 - (x1 - x0) / 4;
    const int top = band / 4;
    const int bottom = band - band / 4;
    if (right <= left || bottom <= top)
        return std::nullopt;
    int64_t sum = 0;
    int64_t samples = 0;
    for (int y = top; y < bottom; ++y) {
        const uint8_t* row = bgra + static_cast<int64_t>(y) * stride;
        for (int x = left; x < right; ++x) {
            const uint8_t* pixel = row + 4 * x;
            sum += pixel[0] + pixel[1] + pixel[2];
            samples += 3;
        }
    }
    const int64_t mean = sum / samples;
    if (mean >= 170)
        return true;
    if (mean <= 85)
        return false;
    return std::nullopt;
}

} // namespace

std::optional<int64_t> DecodeEmbeddedTime(const uint8_t* bgra, int width, int height, int stride)
{
    using namespace ov::timecode;
    if (!bgra || width < kCells * 2 || height < kBandDivisor * 4 || stride < 4 * width)
        return std::nullopt;
    const int band = BandHeight(height);
    uint64_t value = 0;
    for (int i = 0; i < kCells; ++i) {
        std::optional<bool> white = ReadCell(bgra, stride, CellStart(i, width), CellStart(i + 1, width), band);
        if (!white)
            return std::nullopt;
        if (i >= 2 && i < kCells - 2)
            value = value << 1 | (*white ? 1 : 0);
        else if (*white != CellIsWhite(i, 0))
            return std::nullopt; // the frame cells are wrong: not our code
    }
    return static_cast<int64_t>(value);
}

} // namespace ov::test
