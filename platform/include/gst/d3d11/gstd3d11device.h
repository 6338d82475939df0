/* GstD3D11Device: a GstObject that owns one Direct3D 11 device, its immediate context and the
 * DXGI factory it was made from, on one adapter.
 *
 * Creation: gst_d3d11_device_new() for an adapter index (the order of
 * IDXGIFactory1::EnumAdapters1), gst_d3d11_device_new_for_adapter_luid() for an adapter LUID
 * (the 64-bit form HighPart << 32 | LowPart, see gst_d3d11_luid_to_int64()),
 * gst_d3d11_device_new_wrapped() around a device made elsewhere. They return a new
 * reference (not floating) or NULL, with a log line, when no adapter matches or device creation
 * fails. `flags` are D3D11_CREATE_DEVICE_* creation flags (D3D11_CREATE_DEVICE_BGRA_SUPPORT, 32,
 * is what elements use).
 *
 * Properties, all read-only: "adapter" (guint), "adapter-luid" (gint64), "device-id" and
 * "vendor-id" (guint), "hardware" (gboolean), "description" (gchar*), "creation-flags" (guint).
 *
 * Device lock: the immediate context is not thread-safe. Every use of the context returned by
 * gst_d3d11_device_get_device_context_handle() (and of the device where Direct3D requires it)
 * happens between gst_d3d11_device_lock() and gst_d3d11_device_unlock(). The lock is recursive:
 * the thread that holds it may take it again (an element may call a helper that locks too), and
 * must unlock as often as it locked. It excludes every other thread. (GStreamer's own C++ guard
 * lives in its private, uninstalled gstd3d11-private.h, which only the platform's elements use.)
 */
#pragma once

#include <gst/d3d11/gstd3d11_fwd.h>

G_BEGIN_DECLS

#define GST_TYPE_D3D11_DEVICE (gst_d3d11_device_get_type())
#define GST_D3D11_DEVICE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_D3D11_DEVICE, GstD3D11Device))
#define GST_D3D11_DEVICE_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), GST_TYPE_D3D11_DEVICE, GstD3D11DeviceClass))
#define GST_IS_D3D11_DEVICE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GST_TYPE_D3D11_DEVICE))
#define GST_IS_D3D11_DEVICE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), GST_TYPE_D3D11_DEVICE))
#define GST_D3D11_DEVICE_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), GST_TYPE_D3D11_DEVICE, GstD3D11DeviceClass))
#define GST_D3D11_DEVICE_CAST(obj) ((GstD3D11Device*)(obj))

/* The context type under which elements share a GstD3D11Device (see gst_d3d11_context_new()). */
#define GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE "gst.d3d11.device.handle"

struct _GstD3D11Device {
    GstObject object;

    /*< private >*/
    GstD3D11DevicePrivate* priv;
    gpointer _gst_reserved[GST_PADDING];
};

struct _GstD3D11DeviceClass {
    GstObjectClass parent_class;

    /*< private >*/
    gpointer _gst_reserved[GST_PADDING];
};

GST_D3D11_API GType gst_d3d11_device_get_type(void);

GST_D3D11_API GstD3D11Device* gst_d3d11_device_new(guint adapter_index, guint flags);
GST_D3D11_API GstD3D11Device* gst_d3d11_device_new_for_adapter_luid(gint64 adapter_luid, guint flags);
/* Wraps an existing Direct3D 11 device (takes a COM reference of its own); NULL for NULL or a
 * device whose adapter cannot be found. */
GST_D3D11_API GstD3D11Device* gst_d3d11_device_new_wrapped(ID3D11Device* device);

/* Borrowed: valid as long as the GstD3D11Device lives; AddRef to keep it longer. */
GST_D3D11_API ID3D11Device* gst_d3d11_device_get_device_handle(GstD3D11Device* device);
GST_D3D11_API ID3D11DeviceContext* gst_d3d11_device_get_device_context_handle(GstD3D11Device* device);
GST_D3D11_API IDXGIFactory1* gst_d3d11_device_get_dxgi_factory_handle(GstD3D11Device* device);

GST_D3D11_API void gst_d3d11_device_lock(GstD3D11Device* device);
GST_D3D11_API void gst_d3d11_device_unlock(GstD3D11Device* device);

/* Fills `device_format` with how `format` is laid out in textures of this device; FALSE when
 * the format is not supported (see gstd3d11format.h). */
GST_D3D11_API gboolean gst_d3d11_device_get_format(GstD3D11Device* device, GstVideoFormat format,
    GstD3D11Format* device_format);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(GstD3D11Device, gst_object_unref)

G_END_DECLS
