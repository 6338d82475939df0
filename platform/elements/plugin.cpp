// The d3d11* elements of the platform stand-in: upload, download, convert, H.264 and H.265
// decoding and a window sink, all working in Direct3D 11 memory of one shared device.
#include "gstd3d11convert.h"
#include "gstd3d11download.h"
#include "gstd3d11h264dec.h"
#include "gstd3d11h265dec.h"
#include "gstd3d11upload.h"
#include "gstd3d11videosink.h"

#include <d3d11_standin.h>
#include <gst/d3d11/gstd3d11.h>

GST_DEBUG_CATEGORY(gst_d3d11_plugin_utils_debug);

// The decoders of each adapter that decodes, as GStreamer's plug-in registers them for each
// device that offers a decoder: which adapters do is the stand-in's setting
// (D3D11StandinGetAdapterVideoDecoding).
static gboolean register_decoders(GstPlugin* plugin)
{
    const struct {
        const GstD3D11DecoderCodec* codec;
        UINT flag;
    } codecs[] = {
        { &gst_d3d11_h264_dec_codec, D3D11_STANDIN_VIDEO_H264 },
        { &gst_d3d11_h265_dec_codec, D3D11_STANDIN_VIDEO_H265 },
    };
    gboolean registered = TRUE;
    for (UINT adapter = 0; adapter < D3D11StandinGetAdapterCount(); ++adapter) {
        const UINT decoding = D3D11StandinGetAdapterVideoDecoding(adapter);
        for (const auto& codec : codecs) {
            // Rank none, as every element here (below).
            if (decoding & codec.flag)
                registered = gst_d3d11_base_decoder_register(plugin, codec.codec, adapter, GST_RANK_NONE) && registered;
        }
    }
    return registered;
}

static gboolean plugin_init(GstPlugin* plugin)
{
    GST_DEBUG_CATEGORY_INIT(gst_d3d11_plugin_utils_debug, "d3d11pluginutils", 0, "d3d11 plug-in helpers");
    gst_d3d11_memory_init_once();
    // The decoders registered depend on the adapters: a registry made under other settings is
    // scanned again.
    const gchar* settings[] = { "D3D11_STANDIN_ADAPTERS", "D3D11_STANDIN_VIDEO_DECODING", nullptr };
    gst_plugin_add_dependency(plugin, settings, nullptr, nullptr, GST_PLUGIN_DEPENDENCY_FLAG_NONE);

    // Rank none: only pipelines that ask for them by name use them, never auto-plugging.
    return gst_element_register(plugin, "d3d11upload", GST_RANK_NONE, GST_TYPE_D3D11_UPLOAD)
        && gst_element_register(plugin, "d3d11download", GST_RANK_NONE, GST_TYPE_D3D11_DOWNLOAD)
        && gst_element_register(plugin, "d3d11convert", GST_RANK_NONE, GST_TYPE_D3D11_CONVERT) && register_decoders(plugin)
        && gst_element_register(plugin, "d3d11videosink", GST_RANK_NONE, GST_TYPE_D3D11_VIDEO_SINK);
}

#define PACKAGE "orvaneplayer"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, d3d11elements,
    "Direct3D 11 elements of the platform stand-in", plugin_init, OV_ELEMENTS_VERSION, "LGPL", PACKAGE, "orvaneplayer source tree")
