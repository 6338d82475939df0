// The guard in front of "jpegparse": whole pictures go on byte for byte, however the stream is
// cut into buffers; a damaged picture (cut short by the next one, with a second frame header, or
// with a frame header that claims a size beyond the limits) is dropped with a WARNING and costs
// nothing else; damage in a row ends the stream with an error. appsrc ! jpegparse (guarded) ! appsink, fed the bytes in chunks of a case's size.
#include "SensorPictureGuard.h"

#include <LogCapture.h>
#include <SensorPictures.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace ov::test;

namespace {

// The first frame header (SOF0) segment of a picture, whole.
Bytes FrameHeader(const Bytes& jpeg)
{
    for (size_t offset = 2; offset + 4 <= jpeg.size(); offset = SegmentEnd(jpeg, offset)) {
        if (jpeg.at(offset + 1) == 0xC0)
            return Bytes(jpeg.begin() + offset, jpeg.begin() + SegmentEnd(jpeg, offset));
    }
    throw std::runtime_error("no SOF0");
}

// The picture with a copy of its frame header right after the first.
Bytes WithSecondFrameHeader(const Bytes& jpeg)
{
    Bytes header = FrameHeader(jpeg);
    Bytes doubled = jpeg;
    auto at = std::search(doubled.begin(), doubled.end(), header.begin(), header.end()) + static_cast<std::ptrdiff_t>(header.size());
    doubled.insert(at, header.begin(), header.end());
    return doubled;
}

// The picture with a marker that no picture has (JPG0) in the middle of its scan.
Bytes WithUnknownMarker(const Bytes& jpeg)
{
    Bytes marked = jpeg;
    auto middle = marked.begin() + static_cast<std::ptrdiff_t>(marked.size() * 3 / 4);
    marked.insert(middle, { 0xFF, 0xF0 });
    return marked;
}

// As the sensor simulator cuts a picture: somewhere in its second half, no EOI.
Bytes CutShort(const Bytes& jpeg) { return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 3 / 4)); }

Bytes Garbage(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 151 + 7) ^ (i >> 3));
    return bytes;
}

struct Outcome {
    std::vector<Bytes> pictures;
    std::vector<std::string> errors;
};

// Plays `stream` through the guarded parser in chunks of `chunk` bytes.
Outcome Parse(const Bytes& stream, size_t chunk)
{
    GError* error = nullptr;
    ov::GRefPtr<GstElement> pipeline(gst_parse_launch("appsrc name=src caps=image/jpeg format=bytes ! jpegparse name=parse ! appsink name=sink sync=false wait-on-eos=false", &error));
    EXPECT_TRUE(pipeline) << (error ? error->message : "");
    g_clear_error(&error);
    if (!pipeline)
        return {};
    auto source = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    auto parser = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "parse"));
    auto sink = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    ov::SensorPictureGuard::Install(parser.get(), nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

    for (size_t offset = 0; offset < stream.size(); offset += chunk) {
        size_t size = std::min(chunk, stream.size() - offset);
        gst_app_src_push_buffer(GST_APP_SRC(source.get()), gst_buffer_new_memdup(stream.data() + offset, size));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(source.get()));

    Outcome outcome;
    auto bus = ov::adoptGRef(gst_element_get_bus(pipeline.get()));
    for (;;) {
        auto message = ov::adoptGRef(gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        if (!message || GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS)
            break;
        GError* rawError = nullptr;
        gst_message_parse_error(message.get(), &rawError, nullptr);
        outcome.errors.emplace_back(rawError->message);
        g_error_free(rawError);
    }
    while (auto sample = ov::adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 0))) {
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        Bytes picture(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, picture.data(), picture.size());
        outcome.pictures.push_back(std::move(picture));
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return outcome;
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

struct GuardCase {
    const char* name;
    // Indices into the fixture's parts: 0, 1, 2 the pictures, 3 the second one cut short, 4 the
    // second one with two frame headers, 5 garbage, 6 the second one with an unknown marker.
    std::vector<int> stream;
    std::vector<int> expected;
    size_t drops;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class SensorPictureGuardTest : public testing::TestWithParam<std::tuple<GuardCase, size_t>> {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        Bytes a = EncodeJpeg(64, 48, 0), b = EncodeJpeg(64, 48, 1), c = EncodeJpeg(64, 48, 18);
        parts = { a, b, c, CutShort(b), WithSecondFrameHeader(b), Garbage(700), WithUnknownMarker(b) };
    }
    static std::vector<Bytes> Parts(const std::vector<int>& indices)
    {
        std::vector<Bytes> selected;
        for (int index : indices)
            selected.push_back(parts.at(static_cast<size_t>(index)));
        return selected;
    }
    static inline std::vector<Bytes> parts;
};

TEST_P(SensorPictureGuardTest, PassesWholePicturesAndDropsDamagedOnes)
{
    const auto& [c, chunk] = GetParam();
    LogCapture log(GST_LEVEL_WARNING);
    Outcome outcome = Parse(Join(Parts(c.stream)), chunk);
    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    EXPECT_EQ(outcome.pictures, Parts(c.expected));
    std::vector<LogLine> warnings = log.Lines(GST_LEVEL_WARNING, "SensorPictureGuard::DropPicture");
    EXPECT_EQ(warnings.size(), c.drops);
    for (const LogLine& line : warnings)
        EXPECT_EQ(line.message.rfind("Dropped 1 damaged picture(s), the last ", 0), 0u) << line.message;
}

INSTANTIATE_TEST_SUITE_P(Streams, SensorPictureGuardTest,
    testing::Combine(testing::Values(
                         GuardCase { "Intact", { 0, 1, 2 }, { 0, 1, 2 }, 0 },
                         GuardCase { "CutShort", { 0, 3, 2 }, { 0, 2 }, 1 },
                         GuardCase { "SecondFrameHeader", { 0, 4, 2 }, { 0, 2 }, 1 },
                         GuardCase { "UnknownMarker", { 0, 6, 2, 1 }, { 0, 2, 1 }, 1 },
                         GuardCase { "GarbageBetween", { 5, 0, 5, 1, 5 }, { 0, 1 }, 0 },
                         GuardCase { "CutShortAtTheEnd", { 0, 3 }, { 0 }, 0 }),
        testing::Values(size_t(1), size_t(5), size_t(4096))),
    [](const testing::TestParamInfo<std::tuple<GuardCase, size_t>>& info) {
        return std::string(std::get<0>(info.param).name) + "_in_" + std::to_string(std::get<1>(info.param)) + "_byte_buffers";
    });

// The picture with its frame header claiming another size (the scan data stays as it is).
Bytes WithClaimedSize(const Bytes& jpeg, unsigned width, unsigned height)
{
    Bytes header = FrameHeader(jpeg);
    Bytes claimed = jpeg;
    auto at = std::search(claimed.begin(), claimed.end(), header.begin(), header.end());
    // FF C0, the length, the sample precision, then the height and the width, big-endian.
    at[5] = uint8_t(height >> 8);
    at[6] = uint8_t(height);
    at[7] = uint8_t(width >> 8);
    at[8] = uint8_t(width);
    return claimed;
}

struct ClaimCase {
    const char* name;
    unsigned width;
    unsigned height;
    bool refused;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

class SizeClaims : public testing::TestWithParam<ClaimCase> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// A frame header that claims more than the largest Direct3D 11 texture a side, or more pixels
// than the budget, costs its picture as damage does; the pictures around it play.
TEST_P(SizeClaims, BeyondTheLimitsCostThePicture)
{
    const ClaimCase& c = GetParam();
    Bytes before = EncodeJpeg(64, 48, 0), after = EncodeJpeg(64, 48, 18);
    Bytes claiming = WithClaimedSize(EncodeJpeg(64, 48, 1), c.width, c.height);
    LogCapture log(GST_LEVEL_WARNING);
    Outcome outcome = Parse(Join({ before, claiming, after }), 4096);
    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    const std::vector<Bytes> expected = c.refused ? std::vector<Bytes> { before, after } : std::vector<Bytes> { before, claiming, after };
    EXPECT_EQ(outcome.pictures, expected);
    std::vector<LogLine> warnings = log.Lines(GST_LEVEL_WARNING, "SensorPictureGuard::DropPicture");
    ASSERT_EQ(warnings.size(), c.refused ? 1u : 0u);
    if (c.refused) {
        const std::string claim = "claims " + std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels";
        EXPECT_NE(warnings[0].message.find(claim), std::string::npos) << warnings[0].message;
    }
}

INSTANTIATE_TEST_SUITE_P(Claims, SizeClaims,
    testing::Values(ClaimCase { "SensorSize", 320, 240, false },
        ClaimCase { "Budget4096x4096", 4096, 4096, false },
        ClaimCase { "LargestSideWithinBudget", 16384, 1024, false },
        ClaimCase { "OnePixelOverBudget", 4097, 4096, true },
        ClaimCase { "LargestTexture", 16384, 16384, true },
        ClaimCase { "OneBeyondTheLargestSide", 16385, 1, true },
        ClaimCase { "Claim30000x30000", 30000, 30000, true },
        ClaimCase { "Claim65535x65535", 65535, 65535, true }),
    [](const testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

// Claims beyond the limits count among the failures in a row, as damage does.
TEST(SensorPictureGuard, ExcessiveClaimsInARowEndTheStream)
{
    gst_init(nullptr, nullptr);
    Bytes picture = EncodeJpeg(64, 48, 0);
    std::vector<Bytes> stream(10, WithClaimedSize(picture, 65535, 65535));
    stream.push_back(picture);
    Outcome outcome = Parse(Join(stream), 4096);
    EXPECT_TRUE(outcome.pictures.empty());
    ASSERT_FALSE(outcome.errors.empty());
    EXPECT_EQ(outcome.errors.front(), "No usable picture: 10 damaged pictures in a row");
}

TEST(SensorPictureGuard, DamageInARowEndsTheStream)
{
    gst_init(nullptr, nullptr);
    Bytes picture = EncodeJpeg(64, 48, 0);
    Bytes cut = CutShort(picture);
    // Nine in a row cost nine pictures; the tenth ends the stream.
    std::vector<Bytes> stream(9, cut);
    stream.push_back(picture);
    stream.insert(stream.end(), 10, cut);
    stream.push_back(picture);
    Outcome outcome = Parse(Join(stream), 4096);
    EXPECT_EQ(outcome.pictures, std::vector<Bytes> { picture });
    ASSERT_FALSE(outcome.errors.empty());
    EXPECT_EQ(outcome.errors.front(), "No usable picture: 10 damaged pictures in a row");
}

} // namespace
