/*
 * Checks a requested render-target or shader-resource view against a 2D texture's description and
 * fills in what the caller left open. Both functions take the same path: bind flag, the caller's
 * description or a default one, format, then the mip and array ranges of the chosen dimension.
 * Defaults are filled in before the checks, so they pass through the same tests as a caller's
 * values. The result is written only after every check has passed, so a refused request leaves the
 * output untouched.
 */
#include "Views.h"

#include "Log.h"

namespace ov_d3d11 {

HRESULT ResolveRenderTargetView(const TextureStorage& texture, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
    D3D11_RENDER_TARGET_VIEW_DESC* resolved)
{
    const D3D11_TEXTURE2D_DESC& t = texture.Desc();
    if (!(t.BindFlags & D3D11_BIND_RENDER_TARGET)) {
        Warn("CreateRenderTargetView: the texture has no D3D11_BIND_RENDER_TARGET");
        return E_INVALIDARG;
    }
    D3D11_RENDER_TARGET_VIEW_DESC r {};
    if (desc) {
        r = *desc;
    } else {
        r.ViewDimension = t.ArraySize == 1 ? D3D11_RTV_DIMENSION_TEXTURE2D : D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
        // The zeroed description already selects mip slice 0, so only the array case has a field
        // to set.
        if (t.ArraySize > 1)
            r.Texture2DArray = D3D11_TEX2D_ARRAY_RTV { 0, 0, t.ArraySize };
    }
    // Outside the branch above because a caller's description may leave the format unknown too;
    // the fit check below needs the real one.
    if (r.Format == DXGI_FORMAT_UNKNOWN)
        r.Format = t.Format;
    if (!RenderTargetFormatFits(t.Format, r.Format)) {
        Warn("CreateRenderTargetView: a view of format %d does not fit a texture of format %d", int(r.Format),
            int(t.Format));
        return E_INVALIDARG;
    }
    switch (r.ViewDimension) {
    case D3D11_RTV_DIMENSION_TEXTURE2D:
        if (t.ArraySize != 1 || r.Texture2D.MipSlice >= t.MipLevels) {
            Warn("CreateRenderTargetView: mip slice %u of a texture with %u levels and %u slices", r.Texture2D.MipSlice,
                t.MipLevels, t.ArraySize);
            return E_INVALIDARG;
        }
        break;
    case D3D11_RTV_DIMENSION_TEXTURE2DARRAY: {
        const D3D11_TEX2D_ARRAY_RTV& a = r.Texture2DArray;
        // The order matters: once FirstArraySlice is below ArraySize, the unsigned subtraction
        // cannot wrap. With 6 slices, first 4 and count 3 fail as 3 > 2; adding first and count
        // instead could overflow for a huge count.
        if (a.MipSlice >= t.MipLevels || a.ArraySize == 0 || a.FirstArraySlice >= t.ArraySize || a.ArraySize > t.ArraySize - a.FirstArraySlice) {
            Warn("CreateRenderTargetView: array range out of the texture");
            return E_INVALIDARG;
        }
        break;
    }
    default:
        Warn("CreateRenderTargetView: view dimension %d is not one of a 2D texture", int(r.ViewDimension));
        return E_INVALIDARG;
    }
    *resolved = r;
    return S_OK;
}

HRESULT ResolveShaderResourceView(const TextureStorage& texture, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
    D3D11_SHADER_RESOURCE_VIEW_DESC* resolved)
{
    const D3D11_TEXTURE2D_DESC& t = texture.Desc();
    if (!(t.BindFlags & D3D11_BIND_SHADER_RESOURCE)) {
        Warn("CreateShaderResourceView: the texture has no D3D11_BIND_SHADER_RESOURCE");
        return E_INVALIDARG;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC r {};
    if (desc) {
        r = *desc;
    } else {
        r.ViewDimension = t.ArraySize == 1 ? D3D11_SRV_DIMENSION_TEXTURE2D : D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
        if (t.ArraySize == 1)
            r.Texture2D = D3D11_TEX2D_SRV { 0, t.MipLevels };
        else
            r.Texture2DArray = D3D11_TEX2D_ARRAY_SRV { 0, t.MipLevels, 0, t.ArraySize };
    }
    if (r.Format == DXGI_FORMAT_UNKNOWN)
        r.Format = t.Format;
    if (!ShaderResourceFormatFits(t.Format, r.Format)) {
        Warn("CreateShaderResourceView: a view of format %d does not fit a texture of format %d", int(r.Format),
            int(t.Format));
        return E_INVALIDARG;
    }
    // MipLevels -1 means "down to the last level".
    auto mipsFit = [&](UINT most, UINT& levels) {
        // Writes through the reference into r, so the resolved description carries a real count.
        // With 5 levels, starting at 2 gives 3; starting at 5 gives 0, which the return below
        // refuses.
        if (levels == UINT(-1))
            levels = most < t.MipLevels ? t.MipLevels - most : 0;
        return most < t.MipLevels && levels >= 1 && levels <= t.MipLevels - most;
    };
    switch (r.ViewDimension) {
    case D3D11_SRV_DIMENSION_TEXTURE2D:
        if (t.ArraySize != 1 || !mipsFit(r.Texture2D.MostDetailedMip, r.Texture2D.MipLevels)) {
            Warn("CreateShaderResourceView: mip range out of the texture");
            return E_INVALIDARG;
        }
        break;
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY: {
        // Not const, unlike the render-target case, because mipsFit may replace MipLevels.
        D3D11_TEX2D_ARRAY_SRV& a = r.Texture2DArray;
        if (!mipsFit(a.MostDetailedMip, a.MipLevels) || a.ArraySize == 0 || a.FirstArraySlice >= t.ArraySize || a.ArraySize > t.ArraySize - a.FirstArraySlice) {
            Warn("CreateShaderResourceView: array or mip range out of the texture");
            return E_INVALIDARG;
        }
        break;
    }
    default:
        Warn("CreateShaderResourceView: view dimension %d is not one of a 2D texture", int(r.ViewDimension));
        return E_INVALIDARG;
    }
    *resolved = r;
    return S_OK;
}

} // namespace ov_d3d11
