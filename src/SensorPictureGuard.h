// What a damaged picture of a sensor's byte stream costs: that picture only. "jpegparse" fails the
// whole stream when a picture is cut short by the next one or its frame header is unreadable; the
// guard, a probe on its sink pad, hands it whole pictures only (SOI to EOI, split as "jpegparse"
// splits them, with GStreamer's own JPEG segment parser) and drops the damaged ones, counted and
// logged. A picture whose frame header claims a size beyond the limits below counts as damaged:
// it would be decoded at that size. A stream that brings nothing but damage still ends in an error
// after a few failures in a row, as a decoder's error limit ends it, and "jpegdec" gets that limit
// too.
//
// The bytes wait in a GstAdapter, by reference: a picture that arrives in one buffer goes on as a
// part of that buffer, one spread over several is copied once, into a buffer of its own size, when
// it is taken out. Nothing else is copied but segment headers.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace ov {

class SensorPictureGuard {
public:
    // Damaged pictures (or stretches of bytes that hold no picture) in a row before the stream
    // ends in an error; also the decoder's limit of failed pictures in a row.
    static constexpr unsigned kFailuresInARow = 10;
    // A picture that has not ended within this many bytes is damaged.
    static constexpr size_t kLargestPicture = 8 * 1024 * 1024;
    // Each this many bytes skipped outside pictures (garbage) count as one failure.
    static constexpr size_t kSkippedBytesPerFailure = 1024 * 1024;
    // The largest picture a frame header may claim: no side above the largest Direct3D 11 texture
    // (D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION, which the pictures go into), and no more pixels than
    // a 4096 x 4096 picture has, which a 4K camera's picture fits (docs/sensor-stream.md says why).
    static constexpr unsigned kLargestSide = 16384;
    static constexpr uint64_t kPixelBudget = uint64_t(4096) * 4096;

    // Guards the sink pad of `parser` ("jpegparse") and sets the error limit of `decoder`
    // ("jpegdec"). The guard's state belongs to the probe and goes with the pad.
    static void Install(GstElement* parser, GstElement* decoder);
};

} // namespace ov
