// Encodes the simulator's moving picture as baseline JPEG: videotestsrc ! jpegenc ! appsink.
#pragma once

#include "GRefPtr.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::sim {

struct SimulatorOptions;

class PictureSource {
public:
    PictureSource() = default;
    ~PictureSource();
    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;

    // Builds and starts the pipeline; false (with the reason in error) when it cannot.
    bool Start(const SimulatorOptions&, std::string& error);

    // The next encoded picture, or nothing when the pipeline failed or ended.
    std::optional<std::vector<uint8_t>> NextPicture();

private:
    GRefPtr<GstElement> m_pipeline;
    GRefPtr<GstElement> m_sink;
};

} // namespace ov::sim
