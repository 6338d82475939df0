#include "ovhost/HostDevice.h"

#include <KeyedMutexLocker.h>
#include <dxgi1_2.h>

#include <cstdio>
#include <cstring>

using Microsoft::WRL::ComPtr;

namespace ov::host {

namespace {

// Text beyond 159 characters is cut off, and the HRESULT at the end is lost first, so `what` has
// to stay short.
std::string Failure(const char* what, HRESULT hr)
{
    char text[160];
    std::snprintf(text, sizeof(text), "%s failed: HRESULT 0x%08X", what, static_cast<unsigned>(hr));
    return text;
}

// Callers that want no message pass null.
void SetError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

// The adapter's description for messages; characters outside ASCII become '?'.
std::string Narrow(const WCHAR* text, size_t capacity)
{
    std::string narrow;
    // The capacity bounds the scan in case the fixed-size array has no terminator. A character
    // outside the BMP takes two WCHARs and so gives two '?'.
    for (size_t i = 0; i < capacity && text[i]; ++i)
        narrow.push_back(text[i] > 0 && text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return narrow;
}

ComPtr<IDXGIAdapter1> FindAdapter(int64_t luid)
{
    ComPtr<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))))
        return nullptr;
    ComPtr<IDXGIAdapter1> adapter;
    // The loop ends when the index passes the last adapter. ReleaseAndGetAddressOf drops the
    // adapter of the previous round, which would otherwise leak.
    for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, adapter.ReleaseAndGetAddressOf())); ++i) {
        DXGI_ADAPTER_DESC1 desc {};
        if (SUCCEEDED(adapter->GetDesc1(&desc)) && LuidToInt64(desc.AdapterLuid) == luid)
            return adapter;
    }
    return nullptr;
}

// Write and ReadBack treat a pixel as one uint32_t and compute rows as width * 4, so they accept
// just these formats. Channel order is not converted: 0xFFFF0000 is red in a BGRA texture and blue
// in an RGBA one.
bool Is32Bit(ID3D11Texture2D* texture)
{
    D3D11_TEXTURE2D_DESC desc {};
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

// The CPU-readable twin of a texture.
HRESULT MakeStaging(ID3D11Device* device, ID3D11Texture2D* texture, ComPtr<ID3D11Texture2D>& staging)
{
    D3D11_TEXTURE2D_DESC desc {};
    texture->GetDesc(&desc);
    // Size and format stay as they are because CopyResource needs them to match. A staging texture
    // may have no bind flags, and the source's sharing flags must go too.
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    return device->CreateTexture2D(&desc, nullptr, staging.ReleaseAndGetAddressOf());
}

} // namespace

int64_t LuidToInt64(const LUID& luid)
{
    // HighPart is signed, so it passes through uint32_t to be shifted without sign extension.
    // HighPart 1 and LowPart 2 give 0x100000002; both halves all ones give -1.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart);
}

std::optional<int64_t> AdapterLuid(unsigned index)
{
    ComPtr<IDXGIFactory1> factory;
    ComPtr<IDXGIAdapter1> adapter;
    DXGI_ADAPTER_DESC1 desc {};
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) || FAILED(factory->EnumAdapters1(index, &adapter))
        || FAILED(adapter->GetDesc1(&desc)))
        return std::nullopt;
    return LuidToInt64(desc.AdapterLuid);
}

std::unique_ptr<HostDevice> HostDevice::Create(unsigned adapterIndex, std::string& error)
{
    ComPtr<IDXGIFactory1> factory;
    HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(&factory));
    if (FAILED(hr)) {
        error = Failure("CreateDXGIFactory1", hr);
        return nullptr;
    }
    ComPtr<IDXGIAdapter1> adapter;
    hr = factory->EnumAdapters1(adapterIndex, &adapter);
    if (FAILED(hr)) {
        // An index past the last adapter is the caller's mistake rather than a DXGI failure, so it
        // gets a message naming the index.
        error = hr == DXGI_ERROR_NOT_FOUND ? "there is no adapter " + std::to_string(adapterIndex)
                                           : Failure("IDXGIFactory1::EnumAdapters1", hr);
        return nullptr;
    }
    std::unique_ptr<HostDevice> device(new HostDevice);
    if (!device->MakeDevice(adapter.Get(), &error))
        return nullptr;
    return device;
}

// m_luid keeps the requested value even when no adapter has it.
HostDevice::HostDevice(int64_t adapterLuid)
    : m_luid(adapterLuid)
{
    if (ComPtr<IDXGIAdapter1> adapter = FindAdapter(adapterLuid))
        MakeDevice(adapter.Get(), nullptr);
}

HostDevice::~HostDevice() = default;

bool HostDevice::MakeDevice(IDXGIAdapter1* adapter, std::string* error)
{
    DXGI_ADAPTER_DESC1 desc {};
    HRESULT hr = adapter->GetDesc1(&desc);
    if (FAILED(hr)) {
        SetError(error, Failure("IDXGIAdapter1::GetDesc1", hr));
        return false;
    }
    // Set before the device is made, so both are known even if D3D11CreateDevice fails.
    m_luid = LuidToInt64(desc.AdapterLuid);
    m_adapterName = Narrow(desc.Description, sizeof(desc.Description) / sizeof(desc.Description[0]));
    // With an explicit adapter the driver type must be UNKNOWN.
    const D3D_FEATURE_LEVEL levels[] = { D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0 };
    hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 2,
        D3D11_SDK_VERSION, &m_device, nullptr, &m_context);
    if (FAILED(hr)) {
        m_device.Reset();
        m_context.Reset();
        SetError(error, Failure("D3D11CreateDevice", hr));
        return false;
    }
    return true;
}

HostTexture HostDevice::CreateSharedTexture(UINT width, UINT height, DXGI_FORMAT format, bool keyedMutex,
    UINT bindFlags, bool withStaging, std::string* error)
{
    SharedTextureOptions options;
    options.format = format;
    options.keyedMutex = keyedMutex;
    options.bindFlags = bindFlags;
    options.withStaging = withStaging;
    return CreateSharedTexture(width, height, options, error);
}

HostTexture HostDevice::CreateSharedTexture(UINT width, UINT height, const SharedTextureOptions& options, std::string* error)
{
    HostTexture result;
    if (!m_device) {
        SetError(error, "no device");
        return result;
    }
    const bool nt = options.handleKind == SharedHandleKind::Nt;
    UINT misc = options.keyedMutex ? D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX : D3D11_RESOURCE_MISC_SHARED;
    if (nt)
        misc |= D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
    CD3D11_TEXTURE2D_DESC desc(options.format, width, height, 1, 1, options.bindFlags, D3D11_USAGE_DEFAULT, 0, 1, 0, misc);
    ComPtr<ID3D11Texture2D> texture;
    HRESULT hr = m_device->CreateTexture2D(&desc, nullptr, &texture);
    if (FAILED(hr)) {
        SetError(error, Failure("ID3D11Device::CreateTexture2D (shared)", hr));
        return result;
    }
    HANDLE handle = nullptr;
    if (nt) {
        // The host owns an NT handle: it is closed with the texture's last copy.
        ComPtr<IDXGIResource1> resource;
        hr = texture.As(&resource);
        if (SUCCEEDED(hr))
            hr = resource->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr, &handle);
        if (FAILED(hr)) {
            SetError(error, Failure("IDXGIResource1::CreateSharedHandle", hr));
            return result;
        }
        result.ntHandle = std::shared_ptr<void>(handle, [](HANDLE owned) { CloseHandle(owned); });
    } else {
        ComPtr<IDXGIResource> resource;
        hr = texture.As(&resource);
        if (SUCCEEDED(hr))
            hr = resource->GetSharedHandle(&handle);
        if (FAILED(hr)) {
            SetError(error, Failure("IDXGIResource::GetSharedHandle", hr));
            return result;
        }
    }
    if (options.keyedMutex && FAILED(hr = texture.As(&result.keyedMutex))) {
        SetError(error, Failure("QueryInterface(IDXGIKeyedMutex)", hr));
        return result;
    }
    if (options.withStaging && FAILED(hr = MakeStaging(m_device.Get(), texture.Get(), result.staging))) {
        SetError(error, Failure("ID3D11Device::CreateTexture2D (staging)", hr));
        return result;
    }
    result.texture = texture;
    result.handle = handle;
    result.handleKind = options.handleKind;
    result.width = width;
    result.height = height;
    return result;
}

// Runs work with both locks held and returns its result; work is not called if either check fails.
// timeoutMs limits the wait for the keyed mutex, not the wait for m_contextMutex.
template <class Work>
bool HostDevice::WithTexture(const HostTexture& target, DWORD timeoutMs, std::string* error, Work&& work)
{
    if (!m_device || !target.texture) {
        SetError(error, "no device or no texture");
        return false;
    }
    // The immediate context is not thread-safe. Declared first, this lock outlives keyedMutexLock,
    // so the keyed mutex is let go before another thread can use the context.
    std::lock_guard lock(m_contextMutex);
    std::optional<ov::KeyedMutexLocker> keyedMutexLock;
    if (target.keyedMutex) {
        keyedMutexLock.emplace(target.keyedMutex.Get(), 0, timeoutMs);
        // AcquireSync reports a timeout as WAIT_TIMEOUT (0x102), which FAILED() would take for
        // success, so the locker itself is asked.
        if (!*keyedMutexLock) {
            SetError(error, Failure("IDXGIKeyedMutex::AcquireSync(0)", keyedMutexLock->result()));
            return false;
        }
    }
    return work();
}

bool HostDevice::Fill(const HostTexture& target, uint32_t bgra, DWORD timeoutMs)
{
    // Widening to size_t first keeps the product from wrapping at 32 bits. A 320x180 target takes
    // 57,600 values.
    return Write(target, std::vector<uint32_t>(size_t(target.width) * target.height, bgra), timeoutMs);
}

bool HostDevice::Write(const HostTexture& target, const std::vector<uint32_t>& pixels, DWORD timeoutMs)
{
    // The count must match exactly, because UpdateSubresource reads height rows of width * 4 bytes
    // from the bare pointer.
    if (!target.texture || !Is32Bit(target.texture.Get()) || pixels.size() != size_t(target.width) * target.height)
        return false;
    return WithTexture(target, timeoutMs, nullptr, [&] {
        m_context->UpdateSubresource(target.texture.Get(), 0, nullptr, pixels.data(), target.width * 4, 0);
        return true;
    });
}

// pixels is resized only after Map succeeds, so a failed call leaves the caller's vector as it
// was.
bool HostDevice::ReadBack(const HostTexture& target, std::vector<uint32_t>& pixels, DWORD timeoutMs, std::string* error)
{
    if (!target.texture || !Is32Bit(target.texture.Get())) {
        SetError(error, "not a 32-bit texture");
        return false;
    }
    // A texture made with withStaging reuses its copy; otherwise one is created for this call
    // alone.
    ComPtr<ID3D11Texture2D> staging = target.staging;
    if (!staging) {
        HRESULT hr = MakeStaging(m_device.Get(), target.texture.Get(), staging);
        if (FAILED(hr)) {
            SetError(error, Failure("ID3D11Device::CreateTexture2D (staging)", hr));
            return false;
        }
    }
    D3D11_TEXTURE2D_DESC desc {};
    staging->GetDesc(&desc);
    return WithTexture(target, timeoutMs, error, [&] {
        // The copy is only queued here. Map, called without the do-not-wait flag, blocks until the
        // GPU has finished it.
        m_context->CopyResource(staging.Get(), target.texture.Get());
        D3D11_MAPPED_SUBRESOURCE mapped {};
        HRESULT hr = m_context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
        if (FAILED(hr)) {
            SetError(error, Failure("ID3D11DeviceContext::Map(READ)", hr));
            return false;
        }
        pixels.resize(size_t(desc.Width) * desc.Height);
        // Rows are copied one by one because the driver may pad them: at width 100 a row holds 400
        // bytes, but RowPitch could be 512.
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(pixels.data() + size_t(y) * desc.Width,
                static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch, size_t(desc.Width) * 4);
        m_context->Unmap(staging.Get(), 0);
        return true;
    });
}

// An empty vector means failure; the reason is dropped.
std::vector<uint32_t> HostDevice::ReadBack(const HostTexture& target, DWORD timeoutMs)
{
    std::vector<uint32_t> pixels;
    if (!ReadBack(target, pixels, timeoutMs, nullptr))
        pixels.clear();
    return pixels;
}

} // namespace ov::host
