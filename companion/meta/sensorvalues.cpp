// Parsing of the sensor segment: the walk over a JPEG picture's marker segments and the JSON
// payload. Both are pure functions of their input bytes (no GStreamer state, no logging), so
// that they can be fuzzed on their own.
#include "sensormeta.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace ov {

namespace {

using Json = nlohmann::json;

// Returns false in every case, so that a reader can report a problem and leave in one statement.
// error may be null; reason is kept as a bare pointer, so pass a string literal.
bool Fail(SensorParseError* error, OvSensorError code, const char* reason)
{
    if (error)
        *error = { code, reason };
    return false;
}

// A JSON number that fits a double and is finite (an overflowing literal parses as infinity).
bool ReadFinite(const Json& value, double& out)
{
    if (!value.is_number())
        return false;
    out = value.get<double>();
    return std::isfinite(out);
}

// Accepts integers only: 12 passes, while 12.0 is held as a floating-point number and is refused.
bool ReadInteger(const Json& value, int64_t& out)
{
    // Tested first because is_number_integer() is also true for unsigned values.
    // 9223372036854775808, one above the int64_t maximum, is refused here instead of turning
    // negative in the cast.
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<int64_t>();
        return true;
    }
    return false;
}

bool ReadPoints(const Json& array, std::vector<OvSensorPoint>& points, SensorParseError* error)
{
    if (!array.is_array())
        return Fail(error, OV_SENSOR_ERROR_TYPE, "a point list is not an array");
    // Checked before reserve(), so that the input cannot ask for a larger allocation. A list of
    // exactly OV_SENSOR_MAX_ARRAY_LENGTH points passes.
    if (array.size() > OV_SENSOR_MAX_ARRAY_LENGTH)
        return Fail(error, OV_SENSOR_ERROR_LIMIT, "a point list is too long");
    points.reserve(array.size());
    for (const Json& item : array) {
        OvSensorPoint point;
        // The order matters: item[0] and item[1] are read only once the item is known to be an
        // array of two.
        if (!item.is_array() || item.size() != 2 || !ReadFinite(item[0], point.x) || !ReadFinite(item[1], point.y))
            return Fail(error, OV_SENSOR_ERROR_TYPE, "a point is not an [x, y] pair of numbers");
        points.push_back(point);
    }
    return true;
}

// Stops at the first bad member and leaves values partly filled; ParseSensorPayload then drops the
// whole object, so its callers get everything or nothing.
bool ReadValues(const Json& object, SensorValues& values, SensorParseError* error)
{
    for (const auto& [key, value] : object.items()) {
        // Runs in addition to the key tests below: "frame": 7 ends up in numbers as 7.0 and in
        // values.frame as 7. The integer copy stays exact above 2^53, where a double can no longer
        // hold every integer.
        if (value.is_number()) {
            double number;
            if (!ReadFinite(value, number))
                return Fail(error, OV_SENSOR_ERROR_TYPE, "a number is out of range");
            values.numbers.insert_or_assign(key, number);
        }
        if (key == "alarm") {
            if (!value.is_boolean())
                return Fail(error, OV_SENSOR_ERROR_TYPE, "\"alarm\" is not a boolean");
            values.alarm = value.get<bool>();
        } else if (key == "radar-targets") {
            if (!ReadPoints(value, values.radarTargets, error))
                return false;
        } else if (key == "stracks") {
            if (!value.is_array())
                return Fail(error, OV_SENSOR_ERROR_TYPE, "\"stracks\" is not an array");
            if (value.size() > OV_SENSOR_MAX_ARRAY_LENGTH)
                return Fail(error, OV_SENSOR_ERROR_LIMIT, "\"stracks\" has too many tracks");
            values.tracks.reserve(value.size());
            for (const Json& track : value) {
                // The track is added before its points are read, so an empty inner array still
                // takes its place and track indexes match the positions in the JSON.
                if (!ReadPoints(track, values.tracks.emplace_back(), error))
                    return false;
            }
        } else if (key == "timestamp-us" || key == "frame") {
            int64_t integer;
            if (!ReadInteger(value, integer))
                return Fail(error, OV_SENSOR_ERROR_TYPE, key == "frame" ? "\"frame\" is not a 64-bit integer" : "\"timestamp-us\" is not a 64-bit integer");
            (key == "frame" ? values.frame : values.timestampUs) = integer;
        }
        // Any other key is tolerated and ignored.
    }
    return true;
}

} // namespace

std::optional<SensorValues> ParseSensorPayload(const uint8_t* payload, size_t size, SensorParseError* error)
{
    if (!payload || size < OV_SENSOR_IDENTIFIER_SIZE || std::memcmp(payload, OV_SENSOR_IDENTIFIER, OV_SENSOR_IDENTIFIER_SIZE)) {
        Fail(error, OV_SENSOR_ERROR_IDENTIFIER, "the payload does not start with the SENSOR identifier");
        return std::nullopt;
    }
    const uint8_t* first = payload + OV_SENSOR_IDENTIFIER_SIZE;
    const uint8_t* last = payload + size;
    // Drops NUL padding after the JSON text, which the parser would reject. If nothing but padding
    // follows the identifier, the range is empty and fails as JSON below.
    while (last > first && last[-1] == '\0')
        --last;

    // No exceptions for bad input: a parse error gives a discarded value, and every value is
    // type-checked before it is read.
    Json document = Json::parse(first, last, nullptr, /* allow_exceptions */ false);
    // A valid document whose top level is an array or a plain value is refused as well, since
    // ReadValues walks key/value members.
    if (document.is_discarded() || !document.is_object()) {
        Fail(error, OV_SENSOR_ERROR_JSON, "the payload is not a UTF-8 JSON object");
        return std::nullopt;
    }
    SensorValues values;
    if (!ReadValues(document, values, error))
        return std::nullopt;
    return values;
}

} // namespace ov

G_DEFINE_QUARK(ov - sensor - error - quark, ov_sensor_error)

OvSensorValues* ov_sensor_values_parse(const guint8* payload, gsize size, GError** error)
{
    ov::SensorParseError failure;
    auto values = ov::ParseSensorPayload(payload, size, &failure);
    if (!values) {
        g_set_error_literal(error, OV_SENSOR_ERROR, failure.code, failure.reason);
        return nullptr;
    }
    // The parsed containers are moved, not copied. The caller owns the object and releases it with
    // ov_sensor_values_free().
    return new OvSensorValues(std::move(*values));
}

OvSensorValues* ov_sensor_values_copy(const OvSensorValues* values)
{
    g_return_val_if_fail(values, nullptr);
    return new OvSensorValues(*values);
}

void ov_sensor_values_free(OvSensorValues* values)
{
    // NULL is accepted, as deleting a null pointer does nothing.
    delete values;
}

namespace {

// The C getters: TRUE and *out set when the value is present, FALSE and *out untouched when not.
template <typename T, typename Out>
gboolean CopyOut(const std::optional<T>& value, Out* out)
{
    // out may be null, which turns a getter into a plain test for presence.
    if (value && out)
        *out = *value;
    return value.has_value();
}

} // namespace

gboolean ov_sensor_values_get_number(const OvSensorValues* values, const gchar* key, gdouble* value)
{
    g_return_val_if_fail(values && key, FALSE);
    return CopyOut(values->number(key), value);
}

gboolean ov_sensor_values_get_alarm(const OvSensorValues* values, gboolean* alarm)
{
    g_return_val_if_fail(values, FALSE);
    return CopyOut(values->alarm, alarm);
}

gboolean ov_sensor_values_get_timestamp_us(const OvSensorValues* values, gint64* timestamp_us)
{
    g_return_val_if_fail(values, FALSE);
    return CopyOut(values->timestampUs, timestamp_us);
}

gboolean ov_sensor_values_get_frame(const OvSensorValues* values, gint64* frame)
{
    g_return_val_if_fail(values, FALSE);
    return CopyOut(values->frame, frame);
}

gsize ov_sensor_values_get_n_numbers(const OvSensorValues* values)
{
    g_return_val_if_fail(values, 0);
    return values->numbers.size();
}

const gchar* ov_sensor_values_get_nth_number(const OvSensorValues* values, gsize index, gdouble* value)
{
    g_return_val_if_fail(values, nullptr);
    if (index >= values->numbers.size())
        return nullptr;
    // The index follows the iteration order of numbers and is found by stepping from the
    // beginning.
    auto it = std::next(values->numbers.begin(), static_cast<std::ptrdiff_t>(index));
    if (value)
        *value = it->second;
    // The name is borrowed from the stored key: the caller must not free it, and it is gone once
    // values is freed.
    return it->first.c_str();
}

const OvSensorPoint* ov_sensor_values_get_radar_targets(const OvSensorValues* values, gsize* n_targets)
{
    g_return_val_if_fail(values, nullptr);
    // The count is what tells an empty list: a missing "radar-targets" and an empty one both give
    // 0, and the pointer returned then must not be read.
    if (n_targets)
        *n_targets = values->radarTargets.size();
    return values->radarTargets.data();
}

gsize ov_sensor_values_get_n_tracks(const OvSensorValues* values)
{
    g_return_val_if_fail(values, 0);
    return values->tracks.size();
}

const OvSensorPoint* ov_sensor_values_get_track(const OvSensorValues* values, gsize index, gsize* n_points)
{
    g_return_val_if_fail(values, nullptr);
    if (index >= values->tracks.size()) {
        // The count is cleared here too, so a loop over n_points does nothing for an index out of
        // range. An existing but empty track also gives 0; ov_sensor_values_get_n_tracks() tells
        // the two apart.
        if (n_points)
            *n_points = 0;
        return nullptr;
    }
    if (n_points)
        *n_points = values->tracks[index].size();
    return values->tracks[index].data();
}

OvSensorSegmentResult ov_sensor_segment_find(const guint8* jpeg, gsize size, const guint8** payload,
    gsize* payload_size, const gchar** reason)
{
    // reason is written on this path only, and the payload outputs only when a segment is found,
    // so callers look at the result first.
    auto malformed = [&](const gchar* why) {
        if (reason)
            *reason = why;
        return OV_SENSOR_SEGMENT_MALFORMED;
    };
    constexpr guint8 kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kAPP9 = 0xE9, kTEM = 0x01;

    if (!jpeg || size < 2 || jpeg[0] != 0xFF || jpeg[1] != kSOI)
        return malformed("the picture does not start with SOI");
    gsize pos = 2;
    for (;;) {
        if (pos >= size)
            return malformed("the picture ends inside its header");
        if (jpeg[pos] != 0xFF)
            return malformed("a byte other than a marker between header segments");
        // On leaving the loop pos is at the first byte that is not 0xFF, the marker code: FF FF E9
        // is read as marker E9.
        while (pos < size && jpeg[pos] == 0xFF) // fill bytes before a marker are allowed
            ++pos;
        if (pos >= size)
            return malformed("the picture ends inside its header");
        const guint8 marker = jpeg[pos++];
        if (marker == 0x00)
            return malformed("a byte other than a marker between header segments");
        // The search ends at SOS because compressed picture data follows it, which is not made of
        // length-prefixed segments.
        if (marker == kSOS || marker == kEOI)
            return OV_SENSOR_SEGMENT_ABSENT;
        if (marker == kTEM || marker == kSOI || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        // pos is at most size here, so the subtraction cannot wrap.
        if (size - pos < 2)
            return malformed("a segment length runs past the end of the picture");
        // Big-endian, and the count includes these two bytes themselves: 00 12 is 18, which leaves
        // 16 bytes of data.
        const gsize length = (gsize(jpeg[pos]) << 8) | jpeg[pos + 1];
        // Without this check dataSize would wrap to a huge value, and a length of 0 would leave
        // pos on the length field.
        if (length < 2)
            return malformed("a segment length is below 2");
        if (length > size - pos)
            return malformed("a segment length runs past the end of the picture");
        const guint8* data = jpeg + pos + 2;
        const gsize dataSize = length - 2;
        // An APP9 segment with other content is skipped like any other segment, and the first
        // match wins.
        if (marker == kAPP9 && dataSize >= OV_SENSOR_IDENTIFIER_SIZE
            && !std::memcmp(data, OV_SENSOR_IDENTIFIER, OV_SENSOR_IDENTIFIER_SIZE)) {
            // Points into jpeg, so it lasts only as long as that buffer. The identifier is still
            // in front, as ParseSensorPayload expects.
            if (payload)
                *payload = data;
            if (payload_size)
                *payload_size = dataSize;
            return OV_SENSOR_SEGMENT_FOUND;
        }
        // May land exactly on size; the check at the top of the loop then reports the picture as
        // malformed.
        pos += length;
    }
}
