// The d3d11* elements of the platform stand-in: upload, download, convert, H.264 and H.265
// decoding and a window sink, all working in Direct3D 11 memory of one shared device.
#include "gstd3d11convert.h"
#include "gstd3d11download.h"
#include "gstd3d11h264dec.h"
#include "gstd3d11h265dec.h"
#include "gstd3d11upload.h"
#include "gstd3d11videosink.h"

#include <gst/d3d11/gstd3d11.h>

GST_DEBUG_CATEGORY(gst_d3d11_plugin_utils_debug);

static gboolean plugin_init(GstPlugin* plugin)
{
    GST_DEBUG_CATEGORY_INIT(gst_d3d11_plugin_utils_debug, "d3d11pluginutils", 0, "d3d11 plug-in helpers");
    gst_d3d11_memory_init_once();

    // Rank none: only pipelines that ask for them by name use them, never auto-plugging.
    return gst_element_register(plugin, "d3d11upload", GST_RANK_NONE, GST_TYPE_D3D11_UPLOAD)
        && gst_element_register(plugin, "d3d11download", GST_RANK_NONE, GST_TYPE_D3D11_DOWNLOAD)
        && gst_element_register(plugin, "d3d11convert", GST_RANK_NONE, GST_TYPE_D3D11_CONVERT)
        && gst_element_register(plugin, "d3d11h264dec", GST_RANK_NONE, GST_TYPE_D3D11_H264_DEC)
        && gst_element_register(plugin, "d3d11h265dec", GST_RANK_NONE, GST_TYPE_D3D11_H265_DEC)
        && gst_element_register(plugin, "d3d11videosink", GST_RANK_NONE, GST_TYPE_D3D11_VIDEO_SINK);
}

#define PACKAGE "orvaneplayer"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, d3d11elements,
    "Direct3D 11 elements of the platform stand-in", plugin_init, OV_ELEMENTS_VERSION, "LGPL", PACKAGE, "orvaneplayer source tree")
