/*
 * Declares the GObject type and cast macros of a GstD3D11BaseDecoder subclass.
 */
#pragma once

#include "gstd3d11basedecoder.h"

G_BEGIN_DECLS

#define GST_TYPE_D3D11_H265_DEC (gst_d3d11_h265_dec_get_type())
G_DECLARE_FINAL_TYPE(GstD3D11H265Dec, gst_d3d11_h265_dec, GST, D3D11_H265_DEC, GstD3D11BaseDecoder)

G_END_DECLS
