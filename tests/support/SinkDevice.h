// The Direct3D 11 device that an element works with, as it answers a "gst.d3d11.device.handle"
// context query on its sink pad: for tests that remove exactly that device.
#pragma once

#include <GRefPtr.h>
#include <gst/d3d11/gstd3d11.h>
#include <gst/gst.h>

namespace ov::test {

// Null when the element answers no such query (it has no device yet, or is not a D3D11 element).
inline GRefPtr<GstD3D11Device> SinkPadDevice(GstElement* element)
{
    GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(element, "sink"));
    GRefPtr<GstQuery> query = adoptGRef(gst_query_new_context(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE));
    GstContext* context = nullptr;
    GstD3D11Device* device = nullptr;
    if (!pad || !gst_pad_query(pad.get(), query.get()))
        return nullptr;
    gst_query_parse_context(query.get(), &context);
    if (!context || !gst_structure_get(gst_context_get_structure(context), "device", GST_TYPE_D3D11_DEVICE, &device, nullptr))
        return nullptr;
    return adoptGRef(device);
}

} // namespace ov::test
