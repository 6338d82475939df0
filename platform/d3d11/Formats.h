// What the stand-in knows of each texture format: bytes per element, planes and their
// subsampling, the typeless family, and whether views and clears can use it.
#pragma once

#include <d3d11.h>

#include <cstddef>

namespace ov_d3d11 {

struct PlaneInfo {
    UINT bytesPerElement;
    UINT pixelsPerElementX; // luma pixels covered by one element horizontally (YUY2, chroma)
    UINT rowsPerRowY; // luma rows covered by one row vertically (chroma of 4:2:0)
};

struct FormatInfo {
    DXGI_FORMAT format;
    DXGI_FORMAT family; // the typeless format of its group (itself when it has none)
    UINT planeCount;
    PlaneInfo planes[2];
    bool typeless;
    bool renderTarget; // a render-target view (and a clear) of this format can exist
    UINT alignX; // width, boxes and positions are multiples of these
    UINT alignY;
};

// Null for formats the stand-in cannot create textures of.
const FormatInfo* GetFormatInfo(DXGI_FORMAT format);

// The colour of a clear in the bytes of one element of `format`; returns the element size, or 0
// when the format cannot be cleared.
size_t PackClearColor(DXGI_FORMAT format, const FLOAT color[4], BYTE out[16]);

// A view of `viewFormat` on a texture of `textureFormat`: the same format, or a member of the
// typeless family the texture was made with. For shader-resource views also the plane formats of
// planar and packed YUV textures (R8/R8G8 on NV12 and so on).
bool RenderTargetFormatFits(DXGI_FORMAT textureFormat, DXGI_FORMAT viewFormat);
bool ShaderResourceFormatFits(DXGI_FORMAT textureFormat, DXGI_FORMAT viewFormat);

// Rows of plane `p` for `height` luma rows, and its elements for `width` luma pixels.
inline UINT PlaneRows(const FormatInfo& f, UINT p, UINT height)
{
    return (height + f.planes[p].rowsPerRowY - 1) / f.planes[p].rowsPerRowY;
}
inline UINT PlaneElements(const FormatInfo& f, UINT p, UINT width)
{
    return (width + f.planes[p].pixelsPerElementX - 1) / f.planes[p].pixelsPerElementX;
}

} // namespace ov_d3d11
