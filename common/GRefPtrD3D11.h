// GRefPtr support for the GStreamer Direct3D 11 library's object types (include after linking
// against gstd3d11): GRefPtr<GstD3D11Device>, GRefPtr<GstD3D11BufferPool>.
#pragma once

#include "GRefPtr.h"

#include <gst/d3d11/gstd3d11.h>

namespace ov {

#define OV_DEFINE_D3D11_OBJECT_REF(Type)                                                  \
    template<> struct GRefTraits<Type> {                                                  \
        static Type* ref(Type* p) { return static_cast<Type*>(gst_object_ref_sink(p)); }  \
        static void unref(Type* p) { gst_object_unref(p); }                               \
        static bool isFloating(Type* p) { return g_object_is_floating(p); }               \
    };

OV_DEFINE_D3D11_OBJECT_REF(GstD3D11Device)
OV_DEFINE_D3D11_OBJECT_REF(GstD3D11BufferPool)
OV_DEFINE_D3D11_OBJECT_REF(GstD3D11Allocator)

#undef OV_DEFINE_D3D11_OBJECT_REF

} // namespace ov
