#include "frameconverter.h"

#include <libyuv.h>

#include <algorithm>

namespace ov::elements {

namespace {

constexpr auto kFilter = libyuv::kFilterBilinear;

bool isPackedRgb(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_BGRA:
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_RGBA:
    case GST_VIDEO_FORMAT_RGBx:
        return true;
    default:
        return false;
    }
}

bool isBgr(GstVideoFormat format)
{
    return format == GST_VIDEO_FORMAT_BGRA || format == GST_VIDEO_FORMAT_BGRx;
}

bool hasNoAlpha(GstVideoFormat format)
{
    return format == GST_VIDEO_FORMAT_BGRx || format == GST_VIDEO_FORMAT_RGBx;
}

bool isFullRange(const GstVideoInfo& info)
{
    return info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
}

// The YUV -> RGB matrix of the input's colorimetry.
const libyuv::YuvConstants* yuvConstants(const GstVideoInfo& info)
{
    const bool full = isFullRange(info);
    switch (info.colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
        return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    default:
        return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    }
}

// Component data and stride by component (Y, U, V), whatever the plane order (YV12).
const uint8_t* comp(const GstVideoFrame* frame, int c)
{
    return static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c));
}

uint8_t* compMut(GstVideoFrame* frame, int c)
{
    return static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c));
}

int compStride(const GstVideoFrame* frame, int c)
{
    return GST_VIDEO_FRAME_COMP_STRIDE(frame, c);
}

// Component c of a frame at the rectangle's origin.
uint8_t* compAt(GstVideoFrame* frame, int c, const VideoRect& rect)
{
    const GstVideoFormatInfo* finfo = frame->info.finfo;
    const int x = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, rect.x);
    const int y = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, c, rect.y);
    return compMut(frame, c) + y * compStride(frame, c) + x * GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, c);
}

// The first byte of the packed pixel at the rectangle's origin.
uint8_t* pixelAt(GstVideoFrame* frame, const VideoRect& rect)
{
    return static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)) + rect.y * GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0) + rect.x * 4;
}

// The first component that lives in `plane`.
int componentOfPlane(const GstVideoFormatInfo* finfo, int plane)
{
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo); ++c) {
        if (GST_VIDEO_FORMAT_INFO_PLANE(finfo, c) == static_cast<guint>(plane))
            return c;
    }
    return 0;
}

bool isYuv(GstVideoFormat format)
{
    return FrameConverter::isSupported(format) && !isPackedRgb(format);
}

// Whether converting at the input size and scaling BGRA once is cheaper than scaling 1.5 (4:2:0)
// to 3 (4:4:4) planes and converting at the output size: when the picture grows, where the
// conversion then runs on fewer pixels (320x240 -> 960x720 in the sensor player: 0.35 against
// 0.58 ms with libyuv's bilinear filters). Downscaling keeps the planes: alone, 1080p -> 720p
// converted first is cheaper (1.55 against 1.87 ms), but in the player its full-size BGRA
// intermediate (8 MB) costs more than it saves (7.5 against 7.3 ms per picture).
bool cheaperToConvertFirst(const GstVideoInfo& in, const GstVideoInfo& out, const VideoRect& rect)
{
    if (!isYuv(GST_VIDEO_INFO_FORMAT(&in)) || !isBgr(GST_VIDEO_INFO_FORMAT(&out)))
        return false;
    return int64_t(in.width) * in.height < int64_t(rect.width) * rect.height;
}

} // namespace

bool FrameConverter::isSupported(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_BGRA:
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_RGBA:
    case GST_VIDEO_FORMAT_RGBx:
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_Y42B:
    case GST_VIDEO_FORMAT_Y444:
    case GST_VIDEO_FORMAT_GRAY8:
        return true;
    default:
        return false;
    }
}

VideoRect placePicture(const GstVideoInfo& in, const GstVideoInfo& out, bool addBorders)
{
    const VideoRect whole { 0, 0, GST_VIDEO_INFO_WIDTH(&out), GST_VIDEO_INFO_HEIGHT(&out) };
    if (!addBorders || !in.width || !in.height || !out.width || !out.height)
        return whole;

    const gint64 inParN = std::max(in.par_n, 1), inParD = std::max(in.par_d, 1);
    const gint64 outParN = std::max(out.par_n, 1), outParD = std::max(out.par_d, 1);
    // The input's display size in output pixels: width srcNum / srcDen, height in.height.
    const gint64 srcNum = gint64(in.width) * inParN * outParD;
    const gint64 srcDen = inParD * outParN;
    const gint64 srcH = in.height;

    VideoRect rect = whole;
    // out.width / out.height against (srcNum / srcDen) / srcH, without division.
    if (gint64(out.width) * srcH * srcDen <= gint64(out.height) * srcNum)
        rect.height = std::clamp<gint64>((gint64(out.width) * srcH * srcDen * 2 + srcNum) / (2 * srcNum), 1, out.height);
    else
        rect.width = std::clamp<gint64>((gint64(out.height) * srcNum * 2 + srcH * srcDen) / (2 * srcH * srcDen), 1, out.width);

    // Borders fall on whole chroma samples of the output.
    const GstVideoFormatInfo* finfo = out.finfo;
    const int xAlign = 1 << GST_VIDEO_FORMAT_INFO_W_SUB(finfo, 1);
    const int yAlign = 1 << GST_VIDEO_FORMAT_INFO_H_SUB(finfo, 1);
    auto align = [](int size, int whole, int step) {
        if (size == whole)
            return size;
        return std::max(step, size / step * step);
    };
    rect.width = align(rect.width, whole.width, xAlign);
    rect.height = align(rect.height, whole.height, yAlign);
    rect.x = (whole.width - rect.width) / 2 / xAlign * xAlign;
    rect.y = (whole.height - rect.height) / 2 / yAlign * yAlign;
    return rect;
}

FrameConverter::FrameConverter(const GstVideoInfo& in, const GstVideoInfo& out, bool addBorders)
    : m_in(in)
    , m_out(out)
    , m_rect(placePicture(in, out, addBorders))
{
    m_fullCover = m_rect == VideoRect { 0, 0, out.width, out.height };
    m_convertFirst = cheaperToConvertFirst(in, out, m_rect);
    gst_video_info_init(&m_scaledInfo);
}

FrameConverter::~FrameConverter()
{
    if (m_scaledSource)
        gst_buffer_unref(m_scaledSource);
}

bool FrameConverter::convert(const GstVideoFrame* src, GstVideoFrame* dst)
{
    const GstVideoFormat inFormat = GST_VIDEO_INFO_FORMAT(&m_in);
    const GstVideoFormat outFormat = GST_VIDEO_INFO_FORMAT(&m_out);
    if (!isSupported(inFormat) || !isSupported(outFormat))
        return false;

    if (!m_fullCover)
        fillBorders(dst);

    if (m_rect.width == m_in.width && m_rect.height == m_in.height)
        return convertSameSize(src, m_in, dst);

    if (m_convertFirst)
        return convertThenScale(src, dst);

    // Same format (NV12 aside): scale straight into the output.
    if (inFormat == outFormat && inFormat != GST_VIDEO_FORMAT_NV12)
        return scale(src, dst, m_out, m_rect);

    if (!m_scaledSource) {
        const GstVideoFormat scaledFormat = inFormat == GST_VIDEO_FORMAT_NV12 ? GST_VIDEO_FORMAT_I420 : inFormat;
        gst_video_info_set_format(&m_scaledInfo, scaledFormat, m_rect.width, m_rect.height);
        m_scaledInfo.colorimetry = m_in.colorimetry;
        m_scaledSource = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&m_scaledInfo), nullptr);
        if (!m_scaledSource)
            return false;
    }
    GstVideoFrame scaled;
    if (!gst_video_frame_map(&scaled, &m_scaledInfo, m_scaledSource, GST_MAP_READWRITE))
        return false;
    const bool ok = scale(src, &scaled, m_scaledInfo, VideoRect { 0, 0, m_rect.width, m_rect.height })
        && convertSameSize(&scaled, m_scaledInfo, dst);
    gst_video_frame_unmap(&scaled);
    return ok;
}

// YUV into BGRA/BGRx: converts at the input size, then scales the BGRA picture into the rectangle.
bool FrameConverter::convertThenScale(const GstVideoFrame* src, GstVideoFrame* dst)
{
    const int sw = m_in.width, sh = m_in.height, w = m_rect.width, h = m_rect.height;
    const int srcStride = sw * 4;
    m_inputArgb.resize(size_t(srcStride) * sh);
    if (!toArgb(src, m_in, m_inputArgb.data(), srcStride))
        return false;
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(dst, 0);
    uint8_t* target = pixelAt(dst, m_rect);
    // libyuv's column filter rounds 255 down by up to 2 (its row filter keeps it): the picture is
    // made opaque again (alpha of the rectangle only; the borders are exact already).
    m_opaqueRow.assign(w, 255);
    // Rows that do not grow: one pass, then the alpha.
    if (h <= sh) {
        if (libyuv::ARGBScale(m_inputArgb.data(), srcStride, sw, sh, target, stride, w, h, kFilter))
            return false;
        libyuv::ARGBCopyYToAlpha(m_opaqueRow.data(), 0, target, stride, w, h);
        return true;
    }
    // Growing rows: widen first, mend the alpha of the input's rows only, then grow the rows, which
    // gives the same pixels as one ARGBScale for a third of the alpha pass at 3x.
    const int widenedStride = w * 4;
    m_widenedArgb.resize(size_t(widenedStride) * sh);
    if (libyuv::ARGBScale(m_inputArgb.data(), srcStride, sw, sh, m_widenedArgb.data(), widenedStride, w, sh, kFilter))
        return false;
    libyuv::ARGBCopyYToAlpha(m_opaqueRow.data(), 0, m_widenedArgb.data(), widenedStride, w, sh);
    return !libyuv::ARGBScale(m_widenedArgb.data(), widenedStride, w, sh, target, stride, w, h, kFilter);
}

// Scales the whole input into `rect` of dst, which has the input's format (I420 for NV12).
bool FrameConverter::scale(const GstVideoFrame* src, GstVideoFrame* dst, const GstVideoInfo& dstInfo, const VideoRect& rect)
{
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&m_in);
    const int sw = m_in.width, sh = m_in.height;
    if (isPackedRgb(format)) {
        // Each byte of the pixel as a plane of its own.
        const size_t srcPlane = size_t(sw) * sh, dstPlane = size_t(rect.width) * rect.height;
        m_planes.resize(4 * (srcPlane + dstPlane));
        uint8_t* s[4];
        uint8_t* d[4];
        for (int i = 0; i < 4; ++i) {
            s[i] = m_planes.data() + i * srcPlane;
            d[i] = m_planes.data() + 4 * srcPlane + i * dstPlane;
        }
        const int dStride = GST_VIDEO_FRAME_PLANE_STRIDE(dst, 0);
        uint8_t* out = pixelAt(dst, rect);
        libyuv::SplitARGBPlane(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(src, 0),
            s[0], sw, s[1], sw, s[2], sw, s[3], sw, sw, sh);
        for (int i = 0; i < 4; ++i)
            libyuv::ScalePlane(s[i], sw, sw, sh, d[i], rect.width, rect.width, rect.height, kFilter);
        libyuv::MergeARGBPlane(d[0], rect.width, d[1], rect.width, d[2], rect.width, d[3], rect.width, out, dStride, rect.width, rect.height);
        return true;
    }

    const GstVideoFormatInfo* dinfo = dstInfo.finfo;
    auto target = [&](int c) { return compAt(dst, c, rect); };
    const int components = GST_VIDEO_FORMAT_INFO_N_COMPONENTS(m_in.finfo);
    for (int c = 0; c < components; ++c) {
        const int dw = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(dinfo, c, rect.width);
        const int dh = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(dinfo, c, rect.height);
        const int cw = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(m_in.finfo, c, sw);
        const int ch = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(m_in.finfo, c, sh);
        if (format == GST_VIDEO_FORMAT_NV12 && c > 0) {
            if (c == 2)
                break;
            // Interleaved chroma: split into U and V, scale each.
            const size_t plane = size_t(cw) * ch;
            m_planes.resize(2 * plane);
            libyuv::SplitUVPlane(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, 1)), GST_VIDEO_FRAME_PLANE_STRIDE(src, 1),
                m_planes.data(), cw, m_planes.data() + plane, cw, cw, ch);
            libyuv::ScalePlane(m_planes.data(), cw, cw, ch, target(1), compStride(dst, 1), dw, dh, kFilter);
            libyuv::ScalePlane(m_planes.data() + plane, cw, cw, ch, target(2), compStride(dst, 2), dw, dh, kFilter);
            break;
        }
        libyuv::ScalePlane(comp(src, c), compStride(src, c), cw, ch, target(c), compStride(dst, c), dw, dh, kFilter);
    }
    return true;
}

// Converts a picture of the rectangle's size into the rectangle of dst.
bool FrameConverter::convertSameSize(const GstVideoFrame* src, const GstVideoInfo& srcInfo, GstVideoFrame* dst)
{
    const GstVideoFormat inFormat = GST_VIDEO_INFO_FORMAT(&srcInfo);
    const GstVideoFormat outFormat = GST_VIDEO_INFO_FORMAT(&m_out);
    const int w = m_rect.width, h = m_rect.height;
    const GstVideoFormatInfo* finfo = m_out.finfo;
    auto at = [&](int c) { return compAt(dst, c, m_rect); };
    auto isI420 = [](GstVideoFormat f) { return f == GST_VIDEO_FORMAT_I420 || f == GST_VIDEO_FORMAT_YV12; };

    if (inFormat == outFormat || (isI420(inFormat) && isI420(outFormat))) {
        if (isPackedRgb(inFormat)) {
            libyuv::CopyPlane(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(src, 0),
                pixelAt(dst, m_rect), GST_VIDEO_FRAME_PLANE_STRIDE(dst, 0), w * 4, h);
            return true;
        }
        if (inFormat == GST_VIDEO_FORMAT_NV12) {
            return !libyuv::NV12Copy(comp(src, 0), compStride(src, 0), static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, 1)),
                GST_VIDEO_FRAME_PLANE_STRIDE(src, 1), at(0), compStride(dst, 0), at(1), GST_VIDEO_FRAME_PLANE_STRIDE(dst, 1), w, h);
        }
        for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo); ++c) {
            libyuv::CopyPlane(comp(src, c), compStride(src, c), at(c), compStride(dst, c), GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, w),
                GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, c, h));
        }
        return true;
    }
    if (isI420(inFormat) && outFormat == GST_VIDEO_FORMAT_NV12) {
        return !libyuv::I420ToNV12(comp(src, 0), compStride(src, 0), comp(src, 1), compStride(src, 1), comp(src, 2), compStride(src, 2),
            at(0), compStride(dst, 0), at(1), GST_VIDEO_FRAME_PLANE_STRIDE(dst, 1), w, h);
    }

    // Everything else goes through ARGB (BGRA in memory), libyuv's hub format.
    uint8_t* target;
    int targetStride;
    if (isBgr(outFormat)) {
        targetStride = GST_VIDEO_FRAME_PLANE_STRIDE(dst, 0);
        target = pixelAt(dst, m_rect);
    } else {
        targetStride = w * 4;
        m_argb.resize(size_t(targetStride) * h);
        target = m_argb.data();
    }
    if (!toArgb(src, srcInfo, target, targetStride))
        return false;
    if (hasNoAlpha(inFormat)) {
        // A zero source stride repeats one row of 255s: alpha becomes opaque.
        m_opaqueRow.assign(w, 255);
        libyuv::ARGBCopyYToAlpha(m_opaqueRow.data(), 0, target, targetStride, w, h);
    }
    return isBgr(outFormat) || fromArgb(target, targetStride, dst);
}

bool FrameConverter::toArgb(const GstVideoFrame* src, const GstVideoInfo& info, uint8_t* argb, int stride)
{
    const int w = info.width, h = info.height;
    const libyuv::YuvConstants* matrix = yuvConstants(info);
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
        return !libyuv::I420ToARGBMatrix(comp(src, 0), compStride(src, 0), comp(src, 1), compStride(src, 1),
            comp(src, 2), compStride(src, 2), argb, stride, matrix, w, h);
    case GST_VIDEO_FORMAT_Y42B:
        return !libyuv::I422ToARGBMatrix(comp(src, 0), compStride(src, 0), comp(src, 1), compStride(src, 1),
            comp(src, 2), compStride(src, 2), argb, stride, matrix, w, h);
    case GST_VIDEO_FORMAT_Y444:
        return !libyuv::I444ToARGBMatrix(comp(src, 0), compStride(src, 0), comp(src, 1), compStride(src, 1),
            comp(src, 2), compStride(src, 2), argb, stride, matrix, w, h);
    case GST_VIDEO_FORMAT_NV12:
        return !libyuv::NV12ToARGBMatrix(comp(src, 0), compStride(src, 0),
            static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, 1)), GST_VIDEO_FRAME_PLANE_STRIDE(src, 1),
            argb, stride, matrix, w, h);
    case GST_VIDEO_FORMAT_GRAY8:
        return !libyuv::J400ToARGB(comp(src, 0), compStride(src, 0), argb, stride, w, h);
    case GST_VIDEO_FORMAT_RGBA:
    case GST_VIDEO_FORMAT_RGBx:
        // libyuv names formats by little-endian words: its ABGR is RGBA in memory.
        return !libyuv::ABGRToARGB(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(src, 0), argb, stride, w, h);
    case GST_VIDEO_FORMAT_BGRA:
    case GST_VIDEO_FORMAT_BGRx:
        return !libyuv::ARGBCopy(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(src, 0), argb, stride, w, h);
    default:
        return false;
    }
}

bool FrameConverter::fromArgb(const uint8_t* argb, int stride, GstVideoFrame* dst)
{
    const int w = m_rect.width, h = m_rect.height;
    auto at = [&](int c) { return compAt(dst, c, m_rect); };
    const bool full = isFullRange(m_out);
    switch (GST_VIDEO_INFO_FORMAT(&m_out)) {
    case GST_VIDEO_FORMAT_RGBA:
    case GST_VIDEO_FORMAT_RGBx:
        return !libyuv::ARGBToABGR(argb, stride, at(0), compStride(dst, 0), w, h);
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
        return !(full ? libyuv::ARGBToJ420 : libyuv::ARGBToI420)(argb, stride, at(0), compStride(dst, 0), at(1),
            compStride(dst, 1), at(2), compStride(dst, 2), w, h);
    case GST_VIDEO_FORMAT_Y42B:
        return !(full ? libyuv::ARGBToJ422 : libyuv::ARGBToI422)(argb, stride, at(0), compStride(dst, 0), at(1),
            compStride(dst, 1), at(2), compStride(dst, 2), w, h);
    case GST_VIDEO_FORMAT_Y444:
        return !libyuv::ARGBToI444(argb, stride, at(0), compStride(dst, 0), at(1), compStride(dst, 1), at(2),
            compStride(dst, 2), w, h);
    case GST_VIDEO_FORMAT_NV12:
        return !libyuv::ARGBToNV12(argb, stride, at(0), compStride(dst, 0), at(1), GST_VIDEO_FRAME_PLANE_STRIDE(dst, 1), w, h);
    case GST_VIDEO_FORMAT_GRAY8:
        return !libyuv::ARGBToJ400(argb, stride, at(0), compStride(dst, 0), w, h);
    default:
        return false;
    }
}

void FrameConverter::fillBorders(GstVideoFrame* dst)
{
    const GstVideoFormatInfo* finfo = m_out.finfo;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&m_out);
    const int W = m_out.width, H = m_out.height;
    const VideoRect& r = m_rect;
    // Above, below, left and right of the picture.
    const VideoRect borders[] = { { 0, 0, W, r.y }, { 0, r.y + r.height, W, H - r.y - r.height }, { 0, r.y, r.x, r.height },
        { r.x + r.width, r.y, W - r.x - r.width, r.height } };
    const bool full = isFullRange(m_out) || format == GST_VIDEO_FORMAT_GRAY8;
    for (const VideoRect& border : borders) {
        if (border.width <= 0 || border.height <= 0)
            continue;
        if (isPackedRgb(format)) {
            // 0xff000000 is opaque black in BGRA and in RGBA alike.
            libyuv::ARGBRect(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(dst, 0), border.x,
                border.y, border.width, border.height, 0xff000000u);
            continue;
        }
        // The picture's rectangle is aligned to the chroma samples, so the borders are too.
        for (guint plane = 0; plane < GST_VIDEO_FORMAT_INFO_N_PLANES(finfo); ++plane) {
            const int c = componentOfPlane(finfo, plane);
            const int x = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, border.x);
            const int y = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, c, border.y);
            const int width = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, border.x + border.width) - x;
            const int height = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, c, border.y + border.height) - y;
            const int pstride = GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, c);
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(dst, plane);
            libyuv::SetPlane(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, plane)) + y * stride + x * pstride, stride,
                width * pstride, height, c == 0 ? (full ? 0 : 16) : 128);
        }
    }
}

} // namespace ov::elements
