// A Direct3D 11 device on one emulated adapter, with its immediate context.
#pragma once

#include <d3d11_1.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "Adapters.h"
#include "ComObject.h"
#include "DeviceContext.h"

namespace ov_d3d11 {

class Texture2D;
class TextureStorage;

class Device final : public ComObject<ID3D11Device1, IDXGIDevice> {
public:
    Device(Microsoft::WRL::ComPtr<Adapter> adapter, UINT flags, D3D_FEATURE_LEVEL level);

    UINT AdapterIndex() const { return adapter_->Index(); }

    // Device removal: once removed (the first reason stays), a device never comes back.
    bool IsRemoved() const { return FAILED(removedReason_.load(std::memory_order_acquire)); }
    // Gives out the atomic itself, so a holder sees a later removal; the reference is valid only
    // while the device lives.
    const std::atomic<HRESULT>& RemovalState() const { return removedReason_; }
    void Remove(HRESULT reason);
    // Every device on adapter `index` that exists now.
    static void RemoveAll(UINT adapterIndex, HRESULT reason);

    // The texture objects of this device (made or opened), for what a removal does to them.
    void Track(Texture2D* texture);
    void Untrack(Texture2D* texture);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // ID3D11Device
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
        ID3D11Texture2D** ppTexture2D) override;
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* pResource,
        const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
        ID3D11ShaderResourceView** ppSRView) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* pResource, const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
        ID3D11RenderTargetView** ppRTView) override;
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) override;
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface, void** ppResource) override;
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return removedReason_.load(); }
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override;
    // ID3D11Device1
    void STDMETHODCALLTYPE GetImmediateContext1(ID3D11DeviceContext1** ppImmediateContext) override;
    HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface, void** ppResource) override;
    HRESULT STDMETHODCALLTYPE OpenSharedResourceByName(LPCWSTR lpName, DWORD dwDesiredAccess, REFIID returnedInterface,
        void** ppResource) override;
    // IDXGIObject, IDXGIDevice
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;
    HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** pAdapter) override;
    HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT Priority) override;
    HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT* pPriority) override;

private:
    // Private, so a device ends through Release and cannot be deleted directly or live on the
    // stack.
    ~Device() override;

    // What every way of opening a shared texture does once the handle is found: a new texture
    // object of this device on `storage`, if the texture is of this adapter and its maker works.
    HRESULT OpenShared(std::shared_ptr<TextureStorage> storage, bool writable, HANDLE handle, const char* method,
        REFIID riid, void** ppResource);

    // Must not be null, as AdapterIndex uses it unchecked. The reference keeps the adapter alive
    // as long as the device.
    Microsoft::WRL::ComPtr<Adapter> adapter_;
    const UINT flags_;
    const D3D_FEATURE_LEVEL level_;
    std::atomic<INT> gpuThreadPriority_ { 0 };
    // Built before removedReason_, so its constructor may keep the reference to the device but
    // must not ask for the removal state.
    DeviceContext context_ { *this };
    // Changes once, from S_OK to a failure code; atomic so that methods can test it without a
    // lock.
    std::atomic<HRESULT> removedReason_ { S_OK };
    // Guards textures_. RemoveAll takes it after the registry's lock.
    std::mutex texturesMutex_;
    // Bare pointers: a texture must be untracked before it is destroyed, or Remove would follow a
    // dangling one.
    std::unordered_set<Texture2D*> textures_;
};

} // namespace ov_d3d11
