// GstD3D11BaseDecoder: the GstVideoDecoder base of d3d11h264dec and d3d11h265dec. It owns the
// element's GstD3D11Device (found through the "gst.d3d11.device.handle" context negotiation when
// the decoder opens, or set on it with gst_element_set_context()), answers context queries on
// both pads with it, and decodes with the libavcodec decoder its subclass names, into I420
// pictures in Direct3D 11 memory of that device (system memory when downstream takes no other).
//
// A subclass names its stream in its class_init (gst_d3d11_base_decoder_class_set_codec);
// everything else (the "src" template, the properties, decoding, errors) is here.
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

    /* The device's, for the read-only properties; under the object lock. */
    gint64 adapter_luid;
    guint device_id;
    guint vendor_id;
};

struct _GstD3D11BaseDecoderClass {
    GstVideoDecoderClass parent_class;

    /* The libavcodec decoder of the subclass's stream. */
    AVCodecID codec_id;
    /* The stream's name in messages ("H.264", "H.265"). */
    const char* codec_name;
};

GType gst_d3d11_base_decoder_get_type(void);

/* For a subclass's class_init: its "sink" pad template, the libavcodec decoder of its stream and
 * the stream's name in the element's metadata and messages (a static string). */
void gst_d3d11_base_decoder_class_set_codec(GstD3D11BaseDecoderClass* klass, GstStaticPadTemplate* sink_template,
    AVCodecID codec_id, const char* codec_name);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(GstD3D11BaseDecoder, gst_object_unref)

G_END_DECLS
