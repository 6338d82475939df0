/**
 * SECTION:element-d3d11h265dec
 *
 * Decodes H.265 (byte-stream, hvc1 or hev1, one access unit per buffer, as "h265parse" gives it)
 * with libavcodec into I420 pictures in Direct3D 11 memory of the element's device (see
 * GstD3D11BaseDecoder). Like a device without Main 10 decoding, it takes the Main profile only.
 *
 * ## Example launch line
 * ```
 * gst-launch-1.0 filesrc location=video.mkv ! matroskademux ! h265parse ! d3d11h265dec ! d3d11videosink
 * ```
 */
#include "gstd3d11h265dec.h"

struct _GstD3D11H265Dec {
    GstD3D11BaseDecoder parent;
};

static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h265, stream-format = (string) { hev1, hvc1, byte-stream }, alignment = (string) au, "
                    "profile = (string) main"));

G_DEFINE_TYPE(GstD3D11H265Dec, gst_d3d11_h265_dec, GST_TYPE_D3D11_BASE_DECODER)

static void gst_d3d11_h265_dec_class_init(GstD3D11H265DecClass* klass)
{
    gst_d3d11_base_decoder_class_set_codec(GST_D3D11_BASE_DECODER_CLASS(klass), &sinkTemplate, AV_CODEC_ID_HEVC, "H.265");
}

static void gst_d3d11_h265_dec_init(GstD3D11H265Dec*)
{
}
