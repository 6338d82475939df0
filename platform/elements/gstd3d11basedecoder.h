// GstD3D11BaseDecoder: the GstVideoDecoder base of d3d11h264dec and d3d11h265dec. Like
// GStreamer's Direct3D 11 decoders, every decoder class is bound to one adapter: the plug-in
// registers the classes of each adapter that decodes (gst_d3d11_base_decoder_register), the
// first such adapter's as "d3d11h264dec" and "d3d11h265dec", every other one's as
// "d3d11h264device1dec", "d3d11h264device2dec", ... and their H.265 kin. An element takes a
// device of its adapter only: set on it with gst_element_set_context(), or found through the
// "gst.d3d11.device.handle" context negotiation when it opens; a context of another adapter is
// refused and the element makes a device of its own adapter instead. It answers context queries
// on both pads with its device and decodes with the libavcodec decoder its codec names, into
// I420 pictures in Direct3D 11 memory of that device (system memory when downstream takes no
// other).
#pragma once

#include <gst/d3d11/gstd3d11.h>
#include <gst/video/video.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ov::elements {
class LibavDecoder;
}

G_BEGIN_DECLS

#define GST_TYPE_D3D11_BASE_DECODER (gst_d3d11_base_decoder_get_type())
#define GST_D3D11_BASE_DECODER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_D3D11_BASE_DECODER, GstD3D11BaseDecoder))
#define GST_D3D11_BASE_DECODER_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), GST_TYPE_D3D11_BASE_DECODER, GstD3D11BaseDecoderClass))
#define GST_D3D11_BASE_DECODER_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), GST_TYPE_D3D11_BASE_DECODER, GstD3D11BaseDecoderClass))

typedef struct _GstD3D11BaseDecoder GstD3D11BaseDecoder;
typedef struct _GstD3D11BaseDecoderClass GstD3D11BaseDecoderClass;

struct _GstD3D11BaseDecoder {
    GstVideoDecoder parent;

    /* From NULL -> READY on; a reference of our own. */
    GstD3D11Device* device;

    /* Streaming thread only. */
    GstVideoCodecState* input_state;
    GstVideoCodecState* output_state;
    ov::elements::LibavDecoder* decoder;
    GstBuffer* codec_data;
    gboolean live;
    gboolean wait_keyframe;
    /* Room that libavcodec needs around the picture in a texture it decodes into. */
    GstVideoAlignment padding;
};

/* What a decoder class decodes: one per codec (gstd3d11h264dec.cpp, gstd3d11h265dec.cpp). */
typedef struct {
    /* The stream's name in metadata and messages: "H.264". */
    const char* name;
    /* Of the feature and type names: "h264" gives d3d11h264dec, d3d11h264device1dec, ... and
     * "H264" GstD3D11H264Dec, GstD3D11H264Device1Dec, ... */
    const char* feature;
    const char* type;
    /* The "sink" pad template's caps. */
    const char* sink_caps;
    /* The libavcodec decoder of the stream. */
    AVCodecID codec_id;
} GstD3D11DecoderCodec;

struct _GstD3D11BaseDecoderClass {
    GstVideoDecoderClass parent_class;

    const GstD3D11DecoderCodec* codec;
    /* The adapter the class decodes on, fixed when the class is registered. */
    guint adapter;
    gint64 adapter_luid;
    guint device_id;
    guint vendor_id;
};

GType gst_d3d11_base_decoder_get_type(void);

/* Registers a decoder class of `codec` bound to the adapter of that index: "d3d11<feature>dec"
 * for the first adapter registered for the codec, "d3d11<feature>device<N>dec" (N from 1) for
 * each later one. */
gboolean gst_d3d11_base_decoder_register(GstPlugin* plugin, const GstD3D11DecoderCodec* codec, guint adapter,
    guint rank);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(GstD3D11BaseDecoder, gst_object_unref)

G_END_DECLS
