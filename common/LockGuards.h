// The project's scope guards for every lock it takes besides std::mutex: GLib's GMutex, GStreamer's
// object lock, the GStreamer Direct3D 11 device lock and a DXGI keyed mutex (KeyedMutexLocker.h,
// included here). Each takes its lock in the constructor and gives it back in the destructor, so
// that every way out of a scope, early returns and exceptions included, releases them in reverse
// order of taking. None can be copied or moved.
//
// This header includes no platform header: the Direct3D 11 guards are templates whose calls are
// found, at the point of use, in the platform's own headers (gst/d3d11/gstd3d11.h, dxgi.h), which
// that code includes anyway. Only the platform's public interfaces are used, never anything it
// keeps private.
#pragma once

#include "KeyedMutexLocker.h"

#include <gst/gst.h>

typedef struct _GstD3D11Device GstD3D11Device;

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

// GST_OBJECT_LOCK / GST_OBJECT_UNLOCK.
class GstObjectLocker {
public:
    explicit GstObjectLocker(gpointer object)
        : m_object(GST_OBJECT_CAST(object))
    {
        GST_OBJECT_LOCK(m_object);
    }
    ~GstObjectLocker() { GST_OBJECT_UNLOCK(m_object); }
    GstObjectLocker(const GstObjectLocker&) = delete;
    GstObjectLocker& operator=(const GstObjectLocker&) = delete;

private:
    GstObject* m_object;
};

// The GStreamer Direct3D 11 device lock (gst_d3d11_device_lock / gst_d3d11_device_unlock), which
// serialises every use of the device's immediate context among the elements and the library that
// share the device. It is recursive: a thread that holds it may take it again. A null device
// takes nothing. Use it as D3D11DeviceLocker, where gst/d3d11/gstd3d11.h is included.
template <typename Device>
class BasicD3D11DeviceLocker {
public:
    explicit BasicD3D11DeviceLocker(Device* device)
        : m_device(device)
    {
        if (m_device)
            gst_d3d11_device_lock(m_device);
    }
    ~BasicD3D11DeviceLocker()
    {
        if (m_device)
            gst_d3d11_device_unlock(m_device);
    }
    BasicD3D11DeviceLocker(const BasicD3D11DeviceLocker&) = delete;
    BasicD3D11DeviceLocker& operator=(const BasicD3D11DeviceLocker&) = delete;

private:
    Device* m_device;
};
using D3D11DeviceLocker = BasicD3D11DeviceLocker<GstD3D11Device>;

} // namespace ov
