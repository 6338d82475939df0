// The APP9 "SENSOR" segment: where it goes in a JPEG picture and how it is written.
#pragma once

#include "SimulatorOptions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::sim {

inline constexpr uint8_t kApp9Marker = 0xe9;
inline constexpr std::string_view kSensorIdentifier { "SENSOR\0", 7 };
// The length field counts itself (2 bytes) and the payload, and is 16 bits wide.
inline constexpr size_t kMaxSegmentPayload = 0xffff - 2;

// "SENSOR", NUL, then the JSON text.
std::string SensorPayload(std::string_view json);

// The offset at which the segment is inserted: after SOI, or after an APP0 segment that follows
// SOI when the position asks for it. Nothing when the data does not start like a JPEG picture.
std::optional<size_t> SegmentOffset(const std::vector<uint8_t>& jpeg, SegmentPosition);

// The picture with an APP9 segment holding payload inserted at offset. declaredLength replaces the
// length field (to make it lie); by default it is 2 + payload size. The payload must fit in the
// segment (kMaxSegmentPayload).
std::vector<uint8_t> WithSegment(const std::vector<uint8_t>& jpeg, size_t offset, std::string_view payload,
    std::optional<uint16_t> declaredLength = std::nullopt);

} // namespace ov::sim
