// "d3d11decorationsoverlay": draws sensor decorations, stream figures and a layout debug overlay
// in place on BGRA pictures in Direct3D 11 (or system) memory.
#pragma once

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

#define GST_TYPE_OV_DECORATIONS_OVERLAY (gst_ov_decorations_overlay_get_type())
G_DECLARE_FINAL_TYPE(GstOvDecorationsOverlay, gst_ov_decorations_overlay, GST, OV_DECORATIONS_OVERLAY,
    GstBaseTransform)

G_END_DECLS
