// Scope guards for the locks this project takes besides std::mutex and GStreamer's object lock
// (ov::GstObjectLocker, in GRefPtr.h): GLib's GMutex, the GStreamer Direct3D 11 device lock and
// a DXGI keyed mutex. Each takes its lock
// in the constructor and gives it back in the destructor, so that every way out of a scope,
// early returns and exceptions included, releases them in reverse order of taking. None can be
// copied or moved.
//
// The keyed-mutex guard is in KeyedMutexLocker.h (included here), which needs nothing but dxgi.h,
// for host-side code that has no GStreamer. Built on the platform's own interfaces only (GStreamer's installed Direct3D 11 headers,
// dxgi.h), never on anything the platform keeps private.
#pragma once

#include "KeyedMutexLocker.h"

#include <gst/d3d11/gstd3d11.h>
#include <gst/gst.h>

namespace ov {

// A GMutex, also one that is statically allocated and never initialised (GLib allows that, and
// it needs no work at load time).
class GMutexLocker {
public:
    explicit GMutexLocker(GMutex& mutex)
        : m_mutex(mutex)
    {
        g_mutex_lock(&m_mutex);
    }
    ~GMutexLocker() { g_mutex_unlock(&m_mutex); }
    GMutexLocker(const GMutexLocker&) = delete;
    GMutexLocker& operator=(const GMutexLocker&) = delete;

private:
    GMutex& m_mutex;
};

// The GStreamer Direct3D 11 device lock (gst_d3d11_device_lock / gst_d3d11_device_unlock), which
// serialises every use of the device's immediate context among the elements and the library that
// share the device. It is recursive: a thread that holds it may take it again. A null device
// takes nothing.
class D3D11DeviceLocker {
public:
    explicit D3D11DeviceLocker(GstD3D11Device* device)
        : m_device(device)
    {
        if (m_device)
            gst_d3d11_device_lock(m_device);
    }
    ~D3D11DeviceLocker()
    {
        if (m_device)
            gst_d3d11_device_unlock(m_device);
    }
    D3D11DeviceLocker(const D3D11DeviceLocker&) = delete;
    D3D11DeviceLocker& operator=(const D3D11DeviceLocker&) = delete;

private:
    GstD3D11Device* m_device;
};

} // namespace ov
