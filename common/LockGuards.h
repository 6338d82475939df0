// Scope guards for the locks this project takes besides std::mutex and GStreamer's object lock
// (ov::GstObjectLocker, in GRefPtr.h): GLib's GMutex, the GStreamer Direct3D 11 device lock and
// a DXGI keyed mutex. Each takes its lock
// in the constructor and gives it back in the destructor, so that every way out of a scope,
// early returns and exceptions included, releases them in reverse order of taking. None can be
// copied or moved.
//
// Built on the platform's own interfaces only (GStreamer's installed Direct3D 11 headers,
// dxgi.h), never on anything the platform keeps private.
#pragma once

#include <dxgi.h>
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

// A DXGI keyed mutex, acquired with one key and released with another.
//
// Which results of AcquireSync count as acquired, the one rule for the whole project:
// - S_OK: acquired.
// - WAIT_ABANDONED (a success code): acquired. The previous owner's device went away while it
//   held the mutex, so the texture's content is not to be trusted; code that redraws the whole
//   texture, as every user here does, can go on.
// - WAIT_TIMEOUT (also a success code, so SUCCEEDED() is not the test): not acquired; the
//   texture belongs to another device.
// - any failure (E_FAIL, DXGI_ERROR_DEVICE_REMOVED, ...): not acquired.
// ReleaseSync is called only when the mutex was acquired.
class KeyedMutexLocker {
public:
    KeyedMutexLocker(IDXGIKeyedMutex* keyedMutex, UINT64 acquireKey, DWORD milliseconds, UINT64 releaseKey)
        : m_keyedMutex(keyedMutex)
        , m_releaseKey(releaseKey)
        , m_result(keyedMutex ? keyedMutex->AcquireSync(acquireKey, milliseconds) : E_POINTER)
        , m_acquired(IsAcquired(m_result))
    {
    }
    // The usual form: acquire and release with the same key.
    KeyedMutexLocker(IDXGIKeyedMutex* keyedMutex, UINT64 key, DWORD milliseconds = INFINITE)
        : KeyedMutexLocker(keyedMutex, key, milliseconds, key)
    {
    }
    ~KeyedMutexLocker()
    {
        if (m_acquired)
            m_keyedMutex->ReleaseSync(m_releaseKey);
    }
    KeyedMutexLocker(const KeyedMutexLocker&) = delete;
    KeyedMutexLocker& operator=(const KeyedMutexLocker&) = delete;

    static bool IsAcquired(HRESULT result) { return result == S_OK || result == HRESULT(WAIT_ABANDONED); }

    explicit operator bool() const { return m_acquired; }
    // What AcquireSync returned (E_POINTER for a null keyed mutex).
    HRESULT result() const { return m_result; }

private:
    IDXGIKeyedMutex* m_keyedMutex;
    UINT64 m_releaseKey;
    HRESULT m_result;
    bool m_acquired;
};

} // namespace ov
