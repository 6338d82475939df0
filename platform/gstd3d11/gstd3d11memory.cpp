// Direct3D 11 memory (one texture of a GstD3D11Device), its allocator, and the allocation
// params that describe the textures of a video frame.
#include "gstd3d11-internal.h"
#include <gst/d3d11/gstd3d11-private.h>

#include <d3d11_standin.h>
#include <wrl/client.h>

#include <cstring>
#include <mutex>

using Microsoft::WRL::ComPtr;

// Lets GStreamer buffers carry Direct3D 11 textures. Allocation params turn a video info into
// texture descriptions; the allocator creates a texture from one description, or wraps an existing
// texture, and both ways meet in wrapTexture(), which builds the GstMemory. From then on GStreamer
// reaches the memory through the callbacks set in the allocator's init function: map, unmap, copy
// and share. Each memory holds a reference to its device and its texture until the free function
// drops them. The default allocator is registered once, on first need, and shared by callers that
// pass none.
#define GST_CAT_DEFAULT gst_d3d11_debug

struct _GstD3D11MemoryPrivate {
    ComPtr<ID3D11Texture2D> texture;
    D3D11_TEXTURE2D_DESC desc {};
    // Row pitch of the pixels as a CPU map shows them (the staging texture's).
    guint stride { 0 };
    // The CPU's copy of the texture (D3D11_USAGE_STAGING), made by the first CPU map: CPU maps
    // work on it, GST_MAP_D3D11 maps on the texture; the memory's transfer flags say which of
    // the two is newer. Guarded by `lock`, taken inside the device lock.
    ComPtr<ID3D11Texture2D> staging;
    D3D11_MAPPED_SUBRESOURCE map {};
    gint cpuMapCount { 0 };
    std::mutex lock;
    // Set for wrapped textures: called when the memory is freed.
    gpointer userData { nullptr };
    GDestroyNotify notify { nullptr };
};

struct _GstD3D11AllocatorPrivate {
    int unused;
};

// ---- Allocation params ---------------------------------------------------------------------

namespace {

// Buffer pools compare configs (gst_structure_is_equal) to skip needless reconfiguration, and
// GStreamer needs a compare function for every value type in them. Params are equal when they
// describe the same textures for the same video info; aligned_info is derived from those.
int compareAllocationParams(const GValue* a, const GValue* b)
{
    // The boxed values are borrowed from the GValues, so nothing is freed here.
    auto* pa = static_cast<const GstD3D11AllocationParams*>(g_value_get_boxed(a));
    auto* pb = static_cast<const GstD3D11AllocationParams*>(g_value_get_boxed(b));
    if (pa == pb)
        return GST_VALUE_EQUAL;
    if (!pa || !pb)
        return GST_VALUE_UNORDERED;
    // memcmp covers the descriptions of all planes, including unused ones, which works because
    // gst_d3d11_format_fill_texture_descs() zeroes those.
    if (pa->flags == pb->flags && memcmp(pa->desc, pb->desc, sizeof(pa->desc)) == 0
        && gst_video_info_is_equal(&pa->info, &pb->info))
        return GST_VALUE_EQUAL;
    // Params have no smaller or larger, so any difference, or a null on one side, is reported as
    // unordered.
    return GST_VALUE_UNORDERED;
}

// For log lines that print a pool config.
gchar* serializeAllocationParams(const GValue* value)
{
    // The caller frees the returned string, hence the g_strdup for null params too. Only the first
    // texture's flags are printed; the fill function gives the same flags to each texture it
    // describes.
    auto* params = static_cast<const GstD3D11AllocationParams*>(g_value_get_boxed(value));
    if (!params)
        return g_strdup("NULL");
    return g_strdup_printf("%dx%d-%s-bind-0x%x-misc-0x%x", GST_VIDEO_INFO_WIDTH(&params->info),
        GST_VIDEO_INFO_HEIGHT(&params->info),
        params->info.finfo ? gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&params->info)) : "unknown",
        params->desc[0].BindFlags, params->desc[0].MiscFlags);
}

// The text leaves out most of the params, so they cannot be rebuilt from it; returning FALSE
// reports that.
gboolean deserializeAllocationParams(GValue*, const gchar*)
{
    return FALSE;
}

void registerAllocationParamsValue(GType type)
{
    // Static, so the table and its function pointers outlive this call.
    static GstValueTable table {};
    table.type = type;
    table.compare = compareAllocationParams;
    table.serialize = serializeAllocationParams;
    table.deserialize = deserializeAllocationParams;
    gst_value_register(&table);
}

} // namespace

// The extra code runs once, while the boxed type is being registered, so the compare function is
// in place before a GValue of this type can be made.
G_DEFINE_BOXED_TYPE_WITH_CODE(GstD3D11AllocationParams, gst_d3d11_allocation_params,
    (GBoxedCopyFunc)gst_d3d11_allocation_params_copy, (GBoxedFreeFunc)gst_d3d11_allocation_params_free,
    registerAllocationParamsValue(g_define_type_id))

GstD3D11AllocationParams* gst_d3d11_allocation_params_new(GstD3D11Device* device, const GstVideoInfo* info,
    GstD3D11AllocationFlags flags, guint bind_flags, guint misc_flags)
{
    g_return_val_if_fail(GST_IS_D3D11_DEVICE(device), nullptr);
    g_return_val_if_fail(info != nullptr, nullptr);
    // The warnings below log to a category that this call sets up, so it comes before them.
    gst_d3d11_init_once();

    GstD3D11Format format;
    // finfo is tested first because GST_VIDEO_INFO_FORMAT reads through it. The device is asked,
    // not just the table, since the answer is per device.
    if (!info->finfo || !gst_d3d11_device_get_format(device, GST_VIDEO_INFO_FORMAT(info), &format)) {
        GST_WARNING_OBJECT(device, "Video format %s cannot be stored in D3D11 textures",
            info->finfo ? gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(info)) : "(none)");
        return nullptr;
    }

    auto* params = g_new0(GstD3D11AllocationParams, 1);
    // Zero textures means the size or format cannot be described, for example a width of 0; the
    // half-built params are then freed and the caller gets null.
    if (!gst_d3d11_format_fill_texture_descs(info, params->desc, bind_flags, misc_flags)) {
        GST_WARNING_OBJECT(device, "No D3D11 textures for a %dx%d %s frame", GST_VIDEO_INFO_WIDTH(info),
            GST_VIDEO_INFO_HEIGHT(info), gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(info)));
        g_free(params);
        return nullptr;
    }
    params->info = *info;
    params->aligned_info = *info;
    params->d3d11_format = format;
    params->flags = flags;
    return params;
}

// A member-by-member copy is enough: the params own no separate allocations, which is also why
// freeing them is a single g_free. A pointer member that owns something would need changes in both
// functions.
GstD3D11AllocationParams* gst_d3d11_allocation_params_copy(GstD3D11AllocationParams* src)
{
    g_return_val_if_fail(src != nullptr, nullptr);
    auto* dst = g_new0(GstD3D11AllocationParams, 1);
    *dst = *src;
    return dst;
}

void gst_d3d11_allocation_params_free(GstD3D11AllocationParams* params)
{
    g_free(params);
}

// Enlarges the texture descriptions by the padding. The sum starts from params->info, which is not
// changed, so a second call replaces the earlier padding and does not add to it. With 1920x1080
// and padding_bottom 8 the textures are described for 1920x1088.
gboolean gst_d3d11_allocation_params_alignment(GstD3D11AllocationParams* params, const GstVideoAlignment* align)
{
    g_return_val_if_fail(params != nullptr, FALSE);
    g_return_val_if_fail(align != nullptr, FALSE);

    GstVideoInfo info = params->info;
    const guint width = GST_VIDEO_INFO_WIDTH(&info) + align->padding_left + align->padding_right;
    const guint height = GST_VIDEO_INFO_HEIGHT(&info) + align->padding_top + align->padding_bottom;
    if (!gst_video_info_set_format(&info, GST_VIDEO_INFO_FORMAT(&info), width, height))
        return FALSE;

    // Filled in a local array first, so a failure leaves the descriptions in params as they were.
    D3D11_TEXTURE2D_DESC desc[GST_VIDEO_MAX_PLANES];
    // The fill function rewrites whole descriptions, so the current flags are read out and passed
    // back in. The first texture speaks for all, as they are filled with the same flags.
    const guint bind = params->desc[0].BindFlags;
    const guint misc = params->desc[0].MiscFlags;
    if (!gst_d3d11_format_fill_texture_descs(&info, desc, bind, misc))
        return FALSE;
    for (guint i = 0; i < GST_VIDEO_MAX_PLANES; i++)
        params->desc[i] = desc[i];
    return TRUE;
}

// ---- Memory --------------------------------------------------------------------------------

#define gst_d3d11_allocator_parent_class parent_class
G_DEFINE_TYPE(GstD3D11Allocator, gst_d3d11_allocator, GST_TYPE_ALLOCATOR)

namespace {

// The reference from gst_allocator_find() is kept for the life of the process; callers borrow the
// result and must not unref it.
GstAllocator* defaultAllocator()
{
    // Has to come before the lookup by name, which finds the allocator only once it is registered.
    gst_d3d11_memory_init_once();
    static GstAllocator* allocator = nullptr;
    static gsize initialized = 0;
    if (g_once_init_enter(&initialized)) {
        allocator = gst_allocator_find(GST_D3D11_MEMORY_NAME);
        g_once_init_leave(&initialized, 1);
    }
    return allocator;
}

// Wraps `texture` in a new GstD3D11Memory of `allocator`.
GstMemory* wrapTexture(GstAllocator* allocator, GstD3D11Device* device, ComPtr<ID3D11Texture2D> texture, gsize size)
{
    // The sizes only: the pixels are reached through maps.
    D3D11_STANDIN_SUBRESOURCE_LAYOUT layout {};
    if (!gst_d3d11_result(D3D11StandinGetSubresourceFootprint(texture.Get(), 0, &layout), device)) {
        GST_ERROR_OBJECT(device, "No layout of the texture's memory");
        return nullptr;
    }

    const gsize maxsize = layout.DepthPitch;
    if (size == 0 || size > maxsize)
        size = maxsize;

    auto* mem = g_new0(GstD3D11Memory, 1);
    gst_memory_init(GST_MEMORY_CAST(mem), GST_MEMORY_FLAG_NO_SHARE, allocator, nullptr, maxsize, 0, 0, size);
    mem->device = GST_D3D11_DEVICE(gst_object_ref(device));
    mem->priv = new GstD3D11MemoryPrivate;
    texture->GetDesc(&mem->priv->desc);
    mem->priv->texture = std::move(texture);
    mem->priv->stride = layout.RowPitch;
    return GST_MEMORY_CAST(mem);
}

bool isFlagSet(GstD3D11Memory* mem, GstD3D11MemoryTransfer flag)
{
    return GST_MEMORY_FLAG_IS_SET(mem, flag);
}

// The CPU writes in the staging texture go to the texture. Device lock and memory lock held.
void upload(GstD3D11Memory* mem)
{
    GstD3D11MemoryPrivate* priv = mem->priv;
    if (priv->staging && isFlagSet(mem, GST_D3D11_MEMORY_TRANSFER_NEED_UPLOAD)) {
        gst_d3d11_device_get_device_context_handle(mem->device)
            ->CopySubresourceRegion(priv->texture.Get(), 0, 0, 0, 0, priv->staging.Get(), 0, nullptr);
    }
    GST_MEMORY_FLAG_UNSET(mem, GST_D3D11_MEMORY_TRANSFER_NEED_UPLOAD);
}

// The texture's pixels go to the staging texture. Device lock and memory lock held.
void download(GstD3D11Memory* mem)
{
    GstD3D11MemoryPrivate* priv = mem->priv;
    if (isFlagSet(mem, GST_D3D11_MEMORY_TRANSFER_NEED_DOWNLOAD)) {
        gst_d3d11_device_get_device_context_handle(mem->device)
            ->CopySubresourceRegion(priv->staging.Get(), 0, 0, 0, 0, priv->texture.Get(), 0, nullptr);
    }
    GST_MEMORY_FLAG_UNSET(mem, GST_D3D11_MEMORY_TRANSFER_NEED_DOWNLOAD);
}

// The flags of a map. GST_MAP_D3D11 lies outside GstMapFlags' own values, so the field is read
// as the integer it is (reading it as the enum would be undefined behaviour in C++).
guint mapFlags(const GstMapInfo* info)
{
    guint flags;
    static_assert(sizeof(flags) == sizeof(info->flags));
    std::memcpy(&flags, &info->flags, sizeof(flags));
    return flags;
}

D3D11_MAP cpuMapType(guint flags)
{
    if ((flags & GST_MAP_READWRITE) == GST_MAP_READWRITE)
        return D3D11_MAP_READ_WRITE;
    return (flags & GST_MAP_WRITE) ? D3D11_MAP_WRITE : D3D11_MAP_READ;
}

// The first CPU map of a memory makes its staging texture; each first of a run of CPU maps
// brings the texture's newer pixels down and maps the staging texture. Device lock and memory
// lock held.
bool mapForCpu(GstD3D11Memory* mem, guint flags)
{
    GstD3D11MemoryPrivate* priv = mem->priv;
    ID3D11Device* device = gst_d3d11_device_get_device_handle(mem->device);
    const HRESULT removed = device->GetDeviceRemovedReason();
    if (FAILED(removed)) {
        GST_ERROR_OBJECT(mem->device, "Couldn't map the texture: the device was removed (0x%08x, %s)",
            static_cast<guint>(removed), gst_d3d11_hresult_to_string(removed));
        return false;
    }
    if (!priv->staging) {
        D3D11_TEXTURE2D_DESC desc = priv->desc;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
        desc.MiscFlags = 0;
        if (!gst_d3d11_result(device->CreateTexture2D(&desc, nullptr, &priv->staging), mem->device)) {
            GST_ERROR_OBJECT(GST_MEMORY_CAST(mem)->allocator, "Couldn't create a staging texture");
            return false;
        }
        // A new staging texture knows nothing yet.
        GST_MINI_OBJECT_FLAG_SET(mem, GST_D3D11_MEMORY_TRANSFER_NEED_DOWNLOAD);
    }
    download(mem);
    const HRESULT hr = gst_d3d11_device_get_device_context_handle(mem->device)
                           ->Map(priv->staging.Get(), 0, cpuMapType(flags), 0, &priv->map);
    if (!gst_d3d11_result(hr, mem->device)) {
        GST_ERROR_OBJECT(GST_MEMORY_CAST(mem)->allocator, "Couldn't map the staging texture (0x%08x)", static_cast<guint>(hr));
        return false;
    }
    if (priv->map.RowPitch != priv->stride) {
        GST_ERROR_OBJECT(GST_MEMORY_CAST(mem)->allocator, "The staging texture's row pitch %u is not the memory's %u",
            priv->map.RowPitch, priv->stride);
        gst_d3d11_device_get_device_context_handle(mem->device)->Unmap(priv->staging.Get(), 0);
        return false;
    }
    return true;
}

// As GStreamer's Direct3D 11 memory: a GST_MAP_D3D11 map gives the texture, after uploading
// what the CPU wrote; one for writing marks the texture as newer than the CPU's copy. A CPU map
// gives the staging texture's pixels; one for writing marks them as to be uploaded.
gpointer memoryMapFull(GstMemory* memory, GstMapInfo* info, gsize)
{
    auto* mem = reinterpret_cast<GstD3D11Memory*>(memory);
    GstD3D11MemoryPrivate* priv = mem->priv;
    const guint flags = mapFlags(info);
    GstD3D11DeviceLockGuard deviceLock(mem->device);
    std::lock_guard lock(priv->lock);

    if (flags & GST_MAP_D3D11) {
        upload(mem);
        if (flags & GST_MAP_WRITE)
            GST_MINI_OBJECT_FLAG_SET(mem, GST_D3D11_MEMORY_TRANSFER_NEED_DOWNLOAD);
        return static_cast<ID3D11Resource*>(priv->texture.Get());
    }

    if (priv->cpuMapCount == 0 && !mapForCpu(mem, flags))
        return nullptr;
    if (flags & GST_MAP_WRITE)
        GST_MINI_OBJECT_FLAG_SET(mem, GST_D3D11_MEMORY_TRANSFER_NEED_UPLOAD);
    priv->cpuMapCount++;
    return priv->map.pData;
}

void memoryUnmapFull(GstMemory* memory, GstMapInfo* info)
{
    auto* mem = reinterpret_cast<GstD3D11Memory*>(memory);
    GstD3D11MemoryPrivate* priv = mem->priv;
    const guint flags = mapFlags(info);
    GstD3D11DeviceLockGuard deviceLock(mem->device);
    std::lock_guard lock(priv->lock);

    if (flags & GST_MAP_D3D11) {
        if (flags & GST_MAP_WRITE)
            GST_MINI_OBJECT_FLAG_SET(mem, GST_D3D11_MEMORY_TRANSFER_NEED_DOWNLOAD);
        return;
    }
    if (flags & GST_MAP_WRITE)
        GST_MINI_OBJECT_FLAG_SET(mem, GST_D3D11_MEMORY_TRANSFER_NEED_UPLOAD);
    if (--priv->cpuMapCount == 0)
        gst_d3d11_device_get_device_context_handle(mem->device)->Unmap(priv->staging.Get(), 0);
}

GstMemory* memoryCopy(GstMemory* memory, gssize offset, gssize size)
{
    auto* mem = reinterpret_cast<GstD3D11Memory*>(memory);
    if (size < 0)
        size = static_cast<gssize>(memory->size) - offset;

    if (offset == 0 && static_cast<gsize>(size) == memory->size) {
        // A whole copy stays on the device: a new texture like this one (not shared), filled by
        // the immediate context from the texture as a Direct3D 11 reader sees it.
        D3D11_TEXTURE2D_DESC desc = mem->priv->desc;
        desc.MiscFlags &= ~(D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX | D3D11_RESOURCE_MISC_SHARED_NTHANDLE);
        GstMemory* copy = gst_d3d11_allocator_alloc(GST_D3D11_ALLOCATOR(memory->allocator), mem->device, &desc);
        GstMapInfo source, target;
        if (copy && gst_memory_map(memory, &source, GstMapFlags(GST_MAP_READ | GST_MAP_D3D11))) {
            if (gst_memory_map(copy, &target, GstMapFlags(GST_MAP_WRITE | GST_MAP_D3D11))) {
                GstD3D11DeviceLockGuard lock(mem->device);
                gst_d3d11_device_get_device_context_handle(mem->device)
                    ->CopyResource(reinterpret_cast<ID3D11Resource*>(target.data), reinterpret_cast<ID3D11Resource*>(source.data));
                gst_memory_unmap(copy, &target);
                gst_memory_unmap(memory, &source);
                return copy;
            }
            gst_memory_unmap(memory, &source);
        }
        if (copy)
            gst_memory_unref(copy);
    }

    // A part (or a failed texture copy) becomes system memory.
    GstMemory* copy = gst_allocator_alloc(nullptr, size, nullptr);
    GstMapInfo src, dst;
    if (!gst_memory_map(memory, &src, GST_MAP_READ)) {
        gst_memory_unref(copy);
        return nullptr;
    }
    if (!gst_memory_map(copy, &dst, GST_MAP_WRITE)) {
        gst_memory_unmap(memory, &src);
        gst_memory_unref(copy);
        return nullptr;
    }
    memcpy(dst.data, src.data + offset, size);
    gst_memory_unmap(copy, &dst);
    gst_memory_unmap(memory, &src);
    return copy;
}

GstMemory* memoryShare(GstMemory*, gssize, gssize)
{
    // A texture cannot be shared as a sub-range; GST_MEMORY_FLAG_NO_SHARE makes callers copy.
    return nullptr;
}

} // namespace

// Fills the class's alloc slot, so a plain gst_allocator_alloc() on this allocator warns and
// returns null: a byte count alone cannot describe a texture.
static GstMemory* gst_d3d11_allocator_dummy_alloc(GstAllocator*, gsize, GstAllocationParams*)
{
    g_warning("D3D11 memory needs a texture description: use gst_d3d11_allocator_alloc()");
    return nullptr;
}

static void gst_d3d11_allocator_free(GstAllocator*, GstMemory* memory)
{
    auto* mem = reinterpret_cast<GstD3D11Memory*>(memory);
    // Copied out first because priv is deleted before they are used.
    GDestroyNotify notify = mem->priv->notify;
    gpointer userData = mem->priv->userData;

    // Drops this memory's texture reference before notify runs, so the callback may release what
    // the texture depends on. The device reference goes last.
    delete mem->priv;
    if (notify)
        notify(userData);
    gst_clear_object(&mem->device);
    g_free(mem);
}

static void gst_d3d11_allocator_class_init(GstD3D11AllocatorClass* klass)
{
    GstAllocatorClass* allocator_class = GST_ALLOCATOR_CLASS(klass);
    allocator_class->alloc = gst_d3d11_allocator_dummy_alloc;
    allocator_class->free = gst_d3d11_allocator_free;
}

static void gst_d3d11_allocator_init(GstD3D11Allocator* self)
{
    GstAllocator* allocator = GST_ALLOCATOR_CAST(self);
    allocator->mem_type = GST_D3D11_MEMORY_NAME;
    allocator->mem_map_full = memoryMapFull;
    allocator->mem_unmap_full = memoryUnmapFull;
    allocator->mem_copy = memoryCopy;
    allocator->mem_share = memoryShare;
    GST_OBJECT_FLAG_SET(self, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

void gst_d3d11_memory_init_once(void)
{
    static gsize initialized = 0;
    if (g_once_init_enter(&initialized)) {
        gst_d3d11_init_once();
        auto* allocator = GST_ALLOCATOR(g_object_new(GST_TYPE_D3D11_ALLOCATOR, nullptr));
        // gst_allocator_register takes over the (floating) reference; the registry keeps it.
        gst_object_ref_sink(allocator);
        GST_OBJECT_FLAG_SET(allocator, GST_OBJECT_FLAG_MAY_BE_LEAKED);
        gst_allocator_register(GST_D3D11_MEMORY_NAME, allocator);
        g_once_init_leave(&initialized, 1);
    }
}

// Goes by the allocator's type, so memory from any GstD3D11Allocator counts, not just the default
// one. Null gives FALSE.
gboolean gst_is_d3d11_memory(GstMemory* mem)
{
    return mem && mem->allocator && GST_IS_D3D11_ALLOCATOR(mem->allocator);
}

// The handle is borrowed: no reference is added, so a caller that keeps it longer than the memory
// must take its own.
ID3D11Resource* gst_d3d11_memory_get_resource_handle(GstD3D11Memory* mem)
{
    g_return_val_if_fail(gst_is_d3d11_memory(GST_MEMORY_CAST(mem)), nullptr);
    return mem->priv->texture.Get();
}

// Always 0, the same subresource that wrapTexture() reads the layout of.
guint gst_d3d11_memory_get_subresource_index(GstD3D11Memory* mem)
{
    g_return_val_if_fail(gst_is_d3d11_memory(GST_MEMORY_CAST(mem)), 0);
    return 0;
}

gboolean gst_d3d11_memory_get_texture_desc(GstD3D11Memory* mem, D3D11_TEXTURE2D_DESC* desc)
{
    g_return_val_if_fail(gst_is_d3d11_memory(GST_MEMORY_CAST(mem)), FALSE);
    g_return_val_if_fail(desc != nullptr, FALSE);
    *desc = mem->priv->desc;
    return TRUE;
}

gboolean gst_d3d11_memory_get_resource_stride(GstD3D11Memory* mem, guint* stride)
{
    g_return_val_if_fail(gst_is_d3d11_memory(GST_MEMORY_CAST(mem)), FALSE);
    g_return_val_if_fail(stride != nullptr, FALSE);
    *stride = mem->priv->stride;
    return TRUE;
}

// Creates a texture with undefined content and wraps it at its full size. A null allocator selects
// the default one; null is returned when the size is empty or the device fails to create or expose
// the texture.
GstMemory* gst_d3d11_allocator_alloc(GstD3D11Allocator* allocator, GstD3D11Device* device, const D3D11_TEXTURE2D_DESC* desc)
{
    g_return_val_if_fail(allocator == nullptr || GST_IS_D3D11_ALLOCATOR(allocator), nullptr);
    g_return_val_if_fail(GST_IS_D3D11_DEVICE(device), nullptr);
    g_return_val_if_fail(desc != nullptr, nullptr);

    if (desc->Width == 0 || desc->Height == 0) {
        GST_WARNING_OBJECT(device, "Refusing a %ux%u texture", desc->Width, desc->Height);
        return nullptr;
    }

    ComPtr<ID3D11Texture2D> texture;
    HRESULT hr = gst_d3d11_device_get_device_handle(device)->CreateTexture2D(desc, nullptr, &texture);
    if (!gst_d3d11_result(hr, device)) {
        GST_ERROR_OBJECT(device, "Couldn't create a %ux%u texture of DXGI format %d", desc->Width, desc->Height,
            static_cast<int>(desc->Format));
        return nullptr;
    }
    return wrapTexture(allocator ? GST_ALLOCATOR_CAST(allocator) : defaultAllocator(), device, std::move(texture), 0);
}

// The caller keeps its own reference to the texture, as the ComPtr built below adds one. The
// notify is stored only on success: when null is returned it will not be called, and user_data is
// still the caller's to release.
GstMemory* gst_d3d11_allocator_alloc_wrapped(GstD3D11Allocator* allocator, GstD3D11Device* device,
    ID3D11Texture2D* texture, gsize size, gpointer user_data, GDestroyNotify notify)
{
    g_return_val_if_fail(allocator == nullptr || GST_IS_D3D11_ALLOCATOR(allocator), nullptr);
    g_return_val_if_fail(GST_IS_D3D11_DEVICE(device), nullptr);
    g_return_val_if_fail(texture != nullptr, nullptr);

    // The texture must belong to this device, or the memory's `device` would lie about it.
    ComPtr<ID3D11Device> owner;
    // GetDevice adds a reference, which the ComPtr drops again on every path.
    texture->GetDevice(&owner);
    if (owner.Get() != gst_d3d11_device_get_device_handle(device)) {
        GST_ERROR_OBJECT(device, "Texture belongs to another D3D11 device");
        return nullptr;
    }

    GstMemory* mem = wrapTexture(allocator ? GST_ALLOCATOR_CAST(allocator) : defaultAllocator(), device,
        ComPtr<ID3D11Texture2D>(texture), size);
    if (mem) {
        auto* d3d11mem = reinterpret_cast<GstD3D11Memory*>(mem);
        d3d11mem->priv->userData = user_data;
        d3d11mem->priv->notify = notify;
    }
    return mem;
}
