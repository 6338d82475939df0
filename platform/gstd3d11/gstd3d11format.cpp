// The table of GStreamer video formats and their Direct3D 11 texture layouts.
#include "gstd3d11-internal.h"

#include <array>

namespace {

// Maps GStreamer video formats to Direct3D 11 ones and turns a video info into texture
// descriptions. A format is looked up by linear search in one constant table, and its entry
// decides the layout: a known dxgi_format means one texture for the frame, Unknown there means one
// texture per plane. The describing function and the video-to-DXGI lookup go through this search,
// while the DXGI-to-video direction is a separate switch that has to be kept in step with the
// table by hand.
constexpr DXGI_FORMAT Unknown = DXGI_FORMAT_UNKNOWN;

GstD3D11Format makeFormat(GstVideoFormat format, DXGI_FORMAT dxgi, DXGI_FORMAT r0, DXGI_FORMAT r1 = Unknown,
    DXGI_FORMAT r2 = Unknown)
{
    // Value-initialised, so members not set below start as zero.
    GstD3D11Format f {};
    f.format = format;
    f.dxgi_format = dxgi;
    f.resource_format[0] = r0;
    f.resource_format[1] = r1;
    f.resource_format[2] = r2;
    f.resource_format[3] = Unknown;
    return f;
}

const std::array<GstD3D11Format, 10>& formatTable()
{
    // The size is part of the type: a new row needs the 10 raised here and in the return type. A
    // size larger than the rows would leave zeroed entries, which a search for
    // GST_VIDEO_FORMAT_UNKNOWN (0) would match.
    static const std::array<GstD3D11Format, 10> table {
        makeFormat(GST_VIDEO_FORMAT_BGRA, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM),
        makeFormat(GST_VIDEO_FORMAT_BGRx, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM),
        makeFormat(GST_VIDEO_FORMAT_RGBA, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM),
        makeFormat(GST_VIDEO_FORMAT_RGBx, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM),
        makeFormat(GST_VIDEO_FORMAT_NV12, DXGI_FORMAT_NV12, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM),
        makeFormat(GST_VIDEO_FORMAT_I420, Unknown, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM),
        makeFormat(GST_VIDEO_FORMAT_YV12, Unknown, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM),
        makeFormat(GST_VIDEO_FORMAT_Y42B, Unknown, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM),
        makeFormat(GST_VIDEO_FORMAT_Y444, Unknown, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM),
        makeFormat(GST_VIDEO_FORMAT_GRAY8, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM),
    };
    return table;
}

} // namespace

// The result points into the static table, so it stays valid and must not be freed; null means the
// format has no row.
const GstD3D11Format* gst_d3d11_format_find(GstVideoFormat format)
{
    for (const auto& entry : formatTable()) {
        if (entry.format == format)
            return &entry;
    }
    return nullptr;
}

// Returns the number of textures, not of video planes: NV12 gives 1, I420 gives 3, and 0 means the
// frame cannot be described.
guint gst_d3d11_format_fill_texture_descs(const GstVideoInfo* info, D3D11_TEXTURE2D_DESC desc[GST_VIDEO_MAX_PLANES],
    guint bind_flags, guint misc_flags)
{
    // All slots are zeroed before any check, so unused ones compare equal when allocation params
    // are compared with memcmp.
    for (guint i = 0; i < GST_VIDEO_MAX_PLANES; i++)
        desc[i] = D3D11_TEXTURE2D_DESC {};

    if (!info || !info->finfo || GST_VIDEO_INFO_WIDTH(info) <= 0 || GST_VIDEO_INFO_HEIGHT(info) <= 0)
        return 0;
    const GstD3D11Format* format = gst_d3d11_format_find(GST_VIDEO_INFO_FORMAT(info));
    if (!format)
        return 0;

    auto fill = [&](D3D11_TEXTURE2D_DESC& d, UINT width, UINT height, DXGI_FORMAT dxgi) {
        d.Width = width;
        d.Height = height;
        d.MipLevels = 1;
        d.ArraySize = 1;
        d.Format = dxgi;
        d.SampleDesc.Count = 1;
        d.SampleDesc.Quality = 0;
        d.Usage = D3D11_USAGE_DEFAULT;
        d.BindFlags = bind_flags;
        d.CPUAccessFlags = 0;
        d.MiscFlags = misc_flags;
    };

    const UINT width = GST_VIDEO_INFO_WIDTH(info);
    const UINT height = GST_VIDEO_INFO_HEIGHT(info);
    // A 1919x1079 frame becomes one 1920x1080 texture that holds both luma and chroma.
    if (format->dxgi_format == DXGI_FORMAT_NV12) {
        // Direct3D 11 wants even sizes for 4:2:0 textures; the extra row or column is padding.
        fill(desc[0], GST_ROUND_UP_2(width), GST_ROUND_UP_2(height), DXGI_FORMAT_NV12);
        return 1;
    }
    if (format->dxgi_format != DXGI_FORMAT_UNKNOWN) {
        fill(desc[0], width, height, format->dxgi_format);
        return 1;
    }

    // One texture per plane, of the plane's size.
    const guint planes = GST_VIDEO_INFO_N_PLANES(info);
    for (guint plane = 0; plane < planes; plane++) {
        // Plane and component numbers can differ, so the first component stored in the plane gives
        // its size. In YV12, plane 1 holds component 2; a 5x5 frame gets one 5x5 and two 3x3
        // textures, as chroma sizes round up.
        guint comp = 0;
        for (guint c = 0; c < GST_VIDEO_INFO_N_COMPONENTS(info); c++) {
            if (GST_VIDEO_INFO_COMP_PLANE(info, c) == plane) {
                comp = c;
                break;
            }
        }
        fill(desc[plane], GST_VIDEO_INFO_COMP_WIDTH(info, comp), GST_VIDEO_INFO_COMP_HEIGHT(info, comp),
            format->resource_format[plane]);
    }
    return planes;
}

// Several video formats share a DXGI format, so this is no exact inverse: BGRx maps to B8G8R8A8
// and comes back as BGRA.
GstVideoFormat gst_d3d11_dxgi_format_to_gst(DXGI_FORMAT format)
{
    switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
        return GST_VIDEO_FORMAT_BGRA;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
        return GST_VIDEO_FORMAT_RGBA;
    case DXGI_FORMAT_NV12:
        return GST_VIDEO_FORMAT_NV12;
    case DXGI_FORMAT_R8_UNORM:
        return GST_VIDEO_FORMAT_GRAY8;
    default:
        return GST_VIDEO_FORMAT_UNKNOWN;
    }
}

// DXGI_FORMAT_UNKNOWN has two meanings here: no row in the table, or a format such as I420 that is
// stored as one texture per plane. gst_d3d11_format_find() tells them apart.
DXGI_FORMAT gst_d3d11_video_format_to_dxgi_format(GstVideoFormat format)
{
    const GstD3D11Format* entry = gst_d3d11_format_find(format);
    return entry ? entry->dxgi_format : DXGI_FORMAT_UNKNOWN;
}
