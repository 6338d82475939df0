// 2D textures. The pixels and the keyed mutex live in a TextureStorage; each device that has the
// texture (the creator, and every device that opened its shared handle) has a Texture2D object
// of its own on that storage, so GetDevice and the device checks of the context stay right.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ComObject.h"
#include "Formats.h"
#include "KeyedMutex.h"

namespace ov_d3d11 {

class Device;

// One sub-resource (mip level of one array slice): all its planes in one block, plane 1 at
// rowPitch * height after plane 0.
struct Subresource {
    BYTE* data;
    UINT rowPitch;
    UINT size; // bytes of all planes
    UINT width;
    UINT height;
};

class TextureStorage {
public:
    // Checks a description as CreateTexture2D does and fills in what it leaves to the runtime
    // (MipLevels 0 means the full chain).
    static HRESULT Validate(const D3D11_TEXTURE2D_DESC& desc, bool hasInitialData, D3D11_TEXTURE2D_DESC* resolved);
    // `resolved` comes from Validate.
    static HRESULT Create(const D3D11_TEXTURE2D_DESC& resolved, UINT adapter, const D3D11_SUBRESOURCE_DATA* initialData,
        std::shared_ptr<TextureStorage>* out);
    // The storage a legacy shared handle (IDXGIResource::GetSharedHandle) names, if it still
    // exists. NT handles are NtHandles' (NtHandles.h).
    static std::shared_ptr<TextureStorage> FromHandle(HANDLE handle);

    TextureStorage(const TextureStorage&) = delete;
    TextureStorage& operator=(const TextureStorage&) = delete;
    ~TextureStorage();

    const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
    const FormatInfo& Format() const { return *format_; }
    UINT Adapter() const { return adapter_; }
    // The legacy handle; null for a texture that is not shared or shares by NT handles.
    HANDLE SharedHandle() const { return sharedHandle_; }
    bool IsShared() const { return desc_.MiscFlags & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX); }
    bool UsesNtHandles() const { return desc_.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE; }
    bool HasKeyedMutex() const { return (desc_.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) != 0; }
    UINT SubresourceCount() const { return UINT(subresources_.size()); }
    // Null when out of range.
    const Subresource* Sub(UINT index) const
    {
        return index < subresources_.size() ? &subresources_[index] : nullptr;
    }
    KeyedMutexState& KeyedMutex() { return keyedMutex_; }

    // Set when the device that made the texture is removed: its shared handle opens no more.
    void MarkCreatorRemoved() { creatorRemoved_.store(true, std::memory_order_release); }
    bool CreatorRemoved() const { return creatorRemoved_.load(std::memory_order_acquire); }

    // Map bookkeeping, shared by all devices: false when already mapped / not mapped.
    bool BeginMap(UINT index);
    bool EndMap(UINT index);

    // Clears are deferred, as a GPU's fast clear is: Clear records the colour (one element of
    // `elementBytes`), and the pixels get it when the sub-resource is next read or written. A
    // copy into it resolves the clear around its box only, so a clear followed by a copy writes
    // each byte once. Once code holds the raw pixel pointer (ExposePixels), clears are written
    // at once, because nothing then tells the storage when the pixels are read.
    void Clear(UINT index, const BYTE* element, size_t elementBytes);
    // Writes the pending clear of sub-resource `index`, if any, except inside `keep` (a
    // rectangle that the caller is about to overwrite).
    void ResolveClear(UINT index, const D3D11_BOX* keep = nullptr);
    // Resolves every pending clear and stops deferring them.
    void ExposePixels();

private:
    TextureStorage() = default;

    D3D11_TEXTURE2D_DESC desc_ {};
    const FormatInfo* format_ = nullptr;
    UINT adapter_ = 0;
    HANDLE sharedHandle_ = nullptr;
    BYTE* memory_ = nullptr;
    std::vector<Subresource> subresources_;
    std::mutex mapMutex_;
    std::vector<bool> mapped_;

    struct PendingClear {
        bool pending = false;
        BYTE element[16] {};
        size_t elementBytes = 0;
    };
    void ResolveClearLocked(UINT index, const D3D11_BOX* keep);
    std::mutex clearMutex_;
    std::vector<PendingClear> clears_;
    bool exposed_ = false;
    KeyedMutexState keyedMutex_;
    std::atomic<bool> creatorRemoved_ { false };
};

class Texture2D final : public ComObject<ID3D11Texture2D> {
public:
    // Takes a reference to `device`. `creator`: made by CreateTexture2D (not opened from a
    // handle). `writable`: false when opened through an NT handle without write access.
    Texture2D(Device* device, std::shared_ptr<TextureStorage> storage, bool creator, bool writable = true);

    // The stand-in texture behind a resource pointer, or null for anything else.
    static Texture2D* From(ID3D11Resource* resource);

    TextureStorage& Storage() const { return *storage_; }
    Device* Owner() const { return device_.Get(); }
    bool IsCreator() const { return creator_; }
    bool Writable() const { return writable_; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // ID3D11DeviceChild
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    // ID3D11Resource
    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) override;
    void STDMETHODCALLTYPE SetEvictionPriority(UINT EvictionPriority) override;
    UINT STDMETHODCALLTYPE GetEvictionPriority() override;
    // ID3D11Texture2D
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override;

private:
    // The DXGI interfaces of the texture; a part of it, sharing its reference count.
    class DxgiFace final : public IDXGIResource1, public IDXGIKeyedMutex {
    public:
        explicit DxgiFace(Texture2D& texture)
            : texture_(texture)
        {
        }
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return texture_.AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return texture_.Release(); }
        HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID name, UINT size, const void* data) override;
        HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID name, const IUnknown* unknown) override;
        HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID name, UINT* size, void* data) override;
        HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;
        HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) override;
        HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* pSharedHandle) override;
        HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE* pUsage) override;
        HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT EvictionPriority) override;
        HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT* pEvictionPriority) override;
        HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES* pAttributes, DWORD dwAccess,
            LPCWSTR lpName, HANDLE* pHandle) override;
        HRESULT STDMETHODCALLTYPE AcquireSync(UINT64 Key, DWORD dwMilliseconds) override;
        HRESULT STDMETHODCALLTYPE ReleaseSync(UINT64 Key) override;

    private:
        Texture2D& texture_;
    };

    ~Texture2D() override;

    Microsoft::WRL::ComPtr<Device> device_;
    std::shared_ptr<TextureStorage> storage_;
    const bool creator_;
    const bool writable_;
    std::atomic<UINT> evictionPriority_ { DXGI_RESOURCE_PRIORITY_NORMAL };
    DxgiFace face_ { *this };
};

} // namespace ov_d3d11
