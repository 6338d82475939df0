/**
 * SECTION:element-d3d11h264dec
 *
 * Decodes H.264 (byte-stream, avc or avc3, one access unit per buffer, as "h264parse" gives it)
 * with libavcodec into I420 pictures in Direct3D 11 memory of the element's device (see
 * GstD3D11BaseDecoder): 8-bit 4:2:0, 4:2:2, 4:4:4 and monochrome streams. Registered once per
 * adapter that decodes H.264: "d3d11h264dec" for the first, "d3d11h264device1dec", ... for the
 * others, each decoding on its own adapter ("adapter-luid").
 *
 * ## Example launch line
 * ```
 * gst-launch-1.0 filesrc location=video.mp4 ! qtdemux ! h264parse ! d3d11h264dec ! d3d11videosink
 * ```
 */
#include "gstd3d11h264dec.h"

const GstD3D11DecoderCodec gst_d3d11_h264_dec_codec {
    "H.264",
    "h264",
    "H264",
    "video/x-h264, stream-format = (string) { avc, avc3, byte-stream }, alignment = (string) au",
    AV_CODEC_ID_H264,
};
