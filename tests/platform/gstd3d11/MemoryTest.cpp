// Direct3D 11 memory and the buffer pool: texture layout per format; GStreamer's memory rules
// (CPU maps on a staging copy, Direct3D 11 maps on the texture, uploads and downloads between
// them when one is newer); pixels written through a video frame map reach the textures at the
// next Direct3D 11 map (seen by the device's view and by a GPU copy to a staging texture) and
// read back through a fresh map; the allocator's copy and wrap; bad input.
#include "GstD3D11TestUtils.h"

#include <GRefPtr.h>
#include <GstMapped.h>
#include <LockGuards.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
using ov::adoptGRef;
using ov::GRefPtr;

namespace {

// Gives each test its own device on adapter 0, with helpers that record failures through EXPECT
// and return null or empty results, so callers check what they get back.
class MemoryTest : public ov::test::D3D11Test {
protected:
    void SetUp() override
    {
        // The base must run first, because it initialises GStreamer and sets up the adapter that
        // the next line opens.
        D3D11Test::SetUp();
        // The new device already carries one reference for the caller; adopting takes it over
        // without adding another.
        device = adoptGRef(gst_d3d11_device_new(0, D3D11_CREATE_DEVICE_BGRA_SUPPORT));
        ASSERT_TRUE(device);
    }

    GstVideoInfo videoInfo(GstVideoFormat format, guint width, guint height)
    {
        GstVideoInfo info;
        EXPECT_TRUE(gst_video_info_set_format(&info, format, width, height));
        return info;
    }

    // An active pool for `info`; null when it cannot be configured.
    GRefPtr<GstBufferPool> makePool(const GstVideoInfo& info, guint bindFlags = 0)
    {
        auto pool = adoptGRef(gst_d3d11_buffer_pool_new(device.get()));
        auto caps = adoptGRef(gst_video_info_to_caps(&info));
        // The config is a copy that the caller owns until gst_buffer_pool_set_config takes it,
        // whether or not that call succeeds. That is why no path below frees it.
        GstStructure* config = gst_buffer_pool_get_config(pool.get());
        // A minimum and maximum of 0 mean that nothing is allocated on activation and that the
        // pool may grow without limit.
        gst_buffer_pool_config_set_params(config, caps.get(), info.size, 0, 0);
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
        // No params come back for a format without a texture layout, among other failures. The
        // config then goes on without them and the pool itself decides whether to accept it.
        if (GstD3D11AllocationParams* params = gst_d3d11_allocation_params_new(device.get(), &info,
                GST_D3D11_ALLOCATION_FLAG_DEFAULT, bindFlags, 0)) {
            gst_buffer_pool_config_set_d3d11_allocation_params(config, params);
            // The config keeps its own copy, so the local params are freed straight away.
            gst_d3d11_allocation_params_free(params);
        }
        // A pool can only be activated once it is configured, and the short circuit keeps that
        // order. On failure the adopted reference drops the pool.
        if (!gst_buffer_pool_set_config(pool.get(), config) || !gst_buffer_pool_set_active(pool.get(), TRUE))
            return nullptr;
        return pool;
    }

    // Gives null when the pool has no buffer to hand out. Dropping the returned reference sends
    // the buffer back to the pool.
    GRefPtr<GstBuffer> acquire(GstBufferPool* pool)
    {
        GstBuffer* buffer = nullptr;
        EXPECT_EQ(gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr), GST_FLOW_OK);
        return adoptGRef(buffer);
    }

    // Copies a texture into a new CPU-readable staging texture with the immediate context and
    // maps it: what any Direct3D 11 reader of the texture sees.
    std::vector<guint8> readThroughStaging(ID3D11Resource* resource, guint* pitch)
    {
        ComPtr<ID3D11Texture2D> texture;
        EXPECT_EQ(resource->QueryInterface(IID_PPV_ARGS(&texture)), S_OK);
        D3D11_TEXTURE2D_DESC desc {};
        texture->GetDesc(&desc);
        // Only usage, binding, CPU access and misc flags change. Size, format and mip count must
        // stay as they are, since CopyResource needs matching textures, and a staging texture may
        // not have bind flags.
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ComPtr<ID3D11Texture2D> staging;
        EXPECT_EQ(gst_d3d11_device_get_device_handle(device.get())->CreateTexture2D(&desc, nullptr, &staging), S_OK);
        if (!staging)
            return {};

        // The immediate context is not thread-safe and GStreamer may use it too, so the device
        // lock is held from the copy to the unmap.
        ov::D3D11DeviceLocker lock(device.get());
        ID3D11DeviceContext* context = gst_d3d11_device_get_device_context_handle(device.get());
        context->CopyResource(staging.Get(), resource);
        D3D11_MAPPED_SUBRESOURCE mapped {};
        // Without a do-not-wait flag, Map blocks until the copy has finished, so no separate flush
        // or query is needed.
        EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        // NV12 keeps its half-height chroma rows below the luma rows in the same mapping: a height
        // of 48 gives 48 + 24 = 72 rows, and 18 gives 18 + 9 = 27.
        const guint rows = desc.Format == DXGI_FORMAT_NV12 ? desc.Height + (desc.Height + 1) / 2 : desc.Height;
        // The bytes are copied out before Unmap, which invalidates the pointer. Row padding is
        // included, so readers must step by the returned pitch.
        std::vector<guint8> bytes(static_cast<const guint8*>(mapped.pData), static_cast<const guint8*>(mapped.pData) + mapped.RowPitch * rows);
        context->Unmap(staging.Get(), 0);
        *pitch = mapped.RowPitch;
        return bytes;
    }

    GRefPtr<GstD3D11Device> device;
};

// ---- Round trip of every plane of every format -----------------------------------------------

struct FormatLayout {
    // What the tests expect for one video format. The number of memories is not the number of
    // planes: NV12 has two planes in one texture.
    GstVideoFormat format;
    guint memories; // textures per frame
    DXGI_FORMAT textureFormat; // of the first texture
};

// Packed formats, NV12 and GRAY8 use one texture, while the planar YUV formats use one
// single-channel texture per plane. The x variants share the texture format of their alpha
// counterparts.
const FormatLayout layouts[] = {
    { GST_VIDEO_FORMAT_BGRA, 1, DXGI_FORMAT_B8G8R8A8_UNORM },
    { GST_VIDEO_FORMAT_BGRx, 1, DXGI_FORMAT_B8G8R8A8_UNORM },
    { GST_VIDEO_FORMAT_RGBA, 1, DXGI_FORMAT_R8G8B8A8_UNORM },
    { GST_VIDEO_FORMAT_RGBx, 1, DXGI_FORMAT_R8G8B8A8_UNORM },
    { GST_VIDEO_FORMAT_NV12, 1, DXGI_FORMAT_NV12 },
    { GST_VIDEO_FORMAT_I420, 3, DXGI_FORMAT_R8_UNORM },
    { GST_VIDEO_FORMAT_YV12, 3, DXGI_FORMAT_R8_UNORM },
    { GST_VIDEO_FORMAT_Y42B, 3, DXGI_FORMAT_R8_UNORM },
    { GST_VIDEO_FORMAT_Y444, 3, DXGI_FORMAT_R8_UNORM },
    { GST_VIDEO_FORMAT_GRAY8, 1, DXGI_FORMAT_R8_UNORM },
};

struct Size {
    guint width, height;
};

// The value for byte x of row y, reduced modulo 256: plane 1, x 2, y 3 gives 71 + 39 + 14 + 1 =
// 125. Neighbouring bytes, rows and planes differ, so a wrong stride, offset or plane order shows
// up. The first byte is 1, unlike a zeroed texture.
guint8 pattern(guint plane, guint x, guint y)
{
    return static_cast<guint8>(plane * 71 + y * 13 + x * 7 + 1);
}

// Bytes per row and rows of a plane's pixels.
std::pair<guint, guint> planeExtent(const GstVideoInfo& info, guint plane)
{
    // The first component found in a plane is enough, because its pixel stride spans the others
    // interleaved with it. For NV12 at 33x17, plane 1 is 17 chroma samples wide with a pixel
    // stride of 2, so 34 bytes by 9 rows.
    for (guint c = 0; c < GST_VIDEO_INFO_N_COMPONENTS(&info); c++) {
        if (GST_VIDEO_INFO_COMP_PLANE(&info, c) == plane)
            return { GST_VIDEO_INFO_COMP_WIDTH(&info, c) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, c), GST_VIDEO_INFO_COMP_HEIGHT(&info, c) };
    }
    // A plane that no component uses has no bytes, so the callers' loops do nothing.
    return { 0, 0 };
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique; NV12 at 33x17 becomes "NV12_33x17".
std::string roundTripName(const ::testing::TestParamInfo<std::tuple<FormatLayout, Size>>& info)
{
    const FormatLayout& layout = std::get<0>(info.param);
    const Size& size = std::get<1>(info.param);
    return std::string(gst_video_format_to_string(layout.format)) + "_" + std::to_string(size.width) + "x"
        + std::to_string(size.height);
}

class RoundTripTest : public MemoryTest, public ::testing::WithParamInterface<std::tuple<FormatLayout, Size>> { };

TEST_P(RoundTripTest, EveryPlaneReachesTheTextureAndComesBack)
{
    const auto [layout, size] = GetParam();
    const GstVideoInfo info = videoInfo(layout.format, size.width, size.height);
    auto pool = makePool(info, D3D11_BIND_SHADER_RESOURCE);
    ASSERT_TRUE(pool);
    auto buffer = acquire(pool.get());
    ASSERT_TRUE(buffer);

    ASSERT_EQ(gst_buffer_n_memory(buffer.get()), layout.memories);
    GstVideoMeta* meta = gst_buffer_get_video_meta(buffer.get());
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->format, layout.format);
    EXPECT_EQ(meta->width, size.width);
    EXPECT_EQ(meta->height, size.height);
    ASSERT_EQ(meta->n_planes, GST_VIDEO_INFO_N_PLANES(&info));

    {
        ov::GstMappedFrame frame(buffer.get(), &info, GST_MAP_WRITE);
        ASSERT_TRUE(frame);
        for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); p++) {
            const auto [rowBytes, rows] = planeExtent(info, p);
            for (guint y = 0; y < rows; y++) {
                for (guint x = 0; x < rowBytes; x++)
                    frame.plane(p)[y * frame.stride(p) + x] = pattern(p, x, y);
            }
        }
    }

    // A Direct3D 11 reader's map brings the CPU's writes into the textures.
    for (guint i = 0; i < gst_buffer_n_memory(buffer.get()); i++) {
        GstMemory* memory = gst_buffer_peek_memory(buffer.get(), i);
        GstMapInfo map;
        ASSERT_TRUE(gst_memory_map(memory, &map, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_D3D11)));
        gst_memory_unmap(memory, &map);
    }

    // Every plane, in the texture of the memory that holds it, at the place the meta says.
    for (guint p = 0; p < meta->n_planes; p++) {
        SCOPED_TRACE("plane " + std::to_string(p));
        guint index = 0, length = 0;
        gsize skip = 0;
        ASSERT_TRUE(gst_buffer_find_memory(buffer.get(), meta->offset[p], 1, &index, &length, &skip));
        auto* mem = reinterpret_cast<GstD3D11Memory*>(gst_buffer_peek_memory(buffer.get(), index));
        ASSERT_TRUE(gst_is_d3d11_memory(GST_MEMORY_CAST(mem)));
        EXPECT_EQ(mem->device, device.get());

        D3D11_TEXTURE2D_DESC desc {};
        ASSERT_TRUE(gst_d3d11_memory_get_texture_desc(mem, &desc));
        EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE));
        if (index == 0) {
            EXPECT_EQ(desc.Format, layout.textureFormat);
        }

        D3D11_STANDIN_SUBRESOURCE_LAYOUT pixels {};
        ASSERT_EQ(D3D11StandinGetSubresourceLayout(gst_d3d11_memory_get_resource_handle(mem), 0, &pixels), S_OK);
        EXPECT_EQ(static_cast<guint>(meta->stride[p]), pixels.RowPitch);
        if (desc.Format == DXGI_FORMAT_NV12)
            EXPECT_EQ(skip, p == 0 ? 0u : pixels.PlaneOffset[1]);
        else
            EXPECT_EQ(skip, 0u);

        guint stagingPitch = 0;
        const std::vector<guint8> staged = readThroughStaging(gst_d3d11_memory_get_resource_handle(mem), &stagingPitch);
        ASSERT_FALSE(staged.empty());
        const gsize stagedPlane = skip / pixels.RowPitch * stagingPitch;

        const auto [rowBytes, rows] = planeExtent(info, p);
        guint wrongCpu = 0, wrongGpu = 0;
        for (guint y = 0; y < rows; y++) {
            for (guint x = 0; x < rowBytes; x++) {
                wrongCpu += pixels.pData[skip + y * pixels.RowPitch + x] != pattern(p, x, y);
                wrongGpu += staged[stagedPlane + y * stagingPitch + x] != pattern(p, x, y);
            }
        }
        EXPECT_EQ(wrongCpu, 0u);
        EXPECT_EQ(wrongGpu, 0u);
    }

    ov::GstMappedFrame frame(buffer.get(), &info, GST_MAP_READ);
    ASSERT_TRUE(frame);
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); p++) {
        const auto [rowBytes, rows] = planeExtent(info, p);
        guint wrong = 0;
        for (guint y = 0; y < rows; y++) {
            for (guint x = 0; x < rowBytes; x++)
                wrong += frame.plane(p)[y * frame.stride(p) + x] != pattern(p, x, y);
        }
        EXPECT_EQ(wrong, 0u) << "plane " << p;
    }
}

// Ten formats times two sizes make twenty tests. 33x17 is odd in both directions, so it exercises
// the rounding of subsampled chroma and the padding of rows.
INSTANTIATE_TEST_SUITE_P(, RoundTripTest,
    ::testing::Combine(::testing::ValuesIn(layouts), ::testing::Values(Size { 64, 48 }, Size { 33, 17 })),
    roundTripName);

// ---- Buffer pool ---------------------------------------------------------------------------

TEST_F(MemoryTest, PoolGivesOneTextureOfItsDeviceWithVideoMeta)
{
    const GstVideoInfo info = videoInfo(GST_VIDEO_FORMAT_BGRA, 320, 240);
    auto pool = makePool(info, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    ASSERT_TRUE(pool);
    EXPECT_EQ(GST_D3D11_BUFFER_POOL(pool.get())->device, device.get());

    // The config's size is the size of the frame in textures, and it carries the params.
    GstStructure* config = gst_buffer_pool_get_config(pool.get());
    guint size = 0;
    // Null is passed for the values this test does not need.
    ASSERT_TRUE(gst_buffer_pool_config_get_params(config, nullptr, &size, nullptr, nullptr));
    // These params are a copy belonging to the caller and are freed below, as is the config, which
    // is only read here and never handed back to the pool.
    GstD3D11AllocationParams* params = gst_buffer_pool_config_get_d3d11_allocation_params(config);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->desc[0].Width, 320u);
    EXPECT_EQ(params->desc[0].Height, 240u);
    // An unknown format marks the first unused entry of the array, so BGRA takes exactly one
    // texture.
    EXPECT_EQ(params->desc[1].Format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(GST_VIDEO_INFO_SIZE(&params->aligned_info), size);
    gst_d3d11_allocation_params_free(params);
    gst_structure_free(config);

    // Each buffer goes back to the pool at the end of its round, so later rounds can receive a
    // recycled one, and the same checks must hold for it.
    for (int i = 0; i < 3; i++) {
        auto buffer = acquire(pool.get());
        ASSERT_EQ(gst_buffer_n_memory(buffer.get()), 1u);
        GstMemory* mem = gst_buffer_peek_memory(buffer.get(), 0);
        ASSERT_TRUE(gst_is_d3d11_memory(mem));
        EXPECT_EQ(reinterpret_cast<GstD3D11Memory*>(mem)->device, device.get());
        // The memory, the config and the aligned info must agree on one size, which comes from the
        // texture's pitch and not from the unpadded caps.
        EXPECT_EQ(mem->size, size);
        EXPECT_NE(gst_d3d11_memory_get_resource_handle(reinterpret_cast<GstD3D11Memory*>(mem)), nullptr);

        D3D11_TEXTURE2D_DESC desc {};
        ASSERT_TRUE(gst_d3d11_memory_get_texture_desc(reinterpret_cast<GstD3D11Memory*>(mem), &desc));
        EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE));
        guint stride = 0;
        ASSERT_TRUE(gst_d3d11_memory_get_resource_stride(reinterpret_cast<GstD3D11Memory*>(mem), &stride));

        GstVideoMeta* meta = gst_buffer_get_video_meta(buffer.get());
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(meta->n_planes, 1u);
        EXPECT_EQ(meta->offset[0], 0u);
        EXPECT_EQ(static_cast<guint>(meta->stride[0]), stride);
        // At least 320 * 4 = 1280 bytes; the driver may pad rows, so the exact pitch is not fixed
        // here.
        EXPECT_GE(stride, 320u * 4);
    }
}

// With only caps in the config, the pool has to work out the texture layout itself.
TEST_F(MemoryTest, PoolWithoutParamsUsesTheCaps)
{
    const GstVideoInfo info = videoInfo(GST_VIDEO_FORMAT_I420, 64, 32);
    auto pool = adoptGRef(gst_d3d11_buffer_pool_new(device.get()));
    auto caps = adoptGRef(gst_video_info_to_caps(&info));
    GstStructure* config = gst_buffer_pool_get_config(pool.get());
    // A minimum of 2 makes activation allocate two buffers up front, so a layout the device
    // refuses would already fail there.
    gst_buffer_pool_config_set_params(config, caps.get(), info.size, 2, 0);
    ASSERT_TRUE(gst_buffer_pool_set_config(pool.get(), config));
    ASSERT_TRUE(gst_buffer_pool_set_active(pool.get(), TRUE));

    auto buffer = acquire(pool.get());
    ASSERT_EQ(gst_buffer_n_memory(buffer.get()), 3u);
    GstVideoMeta* meta = gst_buffer_get_video_meta(buffer.get());
    ASSERT_NE(meta, nullptr);
    // Planes count through the memories in order.
    EXPECT_EQ(meta->offset[0], 0u);
    // Offsets add up the real memory sizes. The offsets in the caps' video info assume unpadded
    // planes and could point into the wrong texture.
    EXPECT_EQ(meta->offset[1], gst_buffer_peek_memory(buffer.get(), 0)->size);
    EXPECT_EQ(meta->offset[2], meta->offset[1] + gst_buffer_peek_memory(buffer.get(), 1)->size);
    D3D11_TEXTURE2D_DESC chroma {};
    gst_d3d11_memory_get_texture_desc(reinterpret_cast<GstD3D11Memory*>(gst_buffer_peek_memory(buffer.get(), 2)), &chroma);
    // Chroma is halved in both directions for I420: 64x32 luma gives 32x16.
    EXPECT_EQ(chroma.Width, 32u);
    EXPECT_EQ(chroma.Height, 16u);
    // No params were given, so no bind flags were asked for.
    EXPECT_EQ(chroma.BindFlags, 0u);
    // The buffer is still held at this point. Deactivation must succeed regardless; the pool
    // finishes its clean-up when the last buffer returns.
    EXPECT_TRUE(gst_buffer_pool_set_active(pool.get(), FALSE));
}

TEST_F(MemoryTest, PoolParamsForOtherCapsAreUpdated)
{
    const GstVideoInfo small = videoInfo(GST_VIDEO_FORMAT_BGRA, 16, 16);
    const GstVideoInfo big = videoInfo(GST_VIDEO_FORMAT_BGRA, 128, 64);
    auto pool = adoptGRef(gst_d3d11_buffer_pool_new(device.get()));
    auto caps = adoptGRef(gst_video_info_to_caps(&big));
    GstStructure* config = gst_buffer_pool_get_config(pool.get());
    gst_buffer_pool_config_set_params(config, caps.get(), big.size, 0, 0);
    // The params describe 16x16 while the caps say 128x64. The size must follow the caps, and the
    // bind flags, which caps cannot express, must survive from the params.
    GstD3D11AllocationParams* params = gst_d3d11_allocation_params_new(device.get(), &small,
        GST_D3D11_ALLOCATION_FLAG_DEFAULT, D3D11_BIND_RENDER_TARGET, 0);
    gst_buffer_pool_config_set_d3d11_allocation_params(config, params);
    gst_d3d11_allocation_params_free(params);
    ASSERT_TRUE(gst_buffer_pool_set_config(pool.get(), config));
    ASSERT_TRUE(gst_buffer_pool_set_active(pool.get(), TRUE));

    auto buffer = acquire(pool.get());
    D3D11_TEXTURE2D_DESC desc {};
    gst_d3d11_memory_get_texture_desc(reinterpret_cast<GstD3D11Memory*>(gst_buffer_peek_memory(buffer.get(), 0)), &desc);
    EXPECT_EQ(desc.Width, 128u);
    EXPECT_EQ(desc.Height, 64u);
    EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_RENDER_TARGET));
}

TEST_F(MemoryTest, PoolConfigsCompareByTheirTextures)
{
    const GstVideoInfo info = videoInfo(GST_VIDEO_FORMAT_BGRA, 64, 64);
    auto pool = makePool(info, D3D11_BIND_SHADER_RESOURCE);
    ASSERT_TRUE(pool);
    auto first = acquire(pool.get());
    ASSERT_TRUE(first);
    // Returns the buffer to the pool. GStreamer refuses a changed config while the pool is active
    // or has buffers outstanding, so this and the deactivation below must come first.
    first = nullptr;
    ASSERT_TRUE(gst_buffer_pool_set_active(pool.get(), FALSE));

    // Starts counting before the first comparison of configs, so a complaint from either
    // set_config call or from the activation is caught.
    ov::test::GLibCriticalCounter criticals;
    // The same config again: unchanged, so the pool keeps its buffers' layout (and GStreamer
    // can compare the params without complaint).
    ASSERT_TRUE(gst_buffer_pool_set_config(pool.get(), gst_buffer_pool_get_config(pool.get())));

    // Other bind flags: a different config, new textures get them.
    GstStructure* config = gst_buffer_pool_get_config(pool.get());
    GstD3D11AllocationParams* params = gst_buffer_pool_config_get_d3d11_allocation_params(config);
    ASSERT_NE(params, nullptr);
    // This changes a copy, so nothing takes effect until the params are put back into the config
    // and the config is set on the pool.
    params->desc[0].BindFlags |= D3D11_BIND_RENDER_TARGET;
    gst_buffer_pool_config_set_d3d11_allocation_params(config, params);
    gst_d3d11_allocation_params_free(params);
    ASSERT_TRUE(gst_buffer_pool_set_config(pool.get(), config));
    ASSERT_TRUE(gst_buffer_pool_set_active(pool.get(), TRUE));
    EXPECT_EQ(criticals.count(), 0);

    auto buffer = acquire(pool.get());
    D3D11_TEXTURE2D_DESC desc {};
    gst_d3d11_memory_get_texture_desc(reinterpret_cast<GstD3D11Memory*>(gst_buffer_peek_memory(buffer.get(), 0)), &desc);
    // The old flag is kept and the new one added. A buffer left over from the first configuration
    // would lack the render target flag.
    EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));

    // A config printed for a log line names the params.
    config = gst_buffer_pool_get_config(pool.get());
    ov::GUniqueString text(gst_structure_to_string(config));
    gst_structure_free(config);
    // The params are a custom boxed type, so they appear as readable text only if that type can be
    // turned into a string.
    EXPECT_NE(std::string(text.get()).find("64x64-BGRA"), std::string::npos) << text.get();
}

TEST_F(MemoryTest, PoolRefusesWhatTexturesCannotHold)
{
    auto pool = adoptGRef(gst_d3d11_buffer_pool_new(device.get()));
    // The first caps are valid video in a format without a texture layout; the second are not
    // video at all.
    for (const char* text : { "video/x-raw,format=v210,width=64,height=64", "audio/x-raw" }) {
        SCOPED_TRACE(text);
        auto caps = adoptGRef(gst_caps_from_string(text));
        GstStructure* config = gst_buffer_pool_get_config(pool.get());
        gst_buffer_pool_config_set_params(config, caps.get(), 4096, 0, 0);
        // The config has been consumed even though it was refused, so it is not freed here.
        EXPECT_FALSE(gst_buffer_pool_set_config(pool.get(), config));
    }
    GstStructure* config = gst_buffer_pool_get_config(pool.get());
    // A refused config must leave nothing behind: the pool's own config still has no params.
    EXPECT_EQ(gst_buffer_pool_config_get_d3d11_allocation_params(config), nullptr);
    gst_structure_free(config);

    EXPECT_EQ(gst_d3d11_buffer_pool_new(nullptr), nullptr);
}

// ---- Memory, allocator, params -------------------------------------------------------------

TEST_F(MemoryTest, MapD3D11GivesTheTexture)
{
    D3D11_TEXTURE2D_DESC desc { 8, 8, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, { 1, 0 }, D3D11_USAGE_DEFAULT, 0, 0, 0 };
    // A null allocator selects the registered Direct3D 11 one, which the end of this test
    // confirms.
    auto mem = adoptGRef(gst_d3d11_allocator_alloc(nullptr, device.get(), &desc));
    ASSERT_TRUE(mem);
    GstMapInfo map;
    // With the extra flag the map gives the texture's interface pointer in place of pixel bytes,
    // so map.data must not be read as an image, and no copy to the CPU is required.
    ASSERT_TRUE(gst_memory_map(mem.get(), &map, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_D3D11)));
    EXPECT_EQ(reinterpret_cast<ID3D11Resource*>(map.data),
        gst_d3d11_memory_get_resource_handle(reinterpret_cast<GstD3D11Memory*>(mem.get())));
    gst_memory_unmap(mem.get(), &map);
    EXPECT_EQ(mem->allocator, gst_allocator_find(GST_D3D11_MEMORY_NAME)) << "the registered allocator";
    // gst_allocator_find returned a new reference. It is dropped through the memory's pointer,
    // which is the same object when the check above holds.
    gst_object_unref(mem->allocator);
}

// ---- The memory rules: staging copy and texture ---------------------------------------------

// One step of a memory's life; a case is a sequence of them on one 8x4 BGRA memory, whose
// texture starts with every pixel 0.
struct MemoryStep {
    enum Kind {
        CpuWrite, // map GST_MAP_WRITE, every pixel `value`
        DeviceWrite, // map GST_MAP_WRITE | GST_MAP_D3D11, UpdateSubresource with `value`
        WriteAroundTheMaps, // UpdateSubresource on gst_d3d11_memory_get_resource_handle, no map
        DeviceRead, // map GST_MAP_READ | GST_MAP_D3D11
        CpuSees, // map GST_MAP_READ: every pixel is `value`
        TextureHolds, // a copy of the texture to a staging texture of our own: every pixel `value`
        Flags, // the transfer flags are `value` (GstD3D11MemoryTransfer bits)
    } kind;
    guint32 value;
};

struct MemoryRulesCase {
    const char* name;
    std::vector<MemoryStep> steps;
};

void PrintTo(const MemoryRulesCase& c, std::ostream* os) { *os << c.name; }

class MemoryRulesTest : public MemoryTest, public ::testing::WithParamInterface<MemoryRulesCase> { };

TEST_P(MemoryRulesTest, TextureAndStagingCopyFollowEachOther)
{
    constexpr guint kWidth = 8, kHeight = 4;
    const guint32 transferFlags = GST_D3D11_MEMORY_TRANSFER_NEED_DOWNLOAD | GST_D3D11_MEMORY_TRANSFER_NEED_UPLOAD;
    D3D11_TEXTURE2D_DESC desc { kWidth, kHeight, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, { 1, 0 }, D3D11_USAGE_DEFAULT,
        D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0 };
    auto mem = adoptGRef(gst_d3d11_allocator_alloc(nullptr, device.get(), &desc));
    ASSERT_TRUE(mem);
    ID3D11Resource* texture = gst_d3d11_memory_get_resource_handle(reinterpret_cast<GstD3D11Memory*>(mem.get()));
    guint stride = 0;
    ASSERT_TRUE(gst_d3d11_memory_get_resource_stride(reinterpret_cast<GstD3D11Memory*>(mem.get()), &stride));
    ID3D11DeviceContext* context = gst_d3d11_device_get_device_context_handle(device.get());

    auto update = [&](ID3D11Resource* target, guint32 value) {
        const std::vector<guint32> pixels(kWidth * kHeight, value);
        ov::D3D11DeviceLocker lock(device.get());
        context->UpdateSubresource(target, 0, nullptr, pixels.data(), kWidth * 4, 0);
    };
    auto wrongPixels = [&](const guint8* data, guint pitch, guint32 value) {
        guint wrong = 0;
        for (guint y = 0; y < kHeight; y++) {
            for (guint x = 0; x < kWidth; x++)
                wrong += reinterpret_cast<const guint32*>(data + y * pitch)[x] != value;
        }
        return wrong;
    };

    for (size_t i = 0; i < GetParam().steps.size(); i++) {
        const MemoryStep& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        GstMapInfo map;
        switch (step.kind) {
        case MemoryStep::CpuWrite:
            ASSERT_TRUE(gst_memory_map(mem.get(), &map, GST_MAP_WRITE));
            for (guint y = 0; y < kHeight; y++)
                std::fill_n(reinterpret_cast<guint32*>(map.data + y * stride), kWidth, step.value);
            gst_memory_unmap(mem.get(), &map);
            break;
        case MemoryStep::DeviceWrite:
            ASSERT_TRUE(gst_memory_map(mem.get(), &map, static_cast<GstMapFlags>(GST_MAP_WRITE | GST_MAP_D3D11)));
            update(reinterpret_cast<ID3D11Resource*>(map.data), step.value);
            gst_memory_unmap(mem.get(), &map);
            break;
        case MemoryStep::WriteAroundTheMaps:
            update(texture, step.value);
            break;
        case MemoryStep::DeviceRead:
            ASSERT_TRUE(gst_memory_map(mem.get(), &map, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_D3D11)));
            EXPECT_EQ(reinterpret_cast<ID3D11Resource*>(map.data), texture);
            gst_memory_unmap(mem.get(), &map);
            break;
        case MemoryStep::CpuSees:
            ASSERT_TRUE(gst_memory_map(mem.get(), &map, GST_MAP_READ));
            EXPECT_EQ(wrongPixels(map.data, stride, step.value), 0u);
            gst_memory_unmap(mem.get(), &map);
            break;
        case MemoryStep::TextureHolds: {
            guint pitch = 0;
            const std::vector<guint8> staged = readThroughStaging(texture, &pitch);
            ASSERT_FALSE(staged.empty());
            EXPECT_EQ(wrongPixels(staged.data(), pitch, step.value), 0u);
            break;
        }
        case MemoryStep::Flags:
            EXPECT_EQ(GST_MINI_OBJECT_FLAGS(mem.get()) & transferFlags, step.value);
            break;
        }
    }
}

constexpr guint32 kUpload = GST_D3D11_MEMORY_TRANSFER_NEED_UPLOAD;
constexpr guint32 kDownload = GST_D3D11_MEMORY_TRANSFER_NEED_DOWNLOAD;

INSTANTIATE_TEST_SUITE_P(, MemoryRulesTest,
    ::testing::Values(
        // A CPU write stays in the staging copy; the texture as it is lacks it (what a copy
        // straight from gst_d3d11_memory_get_resource_handle would read) until a Direct3D 11
        // map uploads it.
        MemoryRulesCase { "CpuWriteReachesTheTextureAtTheNextDeviceMap",
            { { MemoryStep::CpuWrite, 0xFF112233 }, { MemoryStep::Flags, kUpload }, { MemoryStep::TextureHolds, 0 },
                { MemoryStep::DeviceRead, 0 }, { MemoryStep::Flags, 0 }, { MemoryStep::TextureHolds, 0xFF112233 },
                { MemoryStep::CpuSees, 0xFF112233 } } },
        // A device write marks the texture as newer: the next CPU map downloads it.
        MemoryRulesCase { "DeviceWriteReachesTheCpuAtTheNextCpuMap",
            { { MemoryStep::CpuSees, 0 }, { MemoryStep::DeviceWrite, 0xFF445566 }, { MemoryStep::Flags, kDownload },
                { MemoryStep::CpuSees, 0xFF445566 }, { MemoryStep::Flags, 0 } } },
        // The first CPU map of a memory reads the texture, whoever wrote it.
        MemoryRulesCase { "FirstCpuMapSeesTheTexture",
            { { MemoryStep::WriteAroundTheMaps, 0xFF778899 }, { MemoryStep::CpuSees, 0xFF778899 } } },
        // Once the staging copy is current, a write that bypassed the maps is not seen by the CPU:
        // the stand-in shows the fault of such a writer as a GPU does.
        MemoryRulesCase { "WriteAroundTheMapsIsNotSeenByALaterCpuMap",
            { { MemoryStep::CpuSees, 0 }, { MemoryStep::WriteAroundTheMaps, 0xFFAABBCC }, { MemoryStep::CpuSees, 0 },
                { MemoryStep::TextureHolds, 0xFFAABBCC } } },
        // A Direct3D 11 read changes nothing for the CPU: no download after it.
        MemoryRulesCase { "DeviceReadKeepsTheStagingCopyCurrent",
            { { MemoryStep::CpuWrite, 0xFF010203 }, { MemoryStep::DeviceRead, 0 }, { MemoryStep::CpuWrite, 0xFF040506 },
                { MemoryStep::TextureHolds, 0xFF010203 }, { MemoryStep::CpuSees, 0xFF040506 },
                { MemoryStep::DeviceRead, 0 }, { MemoryStep::TextureHolds, 0xFF040506 } } }),
    [](const ::testing::TestParamInfo<MemoryRulesCase>& info) { return std::string(info.param.name); });

TEST_F(MemoryTest, CopyIsANewTextureWithTheSamePixels)
{
    D3D11_TEXTURE2D_DESC desc { 16, 4, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, { 1, 0 }, D3D11_USAGE_DEFAULT, 0, 0, 0 };
    auto mem = adoptGRef(gst_d3d11_allocator_alloc(nullptr, device.get(), &desc));
    ASSERT_TRUE(mem);
    {
        GstMapInfo map;
        ASSERT_TRUE(gst_memory_map(mem.get(), &map, GST_MAP_WRITE));
        for (gsize i = 0; i < map.size; i++)
            map.data[i] = static_cast<guint8>(i * 3);
        gst_memory_unmap(mem.get(), &map);
    }

    auto copy = adoptGRef(gst_memory_copy(mem.get(), 0, -1));
    ASSERT_TRUE(copy);
    ASSERT_TRUE(gst_is_d3d11_memory(copy.get()));
    auto* d3d11copy = reinterpret_cast<GstD3D11Memory*>(copy.get());
    EXPECT_EQ(d3d11copy->device, device.get());
    EXPECT_NE(gst_d3d11_memory_get_resource_handle(d3d11copy),
        gst_d3d11_memory_get_resource_handle(reinterpret_cast<GstD3D11Memory*>(mem.get())));

    GstMapInfo a, b;
    ASSERT_TRUE(gst_memory_map(mem.get(), &a, GST_MAP_READ));
    ASSERT_TRUE(gst_memory_map(copy.get(), &b, GST_MAP_READ));
    ASSERT_EQ(a.size, b.size);
    // The pixels of each row (what lies past them in a row is no part of the texture).
    guint stride = 0;
    ASSERT_TRUE(gst_d3d11_memory_get_resource_stride(reinterpret_cast<GstD3D11Memory*>(mem.get()), &stride));
    for (guint y = 0; y < desc.Height; y++)
        EXPECT_EQ(memcmp(a.data + y * stride, b.data + y * stride, desc.Width * 4), 0) << "row " << y;
    gst_memory_unmap(copy.get(), &b);

    // A part of it becomes system memory with those bytes.
    auto part = adoptGRef(gst_memory_copy(mem.get(), 8, 16));
    ASSERT_TRUE(part);
    EXPECT_FALSE(gst_is_d3d11_memory(part.get()));
    ASSERT_TRUE(gst_memory_map(part.get(), &b, GST_MAP_READ));
    ASSERT_EQ(b.size, 16u);
    EXPECT_EQ(memcmp(a.data + 8, b.data, 16), 0);
    gst_memory_unmap(part.get(), &b);
    gst_memory_unmap(mem.get(), &a);

    // A buffer copy does not share the texture.
    auto buffer = adoptGRef(gst_buffer_new());
    gst_buffer_append_memory(buffer.get(), GST_MEMORY_CAST(gst_memory_ref(mem.get())));
    auto bufferCopy = adoptGRef(gst_buffer_copy(buffer.get()));
    ASSERT_EQ(gst_buffer_n_memory(bufferCopy.get()), 1u);
    EXPECT_NE(gst_buffer_peek_memory(bufferCopy.get(), 0), mem.get());
    EXPECT_TRUE(gst_is_d3d11_memory(gst_buffer_peek_memory(bufferCopy.get(), 0)));
}

TEST_F(MemoryTest, WrappedTextureIsKeptAndNotifiedOnFree)
{
    D3D11_TEXTURE2D_DESC desc { 8, 8, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, { 1, 0 }, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0 };
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(gst_d3d11_device_get_device_handle(device.get())->CreateTexture2D(&desc, nullptr, &texture), S_OK);

    int notified = 0;
    // A raw pointer, so that the moment of the last unref is explicit and the counter can be
    // checked right after it.
    GstMemory* mem = gst_d3d11_allocator_alloc_wrapped(nullptr, device.get(), texture.Get(), 0, &notified,
        [](gpointer data) { (*static_cast<int*>(data))++; });
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(gst_d3d11_memory_get_resource_handle(reinterpret_cast<GstD3D11Memory*>(mem)), texture.Get());
    guint stride = 0;
    ASSERT_TRUE(gst_d3d11_memory_get_resource_stride(reinterpret_cast<GstD3D11Memory*>(mem), &stride));
    EXPECT_GE(stride, 8u * 4);
    // The size is the padded pitch times the 8 rows, so at least 32 * 8 = 256 bytes.
    EXPECT_EQ(mem->size, stride * 8);
    gst_memory_unref(mem);
    // The callback runs once, when the memory dies, although the test still holds the texture: it
    // reports the end of the wrapping and not of the texture.
    EXPECT_EQ(notified, 1);

    // A texture of another device is refused.
    auto other = adoptGRef(gst_d3d11_device_new(0, 0));
    EXPECT_EQ(gst_d3d11_allocator_alloc_wrapped(nullptr, other.get(), texture.Get(), 0, nullptr, nullptr), nullptr);
}

TEST_F(MemoryTest, BadInputGivesNull)
{
    // The first three descriptions each have a single bad field: zero width, zero height, then an
    // unknown format. The previous field is repaired each time, so every refusal has one cause.
    D3D11_TEXTURE2D_DESC desc { 0, 8, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, { 1, 0 }, D3D11_USAGE_DEFAULT, 0, 0, 0 };
    EXPECT_EQ(gst_d3d11_allocator_alloc(nullptr, device.get(), &desc), nullptr);
    desc.Width = 8;
    desc.Height = 0;
    EXPECT_EQ(gst_d3d11_allocator_alloc(nullptr, device.get(), &desc), nullptr);
    desc.Height = 8;
    desc.Format = DXGI_FORMAT_UNKNOWN;
    EXPECT_EQ(gst_d3d11_allocator_alloc(nullptr, device.get(), &desc), nullptr);
    EXPECT_EQ(gst_d3d11_allocator_alloc(nullptr, device.get(), nullptr), nullptr);
    EXPECT_EQ(gst_d3d11_allocator_alloc(nullptr, nullptr, &desc), nullptr);

    GstVideoInfo info = videoInfo(GST_VIDEO_FORMAT_v210, 64, 64);
    EXPECT_EQ(gst_d3d11_allocation_params_new(device.get(), &info, GST_D3D11_ALLOCATION_FLAG_DEFAULT, 0, 0), nullptr);
    info = videoInfo(GST_VIDEO_FORMAT_BGRA, 64, 64);
    // Set directly in an otherwise valid BGRA info, so only the zero width can cause the refusal
    // that follows.
    info.width = 0;
    EXPECT_EQ(gst_d3d11_allocation_params_new(device.get(), &info, GST_D3D11_ALLOCATION_FLAG_DEFAULT, 0, 0), nullptr);
    EXPECT_EQ(gst_d3d11_allocation_params_new(nullptr, &info, GST_D3D11_ALLOCATION_FLAG_DEFAULT, 0, 0), nullptr);

    EXPECT_FALSE(gst_is_d3d11_memory(nullptr));
    auto sysmem = adoptGRef(gst_allocator_alloc(nullptr, 64, nullptr));
    EXPECT_FALSE(gst_is_d3d11_memory(sysmem.get()));
    // System memory is a plain GstMemory without the Direct3D 11 fields. The getter must check the
    // type before it reads them, or this cast would make it read past the object.
    EXPECT_EQ(gst_d3d11_memory_get_resource_handle(reinterpret_cast<GstD3D11Memory*>(sysmem.get())), nullptr);
    EXPECT_EQ(gst_d3d11_memory_get_resource_handle(nullptr), nullptr);
}

TEST_F(MemoryTest, AllocationParamsDescribeEachTexture)
{
    const GstVideoInfo info = videoInfo(GST_VIDEO_FORMAT_NV12, 101, 51);
    GstD3D11AllocationParams* params = gst_d3d11_allocation_params_new(device.get(), &info,
        GST_D3D11_ALLOCATION_FLAG_DEFAULT, D3D11_BIND_SHADER_RESOURCE, D3D11_RESOURCE_MISC_SHARED);
    ASSERT_NE(params, nullptr);
    // 4:2:0 textures have even sizes.
    EXPECT_EQ(params->desc[0].Width, 102u);
    EXPECT_EQ(params->desc[0].Height, 52u);
    EXPECT_EQ(params->desc[0].Format, DXGI_FORMAT_NV12);
    EXPECT_EQ(params->desc[0].MipLevels, 1u);
    EXPECT_EQ(params->desc[0].ArraySize, 1u);
    EXPECT_EQ(params->desc[0].MiscFlags, static_cast<UINT>(D3D11_RESOURCE_MISC_SHARED));
    // Both NV12 planes share the first texture, so the second entry stays unused.
    EXPECT_EQ(params->desc[1].Format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(params->d3d11_format.format, GST_VIDEO_FORMAT_NV12);

    GstD3D11AllocationParams* copy = gst_d3d11_allocation_params_copy(params);
    // The descriptions are plain data, so a byte comparison covers the whole array, unused entries
    // included.
    EXPECT_EQ(memcmp(copy->desc, params->desc, sizeof(params->desc)), 0);

    GstVideoAlignment align;
    gst_video_alignment_reset(&align);
    // Padding is added to the frame size and not to the rounded texture size: 101 + 27 = 128 and
    // 51 + 13 = 64. Starting from 102 would give 129.
    align.padding_right = 27;
    align.padding_bottom = 13;
    ASSERT_TRUE(gst_d3d11_allocation_params_alignment(copy, &align));
    EXPECT_EQ(copy->desc[0].Width, 128u);
    EXPECT_EQ(copy->desc[0].Height, 64u);
    // Alignment recomputes the sizes but must leave the requested bind flags alone.
    EXPECT_EQ(copy->desc[0].BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE));

    gst_d3d11_allocation_params_free(copy);
    gst_d3d11_allocation_params_free(params);
}

} // namespace

// ---- Device removal ------------------------------------------------------------------------

// Once the device is removed, new textures, pool buffers and CPU maps fail with a result (never
// a crash); buffers taken before stay valid objects, and the pool still deactivates.
TEST_F(MemoryTest, RemovedDeviceFailsAllocationAndMapsCleanly)
{
    const GstVideoInfo info = videoInfo(GST_VIDEO_FORMAT_BGRA, 64, 48);
    auto pool = makePool(info, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    ASSERT_TRUE(pool);
    // Taken while the device still works and held throughout, so the map checks below have a
    // memory whose texture was really created.
    auto before = acquire(pool.get());
    ASSERT_TRUE(before);

    // The reason given here is the one the log check at the end looks for: DXGI_ERROR_DEVICE_RESET
    // is 0x887a0007.
    ASSERT_EQ(D3D11StandinRemoveDevice(gst_d3d11_device_get_device_handle(device.get()), DXGI_ERROR_DEVICE_RESET), S_OK);
    GstDebugCategory* category = nullptr;
    // Looks the category up by name; it exists by now because the library has already been used.
    GST_DEBUG_CATEGORY_GET(category, "d3d11");
    ASSERT_NE(category, nullptr);
    // The capture has to start before the first failing call, and at warning level so that less
    // severe lines than errors are kept too.
    ov::test::LogCapture log(category, GST_LEVEL_WARNING);

    // Buffers in the pool's free list go out again, but every new one needs a new texture.
    GstBuffer* fresh = nullptr;
    GstFlowReturn flow = GST_FLOW_OK;
    std::vector<GRefPtr<GstBuffer>> held;
    // Buffers that do come out are kept in held, so they cannot be recycled and each round needs
    // another one. The limit of four stops the loop if allocation wrongly keeps succeeding, since
    // the pool itself has no maximum.
    for (int i = 0; i < 4 && flow == GST_FLOW_OK; ++i) {
        flow = gst_buffer_pool_acquire_buffer(pool.get(), &fresh, nullptr);
        if (flow == GST_FLOW_OK)
            held.push_back(adoptGRef(fresh));
    }
    EXPECT_EQ(flow, GST_FLOW_ERROR);

    CD3D11_TEXTURE2D_DESC desc(DXGI_FORMAT_B8G8R8A8_UNORM, 16, 16, 1, 1, D3D11_BIND_SHADER_RESOURCE);
    EXPECT_EQ(gst_d3d11_allocator_alloc(nullptr, device.get(), &desc), nullptr);
    EXPECT_FALSE(makePool(info)) << "a new pool cannot be configured";

    GstMemory* memory = gst_buffer_peek_memory(before.get(), 0);
    GstMapInfo map;
    // A CPU map has to move pixels between texture and system memory, which needs a working
    // device. The map with the Direct3D flag below only hands out the pointer and still succeeds.
    EXPECT_FALSE(gst_memory_map(memory, &map, GST_MAP_READ));
    EXPECT_FALSE(gst_memory_map(memory, &map, GST_MAP_WRITE));
    ASSERT_TRUE(gst_memory_map(memory, &map, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_D3D11)))
        << "the texture itself is still there";
    gst_memory_unmap(memory, &map);

    // The result check names the reason next to the failure.
    bool reasonLogged = false;
    // One line with the reason is enough; the number and order of the other messages are left
    // open.
    for (const auto& line : log.lines())
        reasonLogged |= line.message.find("D3D11 device was removed: 0x887a0007") != std::string::npos;
    EXPECT_TRUE(reasonLogged);

    // All buffers go back first, so the deactivation that follows can also release their textures
    // on the removed device.
    before.clear();
    held.clear();
    EXPECT_TRUE(gst_buffer_pool_set_active(pool.get(), FALSE));
}
