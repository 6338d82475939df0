// "orvanemetaparse": attaches the sensor values of each JPEG picture as an OvSensorMeta.
#pragma once

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

#define GST_TYPE_OV_META_PARSE (gst_ov_meta_parse_get_type())
G_DECLARE_FINAL_TYPE(GstOvMetaParse, gst_ov_meta_parse, GST, OV_META_PARSE, GstBaseTransform)

G_END_DECLS
