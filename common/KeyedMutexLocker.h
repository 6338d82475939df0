// The scope guard of a DXGI keyed mutex, with the project's one rule for which results of
// AcquireSync count as acquired. Part of LockGuards.h; on its own because host-side code, which
// has Direct3D 11 but no GStreamer, uses it too. Like LockGuards.h it includes no platform header:
// it is a template over the keyed-mutex interface, used as KeyedMutexLocker where dxgi.h is
// included.
#pragma once

#include <cstdint>
#include <utility>

struct IDXGIKeyedMutex;

namespace ov {

// A DXGI keyed mutex, acquired with one key and released with another.
//
// Which results of AcquireSync count as acquired, the one rule for the whole project:
// - S_OK: acquired.
// - WAIT_ABANDONED (a success code): acquired. The previous holder went away (its device was
//   removed, say) while it held the mutex, so the texture's content is not to be trusted; code
//   that redraws the whole texture, as every user here does, can go on. It must be released.
// - WAIT_TIMEOUT (also a success code, so SUCCEEDED() is not the test): not acquired; the
//   texture belongs to another device.
// - any failure (E_FAIL, DXGI_ERROR_DEVICE_REMOVED, ...): not acquired.
// ReleaseSync is called only when the mutex was acquired.
template <typename KeyedMutex>
class BasicKeyedMutexLocker {
public:
    // HRESULT, as the interface's AcquireSync returns it.
    using Result = decltype(std::declval<KeyedMutex&>().AcquireSync(0, 0));
    static constexpr Result kOk = 0; // S_OK
    static constexpr Result kAbandoned = 0x80; // WAIT_ABANDONED
    static constexpr Result kNoInterface = static_cast<Result>(0x80004003u); // E_POINTER
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu; // INFINITE

    BasicKeyedMutexLocker(KeyedMutex* keyedMutex, uint64_t acquireKey, uint32_t milliseconds, uint64_t releaseKey)
        : m_keyedMutex(keyedMutex)
        , m_releaseKey(releaseKey)
        , m_result(keyedMutex ? keyedMutex->AcquireSync(acquireKey, milliseconds) : kNoInterface)
        , m_acquired(IsAcquired(m_result))
    {
    }
    // The usual form: acquire and release with the same key; no time limit unless given.
    BasicKeyedMutexLocker(KeyedMutex* keyedMutex, uint64_t key, uint32_t milliseconds = kInfinite)
        : BasicKeyedMutexLocker(keyedMutex, key, milliseconds, key)
    {
    }
    ~BasicKeyedMutexLocker()
    {
        if (m_acquired)
            m_keyedMutex->ReleaseSync(m_releaseKey);
    }
    BasicKeyedMutexLocker(const BasicKeyedMutexLocker&) = delete;
    BasicKeyedMutexLocker& operator=(const BasicKeyedMutexLocker&) = delete;

    static bool IsAcquired(Result result) { return result == kOk || result == kAbandoned; }

    explicit operator bool() const { return m_acquired; }
    // What AcquireSync returned (E_POINTER for a null keyed mutex).
    Result result() const { return m_result; }

private:
    KeyedMutex* m_keyedMutex;
    uint64_t m_releaseKey;
    Result m_result;
    bool m_acquired;
};
using KeyedMutexLocker = BasicKeyedMutexLocker<IDXGIKeyedMutex>;

} // namespace ov
