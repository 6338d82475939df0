// The companion plug-in: "convertbin", "orvanemetaparse" and, when its sources are part of
// the build, "d3d11decorationsoverlay".
#include "gstovconvertbin.h"
#include "gstovmetaparse.h"
#include "sensormeta.h"

#if OV_HAVE_DECORATIONS_OVERLAY
#include "gstovdecorationsoverlay.h"
#endif

static gboolean plugin_init(GstPlugin* plugin)
{
    // Register the meta up front, so that its type exists before the first picture.
    ov_sensor_meta_get_info();

    if (!gst_element_register(plugin, "convertbin", GST_RANK_NONE, GST_TYPE_OV_CONVERT_BIN))
        return FALSE;
    if (!gst_element_register(plugin, "orvanemetaparse", GST_RANK_NONE, GST_TYPE_OV_META_PARSE))
        return FALSE;
#if OV_HAVE_DECORATIONS_OVERLAY
    if (!gst_element_register(plugin, "d3d11decorationsoverlay", GST_RANK_NONE, GST_TYPE_OV_DECORATIONS_OVERLAY))
        return FALSE;
#endif
    return TRUE;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, orvanecompanion,
    "Companion elements of the Orvane player: converting bin, sensor metadata parser, decoration overlay",
    plugin_init, OV_COMPANION_VERSION, "LGPL", "orvaneplayer", "orvaneplayer source tree")
