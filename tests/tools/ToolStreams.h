// What the tool suites need to look at the servers' output: a raw TCP reader, a JPEG structure
// walk written independently of the library's, a check of the sensor JSON, and a GStreamer
// pipeline whose app sink is pulled.
#pragma once

#include "GRefPtr.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

// Connects to 127.0.0.1:port and reads until the peer closes, the byte limit is reached or the
// time is up. closed tells which.
struct RawRead {
    std::vector<uint8_t> bytes;
    bool closed { false };
    bool connected { false };
};
RawRead ReadRawStream(int port, std::chrono::milliseconds timeout, size_t limit = SIZE_MAX);

// One picture found in a byte stream: it starts at an SOI followed by APP0 or APP9 and runs to the
// next such start or to the end of the data.
struct FoundPicture {
    size_t start { 0 };
    size_t end { 0 }; // exclusive
    size_t gapBefore { 0 }; // bytes since the end (EOI) of the previous picture, or the stream start
    bool complete { false }; // its segments walk to SOS and an EOI follows
    size_t eoiEnd { 0 }; // one past EOI when complete
    std::optional<size_t> app9; // offset of the APP9 marker
    uint16_t app9Length { 0 }; // its declared length
    uint8_t frameMarker { 0 }; // the SOFn marker (0xc0: baseline)
};
std::vector<FoundPicture> FindPictures(const std::vector<uint8_t>& bytes);

// The APP9 payload of a picture by its declared length, when that stays inside the picture.
std::optional<std::string> App9Payload(const std::vector<uint8_t>& bytes, const FoundPicture&);

// The JSON text of a "SENSOR\0" payload, or nothing when the identifier is missing.
std::optional<std::string> SensorJson(const std::string& payload);

// True when the object has every documented key with its documented type.
bool IsWellFormedSensorObject(const nlohmann::json&);

// A pipeline from a launch line with an app sink named "sink".
class PulledPipeline {
public:
    explicit PulledPipeline(const std::string& description);
    ~PulledPipeline();
    PulledPipeline(const PulledPipeline&) = delete;
    PulledPipeline& operator=(const PulledPipeline&) = delete;

    bool Play();
    // The next sample, or nothing after the timeout, at EOS or on an error.
    GRefPtr<GstSample> Pull(std::chrono::milliseconds timeout);
    // An error message posted on the bus so far, if any.
    std::optional<std::string> Error();
    // Whether EOS reached the sink.
    bool AtEos();
    GstElement* Get() const { return m_pipeline.get(); }

private:
    GRefPtr<GstElement> m_pipeline;
    GRefPtr<GstElement> m_sink;
};

} // namespace ov::test
