/*
 * Makes a Direct3D 11 device on one adapter, makes textures on it that another device can open,
 * and copies their pixels into ordinary memory. The calls go in that order: Create,
 * CreateSharedTexture on the device, then ReadBack on the texture. A texture keeps a reference to
 * its HostDevice and borrows its context and context lock, so the device object must outlive its
 * textures. A failure leaves a message in error, and the ComPtr members release whatever was
 * already made.
 */
#include "HostDevice.h"

#include <cstdio>
#include <cstring>

using Microsoft::WRL::ComPtr;

namespace ov::host {

namespace {

std::string Failure(const char* what, HRESULT hr)
{
    char text[160];
    // %08X pads to eight digits, so E_FAIL reads 0x80004005. A name too long for the buffer is cut
    // off, not overrun.
    std::snprintf(text, sizeof(text), "%s failed: HRESULT 0x%08X", what, static_cast<unsigned>(hr));
    return text;
}

// The adapter's description for messages; characters outside ASCII become '?'.
std::string Narrow(const WCHAR* text, size_t capacity)
{
    std::string narrow;
    // Stops at the terminator or at capacity, so a description that fills its whole array is still
    // read within bounds.
    for (size_t i = 0; i < capacity && text[i]; ++i)
        narrow.push_back(text[i] > 0 && text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return narrow;
}

// Releases the keyed mutex with key 0 however ReadBack leaves.
class KeyedMutexHold {
public:
    // Construct it only once AcquireSync has succeeded, as the destructor releases
    // unconditionally. It borrows the pointer and takes no reference.
    explicit KeyedMutexHold(IDXGIKeyedMutex* mutex)
        : m_mutex(mutex)
    {
    }
    ~KeyedMutexHold() { m_mutex->ReleaseSync(0); }
    KeyedMutexHold(const KeyedMutexHold&) = delete;
    KeyedMutexHold& operator=(const KeyedMutexHold&) = delete;

private:
    IDXGIKeyedMutex* m_mutex;
};

} // namespace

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
        // An index past the last adapter is an ordinary user mistake, so it gets a plain sentence
        // instead of an HRESULT.
        error = hr == DXGI_ERROR_NOT_FOUND ? "there is no adapter " + std::to_string(adapterIndex) : Failure("IDXGIFactory1::EnumAdapters1", hr);
        return nullptr;
    }
    DXGI_ADAPTER_DESC1 desc {};
    hr = adapter->GetDesc1(&desc);
    if (FAILED(hr)) {
        error = Failure("IDXGIAdapter1::GetDesc1", hr);
        return nullptr;
    }

    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<HostDevice> device(new HostDevice);
    // HighPart 1 and LowPart 2 give 0x100000002. LowPart is unsigned, so widening it cannot spill
    // sign bits into the upper half.
    device->m_adapterLuid = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(desc.AdapterLuid.HighPart)) << 32) | desc.AdapterLuid.LowPart);
    device->m_adapterName = Narrow(desc.Description, sizeof(desc.Description) / sizeof(desc.Description[0]));
    // With an explicit adapter the driver type must be UNKNOWN.
    hr = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
        &device->m_device, nullptr, &device->m_context);
    if (FAILED(hr)) {
        error = Failure("D3D11CreateDevice", hr);
        return nullptr;
    }
    return device;
}

std::unique_ptr<HostTexture> HostDevice::CreateSharedTexture(uint32_t width, uint32_t height, std::string& error)
{
    std::unique_ptr<HostTexture> texture(new HostTexture(*this));
    texture->m_width = width;
    texture->m_height = height;

    // One mip level, one array slice and one sample, so subresource 0 is the whole picture, which
    // is what ReadBack maps.
    CD3D11_TEXTURE2D_DESC desc(DXGI_FORMAT_B8G8R8A8_UNORM, width, height, 1, 1,
        D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, 0,
        D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX);
    HRESULT hr = m_device->CreateTexture2D(&desc, nullptr, &texture->m_texture);
    if (FAILED(hr)) {
        error = Failure("ID3D11Device::CreateTexture2D (shared)", hr);
        return nullptr;
    }

    ComPtr<IDXGIResource> resource;
    hr = texture->m_texture.As(&resource);
    if (SUCCEEDED(hr))
        hr = resource->GetSharedHandle(&texture->m_sharedHandle);
    if (FAILED(hr)) {
        error = Failure("IDXGIResource::GetSharedHandle", hr);
        return nullptr;
    }
    // The texture offers this interface because it was created with the keyed-mutex flag above.
    hr = texture->m_texture.As(&texture->m_keyedMutex);
    if (FAILED(hr)) {
        error = Failure("QueryInterface(IDXGIKeyedMutex)", hr);
        return nullptr;
    }

    // Starting from the shared texture's description keeps size and format equal, as CopyResource
    // requires. Staging textures allow no bind flags, and the twin is not shared, so both sets of
    // flags are cleared.
    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    hr = m_device->CreateTexture2D(&stagingDesc, nullptr, &texture->m_staging);
    if (FAILED(hr)) {
        error = Failure("ID3D11Device::CreateTexture2D (staging)", hr);
        return nullptr;
    }
    return texture;
}

bool HostTexture::ReadBack(std::vector<uint8_t>& pixels, std::string& error)
{
    // Compared with S_OK below because WAIT_ codes are positive, and FAILED() would take them for
    // success.
    HRESULT hr = m_keyedMutex->AcquireSync(0, INFINITE);
    // WAIT_ABANDONED: the previous holder went away holding it; the mutex is ours anyway.
    if (hr != S_OK && hr != static_cast<HRESULT>(WAIT_ABANDONED)) {
        error = Failure("IDXGIKeyedMutex::AcquireSync(0)", hr);
        return false;
    }
    KeyedMutexHold hold(m_keyedMutex.Get());

    // Taken after the keyed mutex, so a long wait for one player does not block read-backs of
    // other textures. Destruction runs in reverse: the context lock goes first, then the keyed
    // mutex.
    std::lock_guard<std::mutex> contextLock(m_device.m_contextMutex);
    ID3D11DeviceContext* context = m_device.m_context.Get();
    context->CopyResource(m_staging.Get(), m_texture.Get());
    D3D11_MAPPED_SUBRESOURCE mapped {};
    // CopyResource only queues the copy; this Map waits until it is done, so the pixels are
    // complete before the keyed mutex is released.
    hr = context->Map(m_staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        error = Failure("ID3D11DeviceContext::Map(READ)", hr);
        return false;
    }
    const size_t rowBytes = size_t(m_width) * 4;
    // Resized only after Map succeeds, so a failed call leaves the caller's earlier pixels as they
    // were.
    pixels.resize(rowBytes * m_height);
    const auto* source = static_cast<const uint8_t*>(mapped.pData);
    // RowPitch may be larger than rowBytes. With width 100 and a pitch of 512, row 2 is read from
    // offset 1024 and written at 800, which leaves the padding out.
    for (uint32_t row = 0; row < m_height; ++row)
        std::memcpy(pixels.data() + row * rowBytes, source + size_t(row) * mapped.RowPitch, rowBytes);
    context->Unmap(m_staging.Get(), 0);
    return true;
}

} // namespace ov::host
