/*
 * Runs AcquireSync and ReleaseSync on one dedicated thread, steered by flags that mutex_ guards
 * and changed_ signals. The constructor blocks until the acquire has a result. Release passes the
 * key over, joins the thread and only then reads the result that the thread stored.
 */
#include "HostDevice.h"

#include <KeyedMutexLocker.h>

namespace ov::test {

KeyedMutexHolder::KeyedMutexHolder(IDXGIKeyedMutex* keyedMutex, UINT64 key, DWORD timeoutMs)
    : keyedMutex_(keyedMutex)
{
    if (!keyedMutex_) {
        acquireResult_ = E_POINTER;
        return;
    }
    thread_ = std::thread([this, key, timeoutMs] {
        const HRESULT hr = keyedMutex_->AcquireSync(key, timeoutMs);
        std::unique_lock lock(mutex_);
        acquireResult_ = hr;
        acquired_ = true;
        changed_.notify_all();
        if (!ov::KeyedMutexLocker::IsAcquired(hr))
            return;
        changed_.wait(lock, [this] { return releaseAsked_; });
        releaseResult_ = keyedMutex_->ReleaseSync(releaseKey_);
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return acquired_; });
}

HRESULT KeyedMutexHolder::Release(UINT64 releaseKey)
{
    {
        std::lock_guard lock(mutex_);
        // The first call fixes the key, so the destructor's Release(0) after an explicit Release
        // changes nothing.
        if (!releaseAsked_) {
            releaseAsked_ = true;
            releaseKey_ = releaseKey;
        }
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    return releaseResult_;
}

KeyedMutexHolder::~KeyedMutexHolder() { Release(0); }

} // namespace ov::test
