// The test suites' host: the host-side library (tools/host-device, ov::host::HostDevice) under
// the names the suites use, and a holder of a texture's keyed mutex on a thread of its own.
//
//   ov::test::HostDevice host(ov::test::AdapterLuid(0));
//   ov::test::SharedTexture target = host.CreateSharedTexture(1280, 720);
//   host.Fill(target, 0xFF00FF00);                  // opaque green, keyed mutex taken with key 0
//   ... the player renders into target.handle ...
//   std::vector<uint32_t> pixels = host.ReadBack(target);
#pragma once

#include <KeyedMutexLocker.h>
#include <ovhost/HostDevice.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ov::test {

using ov::host::AdapterLuid;
using ov::host::HostDevice;
using ov::host::LuidToInt64;
using SharedTexture = ov::host::HostTexture;

// Holds a texture's keyed mutex from a thread of its own, as a host's render thread does while it
// draws: the constructor returns once the mutex is held (with `key`); Release (or destruction)
// lets it go with `releaseKey`.
class KeyedMutexHolder {
public:
    KeyedMutexHolder(IDXGIKeyedMutex* keyedMutex, UINT64 key = 0, DWORD timeoutMs = 5000);
    ~KeyedMutexHolder();

    KeyedMutexHolder(const KeyedMutexHolder&) = delete;
    KeyedMutexHolder& operator=(const KeyedMutexHolder&) = delete;

    // The result of the holder thread's AcquireSync.
    HRESULT AcquireResult() const { return acquireResult_; }
    bool Held() const { return ov::KeyedMutexLocker::IsAcquired(acquireResult_); }
    // Releases with releaseKey and waits for the thread; the ReleaseSync result (S_FALSE when not held).
    HRESULT Release(UINT64 releaseKey = 0);

private:
    Microsoft::WRL::ComPtr<IDXGIKeyedMutex> keyedMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool acquired_ = false;
    bool releaseAsked_ = false;
    UINT64 releaseKey_ = 0;
    HRESULT acquireResult_ = E_FAIL;
    HRESULT releaseResult_ = S_FALSE;
    std::thread thread_;
};

} // namespace ov::test
