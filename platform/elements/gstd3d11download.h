/*
 * Declares the GObject type and cast macros of the downloading GstD3D11BaseFilter subclass.
 */
#pragma once

#include "gstd3d11basefilter.h"

G_BEGIN_DECLS

#define GST_TYPE_D3D11_DOWNLOAD (gst_d3d11_download_get_type())
G_DECLARE_FINAL_TYPE(GstD3D11Download, gst_d3d11_download, GST, D3D11_DOWNLOAD, GstD3D11BaseFilter)

G_END_DECLS
