// The sensor values of one picture, as the JSON object carried in its APP9 segment.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace ov::sim {

// Values that move smoothly with time so that every widget visibly changes: bars sweep their
// range (some a little beyond 0..1, so that clamping shows), the alarm toggles every 2 s, radar
// targets circle, tracks wave. t is seconds of stream time (picture index / rate).
nlohmann::json AnimatedValues(double t);

// The object sent for one picture: fixed values when given, else the animated ones; "frame" and
// "timestamp-us" are added unless the fixed object sets them itself.
nlohmann::json PictureValues(const std::optional<nlohmann::json>& fixedValues, uint64_t frame, double t, int64_t timestampUs);

} // namespace ov::sim
