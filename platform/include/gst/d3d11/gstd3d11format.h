/* How GStreamer video formats are laid out in Direct3D 11 textures.
 *
 * | GstVideoFormat | dxgi_format             | resource_format (one texture per entry) |
 * |----------------|-------------------------|-----------------------------------------|
 * | BGRA, BGRx     | DXGI_FORMAT_B8G8R8A8_UNORM | B8G8R8A8_UNORM                       |
 * | RGBA, RGBx     | DXGI_FORMAT_R8G8B8A8_UNORM | R8G8B8A8_UNORM                       |
 * | NV12           | DXGI_FORMAT_NV12        | R8_UNORM, R8G8_UNORM (views of the one NV12 texture) |
 * | I420, YV12, Y42B, Y444 | DXGI_FORMAT_UNKNOWN | R8_UNORM, R8_UNORM, R8_UNORM         |
 * | GRAY8          | DXGI_FORMAT_R8_UNORM    | R8_UNORM                                |
 *
 * A format with a `dxgi_format` is stored in one texture of that format (one GstD3D11Memory per
 * buffer). A format without one (DXGI_FORMAT_UNKNOWN) is stored as one texture per plane, of
 * the plane's size and of `resource_format[plane]` (one GstD3D11Memory per plane, in plane order).
 */
#pragma once

#include <gst/d3d11/gstd3d11_fwd.h>

G_BEGIN_DECLS

/* Formats this library can place in Direct3D 11 memory, for caps templates. */
#define GST_D3D11_ALL_FORMATS "{ BGRA, RGBA, BGRx, RGBx, NV12, I420, YV12, Y42B, Y444, GRAY8 }"

struct _GstD3D11Format {
    GstVideoFormat format;

    /* The single texture format of the whole picture, or DXGI_FORMAT_UNKNOWN when each plane is a
     * texture of its own. */
    DXGI_FORMAT dxgi_format;

    /* Per plane: the texture (or view) format; DXGI_FORMAT_UNKNOWN past the last plane. */
    DXGI_FORMAT resource_format[GST_VIDEO_MAX_COMPONENTS];

    /* D3D11_FORMAT_SUPPORT flags of each resource format on the device (0 when unknown). */
    guint format_support[GST_VIDEO_MAX_COMPONENTS];

    /*< private >*/
    guint padding[GST_PADDING_LARGE];
};

/* The GStreamer format stored in a single texture of `format` (BGRA for B8G8R8A8_UNORM, ...), or
 * GST_VIDEO_FORMAT_UNKNOWN. */
GST_D3D11_API GstVideoFormat gst_d3d11_dxgi_format_to_gst(DXGI_FORMAT format);

/* The single texture format that holds `format` (DXGI_FORMAT_UNKNOWN when the format is stored
 * one texture per plane, or is not supported). */
GST_D3D11_API DXGI_FORMAT gst_d3d11_video_format_to_dxgi_format(GstVideoFormat format);

G_END_DECLS
