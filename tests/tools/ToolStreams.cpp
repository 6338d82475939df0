/*
 * Reads what a tool streams, as raw TCP bytes or as samples from a GStreamer pipeline whose
 * appsink is named "sink". For raw bytes, ReadRawStream collects them, FindPictures cuts them into
 * JPEG pictures, App9Payload extracts one segment and SensorJson strips its identifier; the caller
 * parses the rest before IsWellFormedSensorObject checks it. The positions in a FoundPicture are
 * offsets into the searched vector, so App9Payload needs that same vector, unchanged.
 */
#include "ToolStreams.h"

#include <gst/app/gstappsink.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ov::test {

// Stops at the limit, at the deadline, or when the peer closes or a read fails; only the last two
// set closed. Bytes read until then are kept.
RawRead ReadRawStream(int port, std::chrono::milliseconds timeout, size_t limit)
{
    RawRead result;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return result;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return result;
    }
    result.connected = true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t buffer[65536];
    while (result.bytes.size() < limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd { fd, POLLIN, 0 };
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        // Asking for no more than the room left keeps the result within limit: with a limit of
        // 100000 and 65536 bytes held, at most 34464 are requested.
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - result.bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.closed = true;
            break;
        }
        result.bytes.insert(result.bytes.end(), buffer, buffer + n);
    }
    close(fd);
    return result;
}

namespace {

// SOI (ff d8) must be followed directly by an APP0 (e0) or APP9 (e9) segment; a picture that opens
// with another segment is not found.
bool IsPictureStart(const std::vector<uint8_t>& b, size_t i)
{
    return i + 3 < b.size() && b[i] == 0xff && b[i + 1] == 0xd8 && b[i + 2] == 0xff && (b[i + 3] == 0xe0 || b[i + 3] == 0xe9);
}

// Walks the marker segments of [start, end) up to SOS; notes APP9; then looks for EOI in the
// entropy-coded data, where 0xff is always followed by 0x00 or a restart marker.
void WalkPicture(const std::vector<uint8_t>& b, FoundPicture& picture)
{
    size_t i = picture.start + 2;
    while (i + 4 <= picture.end) {
        if (b[i] != 0xff)
            return;
        uint8_t marker = b[i + 1];
        // Big-endian, and it counts its own two bytes but not the marker: 00 10 is 16, so the next
        // segment starts 18 bytes after this one.
        size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        // The range c0 to cf holds the frame headers, except for c4, c8 and cc, which mark other
        // things.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            picture.frameMarker = marker;
        // Keeps the first APP9 only. It is noted before the bounds check below, so it may run past
        // the picture, which is why App9Payload checks again.
        if (marker == 0xe9 && !picture.app9) {
            picture.app9 = i;
            picture.app9Length = static_cast<uint16_t>(length);
        }
        // A length below 2 cannot cover its own field, and one past the end means a cut picture.
        // Both leave complete unset.
        if (length < 2 || i + 2 + length > picture.end)
            return;
        i += 2 + length;
        if (marker == 0xda)
            break;
    }
    for (; i + 1 < picture.end; ++i) {
        if (b[i] == 0xff && b[i + 1] == 0xd9) {
            picture.complete = true;
            picture.eoiEnd = i + 2;
            return;
        }
    }
}

} // namespace

std::vector<FoundPicture> FindPictures(const std::vector<uint8_t>& bytes)
{
    // Starts are collected first because each picture is bounded by the next start, or by the end
    // of the bytes for the last one.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (IsPictureStart(bytes, i))
            starts.push_back(i);
    }
    std::vector<FoundPicture> pictures;
    size_t previousEnd = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        FoundPicture picture;
        picture.start = starts[k];
        picture.end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
        WalkPicture(bytes, picture);
        // With the previous EOI ending at 500 and this start at 520, the gap is 20. After an
        // incomplete picture it is 0, since that one extends to this start.
        picture.gapBefore = picture.start - previousEnd;
        previousEnd = picture.complete ? picture.eoiEnd : picture.end;
        pictures.push_back(picture);
    }
    return pictures;
}

std::optional<std::string> App9Payload(const std::vector<uint8_t>& bytes, const FoundPicture& picture)
{
    if (!picture.app9 || picture.app9Length < 2 || *picture.app9 + 2 + picture.app9Length > picture.end)
        return std::nullopt;
    // Skips the marker and the length field, two bytes each. A length of 16 therefore leaves 14
    // payload bytes.
    auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(*picture.app9 + 4);
    return std::string(begin, begin + (picture.app9Length - 2));
}

std::optional<std::string> SensorJson(const std::string& payload)
{
    // The explicit size keeps the trailing zero byte, which construction from a plain C string
    // would drop.
    static const std::string identifier("SENSOR\0", 7);
    if (payload.compare(0, identifier.size(), identifier) != 0)
        return std::nullopt;
    return payload.substr(identifier.size());
}

bool IsWellFormedSensorObject(const nlohmann::json& values)
{
    if (!values.is_object())
        return false;
    // On a const object, operator[] requires the key to exist, so contains has to come first here
    // and below.
    for (const char* key : { "accel-x", "accel-y", "accel-z", "pir-left", "pir-right" }) {
        if (!values.contains(key) || !values[key].is_number())
            return false;
    }
    auto isPoint = [](const nlohmann::json& p) { return p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number(); };
    auto isPointList = [&](const nlohmann::json& list) {
        if (!list.is_array())
            return false;
        for (const auto& point : list) {
            if (!isPoint(point))
                return false;
        }
        return true;
    };
    if (!values.contains("alarm") || !values["alarm"].is_boolean())
        return false;
    if (!values.contains("radar-targets") || !isPointList(values["radar-targets"]))
        return false;
    if (!values.contains("stracks") || !values["stracks"].is_array())
        return false;
    for (const auto& track : values["stracks"]) {
        if (!isPointList(track))
            return false;
    }
    // A negative or fractional frame fails, while a negative timestamp would pass.
    return values.contains("timestamp-us") && values["timestamp-us"].is_number_integer()
        && values.contains("frame") && values["frame"].is_number_unsigned();
}

PulledPipeline::PulledPipeline(const std::string& description)
{
    GError* rawError = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &rawError);
    // gst_parse_launch can set an error and still return a pipeline, so only a null pipeline
    // counts as failure; the error is freed either way.
    GUniquePtr<GError> error(rawError);
    if (!pipeline)
        return;
    // The new pipeline's reference is floating, so it must not be adopted, unlike the full
    // reference from gst_bin_get_by_name.
    m_pipeline = GRefPtr<GstElement>(pipeline);
    m_sink = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
}

PulledPipeline::~PulledPipeline()
{
    // GStreamer requires the NULL state before the last reference goes.
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
}

bool PulledPipeline::Play()
{
    return m_pipeline && m_sink && gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

GRefPtr<GstSample> PulledPipeline::Pull(std::chrono::milliseconds timeout)
{
    if (!m_sink)
        return nullptr;
    // Null stands for a timeout as well as for the end of the stream; AtEos tells them apart.
    return adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink.get()), static_cast<GstClockTime>(timeout.count()) * GST_MSECOND));
}

std::optional<std::string> PulledPipeline::Error()
{
    if (!m_pipeline)
        return "the pipeline did not build";
    GRefPtr<GstBus> bus = adoptGRef(gst_element_get_bus(m_pipeline.get()));
    // Does not wait. Popping removes the error, so each is reported once, and other messages
    // queued ahead of it are discarded.
    if (GstMessage* raw = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
        GRefPtr<GstMessage> message = adoptGRef(raw);
        GError* rawError = nullptr;
        gst_message_parse_error(message.get(), &rawError, nullptr);
        GUniquePtr<GError> error(rawError);
        return std::string(error->message);
    }
    return std::nullopt;
}

bool PulledPipeline::AtEos()
{
    return m_sink && gst_app_sink_is_eos(GST_APP_SINK(m_sink.get()));
}

} // namespace ov::test
