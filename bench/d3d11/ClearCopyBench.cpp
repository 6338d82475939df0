// How close the stand-in's immediate context comes to plain memory bandwidth: ClearRenderTargetView
// and CopySubresourceRegion of a 1920x1080 BGRA texture against memset and memcpy of its bytes.
// The renderer does one clear and one copy per frame; they must cost no more than the bulk work.
// The stand-in defers a clear until the pixels are next used, so the clear is timed together with
// a one-pixel copy out of the target, which writes the pending clear into every pixel. The 4K
// pair is RenderFrame's job on a 4K host texture: clear, then a 1920x1080 picture copied into its
// middle (the stand-in writes the colour only around it), against memset of the whole texture and
// memcpy of the picture's rows.
#include <benchmark/benchmark.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

constexpr UINT kWidth = 1920;
constexpr UINT kHeight = 1080;
constexpr size_t kBytes = size_t(kWidth) * kHeight * 4;

constexpr UINT k4kWidth = 3840;
constexpr UINT k4kHeight = 2160;
constexpr size_t k4kBytes = size_t(k4kWidth) * k4kHeight * 4;

struct Fixture {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<ID3D11Texture2D> source, target, probe;
    ComPtr<ID3D11RenderTargetView> view;

    Fixture()
    {
        if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, &context)))
            std::abort();
        CD3D11_TEXTURE2D_DESC desc(DXGI_FORMAT_B8G8R8A8_UNORM, kWidth, kHeight, 1, 1,
            D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
        CD3D11_TEXTURE2D_DESC probeDesc(DXGI_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 1, 0);
        CD3D11_TEXTURE2D_DESC desc4k(DXGI_FORMAT_B8G8R8A8_UNORM, k4kWidth, k4kHeight, 1, 1, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
        if (FAILED(device->CreateTexture2D(&desc, nullptr, &source)) || FAILED(device->CreateTexture2D(&desc, nullptr, &target)) || FAILED(device->CreateTexture2D(&probeDesc, nullptr, &probe)) || FAILED(device->CreateRenderTargetView(target.Get(), nullptr, &view))
            || FAILED(device->CreateTexture2D(&desc4k, nullptr, &target4k)) || FAILED(device->CreateRenderTargetView(target4k.Get(), nullptr, &view4k)))
            std::abort();
    }
    ComPtr<ID3D11Texture2D> target4k;
    ComPtr<ID3D11RenderTargetView> view4k;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_ClearRenderTargetView(benchmark::State& state)
{
    Fixture& f = Shared();
    const FLOAT black[4] = { 0, 0, 0, 1 };
    const D3D11_BOX onePixel { 0, 0, 0, 1, 1, 1 };
    for (auto _ : state) {
        f.context->ClearRenderTargetView(f.view.Get(), black);
        f.context->CopySubresourceRegion(f.probe.Get(), 0, 0, 0, 0, f.target.Get(), 0, &onePixel);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ClearRenderTargetView);

void BM_Memset(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kBytes, 1);
    for (auto _ : state) {
        std::memset(buffer.data(), 0, kBytes);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memset);

void BM_CopySubresourceRegion(benchmark::State& state)
{
    Fixture& f = Shared();
    const D3D11_BOX box { 0, 0, 0, kWidth, kHeight, 1 };
    for (auto _ : state) {
        f.context->CopySubresourceRegion(f.target.Get(), 0, 0, 0, 0, f.source.Get(), 0, &box);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_CopySubresourceRegion);

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> from(kBytes, 1), to(kBytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy);

void BM_ClearAndCopyInto4k(benchmark::State& state)
{
    Fixture& f = Shared();
    const FLOAT black[4] = { 0, 0, 0, 1 };
    for (auto _ : state) {
        f.context->ClearRenderTargetView(f.view4k.Get(), black);
        f.context->CopySubresourceRegion(f.target4k.Get(), 0, (k4kWidth - kWidth) / 2, (k4kHeight - kHeight) / 2, 0, f.source.Get(), 0, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k4kBytes));
}
BENCHMARK(BM_ClearAndCopyInto4k);

void BM_MemsetAndMemcpyInto4k(benchmark::State& state)
{
    std::vector<uint8_t> texture(k4kBytes, 1), picture(kBytes, 2);
    const size_t pitch = size_t(k4kWidth) * 4, row = size_t(kWidth) * 4;
    uint8_t* middle = texture.data() + size_t((k4kHeight - kHeight) / 2) * pitch + size_t((k4kWidth - kWidth) / 2) * 4;
    for (auto _ : state) {
        std::memset(texture.data(), 0, k4kBytes);
        for (UINT y = 0; y < kHeight; ++y)
            std::memcpy(middle + y * pitch, picture.data() + y * row, row);
        benchmark::DoNotOptimize(texture.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k4kBytes));
}
BENCHMARK(BM_MemsetAndMemcpyInto4k);

} // namespace

BENCHMARK_MAIN();
