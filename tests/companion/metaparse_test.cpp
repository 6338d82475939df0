// "orvanemetaparse" driven by a harness: which pictures get a meta, that every picture passes
// byte for byte, and that malformed segments give rate-limited warnings.
#include "GRefPtr.h"
#include "LogCapture.h"
#include "SensorPictures.h"
#include "sensormeta.h"

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using namespace ov::test;

namespace {

// Lets unique_ptr release the harness with gst_harness_teardown, which also shuts down the
// element; a plain delete would be wrong for this C object. unique_ptr does not call it for null.
struct HarnessDeleter {
    void operator()(GstHarness* harness) const { gst_harness_teardown(harness); }
};
using Harness = std::unique_ptr<GstHarness, HarnessDeleter>;

// Gives each test its own harness and so a fresh element. Process covers the usual push and pull;
// tests that need to set buffer fields push by hand.
class MetaParse : public testing::Test {
protected:
    void SetUp() override
    {
        // Calling gst_init again for later tests does nothing, so it can stay in the per-test
        // setup.
        gst_init(nullptr, nullptr);
        m_harness.reset(gst_harness_new("orvanemetaparse"));
        ASSERT_TRUE(m_harness) << "orvanemetaparse is not installed";
        // The harness needs its source caps before the first buffer is pushed.
        gst_harness_set_src_caps_str(m_harness.get(), "image/jpeg,parsed=(boolean)true,width=64,height=48");
    }

    // Pushes one picture and returns what comes out (null if nothing did).
    ov::GRefPtr<GstBuffer> Process(const Bytes& picture)
    {
        // An empty picture becomes a buffer without memory. Otherwise the bytes are copied, so the
        // caller's picture stays intact for comparison with the output.
        GstBuffer* buffer = picture.empty() ? gst_buffer_new() : gst_buffer_new_memdup(picture.data(), picture.size());
        // The push takes over the buffer, which must not be touched afterwards. This is EXPECT
        // because the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(gst_harness_push(m_harness.get(), buffer), GST_FLOW_OK);
        // try_pull does not wait, so a picture that was dropped gives null at once. The pulled
        // reference belongs to the caller, hence adopt, which adds no second one.
        return ov::adoptGRef(gst_harness_try_pull(m_harness.get()));
    }

    static const Bytes& Jpeg()
    {
        // Encoded once, on the first call, and shared by the tests. That call has to come after
        // gst_init, which SetUp ensures.
        static const Bytes jpeg = EncodeJpeg();
        return jpeg;
    }

    Harness m_harness;
};

// The element's own warnings (the capture also sees other categories that pass their threshold).
std::vector<LogLine> Warnings(const LogCapture& log)
{
    // Matches the warning level exactly: the capture's threshold lets errors through as well, and
    // they are not counted.
    return log.Lines([](const LogLine& line) { return line.level == GST_LEVEL_WARNING && line.category == "orvanemetaparse"; });
}

Bytes Contents(GstBuffer* buffer)
{
    // gst_buffer_extract gathers the bytes even if the buffer consists of several memory blocks,
    // so the result is the whole picture in order.
    Bytes bytes(gst_buffer_get_size(buffer));
    if (!bytes.empty())
        gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    return bytes;
}

// make turns the plain JPEG into the input. frame and warns are independent: a picture without a
// sensor segment gives no meta and no warning, whereas a malformed one gives no meta and one
// warning.
struct PictureCase {
    const char* name;
    std::function<Bytes(const Bytes& jpeg)> make;
    std::optional<int64_t> frame; // the meta's "frame", or nullopt: no meta
    bool warns;
};

// gtest finds this through the argument's namespace and prints the case name on failure instead of
// the struct's raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.name;
}

// The test body checks these values literally (frame 9, accel-x 0.5, alarm true, one target, one
// track), so the two have to change together.
const std::string kGood = R"({"frame": 9, "accel-x": 0.5, "alarm": true, "radar-targets": [[0.5, 0.5]], "stracks": [[[0, 0], [1, 1]]]})";

const PictureCase kPictureCases[] = {
    { "GoodAfterApp0", [](const Bytes& j) { return InsertAt(j, Position::AfterApp0, SensorSegment(kGood)); }, 9, false },
    { "GoodAfterSoi", [](const Bytes& j) { return InsertAt(j, Position::AfterSoi, SensorSegment(kGood)); }, 9, false },
    { "GoodAfterDqt", [](const Bytes& j) { return InsertAt(j, Position::AfterFirstDqt, SensorSegment(kGood)); }, 9, false },
    { "Absent", [](const Bytes& j) { return j; }, std::nullopt, false },
    { "OtherApp9", [](const Bytes& j) { return InsertAt(j, Position::AfterApp0, Segment(0xE9, SensorPayload(kGood, "OTHER"))); }, std::nullopt, false },
    { "TruncatedInSegment",
        [](const Bytes& j) {
            // Offset 2 is just past the two-byte SOI, so the cut falls 20 bytes beyond the end of
            // the first segment. That leaves the inserted one with its marker, its length and 16
            // bytes of payload, fewer than its length promises.
            Bytes picture = InsertAt(j, Position::AfterApp0, SensorSegment(kGood));
            picture.resize(SegmentEnd(picture, 2) + 20);
            return picture;
        },
        std::nullopt, true },
    { "TruncatedInScan",
        [](const Bytes& j) {
            // The cut takes the last 100 bytes, in the image data, while the sensor segment sits
            // near the front. The meta is still expected, with no warning: damage to the scan is
            // not this element's concern.
            Bytes picture = InsertAt(j, Position::AfterApp0, SensorSegment(kGood));
            picture.resize(picture.size() - 100);
            return picture;
        },
        9, false },
    { "LengthPastEnd", [](const Bytes& j) { return InsertAt(j, Position::AfterApp0, SensorSegment(kGood, 0xFFFF)); }, std::nullopt, true },
    { "BadJson", [](const Bytes& j) { return InsertAt(j, Position::AfterApp0, SensorSegment(R"({"frame": 9,)")); }, std::nullopt, true },
    { "WrongType", [](const Bytes& j) { return InsertAt(j, Position::AfterApp0, SensorSegment(R"({"frame": 9, "alarm": "on"})")); }, std::nullopt, true },
    { "HugeArray",
        [](const Bytes& j) { return InsertAt(j, Position::AfterApp0, SensorSegment(R"({"frame": 9, "radar-targets": )" + Points(OV_SENSOR_MAX_ARRAY_LENGTH + 1) + "}")); },
        std::nullopt, true },
    { "NotAJpeg", [](const Bytes&) { return Bytes { 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g' }; }, std::nullopt, true },
    { "Empty", [](const Bytes&) { return Bytes {}; }, std::nullopt, true },
};

// Uses WithParamInterface because MetaParse already derives from testing::Test; TestWithParam
// would bring in a second Test base.
class MetaParseCases : public MetaParse, public testing::WithParamInterface<PictureCase> { };

TEST_P(MetaParseCases, AttachesTheMetaOrNoneAndPassesThePicture)
{
    // Must exist before the picture is pushed, or the warning would be missed.
    LogCapture log(GST_LEVEL_WARNING, "orvanemetaparse");
    const Bytes picture = GetParam().make(Jpeg());
    ov::GRefPtr<GstBuffer> out = Process(picture);
    ASSERT_TRUE(out) << "the picture did not flow";
    // Holds for the malformed and empty cases too: a bad segment costs the meta, not the picture.
    EXPECT_EQ(Contents(out.get()), picture);

    // The values belong to the meta on the buffer, so out has to stay alive while they are read.
    const ov::SensorValues* values = ov::GetSensorValues(out.get());
    if (!GetParam().frame) {
        EXPECT_EQ(values, nullptr);
    } else {
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(values->frame, GetParam().frame);
        EXPECT_EQ(values->number("accel-x"), 0.5);
        EXPECT_EQ(values->alarm, true);
        EXPECT_EQ(values->radarTargets.size(), 1u);
        EXPECT_EQ(values->tracks.size(), 1u);
    }
    EXPECT_EQ(Warnings(log).size(), GetParam().warns ? 1u : 0u);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Pictures, MetaParseCases, testing::ValuesIn(kPictureCases),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST_F(MetaParse, EachPictureGetsItsOwnValues)
{
    for (int frame : { 1, 2, 3 }) {
        const Bytes picture = InsertAt(Jpeg(), Position::AfterApp0, SensorSegment(R"({"frame": )" + std::to_string(frame) + "}"));
        ov::GRefPtr<GstBuffer> out = Process(picture);
        ASSERT_TRUE(out);
        ASSERT_NE(ov::GetSensorValues(out.get()), nullptr);
        EXPECT_EQ(ov::GetSensorValues(out.get())->frame, frame);
    }
    // The same element has just handled frame 3, so a plain picture with no meta shows that values
    // do not carry over.
    ov::GRefPtr<GstBuffer> out = Process(Jpeg());
    ASSERT_TRUE(out);
    EXPECT_EQ(ov::GetSensorValues(out.get()), nullptr);
}

TEST_F(MetaParse, KeepsTimestampsAndFlags)
{
    GstBuffer* buffer = gst_buffer_new_memdup(Jpeg().data(), Jpeg().size());
    // The fields are set before the push, while the test still owns the buffer. The duration is a
    // fifth of a second, 200 ms.
    GST_BUFFER_PTS(buffer) = 3 * GST_SECOND;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 5;
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    ASSERT_EQ(gst_harness_push(m_harness.get(), buffer), GST_FLOW_OK);
    // Unlike try_pull in Process, this call waits for a buffer for a limited time.
    ov::GRefPtr<GstBuffer> out = ov::adoptGRef(gst_harness_pull(m_harness.get()));
    EXPECT_EQ(GST_BUFFER_PTS(out.get()), 3 * GST_SECOND);
    EXPECT_EQ(GST_BUFFER_DURATION(out.get()), GST_SECOND / 5);
    EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(out.get(), GST_BUFFER_FLAG_DISCONT));
}

TEST_F(MetaParse, WarnsOncePerBurstOfMalformedSegments)
{
    LogCapture log(GST_LEVEL_WARNING, "orvanemetaparse");
    const Bytes bad = InsertAt(Jpeg(), Position::AfterApp0, SensorSegment("{bad json"));
    constexpr int kBurst = 50;
    // The 50 pictures have to pass within one warning interval; on a machine slow enough to exceed
    // it, a second warning would break the count below.
    for (int i = 0; i < kBurst; ++i)
        ASSERT_TRUE(Process(bad)) << "picture " << i << " did not flow";
    ASSERT_EQ(Warnings(log).size(), 1u);

    // Past the interval, the next malformed segment warns again and counts those in between.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(Process(bad));
    auto warnings = Warnings(log);
    // The capture keeps the earlier line, so the new warning is at index 1; the size check guards
    // that access.
    ASSERT_EQ(warnings.size(), 2u);
    // Of the 50 pictures in the burst the first one warned, which leaves 49 silent ones: the text
    // must contain "49 more". The picture that triggers this warning is not counted.
    EXPECT_NE(warnings[1].message.find(std::to_string(kBurst - 1) + " more"), std::string::npos) << warnings[1].message;
}

} // namespace
