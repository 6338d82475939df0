/* Device sharing between elements, and the HRESULT check.
 *
 * Device sharing: an element that needs a GstD3D11Device keeps a `GstD3D11Device*` (NULL at
 * first) and
 * - in set_context() calls gst_d3d11_handle_set_context() (or _for_adapter_luid());
 * - answers GST_QUERY_CONTEXT on its pads with gst_d3d11_handle_context_query();
 * - before it needs the device (NULL->READY, or on caps) calls gst_d3d11_ensure_element_data()
 *   (or _for_adapter_luid()), which keeps a device it already has, else asks for a
 *   "gst.d3d11.device.handle" context by a query downstream (the peers of its src pads), then
 *   upstream (the peers of its sink pads), then by posting NEED_CONTEXT on the bus (the
 *   application or a bin may answer with gst_element_set_context()), and else creates a device
 *   for the wanted adapter, sets it on the element and posts HAVE_CONTEXT with a context made of
 *   it. A context for another adapter than the wanted one is ignored.
 *
 * HRESULT check: gst_d3d11_result(hr, device) returns TRUE when SUCCEEDED(hr); for a failure it
 * logs "D3D11 call failed: 0x<hr>, <text>" at WARNING level (as GStreamer does) in the caller's debug category
 * (GST_CAT_DEFAULT) with the caller's file, function and line, and returns FALSE.
 */
#pragma once

#include <gst/d3d11/gstd3d11_fwd.h>

G_BEGIN_DECLS

/* A persistent context of GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE whose structure holds "device"
 * (GST_TYPE_D3D11_DEVICE), "adapter" (guint), "adapter-luid" (gint64), "device-id",
 * "vendor-id" (guint), "hardware" (gboolean) and "description" (gchar*). NULL for no device. */
GST_D3D11_API GstContext* gst_d3d11_context_new(GstD3D11Device* device);

/* For set_context(): when `context` carries a device for `adapter_index` (-1: any adapter) and
 * `*device` is NULL, stores a new reference to it in `*device`. TRUE when `*device` is set
 * afterwards from a D3D11 context (or already was). */
GST_D3D11_API gboolean gst_d3d11_handle_set_context(GstElement* element, GstContext* context,
    gint adapter_index, GstD3D11Device** device);
GST_D3D11_API gboolean gst_d3d11_handle_set_context_for_adapter_luid(GstElement* element,
    GstContext* context, gint64 adapter_luid, GstD3D11Device** device);

/* Answers a GST_QUERY_CONTEXT of GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE with `device`; FALSE for
 * other queries or no device. */
GST_D3D11_API gboolean gst_d3d11_handle_context_query(GstElement* element, GstQuery* query,
    GstD3D11Device* device);

/* See above. `adapter_index` -1 accepts any adapter and creates on adapter 0. TRUE when
 * `*device` is set. */
GST_D3D11_API gboolean gst_d3d11_ensure_element_data(GstElement* element, gint adapter_index,
    GstD3D11Device** device);
GST_D3D11_API gboolean gst_d3d11_ensure_element_data_for_adapter_luid(GstElement* element,
    gint64 adapter_luid, GstD3D11Device** device);

/* HighPart << 32 | LowPart; 0 for NULL. */
GST_D3D11_API gint64 gst_d3d11_luid_to_int64(const LUID* luid);

GST_D3D11_API gboolean _gst_d3d11_result(HRESULT hr, GstD3D11Device* device, GstDebugCategory* cat,
    const gchar* file, const gchar* function, gint line);

#define gst_d3d11_result(result, device) \
    _gst_d3d11_result(result, device, GST_CAT_DEFAULT, __FILE__, GST_FUNCTION, __LINE__)

G_END_DECLS
