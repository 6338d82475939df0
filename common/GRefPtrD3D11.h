// GRefPtr support for GstD3D11Device (GStreamer's Direct3D 11 library), for code that links it.
#pragma once

#include "GRefPtr.h"

#include <gst/d3d11/gstd3d11device.h>

namespace ov {

template<> struct GRefTraits<GstD3D11Device> {
    static GstD3D11Device* ref(GstD3D11Device* p) { return static_cast<GstD3D11Device*>(gst_object_ref_sink(p)); }
    static void unref(GstD3D11Device* p) { gst_object_unref(p); }
    static bool isFloating(GstD3D11Device* p) { return g_object_is_floating(p); }
};

} // namespace ov
