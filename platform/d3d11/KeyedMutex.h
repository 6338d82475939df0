// The state of one texture's DXGI keyed mutex, shared by every device that opened the texture.
// Owners are the per-device texture objects; waits block on a condition variable.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace ov_d3d11 {

class KeyedMutexState {
 public:
  // S_OK when taken; WAIT_TIMEOUT when `milliseconds` ran out (INFINITE waits for ever);
  // WAIT_ABANDONED when taken after the previous holder was destroyed while holding it;
  // DXGI_ERROR_INVALID_CALL when `owner` already holds it.
  HRESULT Acquire(const void* owner, UINT64 key, DWORD milliseconds);
  // DXGI_ERROR_INVALID_CALL unless `owner` holds it.
  HRESULT Release(const void* owner, UINT64 key);
  bool IsHeldBy(const void* owner) {
    std::lock_guard lock(mutex_);
    return holder_ == owner;
  }
  // Called when `owner` goes away: if it held the mutex, the mutex is abandoned.
  void Abandon(const void* owner);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  const void* holder_ = nullptr;
  UINT64 lastKey_ = 0;  // a new texture counts as released with key 0
  bool abandoned_ = false;
};

}  // namespace ov_d3d11
