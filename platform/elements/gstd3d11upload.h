/*
 * Declares the GObject type and macros of the uploading GstD3D11BaseFilter subclass.
 */
#pragma once

#include "gstd3d11basefilter.h"

G_BEGIN_DECLS

#define GST_TYPE_D3D11_UPLOAD (gst_d3d11_upload_get_type())
G_DECLARE_FINAL_TYPE(GstD3D11Upload, gst_d3d11_upload, GST, D3D11_UPLOAD, GstD3D11BaseFilter)

G_END_DECLS
