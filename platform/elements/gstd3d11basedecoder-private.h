// What the decoder base's files share: the functions that decoding straight into the output
// pool (gstd3d11basedecoderpool.cpp) needs of the element (gstd3d11basedecoder.cpp).
#pragma once

#include "gstd3d11basedecoder.h"

GST_DEBUG_CATEGORY_EXTERN(gst_d3d11_base_decoder_debug);

// Sets the output caps for a picture of width x height with the colour description of `picture`
// (Direct3D 11 memory when downstream takes it) and negotiates them.
bool gst_d3d11_base_decoder_ensure_output_state(GstD3D11BaseDecoder* self, int width, int height, const AVFrame* picture);

// libavcodec's get_buffer2 for 4:2:0 pictures: hands it the planes of a picture of the output
// pool (on the streaming thread, from avcodec_send_packet). False leaves the picture to
// libavcodec's own memory; it is copied at output then.
bool gst_d3d11_base_decoder_allocate_picture(GstD3D11BaseDecoder* self, AVCodecContext* context, AVFrame* frame);

// The output buffer for a picture that was decoded into the pool, without a copy; null when the
// picture is not one of the pool's as it is (it is copied then).
GstBuffer* gst_d3d11_base_decoder_wrap_decoded_picture(GstD3D11BaseDecoder* self, const AVFrame* picture);
