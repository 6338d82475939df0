// The immediate context of a device: clears, copies, maps and updates on the CPU, each call
// watched by the overlap detector (two threads inside one context at once).
#pragma once

#include <d3d11_1.h>

#include <atomic>

#include "ComObject.h"

namespace ov_d3d11 {

class Device;
class Texture2D;

class DeviceContext final : public WithPrivateData<ID3D11DeviceContext1> {
public:
    // Part of `device`: shares its reference count.
    explicit DeviceContext(Device& device)
        : device_(device)
    {
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // ID3D11DeviceChild
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    // ID3D11DeviceContext
    void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView,
        const FLOAT ColorRGBA[4]) override;
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY,
        UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource,
        const D3D11_BOX* pSrcBox) override;
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override;
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
        D3D11_MAPPED_SUBRESOURCE* pMappedResource) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override;
    void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
        const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) override;
    void STDMETHODCALLTYPE Flush() override;
    void STDMETHODCALLTYPE ClearState() override;
    D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override;
    UINT STDMETHODCALLTYPE GetContextFlags() override;
    // ID3D11DeviceContext1
    void STDMETHODCALLTYPE CopySubresourceRegion1(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX,
        UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource,
        UINT SrcSubresource, const D3D11_BOX* pSrcBox,
        UINT CopyFlags) override;
    void STDMETHODCALLTYPE UpdateSubresource1(ID3D11Resource* pDstResource, UINT DstSubresource,
        const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
        UINT SrcDepthPitch, UINT CopyFlags) override;
    void STDMETHODCALLTYPE DiscardResource(ID3D11Resource* pResource) override;
    void STDMETHODCALLTYPE DiscardView(ID3D11View* pResourceView) override;

private:
    class Entry; // marks the context as entered by this thread for one call

    // The texture behind `resource` if it belongs to this context's device; warns otherwise.
    // Also reports a keyed-mutex texture used without holding its keyed mutex (the call still runs).
    Texture2D* OwnTexture(ID3D11Resource* resource, const char* method);
    static void CheckKeyedMutexHeld(Texture2D* texture, const char* method);
    // False, with a warning, for a texture opened through an NT handle without write access.
    static bool MayWrite(Texture2D* texture, const char* method);
    void CopyRegion(ID3D11Resource* dst, UINT dstSub, UINT dstX, UINT dstY, UINT dstZ, ID3D11Resource* src,
        UINT srcSub, const D3D11_BOX* box, const char* method);
    void Update(ID3D11Resource* dst, UINT dstSub, const D3D11_BOX* box, const void* data, UINT rowPitch,
        const char* method);

    Device& device_;
    std::atomic<uintptr_t> inside_ { 0 }; // token of the thread inside, 0 when none
    std::atomic<const char*> insideMethod_ { nullptr };
};

} // namespace ov_d3d11
