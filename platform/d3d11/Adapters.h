// The emulated DXGI adapters and the factory that enumerates them.
#pragma once

#include <dxgi.h>
#include <wrl/client.h>

#include "ComObject.h"

namespace ov_d3d11 {

class Factory;

class Adapter final : public ComObject<IDXGIAdapter1> {
public:
    Adapter(UINT index, Factory* parent);

    UINT Index() const { return index_; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // IDXGIObject
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;
    // IDXGIAdapter, IDXGIAdapter1
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT output, IDXGIOutput** ppOutput) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID name, LARGE_INTEGER* pUMDVersion) override;
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) override;

private:
    ~Adapter() override;

    const UINT index_;
    Microsoft::WRL::ComPtr<Factory> parent_;
};

// The identity of adapter `index` (for every index below D3D11_STANDIN_MAX_ADAPTERS).
LUID AdapterLuid(UINT index);
// How many adapters are enumerated now.
UINT AdapterCount();
// Adapter `index` with a factory of its own as parent (for D3D11CreateDevice without adapter).
Microsoft::WRL::ComPtr<Adapter> MakeAdapter(UINT index);

} // namespace ov_d3d11
