// The sensor simulator as a client sees it: the stream parsed by GStreamer's own JPEG parser and
// decoder, the APP9 segment and its JSON, the picture options, every fault mode on the raw
// bytes, stalls and closing, and the helper that runs it.
#include "GstMapped.h"
#include "TestServers.h"
#include "ToolStreams.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

using namespace ov;
using namespace ov::test;
using namespace std::chrono_literals;

namespace {

// The values in a picture's SENSOR segment, when the segment is there and its JSON parses.
std::optional<nlohmann::json> SensorValuesOf(const std::vector<uint8_t>& bytes, const FoundPicture& picture)
{
    // A declared length that runs past the picture gives no payload, so the long-length fault ends
    // here without values.
    auto payload = App9Payload(bytes, picture);
    if (!payload)
        return std::nullopt;
    auto json = SensorJson(*payload);
    if (!json)
        return std::nullopt;
    // With exceptions turned off, malformed text yields a discarded value instead of a throw. That
    // must become an empty result here, or callers would take it for values.
    auto values = nlohmann::json::parse(*json, nullptr, false);
    if (values.is_discarded())
        return std::nullopt;
    return values;
}

// False for a missing segment, for text that does not parse and for an object with a wrong or
// missing key alike. Tests that need to know which look at the payload themselves.
bool CarriesWellFormedValues(const std::vector<uint8_t>& bytes, const FoundPicture& picture)
{
    auto values = SensorValuesOf(bytes, picture);
    return values && IsWellFormedSensorObject(*values);
}

// Two views of the same stream: ParsedPipeline keeps the JPEG bytes for tests of the segment,
// DecodedPipeline gives pixels for tests of the picture. Tests of exact byte positions use
// ReadRawStream instead, because a parser would skip what lies between the pictures.
class SensorSimulatorTest : public testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    static std::string ParsedPipeline(const SensorSimulator& sensor)
    {
        // jpegparse cuts the TCP byte stream into one buffer per picture without decoding it, so
        // the APP9 segment is still there to be read.
        return "tcpclientsrc host=127.0.0.1 port=" + std::to_string(sensor.Port()) + " ! jpegparse ! appsink name=sink sync=false";
    }

    static std::string DecodedPipeline(const SensorSimulator& sensor)
    {
        // The caps fix the format but not the size, so the samples keep the size that was sent.
        return "tcpclientsrc host=127.0.0.1 port=" + std::to_string(sensor.Port())
            + " ! jpegparse ! jpegdec ! videoconvert ! video/x-raw,format=BGRA ! appsink name=sink sync=false";
    }

    // The bytes of a parsed picture, and its values when the segment is there and parses.
    struct Picture {
        // A copy, so it outlives the mapping and the sample. The offsets in found count from its
        // start.
        std::vector<uint8_t> bytes;
        std::optional<FoundPicture> found;
        std::optional<nlohmann::json> values;
    };

    static Picture Examine(GstSample* sample)
    {
        Picture picture;
        GstMappedBuffer mapped(gst_sample_get_buffer(sample), GST_MAP_READ);
        picture.bytes.assign(mapped.data(), mapped.data() + mapped.size());
        std::vector<FoundPicture> found = FindPictures(picture.bytes);
        // A buffer with no picture or with more than one leaves found and values empty, which the
        // callers' assertions then report.
        if (found.size() != 1)
            return picture;
        picture.found = found[0];
        picture.values = SensorValuesOf(picture.bytes, found[0]);
        return picture;
    }
};

TEST_F(SensorSimulatorTest, ParsedPicturesCarryTheSegmentAfterApp0WithEveryKey)
{
    SensorSimulator sensor({ "--rate=20" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    EXPECT_EQ(sensor.Url(), "tcp://127.0.0.1:" + std::to_string(sensor.Port()));

    PulledPipeline pipeline(ParsedPipeline(sensor));
    ASSERT_TRUE(pipeline.Play());
    // n is also the expected frame number. A connection starts counting at 0, so a picture lost or
    // repeated on the way would shift the numbers and fail.
    for (uint64_t n = 0; n < 5; ++n) {
        GRefPtr<GstSample> sample = pipeline.Pull(5s);
        ASSERT_TRUE(sample) << pipeline.Error().value_or("no picture");
        // Taken before the picture is examined, so the time spent on parsing does not widen the
        // bounds below.
        const int64_t received = g_get_real_time();
        Picture picture = Examine(sample.get());
        ASSERT_TRUE(picture.found);
        EXPECT_TRUE(picture.found->complete) << "picture " << n;
        EXPECT_EQ(picture.found->frameMarker, 0xc0) << "not baseline";
        // SOI, the JFIF APP0 (2 + 16 bytes), then APP9.
        ASSERT_EQ(picture.bytes[2], 0xff);
        ASSERT_EQ(picture.bytes[3], 0xe0);
        EXPECT_EQ(picture.found->app9, 2u + 2u + 16u);
        ASSERT_TRUE(picture.values) << "picture " << n;
        EXPECT_TRUE(IsWellFormedSensorObject(*picture.values)) << picture.values->dump();
        EXPECT_EQ((*picture.values)["frame"].get<uint64_t>(), n);
        const int64_t sent = (*picture.values)["timestamp-us"].get<int64_t>();
        EXPECT_LE(sent, received);
        // Besides stale stamps, this lower bound rejects a wrong unit: a time in milliseconds
        // would lie far below the received microseconds.
        EXPECT_GT(sent, received - 2'000'000);
    }
}

TEST_F(SensorSimulatorTest, ValuesMoveAndSomeLeaveTheUnitRange)
{
    // 2.4 s: long enough for the alarm (2 s) to toggle and pir-right to overshoot (at 2 s).
    SensorSimulator sensor({ "--rate=50" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    PulledPipeline pipeline(ParsedPipeline(sensor));
    ASSERT_TRUE(pipeline.Play());
    // Sets keep distinct values, so a size of 2 proves that the alarm was seen both on and off.
    std::set<bool> alarms;
    std::set<double> accelX;
    // Both start inside the unit range, at the end opposite to the one they look for. Only a value
    // really sent below 0 or above 1 can make the final checks pass.
    double lowest = 1, highest = 0;
    for (int n = 0; n < 120; ++n) {
        GRefPtr<GstSample> sample = pipeline.Pull(5s);
        ASSERT_TRUE(sample);
        Picture picture = Examine(sample.get());
        ASSERT_TRUE(picture.values);
        // The reference is not const, so indexing a missing key would insert a null, and get would
        // then throw and fail the test.
        auto& values = *picture.values;
        alarms.insert(values["alarm"].get<bool>());
        accelX.insert(values["accel-x"].get<double>());
        // The extremes are taken over all five keys together, so it is enough for one of them to
        // leave the range at each end.
        for (const char* key : { "accel-x", "accel-y", "accel-z", "pir-left", "pir-right" }) {
            lowest = std::min(lowest, values[key].get<double>());
            highest = std::max(highest, values[key].get<double>());
        }
        // Unlike the values above, targets have to stay inside the unit range. The first number of
        // a pair is held against 0 and the second against 1.
        for (const auto& target : values["radar-targets"]) {
            EXPECT_GE(target[0].get<double>(), 0.0);
            EXPECT_LE(target[1].get<double>(), 1.0);
        }
    }
    EXPECT_EQ(alarms.size(), 2u);
    // Well under the 120 pictures, so repeated values are tolerated, while a value that stands
    // still or only flips between a few levels fails.
    EXPECT_GT(accelX.size(), 50u);
    EXPECT_LT(lowest, 0.0);
    EXPECT_GT(highest, 1.0);
}

TEST_F(SensorSimulatorTest, DefaultStreamDecodesAt320x240AndFivePerSecond)
{
    SensorSimulator sensor;
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    PulledPipeline pipeline(DecodedPipeline(sensor));
    ASSERT_TRUE(pipeline.Play());
    std::vector<int64_t> arrivals;
    for (int n = 0; n < 6; ++n) {
        GRefPtr<GstSample> sample = pipeline.Pull(5s);
        ASSERT_TRUE(sample) << pipeline.Error().value_or("no picture");
        // The monotonic clock is used because a step of the wall clock during the test would spoil
        // the span. The sink does not sync, so arrivals follow the sender's pace.
        arrivals.push_back(g_get_monotonic_time());
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())));
        EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), 320);
        EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), 240);
    }
    // Five intervals of 200 ms; generous bounds for a loaded machine.
    const int64_t span = arrivals.back() - arrivals.front();
    // At ten pictures a second the span would be near 500 ms and fail here; at two and a half it
    // would be near 2 s and fail the upper bound.
    EXPECT_GT(span, 700'000);
    EXPECT_LT(span, 1'600'000);
}

TEST_F(SensorSimulatorTest, SolidColourAndSizeOptionsShowInDecodedPixels)
{
    // The colour is given as red, green, blue: 0x20, 0x60 and 0xc0. In BGRA the blue byte comes
    // first, hence the reversed indexes in the checks.
    SensorSimulator sensor({ "--rate=20", "--width=640", "--height=360", "--color=0x2060c0" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    PulledPipeline pipeline(DecodedPipeline(sensor));
    ASSERT_TRUE(pipeline.Play());
    GRefPtr<GstSample> sample = pipeline.Pull(5s);
    ASSERT_TRUE(sample) << pipeline.Error().value_or("no picture");
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())));
    ASSERT_EQ(GST_VIDEO_INFO_WIDTH(&info), 640);
    ASSERT_EQ(GST_VIDEO_INFO_HEIGHT(&info), 360);
    GstMappedFrame frame(gst_sample_get_buffer(sample.get()), &info, GST_MAP_READ);
    ASSERT_TRUE(frame);
    // Two opposite corners and the centre, so a picture filled only in part or with the wrong size
    // shows. With unpadded rows of 2560 bytes the last point is at 359 * 2560 + 2556 = 921596, the
    // last pixel of 921600 bytes.
    for (auto [x, y] : { std::pair { 0, 0 }, { 320, 180 }, { 639, 359 } }) {
        const uint8_t* pixel = frame.plane(0) + y * frame.stride(0) + 4 * x;
        // BGRA; JPEG and video-range conversion leave a few levels of error.
        EXPECT_NEAR(pixel[2], 0x20, 8) << x << "," << y;
        EXPECT_NEAR(pixel[1], 0x60, 8) << x << "," << y;
        EXPECT_NEAR(pixel[0], 0xc0, 8) << x << "," << y;
    }
}

TEST_F(SensorSimulatorTest, FixedValuesAreSentAsGivenWithFrameAndTimestampAdded)
{
    // The object leaves out keys such as accel-y and has one of its own, so the comparison shows
    // that it is not merged with generated values.
    const std::string fixed = R"({"accel-x":0.5,"pir-right":0.25,"alarm":true,"radar-targets":[[0.1,0.9]],"custom":"kept"})";
    SensorSimulator sensor({ "--rate=20", "--fixed-values=" + fixed });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    PulledPipeline pipeline(ParsedPipeline(sensor));
    ASSERT_TRUE(pipeline.Play());
    for (uint64_t n = 0; n < 3; ++n) {
        GRefPtr<GstSample> sample = pipeline.Pull(5s);
        ASSERT_TRUE(sample);
        Picture picture = Examine(sample.get());
        ASSERT_TRUE(picture.values);
        nlohmann::json expected = nlohmann::json::parse(fixed);
        expected["frame"] = n;
        // The time cannot be predicted, so it is taken over from the received object and only its
        // type is checked.
        expected["timestamp-us"] = (*picture.values)["timestamp-us"];
        EXPECT_TRUE((*picture.values)["timestamp-us"].is_number_integer());
        // Objects compare by keys and values regardless of order, so a key added or dropped on the
        // way fails.
        EXPECT_EQ(*picture.values, expected);
    }
}

TEST_F(SensorSimulatorTest, SegmentPositionAndAbsence)
{
    // app9 counts from the start of a picture: 2 is right after SOI, 20 is after SOI and an APP0
    // of 18 bytes. The check adds picture.start, because the second picture lies further on in the
    // stream.
    struct Case {
        std::vector<std::string> options;
        std::optional<size_t> app9;
    } cases[] = {
        { { "--segment-position=after-soi" }, 2 },
        { { "--segment-position=after-app0" }, 20 },
        { { "--no-metadata" }, std::nullopt },
    };
    for (const auto& c : cases) {
        std::vector<std::string> options = c.options;
        // A fixed number of pictures makes the data finite, so the raw read ends by the server's
        // closing and not by its timeout.
        options.push_back("--close-after=2");
        SensorSimulator sensor(options);
        ASSERT_TRUE(sensor.Running()) << sensor.Error();
        RawRead read = ReadRawStream(sensor.Port(), 5s);
        // Reading has to end at the close; a read stopped by the timeout could end in the middle
        // of a picture and make the checks below meaningless.
        ASSERT_TRUE(read.closed);
        std::vector<FoundPicture> pictures = FindPictures(read.bytes);
        ASSERT_EQ(pictures.size(), 2u) << c.options[0];
        for (const auto& picture : pictures) {
            EXPECT_TRUE(picture.complete);
            EXPECT_EQ(picture.gapBefore, 0u);
            if (c.app9)
                EXPECT_EQ(picture.app9, picture.start + *c.app9) << c.options[0];
            else
                EXPECT_FALSE(picture.app9);
        }
    }
}

// Each fault mode on the raw stream of six pictures.
TEST_F(SensorSimulatorTest, FaultModesDoWhatTheySay)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Checks one picture by its index among the ones found and the raw bytes.
        std::function<void(const std::vector<uint8_t>&, const std::vector<FoundPicture>&)> check;
    };
    // One past the segment as its length declares it. The length counts its own two bytes but not
    // the two of the marker: a marker at 20 with length 100 ends at 122. app9 must be known to be
    // set before the call.
    auto segmentEnd = [](const FoundPicture& p) { return *p.app9 + 2 + p.app9Length; };

    // An assertion that fails inside a check returns from that check only, and the loop goes on
    // with the next mode. The checks refer to segmentEnd by reference, so it has to outlive them.
    const Case cases[] = {
        { "no fault", {}, [&](auto& bytes, auto& pictures) {
             ASSERT_EQ(pictures.size(), 6u);
             for (auto& p : pictures) {
                 EXPECT_EQ(p.gapBefore, 0u);
                 EXPECT_TRUE(p.complete);
                 EXPECT_TRUE(CarriesWellFormedValues(bytes, p));
             }
             // The last picture ends exactly where the data ends, so nothing is sent after it.
             EXPECT_EQ(pictures.back().eoiEnd, bytes.size());
         } },
        { "garbage", { "--fault=garbage" }, [&](auto& bytes, auto& pictures) {
             // Every third faulty picture (2 and 5) is replaced by random bytes.
             ASSERT_EQ(pictures.size(), 4u);
             // Of pictures 0 to 5 the four left are 0, 1, 3 and 4. A gap is expected before each
             // of them, also before the first, so random bytes go ahead of the whole pictures as
             // well.
             for (auto& p : pictures) {
                 EXPECT_GT(p.gapBefore, 0u);
                 EXPECT_TRUE(p.complete);
                 EXPECT_TRUE(CarriesWellFormedValues(bytes, p));
             }
             // The third picture found has frame number 3: the replaced picture 2 still used up
             // its number.
             EXPECT_EQ(SensorValuesOf(bytes, pictures[2]).value()["frame"], 3);
             EXPECT_GT(bytes.size() - pictures.back().eoiEnd, 0u); // picture 5 is garbage
         } },
        { "truncated", { "--fault=truncated" }, [&](auto& bytes, auto& pictures) {
             ASSERT_EQ(pictures.size(), 6u);
             for (auto& p : pictures) {
                 // No EOI is found, so the picture is not complete and runs up to the next start.
                 EXPECT_FALSE(p.complete);
                 EXPECT_EQ(p.gapBefore, 0u);
                 EXPECT_TRUE(SensorValuesOf(bytes, p)); // cut in the picture data, after the segment
             }
         } },
        { "long-length", { "--fault=long-length" }, [&](auto&, auto& pictures) {
             ASSERT_EQ(pictures.size(), 6u);
             for (auto& p : pictures) {
                 ASSERT_TRUE(p.app9);
                 // The declared end lies beyond the picture itself, where a reader that trusts the
                 // length would run into the next one or past the data.
                 EXPECT_GT(segmentEnd(p), p.end);
             }
         } },
        { "short-length", { "--fault=short-length" }, [&](auto& bytes, auto& pictures) {
             ASSERT_EQ(pictures.size(), 6u);
             for (auto& p : pictures) {
                 ASSERT_TRUE(p.app9);
                 // Checked before the byte at that position is read. A 0xff there would be the
                 // start of a proper next marker, which would mean that the length was right.
                 ASSERT_LT(segmentEnd(p), p.end);
                 EXPECT_NE(bytes[segmentEnd(p)], 0xff); // the rest of the JSON text follows
                 auto payload = App9Payload(bytes, p);
                 ASSERT_TRUE(payload && SensorJson(*payload));
                 // The identifier still fits into the shortened payload, but the JSON text is cut
                 // off and no longer parses.
                 EXPECT_TRUE(nlohmann::json::parse(*SensorJson(*payload), nullptr, false).is_discarded());
             }
         } },
        { "lying-length alternates", { "--fault=lying-length" }, [&](auto&, auto& pictures) {
             ASSERT_EQ(pictures.size(), 6u);
             for (size_t i = 0; i < pictures.size(); ++i) {
                 ASSERT_TRUE(pictures[i].app9);
                 // Pictures 0, 2 and 4 declare too much and end past the picture; 1, 3 and 5 end
                 // within it.
                 EXPECT_EQ(segmentEnd(pictures[i]) > pictures[i].end, i % 2 == 0) << i;
             }
         } },
        { "bad-json", { "--fault=bad-json" }, [&](auto& bytes, auto& pictures) {
             ASSERT_EQ(pictures.size(), 6u);
             for (auto& p : pictures) {
                 // The JPEG structure stays whole and only the text inside the segment is spoilt,
                 // so a decoder would not notice this fault.
                 EXPECT_TRUE(p.complete);
                 auto payload = App9Payload(bytes, p);
                 ASSERT_TRUE(payload);
                 ASSERT_TRUE(SensorJson(*payload)); // the identifier stays intact
                 EXPECT_FALSE(CarriesWellFormedValues(bytes, p));
             }
         } },
        { "bad-json every third", { "--fault=bad-json", "--fault-every=3" }, [&](auto& bytes, auto& pictures) {
             ASSERT_EQ(pictures.size(), 6u);
             // With every third picture faulty, 2 and 5 carry bad text, while 0, 1, 3 and 4 must
             // still be well formed.
             for (size_t i = 0; i < pictures.size(); ++i)
                 EXPECT_EQ(CarriesWellFormedValues(bytes, pictures[i]), i % 3 != 2) << i;
         } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.options;
        // Closing after six pictures bounds every case; at 30 a second, one takes about 0.2 s of
        // streaming.
        options.insert(options.end(), { "--rate=30", "--close-after=6" });
        SensorSimulator sensor(options);
        ASSERT_TRUE(sensor.Running()) << sensor.Error();
        RawRead read = ReadRawStream(sensor.Port(), 10s);
        ASSERT_TRUE(read.closed);
        // The offsets found refer to these same bytes, so both are handed to the check together.
        c.check(read.bytes, FindPictures(read.bytes));
    }
}

TEST_F(SensorSimulatorTest, FaultyStreamStillReachesJpegparse)
{
    // A real client keeps getting whole pictures out of a stream with garbage between them.
    SensorSimulator sensor({ "--rate=30", "--fault=garbage", "--fault-every=2" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    PulledPipeline pipeline(DecodedPipeline(sensor));
    ASSERT_TRUE(pipeline.Play());
    // A sample comes out behind jpegdec only when jpegparse has found its way back to a picture
    // start and the picture has decoded.
    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE(pipeline.Pull(5s)) << pipeline.Error().value_or("no picture");
}

TEST_F(SensorSimulatorTest, StallKeepsTheConnectionOpenThenResumes)
{
    SensorSimulator sensor({ "--rate=20", "--stall-after=2", "--stall-seconds=1.5" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    PulledPipeline pipeline(ParsedPipeline(sensor));
    ASSERT_TRUE(pipeline.Play());
    std::vector<int64_t> arrivals;
    for (int n = 0; n < 4; ++n) {
        ASSERT_TRUE(pipeline.Pull(5s)) << n;
        arrivals.push_back(g_get_monotonic_time());
    }
    // The first two pictures come at the normal 50 ms spacing. The stall has to show between the
    // second and the third only, and the last interval shows that the normal pace is back.
    EXPECT_LT(arrivals[1] - arrivals[0], 1'000'000);
    // Slightly under the 1.5 s asked for, because the second picture may itself arrive late and
    // shorten the measured gap.
    EXPECT_GE(arrivals[2] - arrivals[1], 1'400'000);
    EXPECT_LT(arrivals[3] - arrivals[2], 1'000'000);
    // tcpclientsrc does not reconnect by itself, so the pictures after the stall came over the
    // first connection.
    EXPECT_FALSE(pipeline.Error());
}

TEST_F(SensorSimulatorTest, CloseAfterEndsEachConnectionAndTheServerListensOn)
{
    SensorSimulator sensor({ "--rate=30", "--close-after=3" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    // The second round can connect only if the server went on listening after it closed the first
    // connection.
    for (int connection = 0; connection < 2; ++connection) {
        RawRead read = ReadRawStream(sensor.Port(), 5s);
        ASSERT_TRUE(read.closed);
        std::vector<FoundPicture> pictures = FindPictures(read.bytes);
        ASSERT_EQ(pictures.size(), 3u);
        // Each connection counts from 0.
        auto payload = App9Payload(read.bytes, pictures[0]);
        ASSERT_TRUE(payload);
        // The number restarts with each connection, so it is 0 in the second round too, not 3.
        EXPECT_EQ(nlohmann::json::parse(*SensorJson(*payload))["frame"], 0);
    }
    EXPECT_TRUE(sensor.Running());
}

TEST_F(SensorSimulatorTest, CountEndsTheSimulator)
{
    SensorSimulator sensor({ "--rate=30", "--count=4" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    RawRead read = ReadRawStream(sensor.Port(), 5s);
    // Unlike --close-after, which leaves the server running, --count ends the whole process, and
    // the client sees that as a close.
    EXPECT_TRUE(read.closed);
    EXPECT_EQ(FindPictures(read.bytes).size(), 4u);
    ASSERT_TRUE(sensor.WaitForExit(5s));
    EXPECT_EQ(sensor.ExitCode(), 0);
}

TEST_F(SensorSimulatorTest, ClientsAreServedAtTheSameTime)
{
    SensorSimulator sensor({ "--rate=30" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    PulledPipeline first(ParsedPipeline(sensor));
    PulledPipeline second(ParsedPipeline(sensor));
    ASSERT_TRUE(first.Play());
    ASSERT_TRUE(second.Play());
    for (int n = 0; n < 5; ++n) {
        // Pulling in turn keeps both connections open. A server that handled one client at a time
        // would leave the second without a picture until its timeout.
        ASSERT_TRUE(first.Pull(5s));
        ASSERT_TRUE(second.Pull(5s));
    }
}

TEST_F(SensorSimulatorTest, KillEndsTheStreamAndRestartServesOnTheSamePort)
{
    SensorSimulator sensor({ "--rate=30" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    // Kept from before the kill, to try the dead port and to compare with the port after the
    // restart.
    const int port = sensor.Port();
    {
        PulledPipeline pipeline(ParsedPipeline(sensor));
        ASSERT_TRUE(pipeline.Play());
        ASSERT_TRUE(pipeline.Pull(5s));
        sensor.Kill();
        EXPECT_FALSE(sensor.Running());
        // Whatever was in flight drains, then the stream ends.
        while (pipeline.Pull(2s)) { }
        EXPECT_TRUE(pipeline.AtEos() || pipeline.Error());
    }
    // With the process gone nothing listens on the port, so the connection itself is refused; an
    // open port that merely sends nothing would still count as connected.
    EXPECT_FALSE(ReadRawStream(port, 1s).connected);

    ASSERT_TRUE(sensor.Restart()) << sensor.Error();
    EXPECT_EQ(sensor.Port(), port);
    PulledPipeline pipeline(ParsedPipeline(sensor));
    ASSERT_TRUE(pipeline.Play());
    EXPECT_TRUE(pipeline.Pull(5s));
}

TEST_F(SensorSimulatorTest, UnusedPortRefusesAndAServerCanBeStartedOnIt)
{
    const int port = UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    // Confirms that nobody answers on the port before the simulator is told to use it, so the
    // picture read below comes from the simulator.
    EXPECT_FALSE(ReadRawStream(port, 1s).connected);
    SensorSimulator sensor({ "--port=" + std::to_string(port), "--close-after=1" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    EXPECT_EQ(sensor.Port(), port);
    EXPECT_EQ(FindPictures(ReadRawStream(port, 5s).bytes).size(), 1u);
}

TEST_F(SensorSimulatorTest, PauseFreezesTheStreamWithTheSocketOpen)
{
    SensorSimulator sensor({ "--rate=30" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    PulledPipeline pipeline(ParsedPipeline(sensor));
    ASSERT_TRUE(pipeline.Play());
    ASSERT_TRUE(pipeline.Pull(5s));
    sensor.Pause();
    // Gives bytes already on their way time to arrive before the queue is drained.
    std::this_thread::sleep_for(200ms);
    // At 30 pictures a second, 300 ms without a sample is about nine intervals, enough to tell
    // that the stream has stopped.
    while (pipeline.Pull(300ms)) { } // what was already sent
    EXPECT_FALSE(pipeline.Pull(1s));
    // No sample could also mean a closed connection. The absence of EOS shows that the socket
    // stayed open, and the picture after Resume shows that it is still usable.
    EXPECT_FALSE(pipeline.AtEos());
    sensor.Resume();
    EXPECT_TRUE(pipeline.Pull(5s));
}

TEST_F(SensorSimulatorTest, BadOptionsAreRefusedAtStart)
{
    // The two --fixed-values cases differ: the first is valid JSON but not an object, the second
    // does not parse at all. The last case is refused because it is not an option.
    const std::vector<std::string> cases[] = {
        { "--fault=nonsense" },
        { "--rate=0" },
        { "--width=4" },
        { "--pattern=no-such-pattern" },
        { "--color=blue" },
        { "--fixed-values=[1,2]" },
        { "--fixed-values={not json" },
        { "--segment-position=middle" },
        { "--fault-every=0" },
        { "stray-argument" },
    };
    for (const auto& options : cases) {
        SensorSimulator sensor(options);
        EXPECT_FALSE(sensor.Running()) << options[0];
        // The server's own error text is added to the message, so an unexpected exit code comes
        // with its reason.
        EXPECT_EQ(sensor.ExitCode(), 2) << options[0] << ": " << sensor.Error();
    }
}

} // namespace
