/* Direct3D 11 memory: a GstMemory that owns one ID3D11Texture2D of a GstD3D11Device.
 *
 * Mapping keeps GStreamer's rules for Direct3D 11 memory:
 * - GST_MAP_READ / GST_MAP_WRITE are CPU access. They work on a staging copy of the texture,
 *   made by the first CPU map: a map brings the texture's pixels down into it first when the
 *   texture is newer (GST_D3D11_MEMORY_TRANSFER_NEED_DOWNLOAD), and a map for writing marks the
 *   copy as to be uploaded (GST_D3D11_MEMORY_TRANSFER_NEED_UPLOAD). Rows are
 *   gst_d3d11_memory_get_resource_stride() bytes apart; the memory's size is stride * Height,
 *   and for DXGI_FORMAT_NV12 the interleaved UV rows follow the luma rows at stride * Height with
 *   the same stride (stride * Height * 3 / 2 in all).
 * - GST_MAP_READ | GST_MAP_D3D11 (or with GST_MAP_WRITE) is GPU access: the map's data is the
 *   ID3D11Resource* (borrowed). The map first uploads what a CPU map wrote; a map for writing
 *   marks the texture as newer than the staging copy.
 * - gst_d3d11_memory_get_resource_handle() gives the texture as it is: a CPU write not yet
 *   uploaded is not in it. Code that hands the texture to the device maps it with GST_MAP_D3D11.
 * Maps take the device lock for their own copies, as GStreamer's do.
 *
 * A buffer holds one GstD3D11Memory per texture: one for BGRA, RGBA, NV12, GRAY8; one per plane
 * for I420, YV12, Y42B, Y444 (see gstd3d11format.h). GstD3D11BufferPool adds a GstVideoMeta
 * whose plane offsets count through the memories in order (plane i of a per-plane format starts
 * at the sum of the sizes of memories 0..i-1) and whose strides are the textures' row pitches,
 * so gst_video_frame_map() works for every plane. Map such buffers with gst_video_frame_map(),
 * not gst_buffer_map(): GStreamer merges several memories into one system memory for the latter
 * (and, for a write map, replaces the textures by it).
 *
 * Memories are not shareable (GST_MEMORY_FLAG_NO_SHARE): gst_memory_copy() of a whole memory
 * gives a new texture on the same device with the same pixels.
 */
#pragma once

#include <gst/d3d11/gstd3d11_fwd.h>
#include <gst/d3d11/gstd3d11format.h>

G_BEGIN_DECLS

#define GST_D3D11_MEMORY_NAME "D3D11Memory"
#define GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY "memory:D3D11Memory"

/* Map flag: the map's data is the memory's ID3D11Resource*, not its pixels. */
#define GST_MAP_D3D11 ((GstMapFlags)(GST_MAP_FLAG_LAST << 1))

/* Memory flags: which of the texture and its CPU (staging) copy is newer. */
typedef enum {
    /* The texture is newer: the next CPU map copies it into the staging texture. */
    GST_D3D11_MEMORY_TRANSFER_NEED_DOWNLOAD = (GST_MEMORY_FLAG_LAST << 0),
    /* The staging texture is newer: the next GST_MAP_D3D11 map copies it into the texture. */
    GST_D3D11_MEMORY_TRANSFER_NEED_UPLOAD = (GST_MEMORY_FLAG_LAST << 1),
} GstD3D11MemoryTransfer;

#define GST_TYPE_D3D11_ALLOCATION_PARAMS (gst_d3d11_allocation_params_get_type())

typedef enum {
    GST_D3D11_ALLOCATION_FLAG_DEFAULT = 0,
    /* Accepted for compatibility; textures are always single-layer here. */
    GST_D3D11_ALLOCATION_FLAG_TEXTURE_ARRAY = (1 << 0),
} GstD3D11AllocationFlags;

/* What a buffer pool allocates: the video info and, per texture, its description. */
struct _GstD3D11AllocationParams {
    /* One entry per texture (see gstd3d11format.h); Format is DXGI_FORMAT_UNKNOWN past the last. */
    D3D11_TEXTURE2D_DESC desc[GST_VIDEO_MAX_PLANES];
    GstVideoInfo info;
    /* `info` with the strides, offsets and size of the textures (filled by the buffer pool). */
    GstVideoInfo aligned_info;
    GstD3D11Format d3d11_format;
    GstD3D11AllocationFlags flags;

    /*< private >*/
    gpointer _gst_reserved[GST_PADDING_LARGE];
};

GST_D3D11_API GType gst_d3d11_allocation_params_get_type(void);

/* Texture descriptions for `info` on `device`: size of each texture, MipLevels 1, ArraySize 1,
 * Usage DEFAULT, `bind_flags` (D3D11_BIND_*) and `misc_flags` (D3D11_RESOURCE_MISC_*). NULL
 * when the format is not supported or the size is zero. Free with
 * gst_d3d11_allocation_params_free(). */
GST_D3D11_API GstD3D11AllocationParams* gst_d3d11_allocation_params_new(GstD3D11Device* device,
    const GstVideoInfo* info, GstD3D11AllocationFlags flags, guint bind_flags, guint misc_flags);
GST_D3D11_API GstD3D11AllocationParams* gst_d3d11_allocation_params_copy(GstD3D11AllocationParams* src);
GST_D3D11_API void gst_d3d11_allocation_params_free(GstD3D11AllocationParams* params);
/* Grows each texture by the padding of `align`. */
GST_D3D11_API gboolean gst_d3d11_allocation_params_alignment(GstD3D11AllocationParams* params,
    const GstVideoAlignment* align);

struct _GstD3D11Memory {
    GstMemory mem;

    /*< public >*/
    /* The device the texture belongs to (the memory holds a reference). */
    GstD3D11Device* device;

    /*< private >*/
    GstD3D11MemoryPrivate* priv;
    gpointer _gst_reserved[GST_PADDING];
};

/* Registers the "D3D11Memory" allocator; called by the functions below, safe to call again. */
GST_D3D11_API void gst_d3d11_memory_init_once(void);

GST_D3D11_API gboolean gst_is_d3d11_memory(GstMemory* mem);

/* The texture as it is, without an upload; borrowed (no COM reference taken): valid while the
 * memory lives. */
GST_D3D11_API ID3D11Resource* gst_d3d11_memory_get_resource_handle(GstD3D11Memory* mem);
GST_D3D11_API guint gst_d3d11_memory_get_subresource_index(GstD3D11Memory* mem);
GST_D3D11_API gboolean gst_d3d11_memory_get_texture_desc(GstD3D11Memory* mem, D3D11_TEXTURE2D_DESC* desc);
/* Row pitch, in bytes, of the pixels as a CPU map shows them. */
GST_D3D11_API gboolean gst_d3d11_memory_get_resource_stride(GstD3D11Memory* mem, guint* stride);

/* GstD3D11Allocator: allocates Direct3D 11 memory. */
#define GST_TYPE_D3D11_ALLOCATOR (gst_d3d11_allocator_get_type())
#define GST_D3D11_ALLOCATOR(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_D3D11_ALLOCATOR, GstD3D11Allocator))
#define GST_D3D11_ALLOCATOR_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), GST_TYPE_D3D11_ALLOCATOR, GstD3D11AllocatorClass))
#define GST_IS_D3D11_ALLOCATOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GST_TYPE_D3D11_ALLOCATOR))
#define GST_IS_D3D11_ALLOCATOR_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), GST_TYPE_D3D11_ALLOCATOR))
#define GST_D3D11_ALLOCATOR_CAST(obj) ((GstD3D11Allocator*)(obj))

struct _GstD3D11Allocator {
    GstAllocator allocator;

    /*< private >*/
    GstD3D11AllocatorPrivate* priv;
    gpointer _gst_reserved[GST_PADDING];
};

struct _GstD3D11AllocatorClass {
    GstAllocatorClass allocator_class;

    /*< private >*/
    gpointer _gst_reserved[GST_PADDING_LARGE];
};

GST_D3D11_API GType gst_d3d11_allocator_get_type(void);

/* A new texture for `desc` on `device`, as a GstD3D11Memory (transfer full), or NULL (zero size,
 * unsupported format, creation failure). `allocator` may be NULL for the default allocator. */
GST_D3D11_API GstMemory* gst_d3d11_allocator_alloc(GstD3D11Allocator* allocator,
    GstD3D11Device* device, const D3D11_TEXTURE2D_DESC* desc);

/* Wraps an existing texture of `device` (takes a COM reference of its own). `size` 0 means the
 * whole texture; `notify` is called with `user_data` when the memory is freed. */
GST_D3D11_API GstMemory* gst_d3d11_allocator_alloc_wrapped(GstD3D11Allocator* allocator,
    GstD3D11Device* device, ID3D11Texture2D* texture, gsize size, gpointer user_data,
    GDestroyNotify notify);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(GstD3D11Allocator, gst_object_unref)

G_END_DECLS
