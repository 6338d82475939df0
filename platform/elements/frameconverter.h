// Colour conversion and scaling of one mapped video frame into another, with libyuv.
//
// Scaling works on single-channel planes (packed pictures are split into planes, NV12's chroma
// into U and V), then the conversion runs at the output size: libyuv's filtered ARGB and UV
// scalers lose up to 2 of 255 at most ratios (white turns 253, opaque alpha too), its plane
// scaler does not. One exception, for speed: YUV growing into BGRA or BGRx is converted at the
// input size and the BGRA picture scaled once (fewer pixels to convert); YUV has no alpha, so the
// picture's alpha is set to 255 again after scaling, and YUV's colours move by a few steps through
// the matrices in any case.
//
// The picture keeps its display aspect ratio inside the output and the rest is filled with
// opaque black ("letterboxing"), or it is stretched over the whole output. Used by
// d3d11convert on the pixels of Direct3D 11 textures and by d3d11videosink for its window.
#pragma once

#include <gst/video/video.h>

#include <cstdint>
#include <vector>

namespace ov::elements {

struct VideoRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };

    bool operator==(const VideoRect&) const = default;
};

// Where the input picture lands in the output: the largest rectangle of the input's display
// aspect ratio, centred (addBorders), or the whole output. Aligned to the output's chroma
// subsampling so that borders fall on whole chroma samples.
VideoRect placePicture(const GstVideoInfo& in, const GstVideoInfo& out, bool addBorders);

class FrameConverter {
public:
    // The formats both sides may have.
    static bool isSupported(GstVideoFormat);

    FrameConverter(const GstVideoInfo& in, const GstVideoInfo& out, bool addBorders);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    const VideoRect& pictureRect() const { return m_rect; }
    // Whether the picture is converted at the input size and then scaled as BGRA.
    bool convertsFirst() const { return m_convertFirst; }

    // Both frames are mapped (src for reading, dst for writing) with the infos given at
    // construction. False when a format pair is not handled (never for supported formats).
    bool convert(const GstVideoFrame* src, GstVideoFrame* dst);

private:
    bool convertSameSize(const GstVideoFrame* src, const GstVideoInfo& srcInfo, GstVideoFrame* dst);
    bool scale(const GstVideoFrame* src, GstVideoFrame* dst, const GstVideoInfo& dstInfo, const VideoRect& rect);
    bool convertThenScale(const GstVideoFrame* src, GstVideoFrame* dst);
    bool toArgb(const GstVideoFrame* src, const GstVideoInfo& info, uint8_t* argb, int stride);
    bool fromArgb(const uint8_t* argb, int stride, GstVideoFrame* dst);
    // Opaque black around the picture's rectangle.
    void fillBorders(GstVideoFrame* dst);

    GstVideoInfo m_in;
    GstVideoInfo m_out;
    VideoRect m_rect;
    bool m_fullCover { false };
    bool m_convertFirst { false };
    // The input converted at its own size, and widened to the picture's width at the input's
    // height (convertThenScale).
    std::vector<uint8_t> m_inputArgb;
    std::vector<uint8_t> m_widenedArgb;
    std::vector<uint8_t> m_argb;
    std::vector<uint8_t> m_opaqueRow;
    std::vector<uint8_t> m_planes;
    // The input scaled to the picture's size (in its own format; NV12 as I420).
    GstVideoInfo m_scaledInfo;
    GstBuffer* m_scaledSource { nullptr };
};

} // namespace ov::elements
