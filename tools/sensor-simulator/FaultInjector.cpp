/*
 * Turns one encoded picture and its JSON text into the bytes that go on the wire. Compose first
 * decides whether picture n is faulty, then builds the payload, inserts the segment, truncates,
 * and finally adds garbage, so a later fault works on the result of the earlier ones. A counter of
 * faulty pictures picks the variants, while sizes, cut points and garbage come from one seeded
 * generator, so the order of the draws matters for repeatable output.
 */
#include "FaultInjector.h"

#include "SensorSegment.h"

#include <algorithm>

namespace ov::sim {

std::string FaultInjector::BadJson(const std::string& json, uint64_t variant) const
{
    switch (variant % 5) {
    case 0:
        return json.substr(0, json.size() / 2);
    case 1:
        return "[0.5,true,[[0.1,0.2]]]";
    case 2:
        return R"({"accel-x":"full","pir-left":[1],"alarm":"yes","radar-targets":{"x":0.5,"y":0.5},)"
               R"("stracks":[[0.1,0.2],[0.3,0.4]],"timestamp-us":"now","frame":-1.5})";
    case 3:
        return "{\"accel-x\":0.5,\"note\":\"\xff\xfe\xc3\"}";
    default:
        return "";
    }
}

std::vector<uint8_t> FaultInjector::RandomBytes(size_t size)
{
    // The distribution is over int because the standard does not allow uint8_t as its result type.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(size);
    std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<uint8_t>(byte(m_random)); });
    return bytes;
}

std::vector<uint8_t> FaultInjector::Compose(uint64_t n, std::vector<uint8_t> picture, const std::string& json)
{
    const bool faulty = m_options.IsFaulty(n);
    // Counts faulty pictures only, so the variants cycle without gaps even when healthy pictures
    // lie between them.
    const uint64_t variant = faulty ? m_faulty++ : 0;
    const unsigned faults = faulty ? m_options.faults : FaultNone;

    std::optional<size_t> offset = m_options.metadata ? SegmentOffset(picture, m_options.segmentPosition) : std::nullopt;
    if (offset) {
        std::string payload = SensorPayload(faults & FaultBadJson ? BadJson(json, variant) : json);
        // WithSegment asserts this limit, so longer text is cut here.
        payload.resize(std::min(payload.size(), kMaxSegmentPayload));
        std::optional<uint16_t> declared;
        const bool both = (faults & FaultLongLength) && (faults & FaultShortLength);
        if ((faults & FaultLongLength) && (!both || variant % 2 == 0)) {
            // The segment would end (offset + 2 + length) 1 to 64 bytes past the picture's end
            // (picture.size() + 4 + payload.size()).
            size_t pastEnd = picture.size() - *offset + payload.size() + 3 + variant % 64;
            declared = static_cast<uint16_t>(std::min<size_t>(pastEnd, 0xffff));
        } else if (faults & FaultShortLength) {
            // With 100 bytes of JSON the payload is 107 bytes and this declares 2 + 7 + 50 = 59
            // instead of 109.
            declared = static_cast<uint16_t>(2 + kSensorIdentifier.size() + (payload.size() - kSensorIdentifier.size()) / 2);
        }
        picture = WithSegment(picture, *offset, payload, declared);
    }

    if ((faults & FaultTruncated) && picture.size() > 4) {
        // Cutting at least two bytes removes a final EOI marker; a 100-byte picture keeps 50 to 98
        // bytes.
        std::uniform_int_distribution<size_t> cut(picture.size() / 2, picture.size() - 2);
        picture.resize(cut(m_random));
    }

    if (faults & FaultGarbage) {
        std::uniform_int_distribution<size_t> garbageSize(1, 1024);
        std::vector<uint8_t> bytes = RandomBytes(garbageSize(m_random));
        // Picks variants 2, 5, 8 and so on; the size is the one left after any truncation.
        if (variant % 3 == 2)
            picture = RandomBytes(picture.size());
        bytes.insert(bytes.end(), picture.begin(), picture.end());
        picture = std::move(bytes);
    }
    return picture;
}

} // namespace ov::sim
