#include "KeyedMutex.h"

#include <chrono>

#include "Log.h"

namespace ov_d3d11 {

HRESULT KeyedMutexState::Acquire(const void* owner, UINT64 key, DWORD milliseconds,
    const std::atomic<HRESULT>& ownerRemoved)
{
    std::unique_lock lock(mutex_);
    // Read under the mutex: OwnerRemoved takes it after the reason is set, so a removal either
    // comes before this acquire (refused) or after it (the mutex is abandoned).
    auto removed = [&] { return FAILED(ownerRemoved.load(std::memory_order_acquire)); };
    if (removed())
        return DXGI_ERROR_DEVICE_REMOVED;
    if (holder_ == owner) {
        Warn("IDXGIKeyedMutex::AcquireSync: the keyed mutex is already held through this interface");
        return DXGI_ERROR_INVALID_CALL;
    }
    // An abandoned mutex goes to the next caller whatever its key: nobody released it with one.
    auto available = [&] { return holder_ == nullptr && (abandoned_ || lastKey_ == key); };
    auto done = [&] { return removed() || available(); };
    if (milliseconds == INFINITE) {
        released_.wait(lock, done);
    } else if (!released_.wait_for(lock, std::chrono::milliseconds(milliseconds), done)) {
        return WAIT_TIMEOUT;
    }
    if (removed())
        return DXGI_ERROR_DEVICE_REMOVED;
    holder_ = owner;
    if (abandoned_) {
        abandoned_ = false;
        return WAIT_ABANDONED;
    }
    return S_OK;
}

HRESULT KeyedMutexState::Release(const void* owner, UINT64 key)
{
    {
        std::lock_guard lock(mutex_);
        if (holder_ != owner) {
            Warn("IDXGIKeyedMutex::ReleaseSync(%llu): the keyed mutex is not held through this interface",
                static_cast<unsigned long long>(key));
            return DXGI_ERROR_INVALID_CALL;
        }
        holder_ = nullptr;
        lastKey_ = key;
    }
    released_.notify_all();
    return S_OK;
}

bool KeyedMutexState::AbandonLocked(const void* owner, const char* why)
{
    if (holder_ != owner)
        return false;
    Warn("IDXGIKeyedMutex: %s while holding its keyed mutex; the mutex is abandoned", why);
    holder_ = nullptr;
    abandoned_ = true;
    return true;
}

void KeyedMutexState::Abandon(const void* owner)
{
    {
        std::lock_guard lock(mutex_);
        if (!AbandonLocked(owner, "a texture was destroyed"))
            return;
    }
    released_.notify_all();
}

void KeyedMutexState::OwnerRemoved(const void* owner)
{
    {
        std::lock_guard lock(mutex_);
        AbandonLocked(owner, "the device of a texture was removed");
    }
    released_.notify_all(); // also the owner's own waiters, which now fail
}

} // namespace ov_d3d11
