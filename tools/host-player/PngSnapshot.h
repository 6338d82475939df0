// Writes a BGRA picture read back from a shared texture as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ov::host {

// `pixels`: width * height 32-bit BGRA values (0xAARRGGBB), row by row, as a host device reads a
// DXGI_FORMAT_B8G8R8A8_UNORM texture back. The alpha channel is kept. False, with `error` set, if the file cannot be written.
bool WritePngSnapshot(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, std::string& error);

} // namespace ov::host
