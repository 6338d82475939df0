// Small helpers of the host player suites: PNG snapshots read back and a private temporary
// directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

// A PNG read back with Cairo: pixels as 0xAARRGGBB words.
struct PngPicture {
    int width { 0 };
    int height { 0 };
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
std::optional<PngPicture> ReadPng(const std::string& path);

inline int Red(uint32_t pixel) { return (pixel >> 16) & 0xff; }
inline int Green(uint32_t pixel) { return (pixel >> 8) & 0xff; }
inline int Blue(uint32_t pixel) { return pixel & 0xff; }
inline int Alpha(uint32_t pixel) { return pixel >> 24; }
// Opaque black, as the library clears the texture outside the picture.
inline bool IsOpaqueBlack(uint32_t pixel) { return pixel == 0xff000000u; }
// The test servers' solid red after JPEG or H.264 and conversion to BGRA.
inline bool IsRed(uint32_t pixel) { return Alpha(pixel) == 0xff && Red(pixel) > 170 && Green(pixel) < 90 && Blue(pixel) < 90; }

// A directory under /tmp, removed with its contents at the end of the scope.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace ov::test
