// Colour conversion and scaling of one mapped video frame into another, computed as the
// Direct3D 11 converter's pixel shader computes it on the GPU: the output's pixels inside the
// picture's rectangle are drawn as one textured quad, each input plane sampled at the pixel's
// centre by a linear sampler (normalized coordinates across the rectangle, texel centres, clamp
// addressing, 8-bit sub-texel positions and integer lerps; frameconverterrows.h), so that
// chroma is interpolated at its half-resolution centres; the samples then go through the
// colour matrix of the input's colorimetry (BT.601, BT.709, BT.2020, limited or full range;
// an unknown matrix counts as BT.709) in single precision. Outside the rectangle the output is
// opaque black. YUV outputs are drawn in two passes, luma and chroma, the chroma one at the
// chroma planes' resolution.
//
// Used by d3d11convert on the pixels of Direct3D 11 textures and by d3d11videosink for its
// window, each with its own placement rule.
#pragma once

#include "frameconverterrows.h"

#include <gst/video/video.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ov::elements {

struct VideoRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };

    bool operator==(const VideoRect&) const = default;
};

// d3d11convert's rectangle: with borders, the input's display aspect ratio kept by cutting the
// output's other side to whole pixels (rounded down), the border split in two halves rounded
// down on both sides, so that an odd border leaves the picture one pixel larger; the whole
// output without borders or when the display aspect ratios are the same.
VideoRect placePicture(const GstVideoInfo& in, const GstVideoInfo& out, bool addBorders);

// d3d11videosink's rectangle in a window of width x height: the input's display size (its
// pixel aspect ratio applied to one side) scaled to fit and centred, GStreamer's
// gst_video_center_rect; the whole window when the aspect ratio is not kept.
VideoRect placeInWindow(const GstVideoInfo& in, int width, int height, bool keepAspect);

class FrameConverter {
public:
    // The formats both sides may have.
    static bool isSupported(GstVideoFormat);

    FrameConverter(const GstVideoInfo& in, const GstVideoInfo& out, bool addBorders);
    FrameConverter(const GstVideoInfo& in, const GstVideoInfo& out, const VideoRect& picture);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    const VideoRect& pictureRect() const { return m_rect; }

    // Both frames are mapped (src for reading, dst for writing) with the infos given at
    // construction. False when a format is not handled.
    bool convert(const GstVideoFrame* src, GstVideoFrame* dst);

private:
    struct InputPlane;
    struct Pass;

    void planPasses();
    void fillBorders(GstVideoFrame* dst) const;
    void runPass(Pass&, const GstVideoFrame* src, GstVideoFrame* dst);
    const uint8_t* sampledRow(Pass&, int plane, int sourceRow, int component, const GstVideoFrame* src);

    GstVideoInfo m_in;
    GstVideoInfo m_out;
    VideoRect m_rect;
    bool m_supported { false };
    std::unique_ptr<rows::PixelMatrix> m_matrix;
    // Which input sample feeds each of the matrix's three inputs (GRAY into RGB: luma thrice).
    int m_matrixInputs[3] { 0, 1, 2 };
    std::vector<InputPlane> m_planes;
    std::vector<Pass> m_passes;
    // A row of 128s: the chroma of GRAY input.
    std::vector<uint8_t> m_neutral;
    std::vector<uint8_t> m_split;
};

} // namespace ov::elements
