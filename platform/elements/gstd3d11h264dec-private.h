// What the decoder's files share: the element's state and the functions that decoding straight
// into the output pool (gstd3d11h264decpool.cpp) needs of the element (gstd3d11h264dec.cpp).
#pragma once

#include "gstd3d11h264dec.h"

#include <gst/d3d11/gstd3d11.h>
#include <gst/video/video.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ov::elements {
class H264Decoder;
}

GST_DEBUG_CATEGORY_EXTERN(gst_d3d11_h264_dec_debug);

struct _GstD3D11H264Dec {
    GstVideoDecoder parent;

    /* From NULL -> READY on; a reference of our own. */
    GstD3D11Device* device;

    /* Streaming thread only. */
    GstVideoCodecState* input_state;
    GstVideoCodecState* output_state;
    ov::elements::H264Decoder* decoder;
    GstBuffer* codec_data;
    gboolean live;
    gboolean wait_keyframe;
    /* Room that libavcodec needs around the picture in a texture it decodes into. */
    GstVideoAlignment padding;
};

// Sets the output caps for a picture of width x height with the colour description of `picture`
// (Direct3D 11 memory when downstream takes it) and negotiates them.
bool gst_d3d11_h264_dec_ensure_output_state(GstD3D11H264Dec* self, int width, int height, const AVFrame* picture);

// libavcodec's get_buffer2 for 4:2:0 pictures: hands it the planes of a picture of the output
// pool (on the streaming thread, from avcodec_send_packet). False leaves the picture to
// libavcodec's own memory; it is copied at output then.
bool gst_d3d11_h264_dec_allocate_picture(GstD3D11H264Dec* self, AVCodecContext* context, AVFrame* frame);

// The output buffer for a picture that was decoded into the pool, without a copy; null when the
// picture is not one of the pool's as it is (it is copied then).
GstBuffer* gst_d3d11_h264_dec_wrap_decoded_picture(GstD3D11H264Dec* self, const AVFrame* picture);
