// "d3d11decorationsoverlay": draws sensor decorations, stream figures and a layout debug overlay
// in place on BGRA pictures in Direct3D 11 (or system) memory.
#pragma once

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

#define GST_TYPE_D3D11_DECORATIONS_OVERLAY (gst_d3d11_decorations_overlay_get_type())
G_DECLARE_FINAL_TYPE(GstD3D11DecorationsOverlay, gst_d3d11_decorations_overlay, GST, D3D11_DECORATIONS_OVERLAY,
    GstBaseTransform)

G_END_DECLS
