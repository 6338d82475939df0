// Texture creation (descriptions, bad input), memory layout (row pitch, NV12 planes), Map/Unmap
// and UpdateSubresource.
#include <string>

#include "StandinTest.h"

namespace d3d11test {
namespace {

// Exercises a D3D11 implementation through its own interfaces, with D3D11Standin helpers that
// expose the memory layout. Each test builds textures on the device in d, drives them through
// d.context, and judges the outcome by the HRESULT or by reading the texels back.
// UpdateSubresource, CopyResource and Unmap return nothing, so a refused call shows only as
// unchanged content or as the result of the next call. gtest constructs the fixture anew for each
// test, so no texture or open mapping carries over.
class D3D11TextureTest : public StandinTest {
protected:
    TestDevice d = MakeDevice();
};

TEST_F(D3D11TextureTest, DescriptionIsKeptAndMipChainResolved)
{
    // memcmp below can only match if creation has nothing left to fill in, so this description
    // must already have a mip count other than 0. The two bind flags and the keyed mutex flag are
    // there to show that flags come back too.
    D3D11_TEXTURE2D_DESC desc = TextureDesc(640, 360, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
        D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0,
        D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX);
    ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), desc);
    D3D11_TEXTURE2D_DESC back {};
    texture->GetDesc(&back);
    // D3D11_TEXTURE2D_DESC consists of 4-byte fields only, so it has no padding and comparing
    // bytes is the same as comparing fields.
    EXPECT_EQ(std::memcmp(&back, &desc, sizeof desc), 0);

    desc = TextureDesc(640, 360);
    // Zero asks for the full chain. The longer side is halved, rounding down, until it reaches 1:
    // 640, 320, 160, 80, 40, 20, 10, 5, 2, 1. GetDesc must report the resolved count, not the 0
    // passed in.
    desc.MipLevels = 0;
    texture = MakeTexture(d.device.Get(), desc);
    texture->GetDesc(&back);
    EXPECT_EQ(back.MipLevels, 10u) << "640 -> 1 takes 10 levels";
    D3D11_STANDIN_SUBRESOURCE_LAYOUT layout {};
    // Level 9 is the last one: 640 >> 9 is 1, while 360 >> 9 is 0 and has to be raised to 1.
    ASSERT_EQ(D3D11StandinGetSubresourceLayout(texture.Get(), 9, &layout), S_OK);
    EXPECT_EQ(layout.Width, 1u);
    EXPECT_EQ(layout.Height, 1u);
    // With a single array slice the sub-resource index equals the mip level, so 10 is the first
    // index past the valid range 0 to 9.
    EXPECT_EQ(D3D11StandinGetSubresourceLayout(texture.Get(), 10, &layout), E_INVALIDARG);

    D3D11_RESOURCE_DIMENSION dim {};
    texture->GetType(&dim);
    EXPECT_EQ(dim, D3D11_RESOURCE_DIMENSION_TEXTURE2D);
    ComPtr<ID3D11Device> owner;
    // GetDevice returns an added reference, which the ComPtr releases; the pointer must be that of
    // the creating device itself.
    texture->GetDevice(&owner);
    EXPECT_EQ(owner.Get(), d.device.Get());
}

TEST_F(D3D11TextureTest, OnlyChecksWithoutAnOutPointer)
{
    const D3D11_TEXTURE2D_DESC good = TextureDesc(16, 16);
    // Without an out pointer CreateTexture2D only validates. S_FALSE means the description would
    // be accepted although nothing was made; SUCCEEDED is true for it as well, so the exact code
    // is compared.
    EXPECT_EQ(d.device->CreateTexture2D(&good, nullptr, nullptr), S_FALSE);
    const D3D11_TEXTURE2D_DESC bad = TextureDesc(0, 16);
    EXPECT_EQ(d.device->CreateTexture2D(&bad, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(D3D11TextureTest, BadDescriptionsAreRefused)
{
    // The name goes into the failure message, because the cases share one loop and the source line
    // alone would not tell them apart.
    struct Case {
        const char* name;
        D3D11_TEXTURE2D_DESC desc;
    };
    // Takes the description by value, so the change lands in a copy and base stays valid for the
    // next case.
    auto with = [](D3D11_TEXTURE2D_DESC desc, auto change) {
        change(desc);
        return desc;
    };
    const D3D11_TEXTURE2D_DESC base = TextureDesc(64, 32);
    // An entry departs from a good description in one respect, so that no other rule can cause the
    // refusal. Some values sit right on a limit: 16385 is one more than D3D11's 16384, and 8 mips
    // is one more than 64x32 has (64, 32, 16, 8, 4, 2, 1). NV12 halves its chroma in both
    // directions and needs two even sides; YUY2 shares chroma between two neighbouring pixels and
    // needs only an even width.
    const Case cases[] = {
        { "zero width", TextureDesc(0, 32) },
        { "zero height", TextureDesc(64, 0) },
        { "too wide", TextureDesc(16385, 32) },
        { "zero array size", with(base, [](auto& x) { x.ArraySize = 0; }) },
        { "unknown format", TextureDesc(64, 32, DXGI_FORMAT_UNKNOWN) },
        { "unsupported format", TextureDesc(64, 32, DXGI_FORMAT(999)) },
        { "NV12 of odd width", TextureDesc(63, 32, DXGI_FORMAT_NV12) },
        { "NV12 of odd height", TextureDesc(64, 31, DXGI_FORMAT_NV12) },
        { "NV12 with mips", with(TextureDesc(64, 32, DXGI_FORMAT_NV12), [](auto& x) { x.MipLevels = 2; }) },
        { "YUY2 of odd width", TextureDesc(63, 32, DXGI_FORMAT_YUY2) },
        { "multisampled", with(base, [](auto& x) { x.SampleDesc.Count = 4; }) },
        { "zero samples", with(base, [](auto& x) { x.SampleDesc.Count = 0; }) },
        { "too many mips", with(base, [](auto& x) { x.MipLevels = 8; }) },
        { "unknown usage", with(base, [](auto& x) { x.Usage = D3D11_USAGE(7); }) },
        { "default with CPU access", TextureDesc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0, D3D11_CPU_ACCESS_READ) },
        { "staging with bind flags", TextureDesc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ) },
        { "staging without CPU access", TextureDesc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0, 0) },
        { "dynamic without CPU write", TextureDesc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ) },
        { "dynamic render target", TextureDesc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC, D3D11_BIND_RENDER_TARGET, D3D11_CPU_ACCESS_WRITE) },
        { "immutable without data", TextureDesc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE) },
        { "shared and keyed mutex", with(base, [](auto& x) {
             // D3D11 treats these two flags as mutually exclusive. The keyed mutex flag alone is
             // accepted in DescriptionIsKeptAndMipChainResolved, so it is the combination that
             // fails here.
             x.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
         }) },
        { "shared staging", TextureDesc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, D3D11_RESOURCE_MISC_SHARED) },
        { "depth-stencil binding", with(base, [](auto& x) { x.BindFlags = D3D11_BIND_DEPTH_STENCIL; }) },
        { "unknown misc flag", with(base, [](auto& x) { x.MiscFlags = 0x80000; }) },
        { "unknown CPU flag", with(base, [](auto& x) { x.CPUAccessFlags = 0x1; }) },
    };
    for (const Case& c : cases) {
        // Starts as a non-null value so that the null check below proves that a failed call clears
        // the out pointer. It stays a raw pointer because a ComPtr would try to release that
        // value.
        ID3D11Texture2D* texture = reinterpret_cast<ID3D11Texture2D*>(0x1);
        EXPECT_EQ(d.device->CreateTexture2D(&c.desc, nullptr, &texture), E_INVALIDARG) << c.name;
        EXPECT_EQ(texture, nullptr) << c.name;
    }
    ID3D11Texture2D* texture = nullptr;
    EXPECT_EQ(d.device->CreateTexture2D(nullptr, nullptr, &texture), E_INVALIDARG) << "null description";
    // 256 is the right pitch for base, 64 pixels of 4 bytes, which leaves the null memory as the
    // only reason to refuse.
    D3D11_SUBRESOURCE_DATA noMemory { nullptr, 256, 0 };
    EXPECT_EQ(d.device->CreateTexture2D(&base, &noMemory, &texture), E_INVALIDARG) << "initial data without memory";
    std::vector<uint32_t> pixels(64 * 32);
    // 64 is the width in pixels, but a row takes 256 bytes. The buffer holds the whole image, so
    // only the pitch is wrong.
    D3D11_SUBRESOURCE_DATA shortPitch { pixels.data(), 64, 0 };
    EXPECT_EQ(d.device->CreateTexture2D(&base, &shortPitch, &texture), E_INVALIDARG) << "row pitch below a row";
}

TEST_F(D3D11TextureTest, RowsAreAlignedAndNv12ChromaFollowsLuma)
{
    // 400 bytes lie between 256 and 512, so the aligned pitch has to differ from the row length. A
    // width of 64 would give exactly 256 and hide missing alignment.
    ComPtr<ID3D11Texture2D> bgra = MakeTexture(d.device.Get(), TextureDesc(100, 10));
    D3D11_STANDIN_SUBRESOURCE_LAYOUT layout {};
    ASSERT_EQ(D3D11StandinGetSubresourceLayout(bgra.Get(), 0, &layout), S_OK);
    EXPECT_EQ(layout.RowPitch, 512u) << "400 bytes per row, aligned to 256";
    EXPECT_EQ(layout.PlaneCount, 1u);
    // DepthPitch covers the whole sub-resource including the row padding: 512 * 10 = 5120 bytes.
    EXPECT_EQ(layout.DepthPitch, 512u * 10);

    ComPtr<ID3D11Texture2D> nv12 = MakeTexture(d.device.Get(), TextureDesc(64, 48, DXGI_FORMAT_NV12));
    ASSERT_EQ(D3D11StandinGetSubresourceLayout(nv12.Get(), 0, &layout), S_OK);
    EXPECT_EQ(layout.PlaneCount, 2u);
    EXPECT_EQ(layout.PlaneOffset[0], 0u);
    // Expressed through RowPitch because the chroma plane starts after 48 padded rows, not after
    // 48 * 64 bytes of pixels.
    EXPECT_EQ(layout.PlaneOffset[1], layout.RowPitch * 48);
    // A chroma element is a 2-byte pair that covers 2x2 pixels, which gives 32x24 elements. 32
    // pairs take 64 bytes, as much as a luma row, so one RowPitch serves both planes.
    EXPECT_EQ(layout.PlaneWidth[1], 32u);
    EXPECT_EQ(layout.PlaneHeight[1], 24u);
    EXPECT_EQ(layout.PlaneBytesPerElement[1], 2u);
    // 48 luma rows and 24 chroma rows make 72.
    EXPECT_EQ(layout.DepthPitch, layout.RowPitch * 72);
}

TEST_F(D3D11TextureTest, Nv12InitialDataUpdateAndReadBackKeepBothPlanes)
{
    // Luma rows then chroma rows, 64 bytes each, in one block, as on Windows.
    const UINT w = 64, h = 16;
    // 1024 luma bytes and 512 chroma bytes, 1536 in all.
    std::vector<uint8_t> frame(size_t(w) * h * 3 / 2);
    // 7 is odd, so the values repeat only after 256 bytes, which is four rows of 64. Data
    // displaced by less than that cannot compare equal.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 7 + 3);
    // One pointer and one pitch describe both planes; the chroma is taken from directly behind the
    // 16 luma rows.
    D3D11_SUBRESOURCE_DATA init { frame.data(), w, 0 };
    ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), TextureDesc(w, h, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE),
        &init);
    // 16 * 3 / 2 = 24 rows of 64 bytes, so the comparison covers both planes in the same tight
    // form as frame.
    EXPECT_EQ(ReadBytes(d, texture.Get(), w, h * 3 / 2), frame);

    // A box update: 16x8 luma at (32, 4) and its 8x4 chroma pairs at (16, 2).
    std::vector<uint8_t> patch(16 * 8 + 16 * 4, 0xAB);
    // Bytes 0 to 127 are luma and 128 to 191 chroma; two different values reveal a mix-up of the
    // planes.
    for (size_t i = 16 * 8; i < patch.size(); ++i)
        patch[i] = 0xCD;
    // The order is left, top, front, right, bottom, back, with the last three exclusive: 48 - 32 =
    // 16 wide, 12 - 4 = 8 high. Coordinates count luma pixels.
    D3D11_BOX box { 32, 4, 0, 48, 12, 1 };
    // The pitch of 16 fits both parts of patch: a luma row has 16 single bytes, a chroma row 8
    // pairs of 2 bytes.
    d.context->UpdateSubresource(texture.Get(), 0, &box, patch.data(), 16, 0);
    std::vector<uint8_t> expected = frame;
    for (UINT y = 4; y < 12; ++y)
        std::memset(&expected[y * w + 32], 0xAB, 16);
    // Chroma rows 2 to 5 are rows 18 to 21 of the block, since 16 luma rows come first. The byte
    // offset is again 32, as pair 16 starts at 16 * 2.
    for (UINT y = 2; y < 6; ++y)
        std::memset(&expected[(h + y) * w + 32], 0xCD, 16);
    EXPECT_EQ(ReadBytes(d, texture.Get(), w, h * 3 / 2), expected);

    // An odd box is not a whole number of chroma samples: nothing is written.
    D3D11_BOX odd { 1, 0, 0, 3, 2, 1 };
    // Left 1 and right 3 both cut through a 2x2 chroma block. The luma bytes under this box differ
    // from 0xAB, so even a partial write would show in the read-back.
    d.context->UpdateSubresource(texture.Get(), 0, &odd, patch.data(), 16, 0);
    EXPECT_EQ(ReadBytes(d, texture.Get(), w, h * 3 / 2), expected);
}

TEST_F(D3D11TextureTest, MapFollowsUsageAndAccess)
{
    // Without an access argument StagingDesc grants CPU read only, which the refused write cases
    // below depend on.
    ComPtr<ID3D11Texture2D> readable = MakeTexture(d.device.Get(), StagingDesc(8, 8));
    ComPtr<ID3D11Texture2D> writable = MakeTexture(d.device.Get(), StagingDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_CPU_ACCESS_WRITE));
    ComPtr<ID3D11Texture2D> dynamic = MakeTexture(
        d.device.Get(), TextureDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE));
    ComPtr<ID3D11Texture2D> gpu = MakeTexture(d.device.Get(), TextureDesc(8, 8));
    struct Case {
        const char* name;
        ID3D11Texture2D* texture;
        D3D11_MAP type;
        HRESULT expected;
    };
    // Staging textures can be mapped only as their CPU access flags allow, dynamic ones only for
    // writing, and default ones not at all. WRITE_DISCARD is meant for dynamic textures, so the
    // staging texture refuses it in spite of its write access.
    const Case cases[] = {
        { "staging read", readable.Get(), D3D11_MAP_READ, S_OK },
        { "staging write without write access", readable.Get(), D3D11_MAP_WRITE, E_INVALIDARG },
        { "staging read-write without write access", readable.Get(), D3D11_MAP_READ_WRITE, E_INVALIDARG },
        { "staging write", writable.Get(), D3D11_MAP_WRITE, S_OK },
        { "staging discard", writable.Get(), D3D11_MAP_WRITE_DISCARD, E_INVALIDARG },
        { "dynamic discard", dynamic.Get(), D3D11_MAP_WRITE_DISCARD, S_OK },
        { "dynamic read", dynamic.Get(), D3D11_MAP_READ, E_INVALIDARG },
        { "default read", gpu.Get(), D3D11_MAP_READ, E_INVALIDARG },
        { "default discard", gpu.Get(), D3D11_MAP_WRITE_DISCARD, E_INVALIDARG },
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a pointer found after a refused Map can only come from that
        // call.
        D3D11_MAPPED_SUBRESOURCE mapped {};
        EXPECT_EQ(d.context->Map(c.texture, 0, c.type, 0, &mapped), c.expected) << c.name;
        if (SUCCEEDED(c.expected)) {
            EXPECT_NE(mapped.pData, nullptr) << c.name;
            // 8 pixels of 4 bytes take 32; alignment may make the pitch larger, so this is only a
            // lower bound.
            EXPECT_GE(mapped.RowPitch, 32u) << c.name;
            // readable is used by three cases in a row. If it stayed mapped, the next two would be
            // refused for being mapped already and would no longer test the access flags.
            d.context->Unmap(c.texture, 0);
        } else {
            EXPECT_EQ(mapped.pData, nullptr) << c.name;
        }
    }

    D3D11_MAPPED_SUBRESOURCE mapped {};
    // These four calls have one bad argument each. None of them may leave readable mapped, or the
    // ASSERT that follows would fail.
    EXPECT_EQ(d.context->Map(readable.Get(), 0, D3D11_MAP_READ, 0, nullptr), E_INVALIDARG) << "no result pointer";
    EXPECT_EQ(d.context->Map(readable.Get(), 1, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG) << "sub-resource 1";
    EXPECT_EQ(d.context->Map(nullptr, 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG) << "null texture";
    EXPECT_EQ(d.context->Map(readable.Get(), 0, D3D11_MAP_READ, 0x1, &mapped), E_INVALIDARG) << "unknown flag";
    ASSERT_EQ(d.context->Map(readable.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // The refusal does not disturb the first mapping, which a single Unmap then ends.
    EXPECT_EQ(d.context->Map(readable.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG) << "mapped twice";
    d.context->Unmap(readable.Get(), 0);
    d.context->Unmap(readable.Get(), 0); // a second Unmap is ignored
    d.context->Unmap(nullptr, 0);
    EXPECT_EQ(d.context->Map(readable.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK) << "mappable again";
    d.context->Unmap(readable.Get(), 0);
}

TEST_F(D3D11TextureTest, UploadThroughDynamicAndReadBackThroughStaging)
{
    const UINT w = 37, h = 5; // a row pitch larger than the row
    ComPtr<ID3D11Texture2D> dynamic = MakeTexture(
        d.device.Get(), TextureDesc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE));
    const std::vector<uint32_t> pixels = PatternPixels(w, h);
    D3D11_MAPPED_SUBRESOURCE mapped {};
    ASSERT_EQ(d.context->Map(dynamic.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
    // Rows are copied one at a time because the source advances by 37 * 4 = 148 bytes and the
    // mapped memory by RowPitch. One large memcpy would put the start of row 1 into the padding of
    // row 0.
    for (UINT y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(mapped.pData) + y * mapped.RowPitch, &pixels[y * w], w * 4);
    // The mapping has to end before the copy, as a mapped texture must not take part in one.
    d.context->Unmap(dynamic.Get(), 0);

    ComPtr<ID3D11Texture2D> gpu = MakeTexture(d.device.Get(), TextureDesc(w, h));
    d.context->CopyResource(gpu.Get(), dynamic.Get());
    EXPECT_EQ(ReadPixels(d, gpu.Get()), pixels);

    // UpdateSubresource is refused on a dynamic texture (it keeps its content).
    const std::vector<uint32_t> other(w * h, 0x12345678);
    // The call reports nothing, so the dynamic texture is copied out once more and compared with
    // the first upload.
    d.context->UpdateSubresource(dynamic.Get(), 0, nullptr, other.data(), w * 4, 0);
    d.context->CopyResource(gpu.Get(), dynamic.Get());
    EXPECT_EQ(ReadPixels(d, gpu.Get()), pixels);
}

TEST_F(D3D11TextureTest, CopyResourceNeedsTheSameShape)
{
    ComPtr<ID3D11Texture2D> src = MakeTexture(d.device.Get(), TextureDesc(16, 8));
    WritePixels(d, src.Get(), PatternPixels(16, 8));
    // One row more than src, so the width and all 8 source rows would fit; the sizes must match
    // exactly.
    ComPtr<ID3D11Texture2D> larger = MakeTexture(d.device.Get(), TextureDesc(16, 9));
    d.context->CopyResource(larger.Get(), src.Get());
    // Relies on textures created without data reading as zeros; a copy of just the common rows
    // would break the comparison.
    EXPECT_EQ(ReadPixels(d, larger.Get()), std::vector<uint32_t>(16 * 9, 0)) << "different size: nothing copied";

    // Size and bytes per pixel agree here, so a raw copy would be possible. What stops it is that
    // RGBA and BGRA belong to different format families.
    ComPtr<ID3D11Texture2D> rgba = MakeTexture(d.device.Get(), TextureDesc(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM));
    d.context->CopyResource(rgba.Get(), src.Get());
    EXPECT_EQ(ReadPixels(d, rgba.Get()), std::vector<uint32_t>(16 * 8, 0)) << "different format: nothing copied";

    // A typeless texture of the same family takes the copy.
    ComPtr<ID3D11Texture2D> typeless = MakeTexture(d.device.Get(), TextureDesc(16, 8, DXGI_FORMAT_B8G8R8A8_TYPELESS));
    d.context->CopyResource(typeless.Get(), src.Get());
    EXPECT_EQ(ReadPixels(d, typeless.Get()), PatternPixels(16, 8));
}

TEST_F(D3D11TextureTest, NullOutPointersFailOrAreIgnored)
{
    ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), TextureDesc(8, 8));
    ComPtr<IDXGIResource> resource;
    // The DXGI interfaces are obtained first, with asserts, because the table below calls through
    // them while it is being built.
    ASSERT_EQ(texture.As(&resource), S_OK);
    ComPtr<IDXGIDevice> dxgiDevice;
    ASSERT_EQ(d.device.As(&dxgiDevice), S_OK);
    struct Case {
        const char* name;
        HRESULT result;
    };
    UINT support = 0;
    // The calls run during initialisation of this array; the loop afterwards only inspects the
    // stored results. It accepts any failure code, so the methods may differ in which error they
    // return.
    const Case cases[] = {
        { "texture QueryInterface", texture->QueryInterface(__uuidof(ID3D11Texture2D), nullptr) },
        { "device QueryInterface", d.device->QueryInterface(__uuidof(ID3D11Device), nullptr) },
        { "context QueryInterface", d.context->QueryInterface(__uuidof(ID3D11DeviceContext), nullptr) },
        { "GetAdapter", dxgiDevice->GetAdapter(nullptr) },
        { "GetUsage", resource->GetUsage(nullptr) },
        { "GetEvictionPriority", resource->GetEvictionPriority(nullptr) },
        { "CheckFormatSupport without a result", d.device->CheckFormatSupport(DXGI_FORMAT_B8G8R8A8_UNORM, nullptr) },
        { "CheckFormatSupport of an unknown format", d.device->CheckFormatSupport(DXGI_FORMAT(999), &support) },
        { "layout of no texture", D3D11StandinGetSubresourceLayout(nullptr, 0, nullptr) },
    };
    for (const Case& c : cases)
        EXPECT_TRUE(FAILED(c.result)) << c.name;
    // Methods without a result ignore null pointers.
    texture->GetDesc(nullptr);
    // A void method can only fail this check by crashing, so getting past these calls is the
    // result.
    texture->GetDevice(nullptr);
    texture->GetType(nullptr);
    d.device->GetImmediateContext(nullptr);
    d.context->GetDevice(nullptr);
    EXPECT_EQ(d.device->CheckFormatSupport(DXGI_FORMAT_NV12, &support), S_OK);
    // support is a bit mask: NV12 can be a texture here but not a render target, which S_OK alone
    // does not tell.
    EXPECT_TRUE(support & D3D11_FORMAT_SUPPORT_TEXTURE2D);
    EXPECT_FALSE(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET);
    // A null pointer counts as a different texture and is not an error.
    EXPECT_FALSE(D3D11StandinIsSameTexture(texture.Get(), nullptr));
}

} // namespace
} // namespace d3d11test
