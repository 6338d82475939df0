#include "HostDevice.h"

#include <dxgi.h>

#include <cstring>

using Microsoft::WRL::ComPtr;

namespace ov::test {

int64_t LuidToInt64(const LUID& luid) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart);
}

namespace {

ComPtr<IDXGIAdapter1> FindAdapter(int64_t luid) {
    ComPtr<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))))
        return nullptr;
    ComPtr<IDXGIAdapter1> adapter;
    for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, adapter.ReleaseAndGetAddressOf())); ++i) {
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc)) && LuidToInt64(desc.AdapterLuid) == luid)
            return adapter;
    }
    return nullptr;
}

}  // namespace

std::optional<int64_t> AdapterLuid(unsigned index) {
    ComPtr<IDXGIFactory1> factory;
    ComPtr<IDXGIAdapter1> adapter;
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) || FAILED(factory->EnumAdapters1(index, &adapter)) ||
        FAILED(adapter->GetDesc1(&desc)))
        return std::nullopt;
    return LuidToInt64(desc.AdapterLuid);
}

HostDevice::HostDevice(int64_t adapterLuid) : luid_(adapterLuid) {
    ComPtr<IDXGIAdapter1> adapter = FindAdapter(adapterLuid);
    if (!adapter)
        return;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    if (FAILED(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 levels, 2, D3D11_SDK_VERSION, &device_, nullptr, &context_))) {
        device_.Reset();
        context_.Reset();
    }
}

HostDevice::~HostDevice() = default;

SharedTexture HostDevice::CreateSharedTexture(UINT width, UINT height, DXGI_FORMAT format, bool keyedMutex,
                                              UINT bindFlags) {
    SharedTexture result;
    if (!device_)
        return result;
    CD3D11_TEXTURE2D_DESC desc(format, width, height, 1, 1, bindFlags, D3D11_USAGE_DEFAULT, 0, 1, 0,
                               keyedMutex ? D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX : D3D11_RESOURCE_MISC_SHARED);
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<IDXGIResource> resource;
    HANDLE handle = nullptr;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &texture)) || FAILED(texture.As(&resource)) ||
        FAILED(resource->GetSharedHandle(&handle)))
        return result;
    if (keyedMutex && FAILED(texture.As(&result.keyedMutex)))
        return result;
    result.texture = texture;
    result.handle = handle;
    result.width = width;
    result.height = height;
    return result;
}

template <class Work>
bool HostDevice::WithTexture(const SharedTexture& target, DWORD timeoutMs, Work&& work) {
    if (!device_ || !target.texture)
        return false;
    std::lock_guard lock(contextMutex_);
    // WAIT_ABANDONED gives the mutex too (its last holder went away, a removed device for one):
    // it must be released like any other acquire, or the texture stays locked for ever.
    const HRESULT acquired = target.keyedMutex ? target.keyedMutex->AcquireSync(0, timeoutMs) : S_OK;
    if (acquired != S_OK && acquired != HRESULT(WAIT_ABANDONED))
        return false;
    const bool ok = work();
    if (target.keyedMutex)
        target.keyedMutex->ReleaseSync(0);
    return ok;
}

namespace {
bool Is32Bit(ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    switch (desc.Format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        return true;
    default:
        return false;
    }
}
}  // namespace

bool HostDevice::Fill(const SharedTexture& target, uint32_t bgra, DWORD timeoutMs) {
    return Write(target, std::vector<uint32_t>(size_t(target.width) * target.height, bgra), timeoutMs);
}

bool HostDevice::Write(const SharedTexture& target, const std::vector<uint32_t>& pixels, DWORD timeoutMs) {
    if (!target.texture || !Is32Bit(target.texture.Get()) || pixels.size() != size_t(target.width) * target.height)
        return false;
    return WithTexture(target, timeoutMs, [&] {
        context_->UpdateSubresource(target.texture.Get(), 0, nullptr, pixels.data(), target.width * 4, 0);
        return true;
    });
}

std::vector<uint32_t> HostDevice::ReadBack(const SharedTexture& target, DWORD timeoutMs) {
    std::vector<uint32_t> pixels;
    if (!target.texture || !Is32Bit(target.texture.Get()))
        return pixels;
    D3D11_TEXTURE2D_DESC desc{};
    target.texture->GetDesc(&desc);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> staging;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &staging)))
        return pixels;
    WithTexture(target, timeoutMs, [&] {
        context_->CopyResource(staging.Get(), target.texture.Get());
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (FAILED(context_->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
            return false;
        pixels.resize(size_t(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(pixels.data() + size_t(y) * desc.Width, static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch,
                        size_t(desc.Width) * 4);
        context_->Unmap(staging.Get(), 0);
        return true;
    });
    return pixels;
}

KeyedMutexHolder::KeyedMutexHolder(IDXGIKeyedMutex* keyedMutex, UINT64 key, DWORD timeoutMs)
    : keyedMutex_(keyedMutex) {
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
        if (hr != S_OK && hr != HRESULT(WAIT_ABANDONED))
            return;
        changed_.wait(lock, [this] { return releaseAsked_; });
        releaseResult_ = keyedMutex_->ReleaseSync(releaseKey_);
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return acquired_; });
}

HRESULT KeyedMutexHolder::Release(UINT64 releaseKey) {
    {
        std::lock_guard lock(mutex_);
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

}  // namespace ov::test
