// The Direct3D 11.1 interfaces of the platform stand-in.
#pragma once

#include "d3d11.h"
#include "dxgi1_2.h"

typedef enum D3D11_COPY_FLAGS : int {
    D3D11_COPY_NO_OVERWRITE = 0x1,
    D3D11_COPY_DISCARD = 0x2
} D3D11_COPY_FLAGS;

struct ID3D11DeviceContext1 : public ID3D11DeviceContext {
    // As CopySubresourceRegion; the copy flags are hints.
    virtual void STDMETHODCALLTYPE CopySubresourceRegion1(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX,
        UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource,
        UINT SrcSubresource, const D3D11_BOX* pSrcBox,
        UINT CopyFlags)
        = 0;
    virtual void STDMETHODCALLTYPE UpdateSubresource1(ID3D11Resource* pDstResource, UINT DstSubresource,
        const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
        UINT SrcDepthPitch, UINT CopyFlags)
        = 0;
    // The content becomes undefined; the stand-in keeps it.
    virtual void STDMETHODCALLTYPE DiscardResource(ID3D11Resource* pResource) = 0;
    virtual void STDMETHODCALLTYPE DiscardView(ID3D11View* pResourceView) = 0;
};
OV_STANDIN_DEFINE_IID(ID3D11DeviceContext1, 0xbb2c6faa, 0xb5fb, 0x4082, 0x8e, 0x6b, 0x38, 0x8b, 0x8c, 0xfa, 0x90, 0xe1)

struct ID3D11Device1 : public ID3D11Device {
    virtual void STDMETHODCALLTYPE GetImmediateContext1(ID3D11DeviceContext1** ppImmediateContext) = 0;
    // Opens an NT handle (IDXGIResource1::CreateSharedHandle of a texture made with
    // D3D11_RESOURCE_MISC_SHARED_NTHANDLE) on any device of the same adapter: the very same pixels
    // and keyed mutex. E_INVALIDARG for any other handle (one of IDXGIResource::GetSharedHandle
    // opens with OpenSharedResource), a closed one, or a texture of another adapter;
    // E_ACCESSDENIED when the handle has no read access. Without write access the texture is
    // opened for reading only.
    virtual HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface,
        void** ppResource)
        = 0;
    // The same for the texture that an open NT handle was named for, with the access asked for.
    virtual HRESULT STDMETHODCALLTYPE OpenSharedResourceByName(LPCWSTR lpName, DWORD dwDesiredAccess,
        REFIID returnedInterface, void** ppResource)
        = 0;
};
OV_STANDIN_DEFINE_IID(ID3D11Device1, 0xa04bfb29, 0x08ef, 0x43d6, 0xa4, 0x9c, 0xa9, 0xbd, 0xbd, 0xcb, 0xe6, 0x86)
