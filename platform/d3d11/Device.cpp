#include "Device.h"

#include <d3d11_standin.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "Log.h"
#include "NtHandles.h"
#include "Texture.h"
#include "Views.h"

namespace ov_d3d11 {
namespace {

// What both Create*View methods do around their own `resolve`: a view of `ViewClass` on a
// texture of `device`; with a null `out` the description is only checked.
template <class ViewClass, class Desc, class Interface>
HRESULT CreateView(Device* device, ID3D11Resource* resource, const Desc* pDesc, Interface** out,
    HRESULT (*resolve)(const TextureStorage&, const Desc*, Desc*), const char* method)
{
    // Cleared ahead of the checks, so a caller that ignores the result finds null and not a stale
    // pointer.
    if (out)
        *out = nullptr;
    if (device->IsRemoved())
        return DXGI_ERROR_DEVICE_REMOVED;
    Texture2D* texture = Texture2D::From(resource);
    if (!texture || texture->Owner() != device) {
        Warn("%s: %s", method, texture ? "the texture belongs to another device" : "no texture");
        return E_INVALIDARG;
    }
    Desc desc;
    const HRESULT hr = resolve(texture->Storage(), pDesc, &desc);
    if (FAILED(hr))
        return hr;
    // Reached after full validation: S_FALSE tells the caller that the same call with an output
    // pointer would pass these checks.
    if (!out)
        return S_FALSE;
    ViewClass* view = new (std::nothrow) ViewClass(texture, desc);
    if (!view)
        return E_OUTOFMEMORY;
    *out = view;
    return S_OK;
}

// Every living device, for the removal of all devices of an adapter.
struct DeviceRegistry {
    // RemoveAll holds this lock while Remove takes a device's texturesMutex_, so code that holds a
    // texture lock must not ask for this one.
    std::mutex mutex;
    // Bare pointers that hold no reference: the constructor enters a device and the destructor
    // takes it out, so being listed does not keep it alive.
    std::unordered_set<Device*> devices;
};
DeviceRegistry& Devices()
{
    static DeviceRegistry* registry = new DeviceRegistry(); // outlives every device
    return *registry;
}

} // namespace

Device::Device(Microsoft::WRL::ComPtr<Adapter> adapter, UINT flags, D3D_FEATURE_LEVEL level)
    : adapter_(std::move(adapter))
    , flags_(flags)
    , level_(level)
{
    // Done in the constructor body, when the members are built, because a RemoveAll on another
    // thread may call Remove on this device as soon as the lock is free.
    DeviceRegistry& registry = Devices();
    std::lock_guard lock(registry.mutex);
    registry.devices.insert(this);
}

Device::~Device()
{
    // The destructor body runs before the members are destroyed, so texturesMutex_ and textures_
    // still exist for as long as the device is listed.
    DeviceRegistry& registry = Devices();
    std::lock_guard lock(registry.mutex);
    registry.devices.erase(this);
}

// Stores the reason first and then walks the textures. The reason must be a failure code, as
// IsRemoved tests FAILED: a success code such as S_FALSE would fill the slot for good and still
// leave the device looking alive.
void Device::Remove(HRESULT reason)
{
    HRESULT expected = S_OK;
    // The exchange succeeds only while the value is S_OK, so of two threads that remove the device
    // at once, one goes on to the textures and the other returns.
    if (!removedReason_.compare_exchange_strong(expected, reason, std::memory_order_acq_rel))
        return; // already removed: the first reason stays
    Warn("device %p on adapter %u is removed (reason 0x%08x)", static_cast<void*>(this), AdapterIndex(),
        static_cast<unsigned>(reason));
    // Untrack waits for this lock, so the pointers stay listed during the walk. The mutex is not
    // recursive: nothing called in the loop may Track or Untrack on this device.
    std::lock_guard lock(texturesMutex_);
    for (Texture2D* texture : textures_) {
        TextureStorage& storage = texture->Storage();
        // Storage can be shared with other devices. Losing the device that made it is recorded,
        // which makes OpenSharedResource refuse it later; losing one that merely opened it is not.
        if (texture->IsCreator())
            storage.MarkCreatorRemoved();
        // Told for opened textures as well as made ones, since either kind may hold the keyed
        // mutex.
        if (storage.HasKeyedMutex())
            storage.KeyedMutex().OwnerRemoved(texture);
    }
}

void Device::RemoveAll(UINT adapterIndex, HRESULT reason)
{
    DeviceRegistry& registry = Devices();
    std::lock_guard lock(registry.mutex);
    // A device whose last reference is going waits in its destructor for this lock, so each one
    // is still whole here.
    for (Device* device : registry.devices) {
        if (device->AdapterIndex() == adapterIndex)
            device->Remove(reason);
    }
}

void Device::Track(Texture2D* texture)
{
    std::lock_guard lock(texturesMutex_);
    textures_.insert(texture);
}

void Device::Untrack(Texture2D* texture)
{
    std::lock_guard lock(texturesMutex_);
    textures_.erase(texture);
}

HRESULT Device::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // COM compares objects by their IUnknown pointer. Both base interfaces derive from IUnknown,
    // so one of them is fixed as the answer.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ID3D11Device) || IsEqualIID(riid, IID_ID3D11Device1)) {
        *ppv = static_cast<ID3D11Device1*>(this);
    } else if (IsEqualIID(riid, IID_IDXGIObject) || IsEqualIID(riid, IID_IDXGIDevice)) {
        *ppv = static_cast<IDXGIDevice*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
    ID3D11Texture2D** ppTexture2D)
{
    if (ppTexture2D)
        *ppTexture2D = nullptr;
    if (IsRemoved())
        return DXGI_ERROR_DEVICE_REMOVED;
    if (!pDesc)
        return E_INVALIDARG;
    D3D11_TEXTURE2D_DESC desc;
    // From here on the description that Validate wrote is used, not the caller's.
    HRESULT hr = TextureStorage::Validate(*pDesc, pInitialData != nullptr, &desc);
    if (FAILED(hr))
        return hr;
    // Checked before the return for a null output, so a call that only validates rejects bad
    // initial data too.
    if (pInitialData) {
        const FormatInfo& f = *GetFormatInfo(desc.Format);
        for (UINT slice = 0; slice < desc.ArraySize; ++slice) {
            for (UINT mip = 0; mip < desc.MipLevels; ++mip) {
                // One entry per sub-resource, the mips of a slice side by side: with 3 mip levels,
                // mip 2 of slice 1 is entry 2 + 1 * 3 = 5.
                const D3D11_SUBRESOURCE_DATA& d = pInitialData[D3D11CalcSubresource(mip, slice, desc.MipLevels)];
                // Widths halve, rounded down, and stop at 1: a width of 5 gives 5, 2, 1.
                const UINT w = std::max(1u, desc.Width >> mip);
                if (!d.pSysMem || d.SysMemPitch < PlaneElements(f, 0, w) * f.planes[0].bytesPerElement) {
                    Warn("CreateTexture2D: initial data of sub-resource %u has no memory or a short row pitch",
                        D3D11CalcSubresource(mip, slice, desc.MipLevels));
                    return E_INVALIDARG;
                }
            }
        }
    }
    if (!ppTexture2D)
        return S_FALSE; // only checked
    std::shared_ptr<TextureStorage> storage;
    hr = TextureStorage::Create(desc, AdapterIndex(), pInitialData, &storage);
    if (FAILED(hr))
        return hr;
    Texture2D* texture = new (std::nothrow) Texture2D(this, std::move(storage), true);
    if (!texture)
        return E_OUTOFMEMORY;
    *ppTexture2D = texture;
    return S_OK;
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* pResource, const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
    ID3D11ShaderResourceView** ppSRView)
{
    return CreateView<ShaderResourceView>(this, pResource, pDesc, ppSRView, ResolveShaderResourceView,
        "CreateShaderResourceView");
}

HRESULT Device::CreateRenderTargetView(ID3D11Resource* pResource, const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
    ID3D11RenderTargetView** ppRTView)
{
    return CreateView<RenderTargetView>(this, pResource, pDesc, ppRTView, ResolveRenderTargetView,
        "CreateRenderTargetView");
}

HRESULT Device::CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport)
{
    // A null pointer is refused; for a format without a table entry the mask is set to 0 before
    // E_FAIL is returned.
    if (!pFormatSupport)
        return E_INVALIDARG;
    *pFormatSupport = 0;
    const FormatInfo* f = GetFormatInfo(Format);
    if (!f)
        return E_FAIL;
    UINT support = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
    // Shaders read a typeless resource through a typed view, so the typeless format itself does
    // not get the shader bits.
    if (!f->typeless)
        support |= D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;
    if (f->planeCount == 1)
        support |= D3D11_FORMAT_SUPPORT_MIP;
    if (f->renderTarget)
        support |= D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    *pFormatSupport = support;
    return S_OK;
}

HRESULT Device::OpenShared(std::shared_ptr<TextureStorage> storage, bool writable, HANDLE handle, const char* method,
    REFIID riid, void** ppResource)
{
    if (storage->CreatorRemoved()) {
        Warn("%s: handle %p is a texture of a device that was removed", method, handle);
        return E_INVALIDARG;
    }
    if (storage->Adapter() != AdapterIndex()) {
        Warn("%s: handle %p is a texture of adapter %u, this device is on adapter %u", method, handle, storage->Adapter(),
            AdapterIndex());
        return E_INVALIDARG;
    }
    Microsoft::WRL::ComPtr<Texture2D> texture;
    texture.Attach(new (std::nothrow) Texture2D(this, std::move(storage), false, writable));
    if (!texture)
        return E_OUTOFMEMORY;
    return texture->QueryInterface(riid, ppResource);
}

HRESULT Device::OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface, void** ppResource)
{
    if (!ppResource)
        return E_INVALIDARG;
    *ppResource = nullptr;
    if (IsRemoved())
        return DXGI_ERROR_DEVICE_REMOVED;
    std::shared_ptr<TextureStorage> storage = TextureStorage::FromHandle(hResource);
    if (!storage) {
        // An NT handle is refused without a word: callers that take both kinds try this first.
        if (!NtHandles::Find(hResource))
            Warn("OpenSharedResource: handle %p names no shared texture (never made, or destroyed)", hResource);
        return E_INVALIDARG;
    }
    return OpenShared(std::move(storage), true, hResource, "OpenSharedResource", ReturnedInterface, ppResource);
}

HRESULT Device::OpenSharedResource1(HANDLE hResource, REFIID returnedInterface, void** ppResource)
{
    if (!ppResource)
        return E_INVALIDARG;
    *ppResource = nullptr;
    if (IsRemoved())
        return DXGI_ERROR_DEVICE_REMOVED;
    std::optional<NtHandleTarget> target = NtHandles::Find(hResource);
    if (!target) {
        Warn("OpenSharedResource1: handle %p is no open NT handle%s", hResource,
            TextureStorage::FromHandle(hResource) ? " (a handle of IDXGIResource::GetSharedHandle: OpenSharedResource opens it)" : "");
        return E_INVALIDARG;
    }
    if (!NtHandles::Reads(target->access)) {
        Warn("OpenSharedResource1: handle %p has no read access (0x%08x)", hResource, target->access);
        return E_ACCESSDENIED;
    }
    return OpenShared(std::move(target->storage), NtHandles::Writes(target->access), hResource, "OpenSharedResource1",
        returnedInterface, ppResource);
}

HRESULT Device::OpenSharedResourceByName(LPCWSTR lpName, DWORD dwDesiredAccess, REFIID returnedInterface,
    void** ppResource)
{
    if (!ppResource)
        return E_INVALIDARG;
    *ppResource = nullptr;
    if (IsRemoved())
        return DXGI_ERROR_DEVICE_REMOVED;
    std::optional<NtHandleTarget> target = NtHandles::FindByName(lpName);
    if (!target) {
        Warn("OpenSharedResourceByName: no open NT handle has that name");
        return E_INVALIDARG;
    }
    if (!NtHandles::Reads(dwDesiredAccess)) {
        Warn("OpenSharedResourceByName: access 0x%08x has no read access", dwDesiredAccess);
        return E_ACCESSDENIED;
    }
    return OpenShared(std::move(target->storage), NtHandles::Writes(dwDesiredAccess), nullptr,
        "OpenSharedResourceByName", returnedInterface, ppResource);
}

void Device::GetImmediateContext(ID3D11DeviceContext** ppImmediateContext)
{
    if (!ppImmediateContext)
        return;
    // The context forwards its count to the device, so this reference keeps the whole device
    // alive.
    context_.AddRef();
    *ppImmediateContext = &context_;
}

void Device::GetImmediateContext1(ID3D11DeviceContext1** ppImmediateContext)
{
    if (!ppImmediateContext)
        return;
    context_.AddRef();
    *ppImmediateContext = &context_;
}

HRESULT Device::GetParent(REFIID riid, void** ppParent)
{
    if (!ppParent)
        return E_POINTER;
    // The parent of a device is its adapter; QueryInterface adds the caller's reference.
    return adapter_->QueryInterface(riid, ppParent);
}

HRESULT Device::GetAdapter(IDXGIAdapter** pAdapter)
{
    if (!pAdapter)
        return E_INVALIDARG;
    adapter_->AddRef();
    *pAdapter = adapter_.Get();
    return S_OK;
}

HRESULT Device::SetGPUThreadPriority(INT Priority)
{
    // DXGI allows -7 to 7. The value is stored for GetGPUThreadPriority and changes nothing else
    // here.
    if (Priority < -7 || Priority > 7)
        return E_INVALIDARG;
    gpuThreadPriority_ = Priority;
    return S_OK;
}

HRESULT Device::GetGPUThreadPriority(INT* pPriority)
{
    if (!pPriority)
        return E_POINTER;
    *pPriority = gpuThreadPriority_;
    return S_OK;
}

} // namespace ov_d3d11

using namespace ov_d3d11;

namespace {

// A bit outside this mask makes D3D11CreateDevice fail with E_INVALIDARG.
constexpr UINT kKnownCreateFlags = D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_DEBUG | D3D11_CREATE_DEVICE_SWITCH_TO_REF | D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS | D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DEBUGGABLE | D3D11_CREATE_DEVICE_PREVENT_ALTERING_LAYER_SETTINGS_FROM_REGISTRY | D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;

// Levels compare as numbers: 9_1 is 0x9100 and 11_1 is 0xb100, so 12_0 (0xc000) falls outside.
bool Offered(D3D_FEATURE_LEVEL level) { return level >= D3D_FEATURE_LEVEL_9_1 && level <= D3D_FEATURE_LEVEL_11_1; }

} // namespace

extern "C" HRESULT D3D11StandinRemoveDevice(ID3D11Device* pDevice, HRESULT reason)
{
    Device* device = dynamic_cast<Device*>(pDevice);
    // The cast gives null for a null pointer as well as for a foreign device. Success codes are
    // refused because Remove relies on a failure code.
    if (!device || !FAILED(reason))
        return E_INVALIDARG;
    device->Remove(reason);
    return S_OK;
}

extern "C" HRESULT D3D11StandinRemoveAdapterDevices(LUID adapterLuid, HRESULT reason)
{
    if (!FAILED(reason))
        return E_INVALIDARG;
    // Tries every possible slot and not just the adapters enumerated now, so devices on an adapter
    // that has left the enumeration can still be removed.
    for (UINT i = 0; i < D3D11_STANDIN_MAX_ADAPTERS; ++i) {
        const LUID luid = AdapterLuid(i);
        if (luid.LowPart == adapterLuid.LowPart && luid.HighPart == adapterLuid.HighPart) {
            Device::RemoveAll(i, reason);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software,
    UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
    UINT SDKVersion, ID3D11Device** ppDevice,
    D3D_FEATURE_LEVEL* pFeatureLevel,
    ID3D11DeviceContext** ppImmediateContext)
{
    if (ppDevice)
        *ppDevice = nullptr;
    if (ppImmediateContext)
        *ppImmediateContext = nullptr;
    if (SDKVersion != D3D11_SDK_VERSION || (Flags & ~kKnownCreateFlags) || (FeatureLevels && !pFeatureLevels))
        return E_INVALIDARG;

    Microsoft::WRL::ComPtr<Adapter> adapter;
    if (pAdapter) {
        // Direct3D 11 wants the driver type UNKNOWN whenever an adapter is passed.
        if (DriverType != D3D_DRIVER_TYPE_UNKNOWN)
            return E_INVALIDARG;
        // Device needs the adapter's index, so a foreign IDXGIAdapter is refused. The ComPtr takes
        // a reference of its own.
        adapter = dynamic_cast<Adapter*>(pAdapter);
        if (!adapter)
            return E_INVALIDARG;
    } else {
        switch (DriverType) {
        case D3D_DRIVER_TYPE_HARDWARE:
        case D3D_DRIVER_TYPE_WARP:
        case D3D_DRIVER_TYPE_REFERENCE:
            adapter = MakeAdapter(0);
            break;
        case D3D_DRIVER_TYPE_SOFTWARE:
            if (!Software)
                return E_INVALIDARG;
            return DXGI_ERROR_UNSUPPORTED;
        default:
            return E_INVALIDARG;
        }
    }

    // Used when the caller gives no list. It leaves out 11_1, so a caller gets that level only by
    // naming it.
    static constexpr D3D_FEATURE_LEVEL kDefaultLevels[] = { D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
        D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
        D3D_FEATURE_LEVEL_9_2, D3D_FEATURE_LEVEL_9_1 };
    const D3D_FEATURE_LEVEL* levels = FeatureLevels ? pFeatureLevels : kDefaultLevels;
    const UINT count = FeatureLevels ? FeatureLevels : UINT(std::size(kDefaultLevels));
    D3D_FEATURE_LEVEL chosen {};
    bool found = false;
    // The first offered level in the caller's order wins, not the highest: { 12_0, 10_0, 11_0 }
    // gives 10_0.
    for (UINT i = 0; i < count && !found; ++i) {
        if (Offered(levels[i])) {
            chosen = levels[i];
            found = true;
        }
    }
    if (!found)
        return E_INVALIDARG;
    // Written before the S_FALSE return, so a caller can ask for the level without making a
    // device.
    if (pFeatureLevel)
        *pFeatureLevel = chosen;
    if (!ppDevice && !ppImmediateContext)
        return S_FALSE;

    Device* device = new (std::nothrow) Device(std::move(adapter), Flags, chosen);
    if (!device)
        return E_OUTOFMEMORY;
    // A new device has count 1, and handing out the context makes it 2. Without ppDevice the first
    // reference is dropped again and the context's keeps the device; with it, that first reference
    // passes to the caller.
    if (ppImmediateContext)
        device->GetImmediateContext(ppImmediateContext);
    if (ppDevice)
        *ppDevice = static_cast<ID3D11Device1*>(device);
    else
        device->Release(); // the context holds it
    return S_OK;
}
