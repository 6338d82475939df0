/**
 * SECTION:element-d3d11h265dec
 *
 * Decodes H.265 (byte-stream, hvc1 or hev1, one access unit per buffer, as "h265parse" gives it)
 * with libavcodec into I420 pictures in Direct3D 11 memory of the element's device (see
 * GstD3D11BaseDecoder). Like a device without Main 10 decoding, it takes the Main profile only.
 * Registered once per adapter that decodes H.265: "d3d11h265dec" for the first,
 * "d3d11h265device1dec", ... for the others, each decoding on its own adapter ("adapter-luid").
 *
 * ## Example launch line
 * ```
 * gst-launch-1.0 filesrc location=video.mkv ! matroskademux ! h265parse ! d3d11h265dec ! d3d11videosink
 * ```
 */
#include "gstd3d11h265dec.h"

const GstD3D11DecoderCodec gst_d3d11_h265_dec_codec {
    "H.265",
    "h265",
    "H265",
    "video/x-h265, stream-format = (string) { hev1, hvc1, byte-stream }, alignment = (string) au, profile = (string) main",
    AV_CODEC_ID_HEVC,
};
