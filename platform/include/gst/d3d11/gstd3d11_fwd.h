/* GStreamer Direct3D 11 library: forward declarations and the export macro.
 *
 * Included by every other header of the library; pulls in the Direct3D 11 and DXGI headers so
 * that the types used in signatures (ID3D11Device, D3D11_TEXTURE2D_DESC, DXGI_FORMAT, HRESULT)
 * are known.
 */
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <d3d11.h>
#include <dxgi.h>

#ifndef GST_D3D11_API
#if defined(_WIN32)
#ifdef BUILDING_GST_D3D11
#define GST_D3D11_API __declspec(dllexport)
#else
#define GST_D3D11_API __declspec(dllimport)
#endif
#else
#define GST_D3D11_API __attribute__((visibility("default")))
#endif
#endif

G_BEGIN_DECLS

typedef struct _GstD3D11Device GstD3D11Device;
typedef struct _GstD3D11DeviceClass GstD3D11DeviceClass;
typedef struct _GstD3D11DevicePrivate GstD3D11DevicePrivate;

typedef struct _GstD3D11AllocationParams GstD3D11AllocationParams;
typedef struct _GstD3D11Memory GstD3D11Memory;
typedef struct _GstD3D11MemoryPrivate GstD3D11MemoryPrivate;

typedef struct _GstD3D11Allocator GstD3D11Allocator;
typedef struct _GstD3D11AllocatorClass GstD3D11AllocatorClass;
typedef struct _GstD3D11AllocatorPrivate GstD3D11AllocatorPrivate;

typedef struct _GstD3D11BufferPool GstD3D11BufferPool;
typedef struct _GstD3D11BufferPoolClass GstD3D11BufferPoolClass;
typedef struct _GstD3D11BufferPoolPrivate GstD3D11BufferPoolPrivate;

typedef struct _GstD3D11Format GstD3D11Format;

G_END_DECLS
