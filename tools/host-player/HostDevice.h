// The host's own Direct3D 11 side: a device on a chosen DXGI adapter, and shared keyed-mutex
// BGRA textures that the player library renders into and that we read back for snapshots.
#pragma once

#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov::host {

class HostTexture;

class HostDevice {
public:
    // CreateDXGIFactory1 -> EnumAdapters1(adapterIndex) -> GetDesc1 -> D3D11CreateDevice.
    // Nothing, with `error` set, when there is no such adapter or no device can be made on it.
    static std::unique_ptr<HostDevice> Create(unsigned adapterIndex, std::string& error);

    // The adapter's LUID as CreatePlayer takes it: HighPart << 32 | LowPart.
    int64_t AdapterLuid() const { return m_adapterLuid; }
    const std::string& AdapterName() const { return m_adapterName; }

    // A B8G8R8A8_UNORM render-target / shader-resource texture with a keyed mutex and a shared
    // handle, plus a staging twin for reading it back.
    std::unique_ptr<HostTexture> CreateSharedTexture(uint32_t width, uint32_t height, std::string& error);

private:
    friend class HostTexture;
    HostDevice() = default;

    Microsoft::WRL::ComPtr<ID3D11Device> m_device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_context;
    // The immediate context is not thread-safe and every player's render thread reads back
    // through it.
    std::mutex m_contextMutex;
    int64_t m_adapterLuid { 0 };
    std::string m_adapterName;
};

// One player's texture. Lives on the host device; the library opens it by its shared handle.
class HostTexture {
public:
    HANDLE SharedHandle() const { return m_sharedHandle; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }

    // Copies the texture's pixels into `pixels` (BGRA, Width() * 4 bytes a row) under the keyed
    // mutex: AcquireSync(0) -> CopyResource into the staging texture -> Map(READ) -> Unmap ->
    // ReleaseSync(0). While it runs, RenderFrame of the player waits for the mutex.
    bool ReadBack(std::vector<uint8_t>& pixels, std::string& error);

private:
    friend class HostDevice;
    explicit HostTexture(HostDevice& device)
        : m_device(device)
    {
    }

    HostDevice& m_device;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> m_texture;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> m_staging;
    Microsoft::WRL::ComPtr<IDXGIKeyedMutex> m_keyedMutex;
    HANDLE m_sharedHandle { nullptr };
    uint32_t m_width { 0 };
    uint32_t m_height { 0 };
};

} // namespace ov::host
