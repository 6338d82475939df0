/*
 * Answers three questions from one constant table: how a format lays out its elements and planes,
 * what bytes a clear colour becomes, and whether a view format may sit on a texture format.
 * Lookups scan the table, and both view checks build on the lookup, so a format missing from the
 * table is refused as texture and as view. Clear packing is a separate switch that must cover
 * every entry marked as a render target. Nothing here changes state, so calls need no order or
 * locking.
 */
#include "Formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ov_d3d11 {
namespace {

// The unused second plane has zero bytes but divisors of 1, so PlaneRows and PlaneElements never
// divide by zero if asked about it.
constexpr FormatInfo Single(DXGI_FORMAT f, DXGI_FORMAT family, UINT bpe, bool typeless, bool rt)
{
    return FormatInfo { f, family, 1, { { bpe, 1, 1 }, { 0, 1, 1 } }, typeless, rt, 1, 1 };
}

// Planar 4:2:0: luma, then interleaved chroma at half width and height.
constexpr FormatInfo Planar420(DXGI_FORMAT f, UINT lumaBytes)
{
    // A chroma element holds two samples, hence twice the luma bytes, and covers 2x2 pixels. For
    // NV12 at width 6, luma is 6 elements of 1 byte and chroma 3 elements of 2 bytes, so both
    // planes have 6 bytes per row.
    return FormatInfo { f, f, 2, { { lumaBytes, 1, 1 }, { 2 * lumaBytes, 2, 2 } }, false, false, 2, 2 };
}

// Packed 4:2:2: one element holds two pixels.
constexpr FormatInfo Packed422(DXGI_FORMAT f, UINT elementBytes)
{
    // YUY2 at width 6 gives 3 elements of 4 bytes, 12 bytes per row. Only the width must be even;
    // rows are not subsampled.
    return FormatInfo { f, f, 1, { { elementBytes, 2, 1 }, { 0, 1, 1 } }, false, false, 2, 1 };
}

// List each format once, since the lookup stops at the first match. An entry whose last argument
// is true also needs a case in PackClearColor, or its clear packs to 0 bytes.
constexpr FormatInfo kFormats[] = {
    Single(DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_TYPELESS, 16, true, false),
    Single(DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_TYPELESS, 16, false, true),
    Single(DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_TYPELESS, 8, true, false),
    Single(DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_TYPELESS, 8, false, true),
    Single(DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_TYPELESS, 8, false, true),
    Single(DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_TYPELESS, 4, true, false),
    Single(DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_TYPELESS, 4, false, true),
    Single(DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, true, false),
    Single(DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, false, true),
    Single(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, false, true),
    Single(DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_R16G16_TYPELESS, 4, true, false),
    Single(DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_TYPELESS, 4, false, true),
    Single(DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_TYPELESS, 4, true, false),
    Single(DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_TYPELESS, 4, false, true),
    Single(DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_R8G8_TYPELESS, 2, true, false),
    Single(DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_TYPELESS, 2, false, true),
    Single(DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_TYPELESS, 2, true, false),
    Single(DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_TYPELESS, 2, false, true),
    Single(DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_TYPELESS, 2, false, true),
    Single(DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_R8_TYPELESS, 1, true, false),
    Single(DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_TYPELESS, 1, false, true),
    Single(DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM, 1, false, true),
    Single(DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_TYPELESS, 4, true, false),
    Single(DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_TYPELESS, 4, false, true),
    Single(DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_TYPELESS, 4, false, true),
    Single(DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8X8_TYPELESS, 4, true, false),
    Single(DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_TYPELESS, 4, false, true),
    Single(DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, DXGI_FORMAT_B8G8R8X8_TYPELESS, 4, false, true),
    // Packed YUV: no render-target view of their own; shader views see them as RGBA.
    Single(DXGI_FORMAT_AYUV, DXGI_FORMAT_AYUV, 4, false, false),
    Single(DXGI_FORMAT_Y410, DXGI_FORMAT_Y410, 4, false, false),
    Packed422(DXGI_FORMAT_YUY2, 4),
    Packed422(DXGI_FORMAT_Y210, 8),
    Planar420(DXGI_FORMAT_NV12, 1),
    Planar420(DXGI_FORMAT_P010, 2),
    Planar420(DXGI_FORMAT_P016, 2),
};

// The clamp comes before the cast because an out-of-range value would wrap: 1.5 would give 383,
// stored as 127. Halves round up, so 0.5 becomes 128.
BYTE Unorm8(float c) { return static_cast<BYTE>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }
uint16_t Unorm16(float c) { return static_cast<uint16_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 65535.0f)); }
uint32_t UnormBits(float c, int bits)
{
    // The result never exceeds the field, so callers can shift and OR fields without masking. With
    // 2 bits the scale is 3, and 0.5 becomes 2.
    return static_cast<uint32_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * float((1u << bits) - 1)));
}
float LinearToSrgb(float c)
{
    // Clamping first also keeps a negative base out of pow. Linear 0.5 comes out near 0.735, which
    // Unorm8 stores as 188.
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// IEEE 754 binary16, round to nearest; enough for clear colours.
uint16_t Half(float f)
{
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000;
    // Moves the exponent from bias 127 to bias 15; 1.0f has field 127, giving 15 and finally
    // 0x3c00.
    const int32_t exp = int32_t((x >> 23) & 0xff) - 127 + 15;
    uint32_t mant = x & 0x7fffff;
    // Infinity keeps an empty mantissa; a NaN gets a mantissa bit set so that it does not turn
    // into infinity.
    if (((x >> 23) & 0xff) == 0xff)
        return uint16_t(sign | 0x7c00 | (mant ? 0x200 : 0));
    // 65536 and above exceed the largest exponent and become infinity.
    if (exp >= 31)
        return uint16_t(sign | 0x7c00);
    if (exp <= 0) {
        // Below 2^-25 the value is under half the smallest subnormal, so only the sign survives.
        if (exp < -10)
            return uint16_t(sign);
        // Subnormals have no implied leading one, so it is made explicit before shifting. 2^-15
        // has exp 0 and shift 14, giving 0x200; the added half unit rounds to nearest.
        mant |= 0x800000;
        const uint32_t shift = uint32_t(14 - exp);
        return uint16_t(sign | ((mant + (1u << (shift - 1))) >> shift));
    }
    const uint32_t h = sign | (uint32_t(exp) << 10) | (mant >> 13);
    // Adds the highest dropped bit. A carry out of the mantissa correctly raises the exponent:
    // 65520 goes from 0x7bff to 0x7c00, infinity.
    return uint16_t(h + ((mant >> 12) & 1));
}

// Callers name T because it fixes the element width, and a list such as BYTE values with the int
// 0xff would not deduce. The caller provides the room; the largest use is four floats, 16 bytes.
template <class T>
size_t Put(BYTE* out, std::initializer_list<T> values)
{
    size_t n = 0;
    for (T v : values) {
        std::memcpy(out + n, &v, sizeof(T));
        n += sizeof(T);
    }
    return n;
}

} // namespace

const FormatInfo* GetFormatInfo(DXGI_FORMAT format)
{
    // The result points into the static table, so it stays valid and is not freed.
    for (const FormatInfo& f : kFormats)
        if (f.format == format)
            return &f;
    return nullptr;
}

size_t PackClearColor(DXGI_FORMAT format, const FLOAT c[4], BYTE out[16])
{
    const float r = c[0], g = c[1], b = c[2], a = c[3];
    // The input is in RGBA order whatever the format; each case reorders it to the memory layout.
    // Typeless and YUV formats reach the default and leave out untouched.
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        return Put<float>(out, { r, g, b, a });
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        return Put<uint16_t>(out, { Half(r), Half(g), Half(b), Half(a) });
    case DXGI_FORMAT_R16G16B16A16_UNORM:
        return Put<uint16_t>(out, { Unorm16(r), Unorm16(g), Unorm16(b), Unorm16(a) });
    case DXGI_FORMAT_R10G10B10A2_UNORM:
        // Red takes the low bits: opaque red packs to 0xC00003FF.
        return Put<uint32_t>(out, { UnormBits(r, 10) | UnormBits(g, 10) << 10 | UnormBits(b, 10) << 20 | UnormBits(a, 2) << 30 });
    case DXGI_FORMAT_R8G8B8A8_UNORM:
        return Put<BYTE>(out, { Unorm8(r), Unorm8(g), Unorm8(b), Unorm8(a) });
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        // Alpha is not gamma encoded, so it skips LinearToSrgb.
        return Put<BYTE>(out, { Unorm8(LinearToSrgb(r)), Unorm8(LinearToSrgb(g)), Unorm8(LinearToSrgb(b)), Unorm8(a) });
    case DXGI_FORMAT_R16G16_UNORM:
        return Put<uint16_t>(out, { Unorm16(r), Unorm16(g) });
    case DXGI_FORMAT_R32_FLOAT:
        return Put<float>(out, { r });
    case DXGI_FORMAT_R8G8_UNORM:
        return Put<BYTE>(out, { Unorm8(r), Unorm8(g) });
    case DXGI_FORMAT_R16_FLOAT:
        return Put<uint16_t>(out, { Half(r) });
    case DXGI_FORMAT_R16_UNORM:
        return Put<uint16_t>(out, { Unorm16(r) });
    case DXGI_FORMAT_R8_UNORM:
        return Put<BYTE>(out, { Unorm8(r) });
    case DXGI_FORMAT_A8_UNORM:
        return Put<BYTE>(out, { Unorm8(a) });
    case DXGI_FORMAT_B8G8R8A8_UNORM:
        return Put<BYTE>(out, { Unorm8(b), Unorm8(g), Unorm8(r), Unorm8(a) });
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        return Put<BYTE>(out, { Unorm8(LinearToSrgb(b)), Unorm8(LinearToSrgb(g)), Unorm8(LinearToSrgb(r)), Unorm8(a) });
    case DXGI_FORMAT_B8G8R8X8_UNORM:
        // The fourth byte is unused by the format and is filled with 0xff, ignoring the alpha
        // given.
        return Put<BYTE>(out, { Unorm8(b), Unorm8(g), Unorm8(r), 0xff });
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
        return Put<BYTE>(out, { Unorm8(LinearToSrgb(b)), Unorm8(LinearToSrgb(g)), Unorm8(LinearToSrgb(r)), 0xff });
    default:
        return 0;
    }
}

bool RenderTargetFormatFits(DXGI_FORMAT textureFormat, DXGI_FORMAT viewFormat)
{
    const FormatInfo* tex = GetFormatInfo(textureFormat);
    const FormatInfo* view = GetFormatInfo(viewFormat);
    // The renderTarget test also rejects typeless views, and the plane count rejects NV12, P010
    // and P016 textures.
    if (!tex || !view || !view->renderTarget || tex->planeCount != 1)
        return false;
    // Only a typeless texture can be reinterpreted: R8G8B8A8_TYPELESS accepts the UNORM and
    // UNORM_SRGB views, but a UNORM texture refuses an SRGB one.
    return viewFormat == textureFormat || (tex->typeless && view->family == textureFormat);
}

bool ShaderResourceFormatFits(DXGI_FORMAT textureFormat, DXGI_FORMAT viewFormat)
{
    const FormatInfo* tex = GetFormatInfo(textureFormat);
    const FormatInfo* view = GetFormatInfo(viewFormat);
    // Without the typeless test, a typeless view would pass the equality check below on a texture
    // of the same format.
    if (!tex || !view || view->typeless)
        return false;
    // YUV formats are their own family, so the family rule cannot find their views and they are
    // listed here.
    switch (textureFormat) {
    case DXGI_FORMAT_NV12:
        // One view format per plane, matching its element size: 1 byte for luma, 2 for chroma.
        // Unlike the packed formats, NV12 itself is refused as a view format.
        return viewFormat == DXGI_FORMAT_R8_UNORM || viewFormat == DXGI_FORMAT_R8G8_UNORM;
    case DXGI_FORMAT_P010:
    case DXGI_FORMAT_P016:
        return viewFormat == DXGI_FORMAT_R16_UNORM || viewFormat == DXGI_FORMAT_R16G16_UNORM;
    case DXGI_FORMAT_AYUV:
    case DXGI_FORMAT_YUY2:
        return viewFormat == DXGI_FORMAT_R8G8B8A8_UNORM || viewFormat == textureFormat;
    case DXGI_FORMAT_Y410:
        return viewFormat == DXGI_FORMAT_R10G10B10A2_UNORM || viewFormat == textureFormat;
    case DXGI_FORMAT_Y210:
        return viewFormat == DXGI_FORMAT_R16G16B16A16_UNORM || viewFormat == textureFormat;
    default:
        return viewFormat == textureFormat || (tex->typeless && view->family == textureFormat);
    }
}

} // namespace ov_d3d11
