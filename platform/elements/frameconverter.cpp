#include "frameconverter.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

namespace ov::elements {

using rows::AxisTaps;
using rows::PixelMatrix;
using rows::RowResampler;

namespace {

// The samples a pass reads: Y, U, V, A of YUV and GRAY input, R, G, B, A of RGB input.
constexpr int kSamples = 4;
constexpr int kAlpha = 3;

// ---- Colour transforms, on normalized (0..1) values: out = clamp(m * in + offset, low, high) ----

struct Transform {
    double m[3][3] { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    double offset[3] { 0, 0, 0 };
    double low[3] { 0, 0, 0 };
    double high[3] { 1, 1, 1 };
};

// a then b: b * (a * x + a.offset) + b.offset, with b's bounds.
Transform compose(const Transform& a, const Transform& b)
{
    Transform result = b;
    for (int i = 0; i < 3; ++i) {
        result.offset[i] = b.offset[i];
        for (int j = 0; j < 3; ++j) {
            result.m[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                result.m[i][j] += b.m[i][k] * a.m[k][j];
            result.offset[i] += b.m[i][j] * a.offset[j];
        }
    }
    return result;
}

GstVideoColorRange rangeOrDefault(const GstVideoInfo& info)
{
    if (info.colorimetry.range != GST_VIDEO_COLOR_RANGE_UNKNOWN)
        return info.colorimetry.range;
    return GST_VIDEO_INFO_IS_YUV(&info) ? GST_VIDEO_COLOR_RANGE_16_235 : GST_VIDEO_COLOR_RANGE_0_255;
}

// From one range to another, both RGB or both YUV; the output range's bounds.
Transform rangeAdjust(const GstVideoInfo& in, const GstVideoInfo& out)
{
    gint inOffset[GST_VIDEO_MAX_COMPONENTS], inScale[GST_VIDEO_MAX_COMPONENTS];
    gint outOffset[GST_VIDEO_MAX_COMPONENTS], outScale[GST_VIDEO_MAX_COMPONENTS];
    gst_video_color_range_offsets(rangeOrDefault(in), in.finfo, inOffset, inScale);
    gst_video_color_range_offsets(rangeOrDefault(out), out.finfo, outOffset, outScale);
    Transform t;
    for (int i = 0; i < 3; ++i) {
        t.low[i] = outOffset[0] / 255.0;
        t.high[i] = (outScale[i ? 1 : 0] + outOffset[0]) / 255.0;
    }
    if (in.colorimetry.range == out.colorimetry.range)
        return t;
    for (int i = 0; i < 3; ++i) {
        t.m[i][i] = double(outScale[i]) / inScale[i];
        t.offset[i] = outOffset[i] / 255.0 - double(inOffset[i]) * outScale[i] / (255.0 * inScale[i]);
    }
    return t;
}

// The Y'CbCr definition of a YUV colorimetry: Kr, Kg, Kb of its matrix (an unknown one, or RGB's,
// counts as BT.709) and the offsets and scales of its range.
struct Ycbcr {
    double kr, kg, kb;
    gint offset[GST_VIDEO_MAX_COMPONENTS];
    gint scale[GST_VIDEO_MAX_COMPONENTS];
};

bool ycbcrOf(const GstVideoInfo& info, Ycbcr& ycbcr)
{
    GstVideoColorMatrix matrix = info.colorimetry.matrix;
    if (matrix == GST_VIDEO_COLOR_MATRIX_UNKNOWN || matrix == GST_VIDEO_COLOR_MATRIX_RGB)
        matrix = GST_VIDEO_COLOR_MATRIX_BT709;
    if (!gst_video_color_matrix_get_Kr_Kb(matrix, &ycbcr.kr, &ycbcr.kb))
        return false;
    ycbcr.kg = 1 - ycbcr.kr - ycbcr.kb;
    gst_video_color_range_offsets(info.colorimetry.range, info.finfo, ycbcr.offset, ycbcr.scale);
    return true;
}

GstVideoInfo withRange(GstVideoFormat format, const GstVideoInfo& like, GstVideoColorRange range)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, like.width, like.height);
    info.colorimetry = like.colorimetry;
    info.colorimetry.range = range;
    return info;
}

Transform yuvToRgb(const GstVideoInfo& yuv, const GstVideoInfo& rgb)
{
    Transform t;
    Ycbcr y;
    if (!ycbcrOf(yuv, y))
        return t;
    const double rows[3][3] = { { 1, 0, 2 * (1 - y.kr) }, { 1, -(y.kb / y.kg) * 2 * (1 - y.kb), -(y.kr / y.kg) * 2 * (1 - y.kr) }, { 1, 2 * (1 - y.kb), 0 } };
    const double sy = 255.0 / y.scale[0], suv = 255.0 / y.scale[1];
    const double oy = -double(y.offset[0]) / y.scale[0], ouv = -double(y.offset[1]) / y.scale[1];
    for (int i = 0; i < 3; ++i) {
        t.m[i][0] = sy * rows[i][0];
        t.m[i][1] = suv * rows[i][1];
        t.m[i][2] = suv * rows[i][2];
        t.offset[i] = rows[i][0] * oy + (rows[i][1] + rows[i][2]) * ouv;
    }
    if (rgb.colorimetry.range == GST_VIDEO_COLOR_RANGE_16_235)
        t = compose(t, rangeAdjust(withRange(GST_VIDEO_INFO_FORMAT(&rgb), rgb, GST_VIDEO_COLOR_RANGE_0_255), rgb));
    return t;
}

Transform rgbToYuv(const GstVideoInfo& rgb, const GstVideoInfo& yuv)
{
    Transform t;
    Ycbcr y;
    if (!ycbcrOf(yuv, y))
        return t;
    const double rows[3][3] = { { y.kr, y.kg, y.kb }, { -0.5 * y.kr / (1 - y.kb), -0.5 * y.kg / (1 - y.kb), 0.5 }, { 0.5, -0.5 * y.kg / (1 - y.kr), -0.5 * y.kb / (1 - y.kr) } };
    for (int i = 0; i < 3; ++i) {
        const double s = (i ? y.scale[1] : y.scale[0]) / 255.0;
        for (int j = 0; j < 3; ++j)
            t.m[i][j] = s * rows[i][j];
        t.offset[i] = (i ? y.offset[1] : y.offset[0]) / 255.0;
        t.low[i] = y.offset[0] / 255.0;
        t.high[i] = ((i ? y.scale[1] : y.scale[0]) + y.offset[0]) / 255.0;
    }
    if (rgb.colorimetry.range == GST_VIDEO_COLOR_RANGE_16_235)
        t = compose(rangeAdjust(rgb, withRange(GST_VIDEO_INFO_FORMAT(&rgb), rgb, GST_VIDEO_COLOR_RANGE_0_255)), t);
    return t;
}

// GRAY seen as YUV or RGB of its range (unknown: full).
GstVideoInfo grayAs(GstVideoFormat format, const GstVideoInfo& gray)
{
    const GstVideoColorRange range = gray.colorimetry.range == GST_VIDEO_COLOR_RANGE_UNKNOWN ? GST_VIDEO_COLOR_RANGE_0_255 : gray.colorimetry.range;
    return withRange(format, gray, range);
}

std::unique_ptr<PixelMatrix> toPixelMatrix(const Transform& t)
{
    auto matrix = std::make_unique<PixelMatrix>();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            matrix->m[i][j] = static_cast<float>(t.m[i][j]);
        matrix->offset[i] = static_cast<float>(t.offset[i] * 255);
        matrix->low[i] = static_cast<float>(std::round(t.low[i] * 255));
        matrix->high[i] = static_cast<float>(std::round(t.high[i] * 255));
    }
    return matrix;
}

// The first component of a format that lives in `plane`.
int componentOfPlane(const GstVideoFormatInfo* finfo, int plane)
{
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo); ++c) {
        if (GST_VIDEO_FORMAT_INFO_PLANE(finfo, c) == static_cast<guint>(plane))
            return c;
    }
    return 0;
}

// The pixels of an axis whose centres fall inside [start, start + size): the rasterizer's rule.
void coveredPixels(double start, double size, int limit, int& first, int& count)
{
    first = std::clamp(static_cast<int>(std::ceil(start - 0.5)), 0, limit);
    const int end = std::clamp(static_cast<int>(std::ceil(start + size - 0.5)), first, limit);
    count = end - first;
}

} // namespace

// A plane of the input as a texture: its size in texels and the samples its bytes hold.
struct FrameConverter::InputPlane {
    int index { 0 };
    int width { 0 };
    int height { 0 };
    int components { 1 };
    // The byte of each sample (Y U V A or R G B A) in a texel of this plane; -1: elsewhere.
    int byteOf[kSamples] { -1, -1, -1, -1 };
};

// One draw: a viewport on one grid of the output (its luma or its chroma planes).
struct FrameConverter::Pass {
    struct Writer {
        int value; // matrix output 0-2
        int plane;
        int offset;
        int pixelStride;
    };
    struct Sampling {
        Sampling(const AxisTaps& horizontalTaps, int texels, AxisTaps verticalTaps)
            : horizontal(horizontalTaps, texels)
            , vertical(std::move(verticalTaps))
        {
        }
        RowResampler horizontal;
        AxisTaps vertical;
        // Two source rows resampled along the row (all their components), and their blend.
        int cachedRow[2] { -1, -1 };
        std::vector<uint8_t> cache[2];
        std::vector<uint8_t> blended;
    };

    int columnStart { 0 };
    int columns { 0 };
    int rowStart { 0 };
    int rowCount { 0 };
    int gridWidth { 0 };
    int gridHeight { 0 };
    // One packed RGB plane (order: the byte of R, G, B and A), or planar writers.
    bool packed { false };
    int order[4] { 0, 1, 2, 3 };
    std::vector<Writer> writers;
    bool needsSample[kSamples] { false, false, false, false };
    // Per input plane; empty when the pass reads nothing of it.
    std::vector<std::unique_ptr<Sampling>> sampling;
};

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
    gint fromN, fromD, toN, toD, n, d;
    if (!addBorders || !gst_util_fraction_multiply(in.width, in.height, in.par_n, in.par_d, &fromN, &fromD)
        || !gst_util_fraction_multiply(out.width, out.height, out.par_n, out.par_d, &toN, &toD) || (fromN == toN && fromD == toD)
        || !gst_util_fraction_multiply(fromN, fromD, out.par_d, out.par_n, &n, &d) || n <= 0 || d <= 0)
        return whole;
    int bordersW = 0, bordersH = 0;
    const int toH = static_cast<int>(gst_util_uint64_scale_int(out.width, d, n));
    if (toH <= out.height)
        bordersH = out.height - toH;
    else
        bordersW = out.width - static_cast<int>(gst_util_uint64_scale_int(out.height, n, d));
    // Half of each border, rounded down, on either side.
    return { bordersW / 2, bordersH / 2, out.width - 2 * (bordersW / 2), out.height - 2 * (bordersH / 2) };
}

VideoRect placeInWindow(const GstVideoInfo& in, int width, int height, bool keepAspect)
{
    const VideoRect whole { 0, 0, width, height };
    guint num, den;
    if (!keepAspect || !in.width || !in.height
        || !gst_video_calculate_display_ratio(&num, &den, in.width, in.height, std::max(in.par_n, 1), std::max(in.par_d, 1), 1, 1))
        return whole;
    // The display size, one side kept as it is.
    GstVideoRectangle source { 0, 0, in.width, in.height };
    if (in.height % den == 0)
        source.w = static_cast<int>(gst_util_uint64_scale_int(in.height, num, den));
    else if (in.width % num == 0)
        source.h = static_cast<int>(gst_util_uint64_scale_int(in.width, den, num));
    else
        source.w = static_cast<int>(gst_util_uint64_scale_int(in.height, num, den));
    const GstVideoRectangle window { 0, 0, width, height };
    GstVideoRectangle result;
    gst_video_center_rect(&source, &window, &result, TRUE);
    return { result.x, result.y, result.w, result.h };
}

FrameConverter::FrameConverter(const GstVideoInfo& in, const GstVideoInfo& out, bool addBorders)
    : FrameConverter(in, out, placePicture(in, out, addBorders))
{
}

FrameConverter::FrameConverter(const GstVideoInfo& in, const GstVideoInfo& out, const VideoRect& picture)
    : m_in(in)
    , m_out(out)
    , m_rect(picture)
{
    m_supported = isSupported(GST_VIDEO_INFO_FORMAT(&in)) && isSupported(GST_VIDEO_INFO_FORMAT(&out));
    if (m_supported)
        planPasses();
}

FrameConverter::~FrameConverter() = default;

void FrameConverter::planPasses()
{
    const GstVideoFormatInfo* inInfo = m_in.finfo;
    const GstVideoFormatInfo* outInfo = m_out.finfo;
    const GstVideoFormat inFormat = GST_VIDEO_INFO_FORMAT(&m_in);

    // The input's planes and which sample each byte holds.
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&m_in); ++p) {
        InputPlane plane;
        plane.index = p;
        const int c = componentOfPlane(inInfo, p);
        plane.width = GST_VIDEO_INFO_COMP_WIDTH(&m_in, c);
        plane.height = GST_VIDEO_INFO_COMP_HEIGHT(&m_in, c);
        plane.components = GST_VIDEO_FORMAT_INFO_PSTRIDE(inInfo, c);
        m_planes.push_back(plane);
    }
    int usedBytes = 0;
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(inInfo); ++c) {
        InputPlane& plane = m_planes[GST_VIDEO_FORMAT_INFO_PLANE(inInfo, c)];
        plane.byteOf[c] = GST_VIDEO_FORMAT_INFO_POFFSET(inInfo, c);
        usedBytes += plane.byteOf[c];
    }
    // BGRx and RGBx are sampled as four-channel textures: alpha is the padding byte.
    if (inFormat == GST_VIDEO_FORMAT_BGRx || inFormat == GST_VIDEO_FORMAT_RGBx)
        m_planes[0].byteOf[kAlpha] = 0 + 1 + 2 + 3 - usedBytes;

    // The colour transform, as the converter's shaders choose it (no gamma or primaries
    // conversion: those are off by default).
    const bool inRgb = GST_VIDEO_INFO_IS_RGB(&m_in), outRgb = GST_VIDEO_INFO_IS_RGB(&m_out);
    const bool inGray = GST_VIDEO_INFO_IS_GRAY(&m_in), outGray = GST_VIDEO_INFO_IS_GRAY(&m_out);
    const bool sameRange = m_in.colorimetry.range == m_out.colorimetry.range;
    if (inRgb) {
        if (!outRgb)
            m_matrix = toPixelMatrix(rgbToYuv(m_in, outGray ? grayAs(GST_VIDEO_FORMAT_Y444, m_out) : m_out));
        else if (!sameRange)
            m_matrix = toPixelMatrix(rangeAdjust(m_in, m_out));
    } else if (inGray) {
        // Luma alone: three times for RGB, with neutral chroma for YUV.
        if (outRgb)
            std::fill(m_matrixInputs, m_matrixInputs + 3, 0);
        if (!sameRange) {
            Transform t = outRgb ? rangeAdjust(grayAs(GST_VIDEO_FORMAT_RGBA, m_in), m_out)
                                 : rangeAdjust(grayAs(GST_VIDEO_FORMAT_Y444, m_in), outGray ? grayAs(GST_VIDEO_FORMAT_Y444, m_out) : m_out);
            if (!outRgb) {
                // Chroma stays 0.5.
                for (int i = 1; i < 3; ++i) {
                    t.m[i][i] = 0;
                    t.offset[i] = 0.5;
                    t.low[i] = 0;
                    t.high[i] = 1;
                }
            }
            m_matrix = toPixelMatrix(t);
        }
    } else if (outRgb) {
        m_matrix = toPixelMatrix(yuvToRgb(m_in, m_out));
    } else if (!sameRange) {
        m_matrix = toPixelMatrix(rangeAdjust(m_in, outGray ? grayAs(GST_VIDEO_FORMAT_Y444, m_out) : m_out));
    }

    // The passes: packed RGB, GRAY and Y444 in one, the other YUV formats luma then chroma.
    const bool subsampled = GST_VIDEO_FORMAT_INFO_W_SUB(outInfo, 1) || GST_VIDEO_FORMAT_INFO_H_SUB(outInfo, 1);
    const int passCount = !outRgb && !outGray && subsampled ? 2 : 1;
    for (int p = 0; p < passCount; ++p) {
        Pass pass;
        const int xShift = p ? GST_VIDEO_FORMAT_INFO_W_SUB(outInfo, 1) : 0;
        const int yShift = p ? GST_VIDEO_FORMAT_INFO_H_SUB(outInfo, 1) : 0;
        pass.gridWidth = GST_VIDEO_INFO_COMP_WIDTH(&m_out, p ? 1 : 0);
        pass.gridHeight = GST_VIDEO_INFO_COMP_HEIGHT(&m_out, p ? 1 : 0);
        // The chroma viewport is the picture's rectangle halved, fractions and all.
        const double vx = m_rect.x / double(1 << xShift), vy = m_rect.y / double(1 << yShift);
        const double vw = m_rect.width / double(1 << xShift), vh = m_rect.height / double(1 << yShift);
        coveredPixels(vx, vw, pass.gridWidth, pass.columnStart, pass.columns);
        coveredPixels(vy, vh, pass.gridHeight, pass.rowStart, pass.rowCount);

        if (outRgb) {
            pass.packed = true;
            for (int value = 0; value < 3; ++value)
                pass.order[value] = GST_VIDEO_FORMAT_INFO_POFFSET(outInfo, value);
            pass.order[kAlpha] = 0 + 1 + 2 + 3 - pass.order[0] - pass.order[1] - pass.order[2];
            pass.needsSample[kAlpha] = !inGray && !GST_VIDEO_INFO_IS_YUV(&m_in);
        } else {
            for (int c = p ? 1 : 0; c < (p || passCount == 1 ? int(GST_VIDEO_FORMAT_INFO_N_COMPONENTS(outInfo)) : 1); ++c) {
                pass.writers.push_back({ c, int(GST_VIDEO_FORMAT_INFO_PLANE(outInfo, c)), int(GST_VIDEO_FORMAT_INFO_POFFSET(outInfo, c)),
                    GST_VIDEO_FORMAT_INFO_PSTRIDE(outInfo, c) });
            }
        }
        // The samples the pass reads: the matrix's inputs, or those written as they are.
        for (int value = 0; value < 3; ++value) {
            const bool written = pass.packed || std::any_of(pass.writers.begin(), pass.writers.end(), [&](const Pass::Writer& w) { return w.value == value; });
            if (m_matrix || written)
                pass.needsSample[m_matrixInputs[value]] = true;
        }

        // The input planes the pass reads: their taps across the viewport.
        for (const InputPlane& plane : m_planes) {
            bool read = false;
            for (int s = 0; s < kSamples; ++s)
                read |= plane.byteOf[s] >= 0 && pass.needsSample[s];
            if (!read || !pass.columns || !pass.rowCount) {
                pass.sampling.emplace_back();
                continue;
            }
            auto sampling = std::make_unique<Pass::Sampling>(rows::makeTaps(pass.columnStart, pass.columns, vx, vw, plane.width), plane.width,
                rows::makeTaps(pass.rowStart, pass.rowCount, vy, vh, plane.height));
            for (auto& cache : sampling->cache)
                cache.resize(size_t(plane.components) * pass.columns);
            sampling->blended.resize(size_t(plane.components) * pass.columns);
            pass.sampling.push_back(std::move(sampling));
        }
        m_passes.push_back(std::move(pass));
    }
    int widest = 0;
    for (const InputPlane& plane : m_planes)
        widest = std::max(widest, plane.width * plane.components);
    m_split.resize(widest);
    int columns = 0;
    for (const Pass& pass : m_passes)
        columns = std::max(columns, pass.columns);
    m_neutral.assign(columns, 128);
}

bool FrameConverter::convert(const GstVideoFrame* src, GstVideoFrame* dst)
{
    if (!m_supported)
        return false;
    fillBorders(dst);
    for (Pass& pass : m_passes)
        runPass(pass, src, dst);
    return true;
}

// The row `sourceRow` of an input plane resampled along the row, all its components.
const uint8_t* FrameConverter::sampledRow(Pass& pass, int plane, int sourceRow, int keep, const GstVideoFrame* src)
{
    Pass::Sampling& sampling = *pass.sampling[plane];
    for (int slot = 0; slot < 2; ++slot) {
        if (sampling.cachedRow[slot] == sourceRow)
            return sampling.cache[slot].data();
    }
    // The slot that does not hold the row kept for this output row.
    const int slot = sampling.cachedRow[0] == keep ? 1 : 0;
    const InputPlane& input = m_planes[plane];
    const auto* texels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(src, input.index)) + size_t(sourceRow) * GST_VIDEO_FRAME_PLANE_STRIDE(src, input.index);
    // A plane read one to one needs no copy.
    if (input.components == 1 && sampling.horizontal.identityStart() >= 0)
        return texels + sampling.horizontal.identityStart();
    uint8_t* out = sampling.cache[slot].data();
    if (input.components == 1) {
        sampling.horizontal.run(texels, out);
    } else {
        uint8_t* split[kSamples];
        for (int c = 0; c < input.components; ++c)
            split[c] = m_split.data() + size_t(c) * input.width;
        rows::deinterleave(texels, input.components, input.width, split);
        for (int c = 0; c < input.components; ++c)
            sampling.horizontal.run(split[c], out + size_t(c) * pass.columns);
    }
    sampling.cachedRow[slot] = sourceRow;
    return out;
}

void FrameConverter::runPass(Pass& pass, const GstVideoFrame* src, GstVideoFrame* dst)
{
    const uint8_t* samples[kSamples] {};
    for (int r = 0; r < pass.rowCount; ++r) {
        // Every plane the pass reads, sampled at this row's centres.
        for (size_t p = 0; p < m_planes.size(); ++p) {
            if (!pass.sampling[p])
                continue;
            Pass::Sampling& sampling = *pass.sampling[p];
            const int first = sampling.vertical.first[r], second = sampling.vertical.second[r], weight = sampling.vertical.weight[r];
            const uint8_t* a = sampledRow(pass, int(p), first, second, src);
            const uint8_t* row = a;
            if (first != second && weight) {
                const uint8_t* b = sampledRow(pass, int(p), second, first, src);
                rows::blendRows(a, b, weight, sampling.blended.data(), m_planes[p].components * pass.columns);
                row = sampling.blended.data();
            }
            for (int s = 0; s < kSamples; ++s) {
                if (m_planes[p].byteOf[s] >= 0)
                    samples[s] = row + size_t(m_planes[p].components > 1 ? m_planes[p].byteOf[s] : 0) * pass.columns;
            }
        }
        for (int s = 1; s < 3; ++s) {
            if (!samples[s])
                samples[s] = m_neutral.data();
        }
        const uint8_t* in[3] = { samples[m_matrixInputs[0]], samples[m_matrixInputs[1]], samples[m_matrixInputs[2]] };
        const int y = pass.rowStart + r;
        if (pass.packed) {
            uint8_t* out = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, 0)) + size_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(dst, 0) + size_t(pass.columnStart) * 4;
            rows::packPixels(in, pass.needsSample[kAlpha] ? samples[kAlpha] : nullptr, m_matrix.get(), pass.order, out, pass.columns);
            continue;
        }
        for (const Pass::Writer& writer : pass.writers) {
            uint8_t* out = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, writer.plane)) + size_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(dst, writer.plane)
                + size_t(pass.columnStart) * writer.pixelStride + writer.offset;
            rows::matrixComponent(in, m_matrix.get(), writer.value, out, writer.pixelStride, pass.columns);
        }
    }
}

void FrameConverter::fillBorders(GstVideoFrame* dst) const
{
    const GstVideoFormatInfo* finfo = m_out.finfo;
    const bool fullRange = m_out.colorimetry.range != GST_VIDEO_COLOR_RANGE_16_235;
    for (const Pass& pass : m_passes) {
        // Above, below, left and right of the pass's pixels, in its grid.
        const int W = pass.gridWidth, H = pass.gridHeight;
        const int x0 = pass.columnStart, x1 = pass.columnStart + pass.columns, y0 = pass.rowStart, y1 = pass.rowStart + pass.rowCount;
        const VideoRect borders[] = { { 0, 0, W, pass.rowCount ? y0 : H }, { 0, y1, W, pass.rowCount ? H - y1 : 0 }, { 0, y0, x0, pass.rowCount },
            { x1, y0, W - x1, pass.rowCount } };
        for (const VideoRect& border : borders) {
            if (border.width <= 0 || border.height <= 0)
                continue;
            if (pass.packed) {
                // 0xff000000 is opaque black in BGRA and in RGBA alike.
                libyuv::ARGBRect(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(dst, 0), border.x, border.y,
                    border.width, border.height, 0xff000000u);
                continue;
            }
            for (const Pass::Writer& writer : pass.writers) {
                const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(dst, writer.plane);
                uint8_t* origin = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, writer.plane)) + size_t(border.y) * stride;
                const uint8_t value = writer.value ? 128 : (fullRange || GST_VIDEO_FORMAT_INFO_IS_GRAY(finfo) ? 0 : 16);
                if (writer.pixelStride == 1) {
                    libyuv::SetPlane(origin + border.x, stride, border.width, border.height, value);
                    continue;
                }
                for (int y = 0; y < border.height; ++y) {
                    uint8_t* row = origin + size_t(y) * stride + size_t(border.x) * writer.pixelStride + writer.offset;
                    for (int x = 0; x < border.width; ++x)
                        row[size_t(x) * writer.pixelStride] = value;
                }
            }
        }
    }
}

} // namespace ov::elements
