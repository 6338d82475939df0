// The leaf of the GStreamer Direct3D 11 library: its debug categories, LUIDs as 64-bit values and
// the texts of HRESULTs. It calls nothing of the rest of the library (devices, contexts, memory
// build on it).
#include "gstd3d11-internal.h"

// Holds what the other parts of the library share for logging and identification: two debug
// categories, the packing of a LUID into one integer and readable texts for HRESULTs. The
// categories are plain globals filled by the init function, so it has to run before code logs to
// them. The two conversions keep no state and can be called at any time.
GST_DEBUG_CATEGORY(gst_d3d11_debug);
#define GST_CAT_DEFAULT gst_d3d11_debug

GST_DEBUG_CATEGORY(gst_d3d11_context_debug);

// Can be called repeatedly and from several threads: the first caller does the work while others
// wait for it.
void gst_d3d11_init_once(void)
{
    static gsize initialized = 0;
    if (g_once_init_enter(&initialized)) {
        GST_DEBUG_CATEGORY_INIT(gst_d3d11_debug, "d3d11", 0, "GStreamer Direct3D 11 library");
        // Looks up GStreamer's own category instead of creating one. If it is not found, the macro
        // falls back to GST_CAT_DEFAULT, so gst_d3d11_debug has to be initialised first.
        GST_DEBUG_CATEGORY_GET(gst_d3d11_context_debug, "GST_CONTEXT");
        g_once_init_leave(&initialized, 1);
    }
}

// HighPart fills the upper 32 bits and LowPart the lower: 1 and 2 give 0x100000002. Null gives 0,
// the same as an all-zero LUID.
gint64 gst_d3d11_luid_to_int64(const LUID* luid)
{
    if (!luid)
        return 0;
    return static_cast<gint64>((static_cast<guint64>(static_cast<guint32>(luid->HighPart)) << 32) | luid->LowPart);
}

// ---- HRESULT check -------------------------------------------------------------------------

const gchar* gst_d3d11_hresult_to_string(HRESULT hr)
{
    // The texts are literals, so callers must not free them, and the default case means the result
    // is never null.
    switch (hr) {
    case S_OK:
        return "The operation completed successfully";
    case S_FALSE:
        return "Success, with nothing to do";
    case WAIT_TIMEOUT:
        return "The wait timed out";
    case E_NOTIMPL:
        return "Not implemented";
    case E_NOINTERFACE:
        return "No such interface supported";
    case E_POINTER:
        return "Invalid pointer";
    case E_ABORT:
        return "Operation aborted";
    case E_FAIL:
        return "Unspecified error";
    case E_UNEXPECTED:
        return "Catastrophic failure";
    case E_ACCESSDENIED:
        return "Access denied";
    case E_HANDLE:
        return "Invalid handle";
    case E_OUTOFMEMORY:
        return "Out of memory";
    case E_INVALIDARG:
        return "One or more arguments are invalid";
    case DXGI_ERROR_INVALID_CALL:
        return "DXGI: invalid call";
    case DXGI_ERROR_NOT_FOUND:
        return "DXGI: not found";
    case DXGI_ERROR_MORE_DATA:
        return "DXGI: the buffer is too small";
    case DXGI_ERROR_UNSUPPORTED:
        return "DXGI: not supported";
    case DXGI_ERROR_DEVICE_REMOVED:
        return "DXGI: the device was removed";
    case DXGI_ERROR_DEVICE_HUNG:
        return "DXGI: the device hung";
    case DXGI_ERROR_DEVICE_RESET:
        return "DXGI: the device was reset";
    case DXGI_ERROR_DRIVER_INTERNAL_ERROR:
        return "DXGI: internal driver error";
    case DXGI_ERROR_WAS_STILL_DRAWING:
        return "DXGI: the GPU was still busy";
    case DXGI_ERROR_ACCESS_DENIED:
        return "DXGI: access denied";
    default:
        return "Unknown error";
    }
}
