/**
 * SECTION:element-d3d11h264dec
 *
 * Decodes H.264 (byte-stream, avc or avc3, one access unit per buffer, as "h264parse" gives it)
 * with libavcodec into I420 pictures in Direct3D 11 memory of the element's device (see
 * GstD3D11BaseDecoder): 8-bit 4:2:0, 4:2:2, 4:4:4 and monochrome streams.
 *
 * ## Example launch line
 * ```
 * gst-launch-1.0 filesrc location=video.mp4 ! qtdemux ! h264parse ! d3d11h264dec ! d3d11videosink
 * ```
 */
#include "gstd3d11h264dec.h"

struct _GstD3D11H264Dec {
    GstD3D11BaseDecoder parent;
};

static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, stream-format = (string) { avc, avc3, byte-stream }, alignment = (string) au"));

G_DEFINE_TYPE(GstD3D11H264Dec, gst_d3d11_h264_dec, GST_TYPE_D3D11_BASE_DECODER)

static void gst_d3d11_h264_dec_class_init(GstD3D11H264DecClass* klass)
{
    gst_d3d11_base_decoder_class_set_codec(GST_D3D11_BASE_DECODER_CLASS(klass), &sinkTemplate, AV_CODEC_ID_H264, "H.264");
}

static void gst_d3d11_h264_dec_init(GstD3D11H264Dec*)
{
}
