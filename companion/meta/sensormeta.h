/* Sensor values of one picture and the GstMeta that carries them down the pipeline.
 *
 * Overview
 *   A sensor picture is a baseline JPEG that may carry one APP9 segment (marker 0xFF 0xE9)
 *   among its header segments. Its payload is the identifier "SENSOR", a NUL byte and a UTF-8
 *   JSON object with the sensor's values for that picture:
 *
 *     any key with a number   -> a number by key (accel-x, pir-left, ..., any other number key)
 *     "alarm"                 -> boolean
 *     "radar-targets"         -> array of [x, y], x and y relative to the picture (0..1)
 *     "stracks"               -> array of arrays of [x, y] (polylines)
 *     "timestamp-us"          -> integer, microseconds since the Unix epoch
 *     "frame"                 -> integer, the sensor's picture counter
 *
 *   Keys of other types are tolerated and ignored; "timestamp-us" and "frame" are numbers too,
 *   so they also appear among the numbers (as doubles). A segment whose JSON does not parse,
 *   whose known keys have the wrong type, or whose arrays hold more than
 *   OV_SENSOR_MAX_ARRAY_LENGTH entries is refused as a whole.
 *
 *   "orvanemetaparse" parses the segment and attaches an OvSensorMeta to the JPEG buffer. The
 *   meta's API has no tags and it copies itself on every transform (the values do not depend
 *   on the picture's size or format), so decoders, uploaders and converters keep it.
 *
 * Threading
 *   Parsing and the segment walk are pure functions of their input and may run on any thread.
 *   OvSensorValues is immutable once attached; a meta's values may be read from any thread
 *   that holds a reference to the buffer.
 *
 * Lifetimes
 *   A meta owns its own copy of the values; pointers returned by the accessors are valid as
 *   long as the values (or the meta's buffer) live.
 */
#pragma once

#include <gst/gst.h>
#include <stdint.h>

#ifdef __cplusplus
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#endif

G_BEGIN_DECLS

/* Longest "radar-targets", "stracks" or single track that a segment may carry. */
#define OV_SENSOR_MAX_ARRAY_LENGTH 1024

/* Identifier at the start of the APP9 payload, NUL included. */
#define OV_SENSOR_IDENTIFIER "SENSOR"
#define OV_SENSOR_IDENTIFIER_SIZE 7

typedef struct {
    gdouble x;
    gdouble y;
} OvSensorPoint;

typedef struct OvSensorValues OvSensorValues;

typedef enum {
    OV_SENSOR_ERROR_IDENTIFIER, /* the payload does not start with "SENSOR\0" */
    OV_SENSOR_ERROR_JSON, /* not a UTF-8 JSON object */
    OV_SENSOR_ERROR_TYPE, /* a known key has the wrong type */
    OV_SENSOR_ERROR_LIMIT, /* an array is longer than OV_SENSOR_MAX_ARRAY_LENGTH */
} OvSensorError;

#define OV_SENSOR_ERROR (ov_sensor_error_quark())
GQuark ov_sensor_error_quark(void);

/* Parses an APP9 payload (identifier and JSON, the bytes after the segment's length field;
 * NUL bytes after the JSON text are tolerated as padding). Returns new values, or NULL with @error set. Never reads outside [payload, payload + size). */
OvSensorValues* ov_sensor_values_parse(const guint8* payload, gsize size, GError** error);
OvSensorValues* ov_sensor_values_copy(const OvSensorValues* values);
void ov_sensor_values_free(OvSensorValues* values);

/* Each returns FALSE (and leaves *value alone) when the key is absent. */
gboolean ov_sensor_values_get_number(const OvSensorValues* values, const gchar* key, gdouble* value);
gboolean ov_sensor_values_get_alarm(const OvSensorValues* values, gboolean* alarm);
gboolean ov_sensor_values_get_timestamp_us(const OvSensorValues* values, gint64* timestamp_us);
gboolean ov_sensor_values_get_frame(const OvSensorValues* values, gint64* frame);

/* Every number key, in key order: index 0 .. n-1; returns the key and sets *value. */
gsize ov_sensor_values_get_n_numbers(const OvSensorValues* values);
const gchar* ov_sensor_values_get_nth_number(const OvSensorValues* values, gsize index, gdouble* value);

/* The radar targets; *n_targets receives their count (0 when absent). */
const OvSensorPoint* ov_sensor_values_get_radar_targets(const OvSensorValues* values, gsize* n_targets);
/* The tracks: count, then the points of track @index (NULL past the end). */
gsize ov_sensor_values_get_n_tracks(const OvSensorValues* values);
const OvSensorPoint* ov_sensor_values_get_track(const OvSensorValues* values, gsize index, gsize* n_points);

/* Where the sensor segment of a JPEG picture is. */
typedef enum {
    OV_SENSOR_SEGMENT_ABSENT, /* a well-formed header without a SENSOR segment */
    OV_SENSOR_SEGMENT_FOUND, /* *payload and *payload_size point into the picture */
    OV_SENSOR_SEGMENT_MALFORMED, /* the header cannot be walked; *reason says why */
} OvSensorSegmentResult;

/* Walks the marker segments of a JPEG picture from SOI up to SOS and finds the first APP9
 * segment whose payload starts with "SENSOR\0". Other APP9 segments are skipped. A length
 * that runs past the end of the picture, a length below 2, a missing SOI or a byte other than
 * a marker where one must be is MALFORMED. @payload, @payload_size and @reason may be NULL;
 * *reason is a static string. */
OvSensorSegmentResult ov_sensor_segment_find(const guint8* jpeg, gsize size, const guint8** payload,
    gsize* payload_size, const gchar** reason);

/* The meta. */
typedef struct {
    GstMeta meta;
    OvSensorValues* values; /* owned by the meta, never NULL once added */
} OvSensorMeta;

GType ov_sensor_meta_api_get_type(void);
#define OV_SENSOR_META_API_TYPE (ov_sensor_meta_api_get_type())
const GstMetaInfo* ov_sensor_meta_get_info(void);
#define OV_SENSOR_META_INFO (ov_sensor_meta_get_info())

/* Attaches a copy of @values to the writable @buffer; a meta already on the buffer gets the
 * new values instead, so a buffer carries at most one. Returns the meta. */
OvSensorMeta* ov_sensor_meta_add(GstBuffer* buffer, const OvSensorValues* values);
/* The buffer's sensor meta, or NULL. */
OvSensorMeta* ov_sensor_meta_get(GstBuffer* buffer);

G_END_DECLS

#ifdef __cplusplus

// The values as C++ sees them; C code uses the accessors above.
struct OvSensorValues {
    std::map<std::string, double, std::less<>> numbers;
    std::optional<bool> alarm;
    std::vector<OvSensorPoint> radarTargets;
    std::vector<std::vector<OvSensorPoint>> tracks;
    std::optional<int64_t> timestampUs;
    std::optional<int64_t> frame;

    std::optional<double> number(std::string_view key) const
    {
        auto it = numbers.find(key);
        if (it == numbers.end())
            return std::nullopt;
        return it->second;
    }
};

namespace ov {

using SensorValues = OvSensorValues;

struct SensorParseError {
    OvSensorError code;
    const char* reason; // a static string
};

// The pure parser behind ov_sensor_values_parse: the values, or nullopt with *error filled in.
std::optional<SensorValues> ParseSensorPayload(const uint8_t* payload, size_t size, SensorParseError* error = nullptr);

// Takes over @values (no copy) into the buffer's meta.
OvSensorMeta* AddSensorMeta(GstBuffer* buffer, SensorValues&& values);

// The values on @buffer, or nullptr.
inline const SensorValues* GetSensorValues(GstBuffer* buffer)
{
    OvSensorMeta* meta = ov_sensor_meta_get(buffer);
    return meta ? meta->values : nullptr;
}

} // namespace ov

#endif
