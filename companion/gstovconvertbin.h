// "convertbin": converts Direct3D 11 video to the caps of its "videocaps" property.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_OV_CONVERT_BIN (gst_ov_convert_bin_get_type())
G_DECLARE_FINAL_TYPE(GstOvConvertBin, gst_ov_convert_bin, GST, OV_CONVERT_BIN, GstBin)

G_END_DECLS
