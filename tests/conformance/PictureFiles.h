// Pictures as the conformance programs keep them in files: the planes of a raw video frame one
// after the other, each row exactly as wide as the plane (no stride, no padding), so that the
// bytes do not depend on the layout either side's buffers had; JPEG pictures as they are.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::conformance {

using Bytes = std::vector<uint8_t>;

std::optional<Bytes> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const Bytes&);

// The frame's visible pixels, plane after plane.
Bytes PackFrame(const GstVideoFrame*);
// A buffer in GStreamer's default layout for `info` holding the packed planes; null when the
// size does not match.
GstBuffer* UnpackFrame(const GstVideoInfo& info, const Bytes& packed);
size_t PackedSize(const GstVideoInfo&);

// The packed planes of the sample's frame (raw video caps), or its bytes as they are (other caps).
std::optional<Bytes> SampleBytes(GstSample*);

} // namespace ov::conformance
