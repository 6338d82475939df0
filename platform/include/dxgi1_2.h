// The DXGI 1.2 subset of the platform stand-in: NT handles of shared textures.
#pragma once

#include "dxgi.h"

// Access rights of an NT handle made by IDXGIResource1::CreateSharedHandle, besides the generic
// rights (GENERIC_READ is the same bit as DXGI_SHARED_RESOURCE_READ).
#define DXGI_SHARED_RESOURCE_READ (0x80000000L)
#define DXGI_SHARED_RESOURCE_WRITE (1)

struct IDXGIResource1 : public IDXGIResource {
    // A new NT handle to a texture made with D3D11_RESOURCE_MISC_SHARED_NTHANDLE, which
    // ID3D11Device1::OpenSharedResource1 opens (OpenSharedResourceByName, when lpName names it).
    // dwAccess: DXGI_SHARED_RESOURCE_READ and/or _WRITE, or generic rights. The handle keeps the
    // texture alive until the host closes it with CloseHandle. DXGI_ERROR_INVALID_CALL for a
    // texture without NT handles, a null pHandle, no or unknown access rights, or a name longer
    // than MAX_PATH; DXGI_ERROR_NAME_ALREADY_EXISTS when another open handle has that name.
    virtual HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES* pAttributes, DWORD dwAccess,
        LPCWSTR lpName, HANDLE* pHandle)
        = 0;
};
OV_STANDIN_DEFINE_IID(IDXGIResource1, 0x30961379, 0x4609, 0x4a41, 0x99, 0x8e, 0x54, 0xfe, 0x56, 0x7e, 0xe0, 0xc1)
