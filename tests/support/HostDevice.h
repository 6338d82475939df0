// A host's side of the shared-texture contract, for tests: a Direct3D 11 device of its own on an
// emulated adapter, shared keyed-mutex BGRA textures of any size, filling and reading back pixels
// through a staging texture, and holding a texture's keyed mutex from another thread.
//
//   ov::test::HostDevice host(ov::test::AdapterLuid(0));
//   ov::test::SharedTexture target = host.CreateSharedTexture(1280, 720);
//   host.Fill(target, 0xFF00FF00);                  // opaque green, keyed mutex taken with key 0
//   ... the player renders into target.handle ...
//   std::vector<uint32_t> pixels = host.ReadBack(target);
//
// Pixels are 32-bit BGRA values as a little-endian machine reads them: 0xAARRGGBB.
// Uses only the platform's Direct3D 11 and DXGI calls, as a Windows host does.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ov::test {

// LUIDs as the player's exports take them: (HighPart << 32) | LowPart.
int64_t LuidToInt64(const LUID& luid);
// The LUID of the index-th adapter that DXGI enumerates; nullopt when there is none.
std::optional<int64_t> AdapterLuid(unsigned index);

struct SharedTexture {
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    Microsoft::WRL::ComPtr<IDXGIKeyedMutex> keyedMutex;  // empty for a texture without one
    HANDLE handle = nullptr;                            // IDXGIResource::GetSharedHandle
    UINT width = 0;
    UINT height = 0;
};

class HostDevice {
public:
    // A device on the adapter with that LUID (D3D11_CREATE_DEVICE_BGRA_SUPPORT). Valid() is false
    // when no adapter has it.
    explicit HostDevice(int64_t adapterLuid);
    ~HostDevice();

    HostDevice(const HostDevice&) = delete;
    HostDevice& operator=(const HostDevice&) = delete;

    bool Valid() const { return device_ != nullptr; }
    ID3D11Device* Device() const { return device_.Get(); }
    ID3D11DeviceContext* Context() const { return context_.Get(); }
    int64_t Luid() const { return luid_; }

    // A texture as hosts make it for the player: DEFAULT usage, render-target and shader-resource
    // bind flags, MISC_SHARED_KEYEDMUTEX (MISC_SHARED without a keyed mutex when keyedMutex is
    // false), format B8G8R8A8_UNORM unless told otherwise. An empty texture member on failure.
    SharedTexture CreateSharedTexture(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM,
                                      bool keyedMutex = true, UINT bindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);

    // Fill every pixel, or write a whole picture (width * height values, row by row), through
    // UpdateSubresource; with the keyed mutex taken (key 0, at most timeoutMs) when the texture
    // has one. False when the mutex was not had in time or the texture is not 32-bit.
    bool Fill(const SharedTexture& target, uint32_t bgra, DWORD timeoutMs = 5000);
    bool Write(const SharedTexture& target, const std::vector<uint32_t>& pixels, DWORD timeoutMs = 5000);
    // Copy into a staging texture and map it for reading (with the keyed mutex as above);
    // width * height values, row by row. Empty on failure.
    std::vector<uint32_t> ReadBack(const SharedTexture& target, DWORD timeoutMs = 5000);

private:
    // Runs `work` with the host's context lock held and, if the texture has one, its keyed
    // mutex (key 0) acquired.
    template <class Work>
    bool WithTexture(const SharedTexture& target, DWORD timeoutMs, Work&& work);

    int64_t luid_;
    Microsoft::WRL::ComPtr<ID3D11Device> device_;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
    std::mutex contextMutex_;  // the host's own "device lock" around its immediate context
};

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
    // WAIT_ABANDONED (the previous holder went away) gives the mutex as well.
    bool Held() const { return acquireResult_ == S_OK || acquireResult_ == HRESULT(WAIT_ABANDONED); }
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

}  // namespace ov::test
