// The sensor payload parser, the JPEG segment walk and the meta's behaviour on buffers.
#include "SensorPictures.h"
#include "sensormeta.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ov::test;

namespace {

// Wraps the JSON in a payload with the identifier in front, as the parser expects. The payload is
// local, so the returned values must not point into it.
std::optional<ov::SensorValues> Parse(const std::string& json, ov::SensorParseError* error = nullptr)
{
    Bytes payload = SensorPayload(json);
    return ov::ParseSensorPayload(payload.data(), payload.size(), error);
}

TEST(SensorPayload, ReadsEveryKnownKey)
{
    // Besides the known keys this holds an unknown number, a string and a nested object, which
    // must not make the payload fail. The timestamp does not fit 32 bits.
    auto values = Parse(R"({"accel-x": 0.5, "accel-y": -1, "pir-right": 1.5, "custom": 2e-3, "alarm": true,
        "radar-targets": [[0.1, 0.2], [0.9, 1]], "stracks": [[[0, 0], [0.5, 0.5]], []],
        "timestamp-us": 1766480000123456, "frame": 42, "name": "unit 7", "extra": {"nested": [1, 2]}})");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->number("accel-x"), 0.5);
    EXPECT_EQ(values->number("accel-y"), -1.0);
    EXPECT_EQ(values->number("pir-right"), 1.5); // kept as sent; the overlay clamps
    EXPECT_EQ(values->number("custom"), 2e-3);
    // "name" was sent as a string, so asking for it as a number gives nothing, just like a missing
    // key.
    EXPECT_EQ(values->number("name"), std::nullopt);
    EXPECT_EQ(values->alarm, true);
    ASSERT_EQ(values->radarTargets.size(), 2u);
    EXPECT_EQ(values->radarTargets[1].x, 0.9);
    EXPECT_EQ(values->radarTargets[1].y, 1.0);
    ASSERT_EQ(values->tracks.size(), 2u);
    EXPECT_EQ(values->tracks[0].size(), 2u);
    EXPECT_EQ(values->tracks[0][1].x, 0.5);
    // An empty track keeps its place, so the index of a track matches its position in the payload.
    EXPECT_TRUE(values->tracks[1].empty());
    EXPECT_EQ(values->timestampUs, 1766480000123456);
    EXPECT_EQ(values->frame, 42);
}

TEST(SensorPayload, AbsentKeysStayAbsent)
{
    auto values = Parse("{}");
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->numbers.empty());
    // Tests presence, not the value: an alarm sent as false would be engaged and fail here. The
    // arrays have no such distinction, absent and empty both read as empty.
    EXPECT_FALSE(values->alarm);
    EXPECT_FALSE(values->timestampUs);
    EXPECT_FALSE(values->frame);
    EXPECT_TRUE(values->radarTargets.empty());
    EXPECT_TRUE(values->tracks.empty());
}

TEST(SensorPayload, ToleratesNulPadding)
{
    // The explicit length is needed because construction from a C string would stop at the first
    // NUL. The JSON takes 12 characters and the padding 2, hence 14.
    auto values = Parse(std::string("{\"frame\": 1}\0\0", 14));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->frame, 1);
}

// A payload that must be refused, with the error class: JSON for text that does not parse or is no
// object, TYPE for a known key of the wrong shape, LIMIT for arrays that are too long.
struct RefusedCase {
    const char* name;
    std::string json;
    OvSensorError code;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedPayload : public testing::TestWithParam<RefusedCase> { };

TEST_P(RefusedPayload, GivesNoValues)
{
    // Starts with a code that none of the cases expects and a null reason, so the checks below
    // pass only if the parser fills in both.
    ov::SensorParseError error { OV_SENSOR_ERROR_IDENTIFIER, nullptr };
    EXPECT_FALSE(Parse(GetParam().json, &error));
    EXPECT_EQ(error.code, GetParam().code);
    ASSERT_NE(error.reason, nullptr);
}

// Some cases sit on a boundary: 1e999 overflows a double and is refused as JSON, while
// 9223372036854775808 is valid JSON but one above the largest int64, so it is a TYPE error. In
// "InvalidUtf8" the byte C3 opens a two-byte sequence that 28 cannot continue; it uses an ordinary
// literal because a raw string would not process the escapes.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedPayload,
    testing::Values(
        RefusedCase { "Empty", "", OV_SENSOR_ERROR_JSON },
        RefusedCase { "Truncated", R"({"accel-x": 0.)", OV_SENSOR_ERROR_JSON },
        RefusedCase { "TrailingGarbage", R"({"frame": 1} x)", OV_SENSOR_ERROR_JSON },
        RefusedCase { "NotAnObject", "[1, 2]", OV_SENSOR_ERROR_JSON },
        RefusedCase { "BareNumber", "0.5", OV_SENSOR_ERROR_JSON },
        RefusedCase { "InvalidUtf8", "{\"name\": \"\xC3\x28\"}", OV_SENSOR_ERROR_JSON },
        RefusedCase { "Comment", R"({"frame": 1 /* no */})", OV_SENSOR_ERROR_JSON },
        RefusedCase { "OverflowingNumber", R"({"accel-x": 1e999})", OV_SENSOR_ERROR_JSON },
        RefusedCase { "AlarmNotBoolean", R"({"alarm": "yes"})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "AlarmNumber", R"({"alarm": 1})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "TargetsNotArray", R"({"radar-targets": {"x": 1}})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "TargetOneCoordinate", R"({"radar-targets": [[0.5]]})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "TargetThreeCoordinates", R"({"radar-targets": [[0.5, 0.5, 0.5]]})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "TargetStringCoordinate", R"({"radar-targets": [[0.5, "0.5"]]})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "TracksFlatPoints", R"({"stracks": [[0.5, 0.5]]})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "TracksNotArray", R"({"stracks": 3})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "TimestampFloat", R"({"timestamp-us": 1.5})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "TimestampString", R"({"timestamp-us": "1"})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "FrameBeyondInt64", R"({"frame": 9223372036854775808})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "FrameNull", R"({"frame": null})", OV_SENSOR_ERROR_TYPE },
        RefusedCase { "TooManyTargets", R"({"radar-targets": )" + Points(OV_SENSOR_MAX_ARRAY_LENGTH + 1) + "}", OV_SENSOR_ERROR_LIMIT },
        RefusedCase { "TooManyTracks", R"({"stracks": [)" + [] {
                         std::string tracks;
                         // The loop runs up to and including the limit, giving one track too many;
                         // with a limit of 2 the text would be "[],[],[]". The tracks are empty,
                         // so the number of tracks alone breaks the limit.
                         for (int i = 0; i <= OV_SENSOR_MAX_ARRAY_LENGTH; ++i)
                             tracks += i ? ",[]" : "[]";
                         return tracks;
                     }()
                + "]}",
            OV_SENSOR_ERROR_LIMIT },
        RefusedCase { "TooLongTrack", R"({"stracks": [)" + Points(OV_SENSOR_MAX_ARRAY_LENGTH + 1) + "]}", OV_SENSOR_ERROR_LIMIT }),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The other side of the LIMIT cases above: exactly the maximum is accepted, one more is refused.
// Together they pin the comparison, so changing it to or from "or equal" breaks one of them.
TEST(SensorPayload, LongestArraysAreAccepted)
{
    auto values = Parse(R"({"radar-targets": )" + Points(OV_SENSOR_MAX_ARRAY_LENGTH) + R"(, "stracks": [)"
        + Points(OV_SENSOR_MAX_ARRAY_LENGTH) + "]}");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->radarTargets.size(), size_t(OV_SENSOR_MAX_ARRAY_LENGTH));
    // at() throws if there is no track, where operator[] would read past the end.
    EXPECT_EQ(values->tracks.at(0).size(), size_t(OV_SENSOR_MAX_ARRAY_LENGTH));
}

TEST(SensorPayload, RefusesOtherIdentifiers)
{
    // A changed last letter, a missing last letter and no identifier at all; the JSON behind them
    // is valid, so the identifier alone causes the refusal.
    for (const char* identifier : { "SENSOX", "SENSO", "" }) {
        Bytes payload = SensorPayload("{}", identifier);
        ov::SensorParseError error {};
        EXPECT_FALSE(ov::ParseSensorPayload(payload.data(), payload.size(), &error)) << identifier;
        EXPECT_EQ(error.code, OV_SENSOR_ERROR_IDENTIFIER);
    }
    // The letters are right but '{' stands where the terminating NUL belongs. The NUL is part of
    // the identifier, so this must not be read as an empty object.
    const uint8_t noNul[] = { 'S', 'E', 'N', 'S', 'O', 'R', '{', '}' };
    EXPECT_FALSE(ov::ParseSensorPayload(noNul, sizeof noNul));
    EXPECT_FALSE(ov::ParseSensorPayload(nullptr, 0));
}

TEST(SensorPayload, CApiReportsErrorsAndReadsValues)
{
    Bytes bad = SensorPayload(R"({"alarm": 3})");
    // A GError pointer has to be null before it is passed in; on failure it receives an error the
    // caller must free, as done below.
    GError* error = nullptr;
    EXPECT_EQ(ov_sensor_values_parse(bad.data(), bad.size(), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, OV_SENSOR_ERROR, OV_SENSOR_ERROR_TYPE));
    g_error_free(error);

    Bytes good = SensorPayload(R"({"pir-left": 0.25, "alarm": false, "frame": 7, "radar-targets": [[0.5, 0.75]],
        "stracks": [[[0.1, 0.2], [0.3, 0.4], [0.5, 0.6]]]})");
    // The caller may pass null if it does not want the error. The result is owned by the caller
    // until ov_sensor_values_free, and the names and arrays obtained from it below are used before
    // that call.
    OvSensorValues* values = ov_sensor_values_parse(good.data(), good.size(), nullptr);
    ASSERT_NE(values, nullptr);
    // The outputs start at values that differ from the expected ones, here -1 and further down
    // TRUE for an alarm sent as false, so an accessor that returns TRUE without writing is
    // noticed.
    gdouble number = -1;
    EXPECT_TRUE(ov_sensor_values_get_number(values, "pir-left", &number));
    EXPECT_EQ(number, 0.25);
    EXPECT_FALSE(ov_sensor_values_get_number(values, "accel-x", &number));
    gboolean alarm = TRUE;
    EXPECT_TRUE(ov_sensor_values_get_alarm(values, &alarm));
    EXPECT_FALSE(alarm);
    gint64 frame = 0, timestamp = 0;
    EXPECT_TRUE(ov_sensor_values_get_frame(values, &frame));
    EXPECT_EQ(frame, 7);
    // The payload has no timestamp, so the return value says absent; a zero in the output alone
    // could not tell that from a real zero.
    EXPECT_FALSE(ov_sensor_values_get_timestamp_us(values, &timestamp));
    ASSERT_EQ(ov_sensor_values_get_n_numbers(values), 2u); // "frame" is a number too
    // "frame" comes first although the payload sends "pir-left" before it: the numbers are listed
    // by name, not in the order sent.
    EXPECT_STREQ(ov_sensor_values_get_nth_number(values, 0, &number), "frame");
    EXPECT_STREQ(ov_sensor_values_get_nth_number(values, 1, &number), "pir-left");
    // An index equal to the count gives null, so a caller can also loop until null.
    EXPECT_EQ(ov_sensor_values_get_nth_number(values, 2, &number), nullptr);
    gsize count = 0;
    const OvSensorPoint* targets = ov_sensor_values_get_radar_targets(values, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(targets[0].y, 0.75);
    ASSERT_EQ(ov_sensor_values_get_n_tracks(values), 1u);
    const OvSensorPoint* track = ov_sensor_values_get_track(values, 0, &count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(track[2].x, 0.5);
    // Index 1 is one past the single track. count still holds 3 from the call before, so the check
    // for 0 below shows that it is reset even when nothing is returned.
    EXPECT_EQ(ov_sensor_values_get_track(values, 1, &count), nullptr);
    EXPECT_EQ(count, 0u);
    ov_sensor_values_free(values);
}

// The walk over a picture's header segments, on hand-made headers.
struct WalkCase {
    // Names the case in the test list; jpeg holds hand-made bytes that need not decode, since the
    // walk looks at the header segments.
    const char* name;
    Bytes jpeg;
    OvSensorSegmentResult result;
};

// Joins the parts in the given order with nothing between them, so a case can place stray or
// missing bytes exactly.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes kSoi { 0xFF, 0xD8 };
// A scan header whose length of 2 covers just the length field itself, followed by two bytes that
// stand for image data.
const Bytes kSos { 0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34 };
// An application segment that is not the sensor one, used to check that the walk steps over it by
// its length.
const Bytes kApp0 = Segment(0xE0, { 'J', 'F', 'I', 'F', 0, 1, 1 });

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class SegmentWalk : public testing::TestWithParam<WalkCase> { };

TEST_P(SegmentWalk, FindsTheSegmentOrSaysWhy)
{
    const Bytes& jpeg = GetParam().jpeg;
    const guint8* payload = nullptr;
    gsize size = 0;
    const gchar* reason = nullptr;
    // The outputs start empty, so a result of FOUND or MALFORMED without its matching output fails
    // below.
    OvSensorSegmentResult result = ov_sensor_segment_find(jpeg.data(), jpeg.size(), &payload, &size, &reason);
    ASSERT_EQ(result, GetParam().result);
    if (result == OV_SENSOR_SEGMENT_FOUND) {
        // payload must point into the picture itself, not to a copy, and payload plus size must
        // not pass its end. It is therefore usable only as long as the picture's bytes are.
        ASSERT_GE(payload, jpeg.data());
        ASSERT_LE(payload + size, jpeg.data() + jpeg.size());
        // The payload still begins with the identifier, so its size is skipped to reach the JSON;
        // for "{}" the reported size is the identifier's plus 2.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload) + OV_SENSOR_IDENTIFIER_SIZE, size - OV_SENSOR_IDENTIFIER_SIZE), "{}");
    }
    if (result == OV_SENSOR_SEGMENT_MALFORMED) {
        EXPECT_NE(reason, nullptr);
    }
}

// ABSENT means a well-formed header without the segment: the walk ends at the scan start or EOI,
// so a segment placed after the scan start is not seen. Extra FF bytes before a marker are legal
// fill, but other bytes between segments are malformed. The length field counts its own two bytes,
// so a length of 1 is impossible. A header that stops before a scan or EOI, as in "OnlySoi", is
// malformed too.
INSTANTIATE_TEST_SUITE_P(Cases, SegmentWalk,
    testing::Values(
        WalkCase { "AfterSoi", Concat({ kSoi, SensorSegment("{}"), kApp0, kSos }), OV_SENSOR_SEGMENT_FOUND },
        WalkCase { "AfterApp0", Concat({ kSoi, kApp0, SensorSegment("{}"), kSos }), OV_SENSOR_SEGMENT_FOUND },
        WalkCase { "AfterOtherApp9", Concat({ kSoi, Segment(0xE9, { 'O', 'T', 'H', 'E', 'R' }), SensorSegment("{}"), kSos }), OV_SENSOR_SEGMENT_FOUND },
        WalkCase { "AfterFillBytes", Concat({ kSoi, { 0xFF, 0xFF }, SensorSegment("{}"), kSos }), OV_SENSOR_SEGMENT_FOUND },
        WalkCase { "NoSegment", Concat({ kSoi, kApp0, kSos }), OV_SENSOR_SEGMENT_ABSENT },
        WalkCase { "OnlyOtherApp9", Concat({ kSoi, Segment(0xE9, { 'S', 'E', 'N', 'S', 'O', 'R' }), kSos }), OV_SENSOR_SEGMENT_ABSENT },
        WalkCase { "AfterScanStart", Concat({ kSoi, kApp0, kSos, SensorSegment("{}") }), OV_SENSOR_SEGMENT_ABSENT },
        WalkCase { "SoiEoi", { 0xFF, 0xD8, 0xFF, 0xD9 }, OV_SENSOR_SEGMENT_ABSENT },
        WalkCase { "Empty", {}, OV_SENSOR_SEGMENT_MALFORMED },
        WalkCase { "NoSoi", Concat({ kApp0, SensorSegment("{}"), kSos }), OV_SENSOR_SEGMENT_MALFORMED },
        WalkCase { "OnlySoi", kSoi, OV_SENSOR_SEGMENT_MALFORMED },
        WalkCase { "LengthPastEnd", Concat({ kSoi, SensorSegment("{}", 200), kSos }), OV_SENSOR_SEGMENT_MALFORMED },
        WalkCase { "LengthOneByte", Concat({ kSoi, { 0xFF, 0xE9, 0x00 } }), OV_SENSOR_SEGMENT_MALFORMED },
        WalkCase { "LengthBelowTwo", Concat({ kSoi, SensorSegment("{}", 1), kSos }), OV_SENSOR_SEGMENT_MALFORMED },
        WalkCase { "EndsInsideHeader", Concat({ kSoi, kApp0 }), OV_SENSOR_SEGMENT_MALFORMED },
        WalkCase { "EndsOnFillBytes", Concat({ kSoi, { 0xFF, 0xFF } }), OV_SENSOR_SEGMENT_MALFORMED },
        WalkCase { "GarbageBetweenSegments", Concat({ kSoi, kApp0, { 0x12 }, SensorSegment("{}"), kSos }), OV_SENSOR_SEGMENT_MALFORMED },
        WalkCase { "StuffedZero", Concat({ kSoi, { 0xFF, 0x00 }, kSos }), OV_SENSOR_SEGMENT_MALFORMED }),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(SegmentWalk, FindsTheSegmentInRealPictures)
{
    gst_init(nullptr, nullptr);
    const Bytes jpeg = EncodeJpeg();
    // The three outputs may be null when just the result matters. This also shows that the
    // encoder's own segments are not mistaken for a sensor one.
    EXPECT_EQ(ov_sensor_segment_find(jpeg.data(), jpeg.size(), nullptr, nullptr, nullptr), OV_SENSOR_SEGMENT_ABSENT);
    for (Position position : { Position::AfterSoi, Position::AfterApp0, Position::AfterFirstDqt }) {
        Bytes picture = InsertAt(jpeg, position, SensorSegment(R"({"frame": 3})"));
        const guint8* payload = nullptr;
        gsize size = 0;
        ASSERT_EQ(ov_sensor_segment_find(picture.data(), picture.size(), &payload, &size, nullptr), OV_SENSOR_SEGMENT_FOUND);
        // The segment finder's output goes straight into the parser, identifier included. It
        // points into picture, which must live until the parse is done.
        auto values = ov::ParseSensorPayload(payload, size);
        ASSERT_TRUE(values);
        EXPECT_EQ(values->frame, 3);
    }
}

// The meta on buffers: one per buffer, and copies that own their values.
TEST(SensorMeta, AddReplacesAndCopiesKeepValues)
{
    gst_init(nullptr, nullptr);
    ov::GRefPtr<GstBuffer> buffer = ov::adoptGRef(gst_buffer_new_allocate(nullptr, 16, nullptr));
    EXPECT_EQ(ov_sensor_meta_get(buffer.get()), nullptr);

    // The two sets differ on purpose: the second has a number the first lacks, so the checks below
    // can tell which of them survived.
    ov::SensorValues first;
    first.frame = 1;
    ov::AddSensorMeta(buffer.get(), std::move(first));
    ov::SensorValues second;
    second.frame = 2;
    second.numbers["accel-x"] = 0.5;
    ov::AddSensorMeta(buffer.get(), std::move(second));

    guint count = 0;
    gpointer state = nullptr;
    // Walks the metas of this type, starting from a null state. Two adds must leave a single meta,
    // or a reader that takes the first one found could get stale values.
    while (gst_buffer_iterate_meta_filtered(buffer.get(), &state, OV_SENSOR_META_API_TYPE))
        ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ov::GetSensorValues(buffer.get())->frame, 2);

    // gst_buffer_copy carries metas over through their transform function, so this is where the
    // values have to be duplicated.
    ov::GRefPtr<GstBuffer> copy = ov::adoptGRef(gst_buffer_copy(buffer.get()));
    buffer = nullptr; // the copy must not depend on the original's values
    const ov::SensorValues* values = ov::GetSensorValues(copy.get());
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->frame, 2);
    EXPECT_EQ(values->number("accel-x"), 0.5);
}

TEST(SensorMeta, HasNoTags)
{
    gst_init(nullptr, nullptr);
    // The tag list is null-terminated; a null list and an empty one both mean no tags. Base
    // transforms by default copy a meta without tags to their output, so adding a tag could make
    // the values vanish on the way downstream.
    const gchar* const* tags = gst_meta_api_type_get_tags(OV_SENSOR_META_API_TYPE);
    EXPECT_TRUE(!tags || !tags[0]);
    EXPECT_EQ(ov_sensor_meta_get_info()->api, OV_SENSOR_META_API_TYPE);
}

} // namespace
