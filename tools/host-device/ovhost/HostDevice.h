// The host's side of the shared-texture contract, as a Windows host application writes it: a
// Direct3D 11 device of its own on a DXGI adapter, shared keyed-mutex BGRA textures that a
// SharedTexture player renders into, and reading their pixels back (or writing them) under the
// keyed mutex. Only the platform's Direct3D 11 and DXGI calls are used, so the same code builds
// against Windows' headers and against the Linux stand-in. The host player, the tests, the
// benchmarks and the minimal host use it; docs/host-guide.md walks through the calls.
//
//   std::string error;
//   auto host = ov::host::HostDevice::Create(0, error);            // the first adapter
//   ov::host::HostTexture target = host->CreateSharedTexture(1280, 720);
//   CreatePlayer(SharedTexture, host->Luid()) ... RenderFrame(player, target.handle);
//   // or with an NT handle, which the texture closes when its last copy goes:
//   auto nt = host->CreateSharedTexture(1280, 720, { .handleKind = ov::host::SharedHandleKind::Nt });
//   std::vector<uint32_t> pixels = host->ReadBack(target);         // 0xAARRGGBB values
//
// Pixels are 32-bit BGRA values as a little-endian machine reads them: 0xAARRGGBB.
#pragma once

#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::host {

// LUIDs as the player's exports take them: (HighPart << 32) | LowPart.
int64_t LuidToInt64(const LUID& luid);
// The LUID of the index-th adapter that DXGI enumerates; nullopt when there is none.
std::optional<int64_t> AdapterLuid(unsigned index);

// How a texture is shared: a legacy handle (IDXGIResource::GetSharedHandle, opened with
// ID3D11Device::OpenSharedResource), or an NT handle (a texture made with
// D3D11_RESOURCE_MISC_SHARED_NTHANDLE, IDXGIResource1::CreateSharedHandle, opened with
// ID3D11Device1::OpenSharedResource1). The player takes both.
enum class SharedHandleKind {
    Legacy,
    Nt
};

// A texture the host shares with a player: the player opens `handle` on its own device.
struct HostTexture {
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    Microsoft::WRL::ComPtr<IDXGIKeyedMutex> keyedMutex; // empty for a texture without one
    HANDLE handle = nullptr; // the legacy handle, or the NT handle
    SharedHandleKind handleKind = SharedHandleKind::Legacy;
    // An NT handle is the host's to close (CloseHandle): this closes it when the last copy of
    // the texture goes. Empty for a legacy handle, which is never closed.
    std::shared_ptr<void> ntHandle;
    UINT width = 0;
    UINT height = 0;
    // A CPU-readable twin for ReadBack, made with the texture when asked for (a host that reads
    // back often saves an allocation each time); ReadBack makes a temporary one otherwise.
    Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;

    explicit operator bool() const { return texture != nullptr; }
};

// How CreateSharedTexture makes a texture.
struct SharedTextureOptions {
    DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM;
    // MISC_SHARED_KEYEDMUTEX; MISC_SHARED (no keyed mutex) when false.
    bool keyedMutex = true;
    UINT bindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    // An NT handle adds MISC_SHARED_NTHANDLE and is made with read and write access.
    SharedHandleKind handleKind = SharedHandleKind::Legacy;
    bool withStaging = false;
};

class HostDevice {
public:
    // CreateDXGIFactory1 -> EnumAdapters1(adapterIndex) -> GetDesc1 -> D3D11CreateDevice with
    // D3D11_CREATE_DEVICE_BGRA_SUPPORT. Nothing, with `error` set, when there is no such adapter
    // or no device can be made on it.
    static std::unique_ptr<HostDevice> Create(unsigned adapterIndex, std::string& error);

    // A device on the adapter with that LUID. Valid() is false when no adapter has it.
    explicit HostDevice(int64_t adapterLuid);
    ~HostDevice();

    HostDevice(const HostDevice&) = delete;
    HostDevice& operator=(const HostDevice&) = delete;

    bool Valid() const { return m_device != nullptr; }
    ID3D11Device* Device() const { return m_device.Get(); }
    ID3D11DeviceContext* Context() const { return m_context.Get(); }
    // The adapter's LUID as CreatePlayer takes it.
    int64_t Luid() const { return m_luid; }
    // The adapter's description, characters outside ASCII as '?'.
    const std::string& AdapterName() const { return m_adapterName; }

    // A texture as hosts make it for the player: DEFAULT usage, render-target and shader-resource
    // bind flags, MISC_SHARED_KEYEDMUTEX (MISC_SHARED without a keyed mutex when keyedMutex is
    // false), format B8G8R8A8_UNORM, a legacy handle, unless told otherwise. An empty texture on
    // failure, with the failing call in *error when given.
    HostTexture CreateSharedTexture(UINT width, UINT height, const SharedTextureOptions& options, std::string* error = nullptr);
    HostTexture CreateSharedTexture(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM,
        bool keyedMutex = true, UINT bindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
        bool withStaging = false, std::string* error = nullptr);

    // Fill every pixel, or write a whole picture (width * height values, row by row), through
    // UpdateSubresource, with the keyed mutex held (key 0, waiting at most timeoutMs) when the
    // texture has one. False when the mutex was not had in time or the texture is not 32-bit.
    bool Fill(const HostTexture& target, uint32_t bgra, DWORD timeoutMs = 5000);
    bool Write(const HostTexture& target, const std::vector<uint32_t>& pixels, DWORD timeoutMs = 5000);
    // CopyResource into the staging twin and Map(READ) it, with the keyed mutex held as above:
    // width * height values, row by row, into `pixels` (resized). False, with *error set when
    // given, on failure. While it runs, the player's RenderFrame waits for the keyed mutex.
    bool ReadBack(const HostTexture& target, std::vector<uint32_t>& pixels, DWORD timeoutMs = 5000,
        std::string* error = nullptr);
    // The same, returning the pixels; empty on failure.
    std::vector<uint32_t> ReadBack(const HostTexture& target, DWORD timeoutMs = 5000);

private:
    HostDevice() = default;
    bool MakeDevice(IDXGIAdapter1* adapter, std::string* error);
    // Runs `work` with the host's context lock held and, if the texture has one, its keyed
    // mutex (key 0) acquired.
    template <class Work>
    bool WithTexture(const HostTexture& target, DWORD timeoutMs, std::string* error, Work&& work);

    int64_t m_luid { 0 };
    std::string m_adapterName;
    Microsoft::WRL::ComPtr<ID3D11Device> m_device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_context;
    // The immediate context is not thread-safe: the host's own "device lock" around it.
    std::mutex m_contextMutex;
};

} // namespace ov::host
