/**
 * SECTION:element-d3d11h264dec (the checks' stand-in)
 *
 * The H.264 decoder of the Windows checks under Wine: a bin of "openh264dec" (gst-plugins-bad's
 * openh264 plug-in) behind two "h264parse", then "d3d11upload" and a caps filter that keeps the
 * output in Direct3D 11 memory, registered as "d3d11h264dec" where GStreamer's Direct3D 11 plug-in registers none: its
 * decoders need a device that decodes video, which neither wine's Direct3D 11 nor DXVK offers.
 * The upload takes its device through the usual Direct3D 11 context negotiation, through the
 * bin's src pad, so the pictures lie in the memory of the device downstream hands out (a
 * shared-texture player's renderer device).
 *
 * Test-only: the Wine checks' fixture puts it on their own plug-in path; it never
 * goes into dist/, and the library knows nothing of it.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 filesrc location=video.h264 ! h264parse ! d3d11h264dec ! d3d11videosink
 * ]|
 */
#include "GRefPtr.h"

#include <gst/gst.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <vector>

struct GstOvTestDecoder {
    GstBin parent;
};

struct GstOvTestDecoderClass {
    GstBinClass parent;
};

GST_DEBUG_CATEGORY_STATIC(gst_ov_test_decoder_debug);
#define GST_CAT_DEFAULT gst_ov_test_decoder_debug

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw(memory:D3D11Memory)"));

G_DEFINE_TYPE(GstOvTestDecoder, gst_ov_test_decoder, GST_TYPE_BIN)

static void gst_ov_test_decoder_class_init(GstOvTestDecoderClass* klass)
{
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);

    gst_element_class_add_static_pad_template(elementClass, &sink_template);
    gst_element_class_add_static_pad_template(elementClass, &src_template);
    gst_element_class_set_static_metadata(elementClass, "H.264 decoder into Direct3D 11 memory (checks only)",
        "Codec/Decoder/Video", "openh264dec and d3d11upload, for the Windows checks where Direct3D 11 decodes no video",
        "Orvane player developers");

    GST_DEBUG_CATEGORY_INIT(gst_ov_test_decoder_debug, "ovtestdecoder", 0, "The checks' H.264 decoder");
}

static void gst_ov_test_decoder_init(GstOvTestDecoder* self)
{
    // openh264 2.3.1 takes an access unit of nothing but a delimiter as a broken picture and
    // conceals from then on; h264parse makes such units of a byte stream whose payloader repeated
    // the parameter sets (rtph264pay config-interval=-1, as the RTSP test server sends). A round
    // trip through the AVC format, which carries no delimiters, leaves whole pictures only.
    static constexpr const char* factories[] = { "h264parse", "capsfilter", "h264parse", "openh264dec", "d3d11upload", "capsfilter" };
    std::vector<ov::GRefPtr<GstElement>> elements;
    for (const char* factory : factories) {
        // Sunk here, handed to the bin below (which takes references of its own).
        ov::GRefPtr<GstElement> element(gst_element_factory_make(factory, nullptr));
        if (!element) {
            // A bin without pads: linking it fails, and this line says why.
            GST_ERROR_OBJECT(self, "no element %s", factory);
            return;
        }
        gst_bin_add(GST_BIN(self), element.get());
        if (!elements.empty())
            gst_element_link(elements.back().get(), element.get());
        elements.push_back(element);
    }
    ov::GRefPtr<GstCaps> avc = ov::adoptGRef(gst_caps_from_string("video/x-h264, stream-format=(string)avc, alignment=(string)au"));
    g_object_set(elements[1].get(), "caps", avc.get(), nullptr);
    ov::GRefPtr<GstCaps> d3d11 = ov::adoptGRef(gst_caps_from_string("video/x-raw(memory:D3D11Memory)"));
    g_object_set(elements.back().get(), "caps", d3d11.get(), nullptr);

    ov::GRefPtr<GstPad> sinkTarget = ov::adoptGRef(gst_element_get_static_pad(elements.front().get(), "sink"));
    ov::GRefPtr<GstPad> srcTarget = ov::adoptGRef(gst_element_get_static_pad(elements.back().get(), "src"));
    GstElementClass* elementClass = GST_ELEMENT_GET_CLASS(self);
    gst_element_add_pad(GST_ELEMENT(self),
        gst_ghost_pad_new_from_template("sink", sinkTarget.get(), gst_element_class_get_pad_template(elementClass, "sink")));
    gst_element_add_pad(GST_ELEMENT(self),
        gst_ghost_pad_new_from_template("src", srcTarget.get(), gst_element_class_get_pad_template(elementClass, "src")));
}

// Whether the default adapter's Direct3D 11 device decodes video at all: GStreamer's plug-in then
// registers its own decoders, and this one stays out of the way.
static bool DeviceDecodesVideo()
{
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    Microsoft::WRL::ComPtr<ID3D11VideoDevice> videoDevice;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, nullptr))
        || FAILED(device.As(&videoDevice)))
        return false;
    return videoDevice->GetVideoDecoderProfileCount() > 0;
}

static gboolean plugin_init(GstPlugin* plugin)
{
    if (DeviceDecodesVideo()) {
        GST_INFO("the Direct3D 11 device decodes video: GStreamer's d3d11h264dec is used, not this one");
        return TRUE;
    }
    // Another plug-in's d3d11h264dec stays; this plug-in's own, from the registry's cache, is
    // registered again when the plug-in is loaded.
    ov::GRefPtr<GstPluginFeature> existing = ov::adoptGRef(gst_registry_lookup_feature(gst_registry_get(), "d3d11h264dec"));
    if (existing && g_strcmp0(gst_plugin_feature_get_plugin_name(existing.get()), gst_plugin_get_name(plugin))) {
        GST_INFO("d3d11h264dec is registered already (plug-in %s)", gst_plugin_feature_get_plugin_name(existing.get()));
        return TRUE;
    }
    return gst_element_register(plugin, "d3d11h264dec", GST_RANK_NONE, gst_ov_test_decoder_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ovtestdecoder,
    "H.264 decoding into Direct3D 11 memory for the Windows checks under Wine (openh264dec and d3d11upload)",
    plugin_init, "0.1", "LGPL", "orvaneplayer", "orvaneplayer source tree")
