/*
 * Declares the GObject type and cast macros of a GstD3D11BaseFilter subclass.
 */
#pragma once

#include "gstd3d11basefilter.h"

G_BEGIN_DECLS

#define GST_TYPE_D3D11_CONVERT (gst_d3d11_convert_get_type())
G_DECLARE_FINAL_TYPE(GstD3D11Convert, gst_d3d11_convert, GST, D3D11_CONVERT, GstD3D11BaseFilter)

G_END_DECLS
