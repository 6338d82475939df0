// The embedded-time code read back from BGRA pictures painted by the sender's own painter,
// at the sender's size and scaled, and refused on pictures that do not carry it.
#include "EmbeddedTime.h"
#include <ovstreams/EmbeddedTimeCode.h>

#include <gtest/gtest.h>

#include <vector>

using namespace ov;
using namespace ov::test;

namespace {

// A BGRA picture of mid grey with the code painted as the server paints it (full-range levels,
// as after conversion), with an optional row padding.
std::vector<uint8_t> PaintedPicture(int width, int height, int stride, uint64_t value)
{
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height, 128);
    timecode::PaintLuma(luma.data(), width, width, height, value, 0, 255);
    std::vector<uint8_t> bgra(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &bgra[static_cast<size_t>(y) * stride + 4 * x];
            pixel[0] = pixel[1] = pixel[2] = luma[static_cast<size_t>(y) * width + x];
            pixel[3] = 255;
        }
    }
    return bgra;
}

TEST(EmbeddedTime, ValuesRoundTrip)
{
    const uint64_t values[] = { 0, 1, 1'766'000'000'000'000ull, 0x8000000000000001ull, ~0ull, 0xa5a5a5a5a5a5a5a5ull };
    struct Size {
        int width, height, stride;
    } sizes[] = { { 1280, 720, 1280 * 4 }, { 1920, 1080, 1920 * 4 + 64 }, { 320, 240, 320 * 4 } };
    for (auto size : sizes) {
        for (uint64_t value : values) {
            auto picture = PaintedPicture(size.width, size.height, size.stride, value);
            auto decoded = DecodeEmbeddedTime(picture.data(), size.width, size.height, size.stride);
            ASSERT_TRUE(decoded) << size.width << "x" << size.height << " " << value;
            EXPECT_EQ(static_cast<uint64_t>(*decoded), value);
        }
    }
}

TEST(EmbeddedTime, PicturesWithoutTheCodeGiveNothing)
{
    const int width = 640, height = 360, stride = width * 4;
    std::vector<uint8_t> grey(static_cast<size_t>(stride) * height, 128);
    EXPECT_FALSE(DecodeEmbeddedTime(grey.data(), width, height, stride));
    std::vector<uint8_t> white(static_cast<size_t>(stride) * height, 255);
    EXPECT_FALSE(DecodeEmbeddedTime(white.data(), width, height, stride));

    // The frame cells are checked: a band with its start cells swapped is not the code.
    auto picture = PaintedPicture(width, height, stride, 12345);
    const int cell = timecode::CellStart(1, width);
    for (int y = 0; y < timecode::BandHeight(height); ++y)
        std::fill_n(&picture[static_cast<size_t>(y) * stride], 4 * 2 * cell, uint8_t(0));
    EXPECT_FALSE(DecodeEmbeddedTime(picture.data(), width, height, stride));

    EXPECT_FALSE(DecodeEmbeddedTime(nullptr, width, height, stride));
    EXPECT_FALSE(DecodeEmbeddedTime(grey.data(), 40, 20, 160)); // too small to hold it
}

} // namespace
