#pragma once

#include "gstd3d11basedecoder.h"

// What d3d11h264dec and its kin on other adapters decode (gst_d3d11_base_decoder_register).
extern const GstD3D11DecoderCodec gst_d3d11_h264_dec_codec;
