// Sensor pictures for the companion tests: real JPEG pictures from jpegenc, with an APP9
// SENSOR segment spliced in where a case wants it.
#pragma once

#include "GRefPtr.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::test {

using Bytes = std::vector<uint8_t>;

// A baseline JPEG of the test pattern, as jpegenc writes it (SOI, APP0 "JFIF", DQT, ...).
inline Bytes EncodeJpeg(int width = 64, int height = 48, int pattern = 0)
{
    std::string description = "videotestsrc num-buffers=1 pattern=" + std::to_string(pattern) + " ! video/x-raw,format=I420,width="
        + std::to_string(width) + ",height=" + std::to_string(height) + " ! jpegenc ! appsink name=sink sync=false";
    GError* error = nullptr;
    GRefPtr<GstElement> pipeline(gst_parse_launch(description.c_str(), &error));
    if (!pipeline)
        throw std::runtime_error(error ? error->message : "gst_parse_launch failed");
    GRefPtr<GstElement> sink = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GRefPtr<GstSample> sample = adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (!sample)
        throw std::runtime_error("jpegenc gave no picture");
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    Bytes bytes(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    return bytes;
}

// A whole segment: marker, big-endian length (counting itself) and payload. @lengthOverride
// writes a different length than the true one.
inline Bytes Segment(uint8_t marker, const Bytes& payload, int lengthOverride = -1)
{
    const size_t length = lengthOverride >= 0 ? size_t(lengthOverride) : payload.size() + 2;
    Bytes segment { 0xFF, marker, uint8_t(length >> 8), uint8_t(length & 0xFF) };
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

inline Bytes SensorPayload(const std::string& json, const char* identifier = "SENSOR")
{
    Bytes payload(identifier, identifier + std::char_traits<char>::length(identifier) + 1); // NUL included
    payload.insert(payload.end(), json.begin(), json.end());
    return payload;
}

inline Bytes SensorSegment(const std::string& json, int lengthOverride = -1)
{
    return Segment(0xE9, SensorPayload(json), lengthOverride);
}

enum class Position {
    AfterSoi, // FFD8 APP9 APP0 ...
    AfterApp0, // FFD8 APP0 APP9 ...
    AfterFirstDqt, // FFD8 APP0 DQT APP9 ... : a place the sensor does not use, still found
};

// Offset just past the header segment that starts at @offset.
inline size_t SegmentEnd(const Bytes& jpeg, size_t offset)
{
    return offset + 2 + ((size_t(jpeg.at(offset + 2)) << 8) | jpeg.at(offset + 3));
}

inline Bytes InsertAt(Bytes jpeg, Position position, const Bytes& segment)
{
    size_t offset = 2;
    if (position != Position::AfterSoi) {
        if (jpeg.at(2) != 0xFF || jpeg.at(3) != 0xE0)
            throw std::runtime_error("the picture does not start with APP0");
        offset = SegmentEnd(jpeg, 2);
    }
    if (position == Position::AfterFirstDqt) {
        if (jpeg.at(offset) != 0xFF || jpeg.at(offset + 1) != 0xDB)
            throw std::runtime_error("no DQT after APP0");
        offset = SegmentEnd(jpeg, offset);
    }
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(offset), segment.begin(), segment.end());
    return jpeg;
}

// A JSON array of @count [x, y] points.
inline std::string Points(size_t count)
{
    std::string text = "[";
    for (size_t i = 0; i < count; ++i)
        text += (i ? ",[0.5,0.25]" : "[0.5,0.25]");
    return text + "]";
}

} // namespace ov::test
