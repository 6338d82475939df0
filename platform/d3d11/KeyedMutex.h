// The state of one texture's DXGI keyed mutex, shared by every device that opened the texture.
// Owners are the per-device texture objects; waits block on a condition variable.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ov_d3d11 {

class KeyedMutexState {
public:
    // S_OK when taken; WAIT_TIMEOUT when `milliseconds` ran out (INFINITE waits for ever);
    // WAIT_ABANDONED when taken after the previous holder was destroyed while holding it;
    // DXGI_ERROR_INVALID_CALL when `owner` already holds it; DXGI_ERROR_DEVICE_REMOVED when
    // `ownerRemoved` (the removal reason of the owner's device) is or turns into a failure code,
    // also while waiting.
    HRESULT Acquire(const void* owner, UINT64 key, DWORD milliseconds, const std::atomic<HRESULT>& ownerRemoved);
    // DXGI_ERROR_INVALID_CALL unless `owner` holds it.
    HRESULT Release(const void* owner, UINT64 key);
    bool IsHeldBy(const void* owner)
    {
        std::lock_guard lock(mutex_);
        return holder_ == owner;
    }
    // Called when `owner` goes away: if it held the mutex, the mutex is abandoned.
    void Abandon(const void* owner);
    // Called when the device of `owner` is removed: a mutex it held is abandoned, and its waiters
    // wake up to see the removal.
    void OwnerRemoved(const void* owner);

private:
    std::mutex mutex_;
    std::condition_variable released_;
    const void* holder_ = nullptr;
    UINT64 lastKey_ = 0; // a new texture counts as released with key 0
    bool abandoned_ = false;

    bool AbandonLocked(const void* owner, const char* why);
};

} // namespace ov_d3d11
