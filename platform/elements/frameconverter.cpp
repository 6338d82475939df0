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

// The first component that lives in `plane`.
int componentOfPlane(const GstVideoFormatInfo* finfo, int plane)
{
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo); ++c) {
        if (GST_VIDEO_FORMAT_INFO_PLANE(finfo, c) == static_cast<guint>(plane))
            return c;
    }
    return 0;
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
}

bool FrameConverter::convert(const GstVideoFrame* src, GstVideoFrame* dst)
{
    const GstVideoFormat inFormat = GST_VIDEO_INFO_FORMAT(&m_in);
    const GstVideoFormat outFormat = GST_VIDEO_INFO_FORMAT(&m_out);
    if (!isSupported(inFormat) || !isSupported(outFormat))
        return false;

    if (!m_fullCover)
        fillBlack(dst);

    if (inFormat == outFormat)
        return scalePlanes(src, dst);

    // Everything else goes through ARGB (BGRA in memory): libyuv's hub format.
    const uint8_t* argb;
    int argbStride;
    if (isBgr(inFormat)) {
        argb = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, 0));
        argbStride = GST_VIDEO_FRAME_PLANE_STRIDE(src, 0);
    } else {
        argbStride = m_in.width * 4;
        m_sourceArgb.resize(size_t(argbStride) * m_in.height);
        if (!toArgb(src, m_sourceArgb.data(), argbStride))
            return false;
        argb = m_sourceArgb.data();
    }

    uint8_t* target;
    int targetStride;
    if (isBgr(outFormat)) {
        targetStride = GST_VIDEO_FRAME_PLANE_STRIDE(dst, 0);
        target = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, 0)) + m_rect.y * targetStride + m_rect.x * 4;
    } else {
        targetStride = m_rect.width * 4;
        m_scaledArgb.resize(size_t(targetStride) * m_rect.height);
        target = m_scaledArgb.data();
    }
    libyuv::ARGBScale(argb, argbStride, m_in.width, m_in.height, target, targetStride, m_rect.width, m_rect.height, kFilter);
    if (hasNoAlpha(inFormat))
    {
        // A zero source stride repeats one row of 255s: alpha becomes opaque.
        m_opaqueRow.assign(m_rect.width, 255);
        libyuv::ARGBCopyYToAlpha(m_opaqueRow.data(), 0, target, targetStride, m_rect.width, m_rect.height);
    }

    if (!isBgr(outFormat))
        return fromArgb(target, targetStride, dst);
    return true;
}

bool FrameConverter::scalePlanes(const GstVideoFrame* src, GstVideoFrame* dst)
{
    const GstVideoFormatInfo* finfo = m_out.finfo;
    for (guint plane = 0; plane < GST_VIDEO_FORMAT_INFO_N_PLANES(finfo); ++plane) {
        const int c = componentOfPlane(finfo, plane);
        const int pstride = GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, c);
        const int srcW = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, m_in.width);
        const int srcH = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, c, m_in.height);
        const int dstW = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, m_rect.width);
        const int dstH = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, c, m_rect.height);
        const int dstX = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, m_rect.x);
        const int dstY = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, c, m_rect.y);

        const auto* s = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, plane));
        const int sStride = GST_VIDEO_FRAME_PLANE_STRIDE(src, plane);
        const int dStride = GST_VIDEO_FRAME_PLANE_STRIDE(dst, plane);
        auto* d = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, plane)) + dstY * dStride + dstX * pstride;
        switch (pstride) {
        case 1:
            libyuv::ScalePlane(s, sStride, srcW, srcH, d, dStride, dstW, dstH, kFilter);
            break;
        case 2:
            libyuv::UVScale(s, sStride, srcW, srcH, d, dStride, dstW, dstH, kFilter);
            break;
        case 4:
            libyuv::ARGBScale(s, sStride, srcW, srcH, d, dStride, dstW, dstH, kFilter);
            break;
        default:
            return false;
        }
    }
    return true;
}

bool FrameConverter::toArgb(const GstVideoFrame* src, uint8_t* argb, int stride)
{
    const int w = m_in.width, h = m_in.height;
    const libyuv::YuvConstants* matrix = yuvConstants(m_in);
    switch (GST_VIDEO_INFO_FORMAT(&m_in)) {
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
        return !libyuv::ABGRToARGB(comp(src, 0), GST_VIDEO_FRAME_PLANE_STRIDE(src, 0), argb, stride, w, h);
    default:
        return false;
    }
}

bool FrameConverter::fromArgb(const uint8_t* argb, int stride, GstVideoFrame* dst)
{
    const int w = m_rect.width, h = m_rect.height;
    const GstVideoFormatInfo* finfo = m_out.finfo;
    // Component c of dst at the picture rectangle's origin.
    auto at = [&](int c) {
        const int x = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, m_rect.x);
        const int y = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, c, m_rect.y);
        return compMut(dst, c) + y * compStride(dst, c) + x * GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, c);
    };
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

void FrameConverter::fillBlack(GstVideoFrame* dst)
{
    const GstVideoFormatInfo* finfo = m_out.finfo;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&m_out);
    if (isPackedRgb(format)) {
        // 0xff000000 is opaque black in BGRA and in RGBA alike.
        libyuv::ARGBRect(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(dst, 0),
            0, 0, m_out.width, m_out.height, 0xff000000u);
        return;
    }
    const bool full = isFullRange(m_out) || format == GST_VIDEO_FORMAT_GRAY8;
    for (guint plane = 0; plane < GST_VIDEO_FORMAT_INFO_N_PLANES(finfo); ++plane) {
        const int c = componentOfPlane(finfo, plane);
        const int bytes = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(finfo, c, m_out.width) * GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, c);
        const int rows = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, c, m_out.height);
        const uint32_t value = c == 0 ? (full ? 0 : 16) : 128;
        libyuv::SetPlane(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, plane)), GST_VIDEO_FRAME_PLANE_STRIDE(dst, plane),
            bytes, rows, value);
    }
}

} // namespace ov::elements
