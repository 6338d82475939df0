// Render-target and shader-resource views of 2D textures. A view holds its texture.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include "ComObject.h"
#include "Texture.h"

namespace ov_d3d11 {

// What both view kinds share: the viewed texture and the COM plumbing.
template <class Interface>
class View : public ComObject<Interface> {
public:
    explicit View(Texture2D* texture)
        : texture_(texture)
    {
    }

    Texture2D* Texture() const { return texture_.Get(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ID3D11DeviceChild) || IsEqualIID(riid, IID_ID3D11View) || IsEqualIID(riid, __uuidof(Interface))) {
            this->AddRef();
            *ppv = static_cast<Interface*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override { texture_->GetDevice(ppDevice); }
    void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) override
    {
        if (!ppResource)
            return;
        texture_->AddRef();
        *ppResource = texture_.Get();
    }

protected:
    ~View() override = default;

private:
    Microsoft::WRL::ComPtr<Texture2D> texture_;
};

class RenderTargetView final : public View<ID3D11RenderTargetView> {
public:
    // `desc` is complete (format and dimension resolved) and checked.
    RenderTargetView(Texture2D* texture, const D3D11_RENDER_TARGET_VIEW_DESC& desc)
        : View(texture)
        , desc_(desc)
    {
    }
    static RenderTargetView* From(ID3D11RenderTargetView* view) { return dynamic_cast<RenderTargetView*>(view); }

    const D3D11_RENDER_TARGET_VIEW_DESC& Desc() const { return desc_; }
    void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* pDesc) override
    {
        if (pDesc)
            *pDesc = desc_;
    }

private:
    const D3D11_RENDER_TARGET_VIEW_DESC desc_;
};

class ShaderResourceView final : public View<ID3D11ShaderResourceView> {
public:
    ShaderResourceView(Texture2D* texture, const D3D11_SHADER_RESOURCE_VIEW_DESC& desc)
        : View(texture)
        , desc_(desc)
    {
    }

    void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc) override
    {
        if (pDesc)
            *pDesc = desc_;
    }

private:
    const D3D11_SHADER_RESOURCE_VIEW_DESC desc_;
};

// Check a view description against a texture and complete it (a null description views the
// whole texture in its own format). E_INVALIDARG when the view cannot exist.
HRESULT ResolveRenderTargetView(const TextureStorage& texture, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
    D3D11_RENDER_TARGET_VIEW_DESC* resolved);
HRESULT ResolveShaderResourceView(const TextureStorage& texture, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
    D3D11_SHADER_RESOURCE_VIEW_DESC* resolved);

} // namespace ov_d3d11
