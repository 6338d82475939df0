// The scope guard of a DXGI keyed mutex, with the project's one rule for which results of
// AcquireSync count as acquired. Part of LockGuards.h; on its own here because host-side code
// (which has Direct3D 11 but no GStreamer) uses it too.
#pragma once

#include <dxgi.h>

namespace ov {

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
