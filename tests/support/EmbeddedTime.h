// Reads back the sender time that the RTSP test server (--embed-time) paints into each picture.
#pragma once

#include <cstdint>
#include <optional>

namespace ov::test {

// The time in microseconds since the Unix epoch carried by a BGRA (or RGBA, BGRx) picture of the
// given size whose top rows hold the code band of the whole sent picture: the picture must fill
// width x height (for a letterboxed picture, pass the pointer, size and stride of the picture's
// own rectangle). Nothing when the band is not there or any cell is neither clearly black nor
// clearly white.
std::optional<int64_t> DecodeEmbeddedTime(const uint8_t* bgra, int width, int height, int stride);

} // namespace ov::test
