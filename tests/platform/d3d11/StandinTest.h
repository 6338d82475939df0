// Shared helpers of the Direct3D 11 stand-in tests: devices on an emulated adapter, texture
// descriptions, 32-bit pixel upload and read-back, and a fixture that fails a test when two
// threads were ever inside one immediate context or a keyed-mutex texture was used unlocked.
#pragma once

#include <d3d11_1.h>
#include <d3d11_standin.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace d3d11test {

using Microsoft::WRL::ComPtr;

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        D3D11StandinResetContextOverlapCount();
        D3D11StandinResetKeyedMutexMisuseCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(D3D11StandinGetContextOverlapCount(), 0u) << "two threads were inside one immediate context";
        EXPECT_EQ(D3D11StandinGetKeyedMutexMisuseCount(), 0u) << "a keyed-mutex texture was used without its mutex";
        // Tests that change the adapter set leave the default for the next one in this process.
        if (!getenv("D3D11_STANDIN_ADAPTERS"))
            D3D11StandinSetAdapterCount(1);
    }
};

// setenv where there is one; the stand-in's tests also compile against Windows' headers.
inline void SetEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// IDXGIResource::GetSharedHandle of a texture; null when it has none.
inline HANDLE SharedHandle(ID3D11Texture2D* texture)
{
    ComPtr<IDXGIResource> resource;
    HANDLE handle = nullptr;
    if (FAILED(texture->QueryInterface(IID_PPV_ARGS(&resource))) || FAILED(resource->GetSharedHandle(&handle)))
        return nullptr;
    return handle;
}

inline ComPtr<IDXGIAdapter1> Adapter(UINT index)
{
    ComPtr<IDXGIFactory1> factory;
    ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) || FAILED(factory->EnumAdapters1(index, &adapter)))
        return nullptr;
    return adapter;
}

struct TestDevice {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    explicit operator bool() const { return device && context; }
};

inline TestDevice MakeDevice(UINT adapterIndex = 0)
{
    TestDevice d;
    ComPtr<IDXGIAdapter1> adapter = Adapter(adapterIndex);
    if (adapter)
        D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
            D3D11_SDK_VERSION, &d.device, nullptr, &d.context);
    return d;
}

inline D3D11_TEXTURE2D_DESC TextureDesc(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM,
    D3D11_USAGE usage = D3D11_USAGE_DEFAULT,
    UINT bind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
    UINT cpu = 0, UINT misc = 0)
{
    return CD3D11_TEXTURE2D_DESC(format, width, height, 1, 1, bind, usage, cpu, 1, 0, misc);
}

inline D3D11_TEXTURE2D_DESC StagingDesc(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM,
    UINT cpu = D3D11_CPU_ACCESS_READ)
{
    return TextureDesc(width, height, format, D3D11_USAGE_STAGING, 0, cpu);
}

inline ComPtr<ID3D11Texture2D> MakeTexture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc,
    const D3D11_SUBRESOURCE_DATA* init = nullptr)
{
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, init, &texture), S_OK);
    return texture;
}

// Reads all bytes of sub-resource 0 through a staging copy: `rowBytes` of each of `rows` rows
// (for NV12, rows = height * 3 / 2, chroma after luma), packed.
inline std::vector<uint8_t> ReadBytes(const TestDevice& d, ID3D11Texture2D* texture, UINT rowBytes, UINT rows)
{
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    ComPtr<ID3D11Texture2D> staging = MakeTexture(d.device.Get(), StagingDesc(desc.Width, desc.Height, desc.Format));
    std::vector<uint8_t> out;
    if (!staging)
        return out;
    d.context->CopyResource(staging.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped {};
    if (FAILED(d.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
        return out;
    out.resize(size_t(rowBytes) * rows);
    for (UINT y = 0; y < rows; ++y)
        std::memcpy(out.data() + size_t(y) * rowBytes, static_cast<uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch,
            rowBytes);
    d.context->Unmap(staging.Get(), 0);
    return out;
}

// 32-bit pixels (BGRA as 0xAARRGGBB) of sub-resource 0, row by row.
inline std::vector<uint32_t> ReadPixels(const TestDevice& d, ID3D11Texture2D* texture)
{
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    std::vector<uint8_t> bytes = ReadBytes(d, texture, desc.Width * 4, desc.Height);
    std::vector<uint32_t> pixels(bytes.size() / 4);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

inline void WritePixels(const TestDevice& d, ID3D11Texture2D* texture, const std::vector<uint32_t>& pixels)
{
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    ASSERT_EQ(pixels.size(), size_t(desc.Width) * desc.Height);
    d.context->UpdateSubresource(texture, 0, nullptr, pixels.data(), desc.Width * 4, 0);
}

// A pattern in which every pixel differs from its neighbours: opaque, x and y in the colours.
inline uint32_t Pattern(UINT x, UINT y) { return 0xFF000000u | ((x & 0xFFF) << 12) | (y & 0xFFF); }

inline std::vector<uint32_t> PatternPixels(UINT width, UINT height)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = Pattern(x, y);
    return pixels;
}

} // namespace d3d11test
