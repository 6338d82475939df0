#include "KeyedMutex.h"

#include <chrono>

#include "Log.h"

namespace ov_d3d11 {

HRESULT KeyedMutexState::Acquire(const void* owner, UINT64 key, DWORD milliseconds) {
  std::unique_lock lock(mutex_);
  if (holder_ == owner) {
    Warn("IDXGIKeyedMutex::AcquireSync: the keyed mutex is already held through this interface");
    return DXGI_ERROR_INVALID_CALL;
  }
  // An abandoned mutex goes to the next caller whatever its key: nobody released it with one.
  auto available = [&] { return holder_ == nullptr && (abandoned_ || lastKey_ == key); };
  if (milliseconds == INFINITE) {
    released_.wait(lock, available);
  } else if (!released_.wait_for(lock, std::chrono::milliseconds(milliseconds), available)) {
    return WAIT_TIMEOUT;
  }
  holder_ = owner;
  if (abandoned_) {
    abandoned_ = false;
    return WAIT_ABANDONED;
  }
  return S_OK;
}

HRESULT KeyedMutexState::Release(const void* owner, UINT64 key) {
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

void KeyedMutexState::Abandon(const void* owner) {
  {
    std::lock_guard lock(mutex_);
    if (holder_ != owner)
      return;
    Warn("IDXGIKeyedMutex: a texture was destroyed while holding its keyed mutex; the mutex is abandoned");
    holder_ = nullptr;
    abandoned_ = true;
  }
  released_.notify_all();
}

}  // namespace ov_d3d11
