// The immediate context: render-target views and clears, sub-resource copies with boxes, and the
// detector of two threads inside one context.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "StandinTest.h"

namespace d3d11test {
namespace {

// The description starts zeroed, so only the format, dimension and mip slice are ever set. A test
// that needs an odd description builds one here and overwrites a field, as `wrongDimension` does
// below.
D3D11_RENDER_TARGET_VIEW_DESC RtvDesc(DXGI_FORMAT format, UINT mip = 0)
{
    D3D11_RENDER_TARGET_VIEW_DESC desc {};
    desc.Format = format;
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipSlice = mip;
    return desc;
}

class D3D11ViewTest : public StandinTest {
protected:
    // The initializer runs while the fixture is constructed, before `SetUp`. Googletest builds a
    // new fixture object for each test, so no test sees textures or context state left by another.
    TestDevice d = MakeDevice();
};

TEST_F(D3D11ViewTest, RenderTargetViewNeedsTheFlagAndAFittingFormat)
{
    // `view` counts only when `withDesc` is true; otherwise the call gets a null description and
    // the row's empty braces are just a filler.
    struct Case {
        const char* name;
        D3D11_TEXTURE2D_DESC texture;
        bool withDesc;
        D3D11_RENDER_TARGET_VIEW_DESC view;
        HRESULT expected;
    };
    // The NV12 rows carry the render-target flag on purpose: with it present, the refusal has to
    // come from the format and not from a missing bind flag.
    const UINT rt = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    const DXGI_FORMAT bgra = DXGI_FORMAT_B8G8R8A8_UNORM;
    // The format fits the texture, so the dimension is the only thing left to refuse.
    D3D11_RENDER_TARGET_VIEW_DESC wrongDimension = RtvDesc(bgra);
    wrongDimension.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
    // Three levels of 64x64 are 64, 32 and 16 pixels wide. Slice 2 is the last valid one and must
    // be accepted, while slice 1 of a texture with a single level must be refused.
    D3D11_TEXTURE2D_DESC mipped = TextureDesc(64, 64);
    mipped.MipLevels = 3;
    const Case cases[] = {
        { "BGRA view of a BGRA target", TextureDesc(64, 64), true, RtvDesc(bgra), S_OK },
        { "no description", TextureDesc(64, 64), false, {}, S_OK },
        { "unknown view format takes the texture's", TextureDesc(64, 64), true, RtvDesc(DXGI_FORMAT_UNKNOWN), S_OK },
        { "BGRA view of a typeless BGRA texture", TextureDesc(64, 64, DXGI_FORMAT_B8G8R8A8_TYPELESS), true,
            RtvDesc(bgra), S_OK },
        { "third mip level", mipped, true, RtvDesc(bgra, 2), S_OK },
        { "no render-target flag", TextureDesc(64, 64, bgra, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE), true,
            RtvDesc(bgra), E_INVALIDARG },
        { "NV12 texture", TextureDesc(64, 64, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, rt), true, RtvDesc(bgra),
            E_INVALIDARG },
        { "NV12 texture, its own format", TextureDesc(64, 64, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, rt), false, {},
            E_INVALIDARG },
        { "NV12 texture, plane format", TextureDesc(64, 64, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, rt), true,
            RtvDesc(DXGI_FORMAT_R8_UNORM), E_INVALIDARG },
        { "RGBA view of a BGRA texture", TextureDesc(64, 64), true, RtvDesc(DXGI_FORMAT_R8G8B8A8_UNORM),
            E_INVALIDARG },
        { "BGRA view of an RGBA texture", TextureDesc(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM), true, RtvDesc(bgra),
            E_INVALIDARG },
        { "sRGB view of a plain BGRA texture", TextureDesc(64, 64), true, RtvDesc(DXGI_FORMAT_B8G8R8A8_UNORM_SRGB),
            E_INVALIDARG },
        { "typeless texture without a view format", TextureDesc(64, 64, DXGI_FORMAT_B8G8R8A8_TYPELESS), false, {},
            E_INVALIDARG },
        { "mip level out of range", TextureDesc(64, 64), true, RtvDesc(bgra, 1), E_INVALIDARG },
        { "not a 2D view", TextureDesc(64, 64), true, wrongDimension, E_INVALIDARG },
    };
    for (const Case& c : cases) {
        ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), c.texture);
        ASSERT_TRUE(texture) << c.name;
        // The junk address shows whether a failing call writes null to its output. A `ComPtr`
        // would not do here: its `&` operator releases and clears the pointer first, which would
        // hide a call that leaves the output alone.
        ID3D11RenderTargetView* view = reinterpret_cast<ID3D11RenderTargetView*>(0x1);
        EXPECT_EQ(d.device->CreateRenderTargetView(texture.Get(), c.withDesc ? &c.view : nullptr, &view), c.expected)
            << c.name;
        // A successful view must lead back to the texture it was made from. `GetResource` adds a
        // reference, which the `ComPtr` drops; `view` is a raw pointer, so its own reference has
        // to be released by hand.
        if (SUCCEEDED(c.expected)) {
            ComPtr<ID3D11Resource> resource;
            view->GetResource(&resource);
            EXPECT_TRUE(D3D11StandinIsSameTexture(resource.Get(), texture.Get())) << c.name;
            view->Release();
        } else {
            EXPECT_EQ(view, nullptr) << c.name;
        }
    }
    ID3D11RenderTargetView* view = nullptr;
    EXPECT_EQ(d.device->CreateRenderTargetView(nullptr, nullptr, &view), E_INVALIDARG) << "null texture";

    // A texture of another device has no view on this one.
    TestDevice other = MakeDevice();
    // A null description on a default texture is accepted in the table above, so the owning device
    // is the only reason left for a refusal.
    ComPtr<ID3D11Texture2D> foreign = MakeTexture(other.device.Get(), TextureDesc(8, 8));
    EXPECT_EQ(d.device->CreateRenderTargetView(foreign.Get(), nullptr, &view), E_INVALIDARG) << "another device";
}

// An NV12 texture is read through one view per plane: R8 for luma and R8G8 for the interleaved
// chroma pairs. A four-channel format matches neither plane and is refused. Taking `&view` again
// releases the view from the previous call.
TEST_F(D3D11ViewTest, ShaderResourceViewsOfNv12Planes)
{
    ComPtr<ID3D11Texture2D> nv12 = MakeTexture(
        d.device.Get(), TextureDesc(64, 64, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE));
    D3D11_SHADER_RESOURCE_VIEW_DESC desc {};
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipLevels = 1;
    ComPtr<ID3D11ShaderResourceView> view;
    desc.Format = DXGI_FORMAT_R8_UNORM;
    EXPECT_EQ(d.device->CreateShaderResourceView(nv12.Get(), &desc, &view), S_OK);
    desc.Format = DXGI_FORMAT_R8G8_UNORM;
    EXPECT_EQ(d.device->CreateShaderResourceView(nv12.Get(), &desc, &view), S_OK);
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    EXPECT_EQ(d.device->CreateShaderResourceView(nv12.Get(), &desc, &view), E_INVALIDARG);
    // The texture can be rendered to but lacks the shader-resource flag. The null description
    // leaves no format or dimension to object to, so the flag alone decides.
    ComPtr<ID3D11Texture2D> noBind = MakeTexture(d.device.Get(), TextureDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET));
    EXPECT_EQ(d.device->CreateShaderResourceView(noBind.Get(), nullptr, &view), E_INVALIDARG);
}

TEST_F(D3D11ViewTest, ClearFillsTheViewInItsFormat)
{
    struct Case {
        const char* name;
        DXGI_FORMAT format;
        FLOAT colour[4];
        uint32_t expected; // the first 32 bits of each pixel, little-endian
        // Size of one pixel. For the 8-byte format only the first four bytes, red and green, are
        // compared.
        UINT bytes;
    };
    // Channels are clamped to 0..1, scaled and rounded, so 0.5 becomes 127.5 and then 0x80. In
    // BGRA memory order orange is 00 80 FF FF, which reads as 0xFFFF8000; in RGBA it is FF 80 00
    // FF, or 0xFF0080FF. In the clamped row 2 gives FF, -1 gives 00 and 0.2 gives 0x33. No
    // expected value is zero, so cleared pixels can always be told from the zeros copied into the
    // box.
    const Case cases[] = {
        { "opaque black BGRA", DXGI_FORMAT_B8G8R8A8_UNORM, { 0, 0, 0, 1 }, 0xFF000000, 4 },
        { "orange BGRA", DXGI_FORMAT_B8G8R8A8_UNORM, { 1, 0.5f, 0, 1 }, 0xFFFF8000, 4 },
        { "orange RGBA", DXGI_FORMAT_R8G8B8A8_UNORM, { 1, 0.5f, 0, 1 }, 0xFF0080FF, 4 },
        { "clamped", DXGI_FORMAT_B8G8R8A8_UNORM, { 2, -1, 0.2f, 0.5f }, 0x80FF0033, 4 },
        { "R8", DXGI_FORMAT_R8_UNORM, { 0.5f, 1, 1, 1 }, 0x80, 1 },
        { "R8G8", DXGI_FORMAT_R8G8_UNORM, { 1, 0.5f, 1, 1 }, 0x80FF, 2 },
        { "R16G16B16A16", DXGI_FORMAT_R16G16B16A16_UNORM, { 1, 0, 1, 1 }, 0x0000FFFF, 8 },
    };
    // Read back whole, and after a copy of zeros into a box: the colour lands only around it
    // (four-byte elements and the others are written by different code).
    constexpr UINT w = 33, h = 7, boxX = 5, boxY = 2, boxW = 4, boxH = 2;
    for (const Case& c : cases) {
        // Each pass makes its own texture, so the read in the first pass cannot influence how the
        // clear is carried out in the second.
        for (const bool withCopy : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (withCopy ? ", a copy into a box" : ", read back whole"));
            ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), TextureDesc(w, h, c.format));
            ComPtr<ID3D11RenderTargetView> view;
            ASSERT_EQ(d.device->CreateRenderTargetView(texture.Get(), nullptr, &view), S_OK);
            d.context->ClearRenderTargetView(view.Get(), c.colour);
            if (withCopy) {
                ComPtr<ID3D11Texture2D> zeros = MakeTexture(d.device.Get(), TextureDesc(boxW, boxH, c.format));
                // The rows are tightly packed, hence the pitch of `boxW * c.bytes` in the update:
                // 16 bytes for a BGRA row of four pixels, 32 bytes for the whole box.
                const std::vector<uint8_t> none(size_t(boxW) * boxH * c.bytes, 0);
                d.context->UpdateSubresource(zeros.Get(), 0, nullptr, none.data(), boxW * c.bytes, 0);
                // With a null source box the whole 4x2 texture is copied, landing on columns 5 to
                // 8 and rows 2 to 3.
                d.context->CopySubresourceRegion(texture.Get(), 0, boxX, boxY, 0, zeros.Get(), 0, nullptr);
            }
            // The row length is passed in bytes, not pixels. The loop below indexes the result as
            // rows packed without padding.
            const std::vector<uint8_t> bytes = ReadBytes(d, texture.Get(), w * c.bytes, h);
            for (UINT i = 0; i < w * h; ++i) {
                const UINT x = i % w, y = i / w;
                const bool inBox = withCopy && x >= boxX && x < boxX + boxW && y >= boxY && y < boxY + boxH;
                // Starting from zero keeps the upper bits clear for one- and two-byte formats, so
                // an R8 pixel of 0x80 compares equal to the expected 0x80.
                uint32_t v = 0;
                std::memcpy(&v, &bytes[size_t(i) * c.bytes], std::min<size_t>(c.bytes, sizeof v));
                // The assertion ends the test at the first wrong pixel instead of reporting up to
                // 231 of them.
                ASSERT_EQ(v, inBox ? 0u : c.expected) << "pixel " << x << "," << y;
            }
        }
    }
}

TEST_F(D3D11ViewTest, ClearTouchesOnlyTheViewsMipLevel)
{
    // The levels are 8x8 and 4x4, and the view below covers only the second.
    D3D11_TEXTURE2D_DESC desc = TextureDesc(8, 8);
    desc.MipLevels = 2;
    ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), desc);
    const D3D11_RENDER_TARGET_VIEW_DESC viewDesc = RtvDesc(DXGI_FORMAT_B8G8R8A8_UNORM, 1);
    ComPtr<ID3D11RenderTargetView> view;
    ASSERT_EQ(d.device->CreateRenderTargetView(texture.Get(), &viewDesc, &view), S_OK);
    const FLOAT white[4] = { 1, 1, 1, 1 };
    d.context->ClearRenderTargetView(view.Get(), white);
    D3D11_STANDIN_SUBRESOURCE_LAYOUT level0 {}, level1 {};
    ASSERT_EQ(D3D11StandinGetSubresourceLayout(texture.Get(), 0, &level0), S_OK);
    ASSERT_EQ(D3D11StandinGetSubresourceLayout(texture.Get(), 1, &level1), S_OK);
    // Nothing has written to level 0, so it must still hold the zeros a new texture starts with.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(level0.pData)[0], 0u);
    // Row 3, column 3 is the last pixel of the 4x4 level, so this shows the clear reached the far
    // corner. The pitch is in bytes and is therefore added before the cast to 32-bit pixels.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(level1.pData + level1.RowPitch * 3)[3], 0xFFFFFFFFu);
    // Bad input is dropped.
    d.context->ClearRenderTargetView(nullptr, white);
    // The view is valid here, so the null colour alone must make the call do nothing. No pixels
    // are compared afterwards; the calls only have to return.
    d.context->ClearRenderTargetView(view.Get(), nullptr);
}

// A clear is written lazily (only around what a later copy overwrites): whatever comes after
// it must see exactly the pixels an immediate clear followed by that step would leave.
// Both row layouts: tight rows (64 pixels) and rows padded to the pitch (50 pixels).
class D3D11ClearTest : public D3D11ViewTest, public ::testing::WithParamInterface<UINT> { };

// Each case pairs `run`, which clears a new texture, performs one further step and returns the
// pixels, with `expected`, which gives the right value for any position. To cover another
// operation that can follow a clear, add a row with both.
TEST_P(D3D11ClearTest, ClearIsSeenByEveryLaterUse)
{
    const UINT w = GetParam();
    constexpr UINT h = 20;
    // These are BGRA pixels read as little-endian words, so the digits run alpha, red, green,
    // blue.
    constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;
    const FLOAT red[4] = { 1, 0, 0, 1 }, blue[4] = { 0, 0, 1, 1 };
    // Only the shared-handle case uses this second device.
    TestDevice other = MakeDevice();

    struct Target {
        ComPtr<ID3D11Texture2D> texture;
        ComPtr<ID3D11RenderTargetView> view;
    };
    // Every pixel the pattern, then cleared red.
    auto makeCleared = [&](UINT misc = 0) {
        Target t;
        t.texture = MakeTexture(d.device.Get(), TextureDesc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, misc));
        // Without the pattern underneath, a pixel the clear never reached would be zero. With it,
        // such a pixel shows the old contents, which is what a pending clear that was lost would
        // leave.
        WritePixels(d, t.texture.Get(), PatternPixels(w, h));
        // `EXPECT_EQ` rather than `ASSERT_EQ`, because the latter returns without a value and
        // cannot be used in a lambda that returns a `Target`.
        EXPECT_EQ(d.device->CreateRenderTargetView(t.texture.Get(), nullptr, &t.view), S_OK);
        d.context->ClearRenderTargetView(t.view.Get(), red);
        return t;
    };
    auto patternTexture = [&](UINT tw, UINT th) {
        ComPtr<ID3D11Texture2D> t = MakeTexture(d.device.Get(), TextureDesc(tw, th));
        WritePixels(d, t.Get(), PatternPixels(tw, th));
        return t;
    };
    auto inBox = [](UINT x, UINT y, UINT left, UINT top, UINT bw, UINT bh) {
        // The right and bottom edges are exclusive, as in `D3D11_BOX`.
        return x >= left && x < left + bw && y >= top && y < top + bh;
    };
    // A 16x8 pattern copied to (left, top) of a cleared texture, and what must then be read back.
    auto copiedAt = [&](UINT left, UINT top) {
        // `left` and `top` are captured by value because they are parameters of the outer lambda
        // and are gone when the case runs. The rest is captured by reference and outlives the
        // table.
        return [&, left, top] {
            Target t = makeCleared();
            ComPtr<ID3D11Texture2D> src = patternTexture(16, 8);
            d.context->CopySubresourceRegion(t.texture.Get(), 0, left, top, 0, src.Get(), 0, nullptr);
            return ReadPixels(d, t.texture.Get());
        };
    };
    auto patternAt = [&](UINT left, UINT top) {
        // For a copy to (10, 6), the pixel at (12, 7) must be Pattern(2, 1), while (9, 7) is
        // outside the box and must be red.
        return [&, left, top](UINT x, UINT y) { return inBox(x, y, left, top, 16, 8) ? Pattern(x - left, y - top) : kRed; };
    };

    struct Case {
        const char* name;
        // Does what follows the clear and returns the pixels to check.
        std::function<std::vector<uint32_t>()> run;
        std::function<uint32_t(UINT, UINT)> expected;
    };
    // The copy positions leave different areas for the clear to fill: all four sides for the
    // middle, fewer for the edges, none for the whole texture. The copy to `w - 8` is 16 wide, so
    // at width 64 it would end at column 72. It must be dropped whole, not clipped, and the
    // texture stays entirely red.
    const Case cases[] = {
        { "read back",
            [&] { return ReadPixels(d, makeCleared().texture.Get()); },
            [&](UINT, UINT) { return kRed; } },
        { "cleared twice",
            [&] {
                Target t = makeCleared();
                d.context->ClearRenderTargetView(t.view.Get(), blue);
                return ReadPixels(d, t.texture.Get());
            },
            [&](UINT, UINT) { return kBlue; } },
        { "a copy into the middle", copiedAt(10, 6), patternAt(10, 6) },
        { "a copy along the left and bottom edges", copiedAt(0, h - 8), patternAt(0, h - 8) },
        { "a copy along the right edge", copiedAt(w - 16, 0), patternAt(w - 16, 0) },
        { "a copy outside the destination changes nothing", copiedAt(w - 8, 0), [&](UINT, UINT) { return kRed; } },
        { "a copy of the whole texture",
            [&] {
                Target t = makeCleared();
                ComPtr<ID3D11Texture2D> src = patternTexture(w, h);
                // The copy replaces every pixel, so no red may appear, not even if the clear is
                // carried out late.
                d.context->CopyResource(t.texture.Get(), src.Get());
                return ReadPixels(d, t.texture.Get());
            },
            [&](UINT x, UINT y) { return Pattern(x, y); } },
        { "a copy within the cleared texture",
            [&] {
                Target t = makeCleared();
                const D3D11_BOX box { 0, 0, 0, 8, 4, 1 };
                // Source and destination are the same texture, so the clear must be complete in
                // the source box before it is read. Otherwise the old pattern from the top left
                // corner would turn up at (30, 10).
                d.context->CopySubresourceRegion(t.texture.Get(), 0, 30, 10, 0, t.texture.Get(), 0, &box);
                return ReadPixels(d, t.texture.Get());
            },
            [&](UINT, UINT) { return kRed; } },
        { "an update of a box",
            [&] {
                Target t = makeCleared();
                const std::vector<uint32_t> pixels = PatternPixels(4, 4);
                const D3D11_BOX box { 5, 5, 0, 9, 9, 1 };
                // The source pitch is 16 bytes, four pixels of four bytes. The box only places the
                // data; `pixels` itself starts at the box's top left corner.
                d.context->UpdateSubresource(t.texture.Get(), 0, &box, pixels.data(), 16, 0);
                return ReadPixels(d, t.texture.Get());
            },
            [&](UINT x, UINT y) { return inBox(x, y, 5, 5, 4, 4) ? Pattern(x - 5, y - 5) : kRed; } },
        { "the raw pixels after the clear",
            [&] {
                Target t = makeCleared();
                D3D11_STANDIN_SUBRESOURCE_LAYOUT layout {};
                // The pixels are read straight from memory with no further context call, so asking
                // for the layout has to bring the clear into that memory.
                EXPECT_EQ(D3D11StandinGetSubresourceLayout(t.texture.Get(), 0, &layout), S_OK);
                // Copied row by row because `RowPitch` can exceed `w * 4`; one block copy would
                // take the padding of the 50-pixel layout for pixels.
                std::vector<uint32_t> pixels(size_t(w) * h);
                for (UINT y = 0; y < h; ++y)
                    std::memcpy(&pixels[size_t(y) * w], layout.pData + size_t(y) * layout.RowPitch, w * 4);
                return pixels;
            },
            [&](UINT, UINT) { return kRed; } },
        { "the raw pixels, cleared again after they were handed out",
            [&] {
                Target t = makeCleared();
                D3D11_STANDIN_SUBRESOURCE_LAYOUT layout {};
                EXPECT_EQ(D3D11StandinGetSubresourceLayout(t.texture.Get(), 0, &layout), S_OK);
                // The address was handed out before this clear and no call follows that could
                // complete it. Once the memory is exposed, a clear therefore has to take effect at
                // once.
                d.context->ClearRenderTargetView(t.view.Get(), blue);
                std::vector<uint32_t> pixels(size_t(w) * h);
                for (UINT y = 0; y < h; ++y)
                    std::memcpy(&pixels[size_t(y) * w], layout.pData + size_t(y) * layout.RowPitch, w * 4);
                return pixels;
            },
            [&](UINT, UINT) { return kBlue; } },
        { "read on another device through the shared handle",
            [&] {
                // The shared flag is what lets `GetSharedHandle` give out a handle. The reading
                // goes through the other device and its context, so the clear must already be in
                // the shared pixels by then.
                Target t = makeCleared(D3D11_RESOURCE_MISC_SHARED);
                ComPtr<IDXGIResource> resource;
                HANDLE handle = nullptr;
                EXPECT_EQ(t.texture.As(&resource), S_OK);
                EXPECT_EQ(resource->GetSharedHandle(&handle), S_OK);
                ComPtr<ID3D11Texture2D> opened;
                EXPECT_EQ(other.device->OpenSharedResource(handle, IID_PPV_ARGS(&opened)), S_OK);
                // If opening failed, the empty result fails the size check below instead of
                // passing a null texture on.
                return opened ? ReadPixels(other, opened.Get()) : std::vector<uint32_t> {};
            },
            [&](UINT, UINT) { return kRed; } },
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> pixels = c.run();
        // Checked before the loop, which indexes the vector by the full width and height.
        ASSERT_EQ(pixels.size(), size_t(w) * h) << c.name;
        // Wrong pixels are counted so that a broken case gives one message, not up to 1280.
        size_t wrong = 0;
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x)
                wrong += pixels[size_t(y) * w + x] != c.expected(x, y);
        EXPECT_EQ(wrong, 0u) << c.name;
    }
}

// A new width should be at least 38: the copy within the cleared texture puts 8 columns at column
// 30, and in a narrower texture it would no longer fit.
INSTANTIATE_TEST_SUITE_P(RowLayouts, D3D11ClearTest, ::testing::Values(64u, 50u));

class D3D11CopyTest : public StandinTest {
protected:
    TestDevice d = MakeDevice();
};

// Source filled with the pattern, destination with a sentinel: after the copy every destination
// pixel is either the sentinel or the source pixel the box puts there.
TEST_F(D3D11CopyTest, BoxesPlaceAndCropAsAsked)
{
    constexpr uint32_t kSentinel = 0xFF102030;
    struct Case {
        const char* name;
        UINT srcW, srcH, dstW, dstH;
        bool withBox;
        D3D11_BOX box;
        UINT dstX, dstY;
        // False means the whole destination must keep the sentinel: a copy that does not fit is
        // dropped, never trimmed to the part that would.
        bool copies;
    };
    // Box fields run left, top, front, right, bottom, back, with the last three exclusive.
    // Centring 640x360 in 1280x720 gives the offsets (1280 - 640) / 2 = 320 and (720 - 360) / 2 =
    // 180. In the last row, 0xFFFFFFF0 plus the width of 32 wraps to 16 in 32 bits, so a bounds
    // check on the plain sum would wrongly accept it.
    const Case cases[] = {
        { "same size, no box", 64, 36, 64, 36, false, {}, 0, 0, true },
        { "centred: 640x360 in 1280x720", 640, 360, 1280, 720, true, { 0, 0, 0, 640, 360, 1 }, 320, 180, true },
        { "cropped: 1280x720 into 640x360", 1280, 720, 640, 360, true, { 320, 180, 0, 960, 540, 1 }, 0, 0, true },
        { "3 narrower: one black column left", 61, 20, 64, 20, true, { 0, 0, 0, 61, 20, 1 }, 1, 0, true },
        { "3 wider: box from column 1", 67, 20, 64, 20, true, { 1, 0, 0, 65, 20, 1 }, 0, 0, true },
        { "wider and less tall", 80, 10, 64, 20, true, { 8, 0, 0, 72, 10, 1 }, 0, 5, true },
        { "whole source without a box, placed", 16, 8, 64, 20, false, {}, 48, 12, true },
        { "empty box", 64, 20, 64, 20, true, { 10, 0, 0, 10, 20, 1 }, 0, 0, false },
        { "inverted box", 64, 20, 64, 20, true, { 20, 0, 0, 10, 20, 1 }, 0, 0, false },
        { "empty depth", 64, 20, 64, 20, true, { 0, 0, 0, 64, 20, 0 }, 0, 0, false },
        { "box past the source", 64, 20, 64, 20, true, { 0, 0, 0, 65, 20, 1 }, 0, 0, false },
        { "box below the source", 64, 20, 64, 40, true, { 0, 0, 0, 64, 21, 1 }, 0, 0, false },
        { "deep box", 64, 20, 64, 20, true, { 0, 0, 0, 64, 20, 2 }, 0, 0, false },
        { "past the destination's right", 32, 20, 64, 20, false, {}, 33, 0, false },
        { "past the destination's bottom", 32, 20, 64, 20, false, {}, 0, 1, false },
        { "position far outside", 32, 20, 64, 20, false, {}, 0xFFFFFFF0u, 0, false },
    };
    for (const Case& c : cases) {
        ComPtr<ID3D11Texture2D> src = MakeTexture(d.device.Get(), TextureDesc(c.srcW, c.srcH));
        ComPtr<ID3D11Texture2D> dst = MakeTexture(d.device.Get(), TextureDesc(c.dstW, c.dstH));
        WritePixels(d, src.Get(), PatternPixels(c.srcW, c.srcH));
        WritePixels(d, dst.Get(), std::vector<uint32_t>(size_t(c.dstW) * c.dstH, kSentinel));
        d.context->CopySubresourceRegion(dst.Get(), 0, c.dstX, c.dstY, 0, src.Get(), 0, c.withBox ? &c.box : nullptr);

        // Without a box the copy takes the whole source, so the check below uses a box of that
        // size and needs no second formula.
        const D3D11_BOX box = c.withBox ? c.box : D3D11_BOX { 0, 0, 0, c.srcW, c.srcH, 1 };
        const std::vector<uint32_t> pixels = ReadPixels(d, dst.Get());
        size_t wrong = 0;
        for (UINT y = 0; y < c.dstH; ++y) {
            for (UINT x = 0; x < c.dstW; ++x) {
                // `copies` is tested first, so the unsigned differences of an inverted box, which
                // would wrap to huge values, are never used.
                const bool inside = c.copies && x >= c.dstX && x < c.dstX + (box.right - box.left) && y >= c.dstY && y < c.dstY + (box.bottom - box.top);
                // Maps a destination pixel back to its source. In the cropped case (5, 7) must
                // hold Pattern(325, 187).
                const uint32_t expected = inside ? Pattern(box.left + x - c.dstX, box.top + y - c.dstY) : kSentinel;
                wrong += pixels[size_t(y) * c.dstW + x] != expected;
            }
        }
        EXPECT_EQ(wrong, 0u) << c.name;
    }
}

TEST_F(D3D11CopyTest, CopiesThatBreakTheRulesChangeNothing)
{
    ComPtr<ID3D11Texture2D> src = MakeTexture(d.device.Get(), TextureDesc(16, 16));
    WritePixels(d, src.Get(), PatternPixels(16, 16));
    // Rejected copies are recognised by destinations that still hold the zeros they were created
    // with.
    const std::vector<uint32_t> zeros(16 * 16, 0);

    ComPtr<ID3D11Texture2D> rgba = MakeTexture(d.device.Get(), TextureDesc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM));
    // Both formats have four 8-bit channels, but a copy does not convert between them, and the
    // different channel order makes them incompatible.
    d.context->CopySubresourceRegion(rgba.Get(), 0, 0, 0, 0, src.Get(), 0, nullptr);
    EXPECT_EQ(ReadPixels(d, rgba.Get()), zeros) << "format mismatch";

    ComPtr<ID3D11Texture2D> dst = MakeTexture(d.device.Get(), TextureDesc(16, 16));
    // Each texture has one mip level, so sub-resource 1 does not exist. The five calls vary one
    // argument at a time and share a single read at the end, which any copy from `src` into `dst`
    // would spoil.
    d.context->CopySubresourceRegion(dst.Get(), 1, 0, 0, 0, src.Get(), 0, nullptr);
    d.context->CopySubresourceRegion(dst.Get(), 0, 0, 0, 0, src.Get(), 1, nullptr);
    d.context->CopySubresourceRegion(dst.Get(), 0, 0, 0, 1, src.Get(), 0, nullptr);
    d.context->CopySubresourceRegion(dst.Get(), 0, 0, 0, 0, nullptr, 0, nullptr);
    d.context->CopySubresourceRegion(nullptr, 0, 0, 0, 0, src.Get(), 0, nullptr);
    EXPECT_EQ(ReadPixels(d, dst.Get()), zeros) << "sub-resource out of range, depth offset, null resources";

    TestDevice other = MakeDevice();
    ComPtr<ID3D11Texture2D> foreign = MakeTexture(other.device.Get(), TextureDesc(16, 16));
    d.context->CopySubresourceRegion(dst.Get(), 0, 0, 0, 0, foreign.Get(), 0, nullptr);
    d.context->CopySubresourceRegion(foreign.Get(), 0, 0, 0, 0, src.Get(), 0, nullptr);
    EXPECT_EQ(ReadPixels(d, dst.Get()), zeros) << "source of another device";
    // Read through `other`, the device that owns the texture.
    EXPECT_EQ(ReadPixels(other, foreign.Get()), zeros) << "destination of another device";

    // The ID3D11DeviceContext1 form copies the same way.
    ComPtr<ID3D11DeviceContext1> context1;
    ASSERT_EQ(d.context.As(&context1), S_OK);
    // Using the same two textures also shows that the earlier refusals came from the arguments and
    // not from `src` or `dst`. The last argument holds the copy flags, none here.
    context1->CopySubresourceRegion1(dst.Get(), 0, 0, 0, 0, src.Get(), 0, nullptr, 0);
    EXPECT_EQ(ReadPixels(d, dst.Get()), PatternPixels(16, 16));
}

TEST_F(D3D11CopyTest, Nv12CopiesMoveBothPlanesInWholeChromaSamples)
{
    const UINT w = 16, h = 8;
    // 16x8 NV12 takes 192 bytes: 128 of luma, then four rows of 16 chroma bytes at the same pitch.
    std::vector<uint8_t> frame(w * h * 3 / 2);
    // The bytes run from 1 to 192 without wrapping, so each is unique and none can be mistaken for
    // the zeros of an untouched destination.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i + 1);
    D3D11_SUBRESOURCE_DATA init { frame.data(), w, 0 };
    const D3D11_TEXTURE2D_DESC desc = TextureDesc(w, h, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT,
        D3D11_BIND_SHADER_RESOURCE);
    ComPtr<ID3D11Texture2D> src = MakeTexture(d.device.Get(), desc, &init);
    ComPtr<ID3D11Texture2D> dst = MakeTexture(d.device.Get(), desc);

    // The box is 4x4, but its edges at columns 1 and 5 cut through chroma samples, which span two
    // pixels each way. It must be refused, not rounded.
    D3D11_BOX odd { 1, 0, 0, 5, 4, 1 };
    d.context->CopySubresourceRegion(dst.Get(), 0, 0, 0, 0, src.Get(), 0, &odd);
    EXPECT_EQ(ReadBytes(d, dst.Get(), w, h * 3 / 2), std::vector<uint8_t>(frame.size(), 0)) << "odd box";

    // 8x4 from (4, 2) to (8, 4): luma rows 2..5 -> 4..7, chroma rows 1..2 -> 2..3.
    D3D11_BOX box { 4, 2, 0, 12, 6, 1 };
    d.context->CopySubresourceRegion(dst.Get(), 0, 8, 4, 0, src.Get(), 0, &box);
    // Built by hand from the same offsets. The first luma byte moves from 2 * 16 + 4 = 36 to 4 *
    // 16 + 8 = 72, the first chroma byte from 9 * 16 + 4 = 148 to 10 * 16 + 8 = 168. Chroma has
    // half the rows but the same 8 bytes per row, since four pairs of two bytes cover eight
    // pixels.
    std::vector<uint8_t> expected(frame.size(), 0);
    for (UINT y = 0; y < 4; ++y)
        std::memcpy(&expected[(4 + y) * w + 8], &frame[(2 + y) * w + 4], 8);
    for (UINT y = 0; y < 2; ++y)
        std::memcpy(&expected[(h + 2 + y) * w + 8], &frame[(h + 1 + y) * w + 4], 8);
    EXPECT_EQ(ReadBytes(d, dst.Get(), w, h * 3 / 2), expected);
}

TEST_F(D3D11CopyTest, OverlappingCopyWithinOneTexture)
{
    ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), TextureDesc(8, 8));
    WritePixels(d, texture.Get(), PatternPixels(8, 8));
    // Source and destination share the 4x4 area from (2, 2) to (5, 5). A plain top-down row copy
    // would overwrite row 2 before reading it as the source of row 4, so the result must look as
    // if the source had been read in full first.
    D3D11_BOX box { 0, 0, 0, 6, 6, 1 };
    d.context->CopySubresourceRegion(texture.Get(), 0, 2, 2, 0, texture.Get(), 0, &box);
    const std::vector<uint32_t> pixels = ReadPixels(d, texture.Get());
    for (UINT y = 2; y < 8; ++y)
        for (UINT x = 2; x < 8; ++x)
            ASSERT_EQ(pixels[y * 8 + x], Pattern(x - 2, y - 2)) << x << "," << y;
}

// Every context call marks the context as entered; a second thread inside at the same time is
// reported. The dwell hook keeps each call inside long enough for two threads to meet.
class D3D11OverlapTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        // The setting takes no context, so it is not tied to this fixture's device; `TearDown` has
        // to put it back to 0 or later tests would be slowed too.
        D3D11StandinSetContextDwell(2000);
        texture = MakeTexture(d.device.Get(), TextureDesc(64, 64));
        ASSERT_EQ(d.device->CreateRenderTargetView(texture.Get(), nullptr, &view), S_OK);
    }
    void TearDown() override
    {
        D3D11StandinSetContextDwell(0);
        StandinTest::TearDown();
    }

    // Two threads clearing through the one context, with or without a lock around each call.
    void RunTwoThreads(std::mutex* lock)
    {
        // A starting gate: neither thread makes a call until both are running. Otherwise the first
        // could finish its 15 clears before the second starts, and the two would never meet.
        std::atomic<int> ready { 0 };
        auto work = [&] {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            const FLOAT colour[4] = { 0, 0, 0, 1 };
            for (int i = 0; i < 15; ++i) {
                if (lock) {
                    // Held for one call only, so the threads can still alternate between calls.
                    std::lock_guard guard(*lock);
                    d.context->ClearRenderTargetView(view.Get(), colour);
                } else {
                    d.context->ClearRenderTargetView(view.Get(), colour);
                }
            }
        };
        // Both threads use `ready` and `lock` by reference, so they must be joined before this
        // function returns.
        std::thread a(work), b(work);
        a.join();
        b.join();
    }

    // Declared before the texture and view because members are destroyed in reverse order: those
    // two are released while the device still exists.
    TestDevice d = MakeDevice();
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11RenderTargetView> view;
};

TEST_F(D3D11OverlapTest, FiresWhenTwoThreadsUseTheContextWithoutALock)
{
    RunTwoThreads(nullptr);
    // How often the threads meet depends on scheduling, so only a non-zero count can be required.
    EXPECT_GT(D3D11StandinGetContextOverlapCount(), 0u);
    D3D11StandinResetContextOverlapCount(); // expected here; the fixture checks for none
}

TEST_F(D3D11OverlapTest, SilentWhenTheyHoldALock)
{
    std::mutex lock;
    RunTwoThreads(&lock);
    // The same 30 clears as in the unlocked test, with the lock as the only difference.
    EXPECT_EQ(D3D11StandinGetContextOverlapCount(), 0u);
}

// The overlap count is not asked for per device, so it would show a report from either one. Each
// thread stays on its own context, and calls that coincide in time on different contexts must not
// count as overlap.
TEST_F(D3D11OverlapTest, TwoDevicesAreTwoContexts)
{
    TestDevice second = MakeDevice();
    std::thread other([&] {
        const FLOAT colour[4] = { 1, 1, 1, 1 };
        ComPtr<ID3D11Texture2D> t = MakeTexture(second.device.Get(), TextureDesc(8, 8));
        ComPtr<ID3D11RenderTargetView> v;
        second.device->CreateRenderTargetView(t.Get(), nullptr, &v);
        for (int i = 0; i < 15; ++i)
            second.context->ClearRenderTargetView(v.Get(), colour);
    });
    const FLOAT colour[4] = { 0, 0, 0, 1 };
    for (int i = 0; i < 15; ++i)
        d.context->ClearRenderTargetView(view.Get(), colour);
    // Joined before the count is read, so that every call of the other thread has been seen, and
    // before `second` and the thread object go out of scope.
    other.join();
    EXPECT_EQ(D3D11StandinGetContextOverlapCount(), 0u);
}

} // namespace
} // namespace d3d11test
