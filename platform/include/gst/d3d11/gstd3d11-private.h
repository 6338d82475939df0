/* C++ helpers for code that uses the GStreamer Direct3D 11 library. */
#pragma once

#include <gst/d3d11/gstd3d11.h>

#ifdef __cplusplus

/* Holds the device lock for its scope (the lock is recursive, see gstd3d11device.h). */
class GstD3D11DeviceLockGuard {
public:
    explicit GstD3D11DeviceLockGuard(GstD3D11Device* device)
        : device_(device)
    {
        if (device_)
            gst_d3d11_device_lock(device_);
    }
    ~GstD3D11DeviceLockGuard()
    {
        if (device_)
            gst_d3d11_device_unlock(device_);
    }
    GstD3D11DeviceLockGuard(const GstD3D11DeviceLockGuard&) = delete;
    GstD3D11DeviceLockGuard& operator=(const GstD3D11DeviceLockGuard&) = delete;

private:
    GstD3D11Device* device_;
};

/* Releases and clears a raw COM pointer. */
#define GST_D3D11_CLEAR_COM(obj) \
    do {                         \
        if (obj) {               \
            (obj)->Release();    \
            (obj) = nullptr;     \
        }                        \
    } while (0)

#endif
