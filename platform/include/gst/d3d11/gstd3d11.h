/* GStreamer Direct3D 11 library: devices, device sharing between elements, Direct3D 11 memory,
 * its allocator and buffer pool, and the HRESULT check. As in GStreamer, the C++ helpers (the
 * device-lock guard) are in <gst/d3d11/gstd3d11-private.h>, which is not installed: only the
 * platform's own elements use it. */
#pragma once

#include <gst/d3d11/gstd3d11_fwd.h>
#include <gst/d3d11/gstd3d11device.h>
#include <gst/d3d11/gstd3d11format.h>
#include <gst/d3d11/gstd3d11memory.h>
#include <gst/d3d11/gstd3d11bufferpool.h>
#include <gst/d3d11/gstd3d11utils.h>
