#include "Adapters.h"

#include <d3d11_standin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string_view>

#include "Log.h"

namespace ov_d3d11 {
namespace {

constexpr UINT kAllCodecs = D3D11_STANDIN_VIDEO_H264 | D3D11_STANDIN_VIDEO_H265;
using VideoDecoding = std::array<UINT, D3D11_STANDIN_MAX_ADAPTERS>;

// The codecs of one adapter's entry: "h264", "h265", joined by "+".
std::optional<UINT> ParseCodecs(std::string_view text)
{
    UINT codecs = 0;
    while (true) {
        const size_t plus = text.find('+');
        const std::string_view name = text.substr(0, plus);
        if (name == "h264")
            codecs |= D3D11_STANDIN_VIDEO_H264;
        else if (name == "h265")
            codecs |= D3D11_STANDIN_VIDEO_H265;
        else
            return std::nullopt;
        if (plus == std::string_view::npos)
            return codecs;
        text.remove_prefix(plus + 1);
    }
}

// "all", "none", or "INDEX[:CODEC+CODEC...],...".
std::optional<VideoDecoding> ParseVideoDecoding(const char* setting)
{
    VideoDecoding decoding {};
    const std::string_view text = setting ? setting : "";
    if (text.empty() || text == "all") {
        decoding.fill(kAllCodecs);
        return decoding;
    }
    if (text == "none")
        return decoding;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view entry = text.substr(start, comma - start);
        const size_t colon = entry.find(':');
        const std::string_view index = entry.substr(0, colon);
        if (index.size() != 1 || index[0] < '0' || index[0] >= '0' + D3D11_STANDIN_MAX_ADAPTERS)
            return std::nullopt;
        std::optional<UINT> codecs = colon == std::string_view::npos ? kAllCodecs : ParseCodecs(entry.substr(colon + 1));
        if (!codecs)
            return std::nullopt;
        decoding[index[0] - '0'] |= *codecs;
        start = comma + 1;
    }
    return decoding;
}

// The adapter set and the adapters' video decoding are read from the environment once; the
// generation counts later changes of the set so that factories can tell whether they are current.
struct AdapterSet {
    std::once_flag once;
    std::atomic<UINT> count { 1 };
    std::atomic<UINT> generation { 0 };
    std::mutex decodingMutex;
    VideoDecoding decoding {};
};

AdapterSet& Set()
{
    static AdapterSet set;
    std::call_once(set.once, [] {
        set.decoding.fill(kAllCodecs);
        if (const char* env = std::getenv("D3D11_STANDIN_VIDEO_DECODING")) {
            if (std::optional<VideoDecoding> decoding = ParseVideoDecoding(env))
                set.decoding = *decoding;
            else
                Warn("D3D11_STANDIN_VIDEO_DECODING=\"%s\" is not \"all\", \"none\" or a list such as \"0:h264,1\"; every "
                     "adapter decodes H.264 and H.265",
                    env);
        }
        const char* env = std::getenv("D3D11_STANDIN_ADAPTERS");
        if (!env || !*env)
            return;
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (*end != '\0' || n < 1 || n > D3D11_STANDIN_MAX_ADAPTERS) {
            Warn("D3D11_STANDIN_ADAPTERS=\"%s\" is not a number from 1 to %d; using 1 adapter", env,
                D3D11_STANDIN_MAX_ADAPTERS);
            return;
        }
        set.count = UINT(n);
    });
    return set;
}

} // namespace

class Factory final : public ComObject<IDXGIFactory1> {
public:
    Factory()
        : generation_(Set().generation.load())
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDXGIObject) || IsEqualIID(riid, IID_IDXGIFactory) || IsEqualIID(riid, IID_IDXGIFactory1)) {
            // The reference is for the caller, who has to release it.
            AddRef();
            *ppv = static_cast<IDXGIFactory1*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A factory has no parent.
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** ppParent) override
    {
        if (ppParent)
            *ppParent = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** ppAdapter) override
    {
        // The local is needed because an IDXGIAdapter** cannot be passed as an IDXGIAdapter1**. It
        // stays null on failure, and so does the caller's pointer.
        IDXGIAdapter1* adapter = nullptr;
        const HRESULT hr = EnumAdapters1(index, ppAdapter ? &adapter : nullptr);
        if (ppAdapter)
            *ppAdapter = adapter;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** ppAdapter) override
    {
        if (!ppAdapter)
            return DXGI_ERROR_INVALID_CALL;
        *ppAdapter = nullptr;
        // Compares with the present count, not the one at the factory's creation, so an older
        // factory sees a change too.
        if (index >= AdapterCount())
            return DXGI_ERROR_NOT_FOUND;
        *ppAdapter = new Adapter(index, this);
        return S_OK;
    }
    // Going from 1 adapter to 2 and back to 1 advances the generation twice, so a factory made
    // before that stays outdated although the count is the same again.
    BOOL STDMETHODCALLTYPE IsCurrent() override { return generation_ == Set().generation.load() ? TRUE : FALSE; }

private:
    ~Factory() override = default;

    const UINT generation_;
};

// Index 2 gives a low part of 0x5A00 + 2 * 0x137 = 0x5C6E and a high part of 2. The adapter count
// plays no part, so a LUID stays the same when the count changes.
LUID AdapterLuid(UINT index)
{
    // Fixed, distinct values; every adapter but the first has a non-zero upper half.
    return LUID { DWORD(0x00005A00u + 0x137u * index), LONG(index) };
}

UINT AdapterCount() { return Set().count.load(); }

// Gives the adapter a new factory of its own as parent. The index is not compared with the adapter
// count; that is up to the caller.
Microsoft::WRL::ComPtr<Adapter> MakeAdapter(UINT index)
{
    Microsoft::WRL::ComPtr<Factory> factory;
    factory.Attach(new Factory());
    Microsoft::WRL::ComPtr<Adapter> adapter;
    adapter.Attach(new Adapter(index, factory.Get()));
    return adapter;
}

Adapter::Adapter(UINT index, Factory* parent)
    : index_(index)
    , parent_(parent)
{
}

Adapter::~Adapter() = default;

HRESULT Adapter::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDXGIObject) || IsEqualIID(riid, IID_IDXGIAdapter) || IsEqualIID(riid, IID_IDXGIAdapter1)) {
        AddRef();
        *ppv = static_cast<IDXGIAdapter1*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT Adapter::GetParent(REFIID riid, void** ppParent)
{
    if (!ppParent)
        return E_POINTER;
    // The parent's QueryInterface adds the reference and clears *ppParent for an interface it does
    // not have.
    return parent_->QueryInterface(riid, ppParent);
}

HRESULT Adapter::EnumOutputs(UINT, IDXGIOutput** ppOutput)
{
    if (!ppOutput)
        return DXGI_ERROR_INVALID_CALL;
    *ppOutput = nullptr;
    // Given for index 0 already, so a loop over the outputs ends at once.
    return DXGI_ERROR_NOT_FOUND;
}

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* pDesc)
{
    if (!pDesc)
        return E_INVALIDARG;
    DXGI_ADAPTER_DESC1 d1;
    // Both descriptions come from the same code and cannot differ.
    GetDesc1(&d1);
    std::memcpy(pDesc, &d1, sizeof *pDesc); // DXGI_ADAPTER_DESC is the head of DXGI_ADAPTER_DESC1
    return S_OK;
}

HRESULT Adapter::CheckInterfaceSupport(REFGUID, LARGE_INTEGER* pUMDVersion)
{
    // As on Windows, only the Direct3D 10 interfaces are ever answered, and the stand-in has none.
    if (pUMDVersion)
        pUMDVersion->QuadPart = 0;
    return DXGI_ERROR_UNSUPPORTED;
}

HRESULT Adapter::GetDesc1(DXGI_ADAPTER_DESC1* pDesc)
{
    if (!pDesc)
        return E_INVALIDARG;
    *pDesc = DXGI_ADAPTER_DESC1 {};
    swprintf(pDesc->Description, 128, L"Stand-in CPU Adapter %u", index_);
    pDesc->VendorId = 0;
    pDesc->DeviceId = index_ + 1;
    // 256 MiB here and 1 GiB of shared memory below; fields not set here stay zero from the reset
    // above.
    pDesc->DedicatedVideoMemory = SIZE_T(256) << 20;
    pDesc->SharedSystemMemory = SIZE_T(1) << 30;
    pDesc->AdapterLuid = AdapterLuid(index_);
    pDesc->Flags = DXGI_ADAPTER_FLAG_NONE;
    return S_OK;
}

} // namespace ov_d3d11

using namespace ov_d3d11;

extern "C" {

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory)
{
    if (!ppFactory)
        return E_INVALIDARG;
    *ppFactory = nullptr;
    Microsoft::WRL::ComPtr<Factory> factory;
    factory.Attach(new Factory());
    // QueryInterface takes the caller's reference before the local one is dropped on return. For
    // an unknown riid the factory is destroyed there and *ppFactory stays null.
    return factory->QueryInterface(riid, ppFactory);
}

HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** ppFactory) { return CreateDXGIFactory1(riid, ppFactory); }

UINT D3D11StandinGetAdapterCount(void) { return AdapterCount(); }

HRESULT D3D11StandinSetAdapterCount(UINT count)
{
    if (count < 1 || count > D3D11_STANDIN_MAX_ADAPTERS)
        return E_INVALIDARG;
    AdapterSet& set = Set();
    // Setting the same count again leaves existing factories current. The count is stored before
    // the generation advances, so whoever sees the new generation also sees the new count.
    if (set.count.exchange(count) != count)
        ++set.generation;
    return S_OK;
}

UINT D3D11StandinGetAdapterVideoDecoding(UINT index)
{
    if (index >= D3D11_STANDIN_MAX_ADAPTERS)
        return 0;
    AdapterSet& set = Set();
    std::lock_guard lock(set.decodingMutex);
    return set.decoding[index];
}

HRESULT D3D11StandinSetVideoDecoding(const char* setting)
{
    std::optional<VideoDecoding> decoding = ParseVideoDecoding(setting);
    if (!decoding)
        return E_INVALIDARG;
    AdapterSet& set = Set();
    std::lock_guard lock(set.decodingMutex);
    set.decoding = *decoding;
    return S_OK;
}

HRESULT D3D11StandinGetAdapterLuid(UINT index, LUID* pLuid)
{
    // The limit is the largest possible count, not the present one, so a LUID can be asked for
    // before its adapter is enumerated.
    if (!pLuid || index >= D3D11_STANDIN_MAX_ADAPTERS)
        return E_INVALIDARG;
    *pLuid = AdapterLuid(index);
    return S_OK;
}

} // extern "C"
