// Internal to the GStreamer Direct3D 11 library: its debug category and shared helpers.
#pragma once

#include <gst/d3d11/gstd3d11.h>

G_BEGIN_DECLS

// The library's own debug category, "d3d11", and GStreamer's "GST_CONTEXT" for context sharing.
GST_DEBUG_CATEGORY_EXTERN(gst_d3d11_debug);
GST_DEBUG_CATEGORY_EXTERN(gst_d3d11_context_debug);

// Registers the debug category once; every public entry point that logs calls it first.
void gst_d3d11_init_once(void);

// The format table entry for `format`, or NULL when the library cannot store it in textures.
const GstD3D11Format* gst_d3d11_format_find(GstVideoFormat format);

// Fills desc[] with one texture per entry of the format's layout for `info`; returns the number
// of textures (0 for an unsupported format or a zero size).
guint gst_d3d11_format_fill_texture_descs(const GstVideoInfo* info,
    D3D11_TEXTURE2D_DESC desc[GST_VIDEO_MAX_PLANES], guint bind_flags, guint misc_flags);

// A short English text for an HRESULT ("Invalid argument", ...); never NULL.
const gchar* gst_d3d11_hresult_to_string(HRESULT hr);

G_END_DECLS
