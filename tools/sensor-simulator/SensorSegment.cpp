/*
 * Builds the metadata payload, finds where its segment belongs and splices it into a copy of the
 * picture. The offset must come from the same bytes that are then passed to WithSegment.
 */
#include "SensorSegment.h"

#include <cassert>

namespace ov::sim {

std::string SensorPayload(std::string_view json)
{
    std::string payload(kSensorIdentifier);
    payload += json;
    return payload;
}

std::optional<size_t> SegmentOffset(const std::vector<uint8_t>& jpeg, SegmentPosition position)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xff || jpeg[1] != 0xd8)
        return std::nullopt;
    size_t offset = 2;
    if (position == SegmentPosition::AfterApp0 && jpeg[2] == 0xff && jpeg[3] == 0xe0) {
        if (jpeg.size() < 6)
            return std::nullopt;
        size_t length = size_t(jpeg[4]) << 8 | jpeg[5];
        // The length counts its own two bytes, so less than 2 is malformed. An APP0 length of 16
        // gives offset 4 + 16 = 20: SOI, marker, then the segment.
        if (length < 2 || 4 + length > jpeg.size())
            return std::nullopt;
        offset = 4 + length;
    }
    return offset;
}

std::vector<uint8_t> WithSegment(const std::vector<uint8_t>& jpeg, size_t offset, std::string_view payload,
    std::optional<uint16_t> declaredLength)
{
    assert(offset <= jpeg.size() && payload.size() <= kMaxSegmentPayload);
    // Only the written field changes; the full payload is copied whatever length is declared.
    uint16_t length = declaredLength.value_or(static_cast<uint16_t>(2 + payload.size()));
    std::vector<uint8_t> out;
    out.reserve(jpeg.size() + 4 + payload.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + offset);
    out.insert(out.end(), { 0xff, kApp9Marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xff) });
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + offset, jpeg.end());
    return out;
}

} // namespace ov::sim
