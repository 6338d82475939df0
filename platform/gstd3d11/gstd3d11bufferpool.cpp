// GstD3D11BufferPool: video frames in Direct3D 11 memory, one memory per texture, each buffer
// with a GstVideoMeta that describes where the planes are.
#include "gstd3d11-internal.h"

// Hands out video buffers whose planes live in Direct3D 11 textures. A configuration is settled
// first: set_config turns the caps into texture descriptions, allocates one trial frame to learn
// its offsets and strides, and writes the resulting size back into the config. After that,
// alloc_buffer builds frames from the stored params through the same helper, so both see the same
// sequence of textures. Acquiring a buffer first asks the device whether it has been removed. The
// params and the allocator belong to the pool and are released in dispose, the private struct
// itself in finalize.
#define GST_CAT_DEFAULT gst_d3d11_debug

struct _GstD3D11BufferPoolPrivate {
    // Owned by the pool and null until set_config has stored a set; a later config frees the old
    // one. Both the trial frame and the real buffers are described by it.
    GstD3D11AllocationParams* params { nullptr };
    // A reference obtained in init and dropped in dispose.
    GstD3D11Allocator* allocator { nullptr };
};

#define gst_d3d11_buffer_pool_parent_class parent_class
G_DEFINE_TYPE(GstD3D11BufferPool, gst_d3d11_buffer_pool, GST_TYPE_BUFFER_POOL)

static const gchar* config_field = "d3d11-allocation-params";

namespace {

// Allocates the frame's textures into `buffer` and computes plane offsets and strides through
// the memories in order. FALSE when a texture cannot be made.
bool allocateTextures(GstD3D11BufferPool* self, GstBuffer* buffer, gsize offset[GST_VIDEO_MAX_PLANES],
    gint stride[GST_VIDEO_MAX_PLANES], gsize* total)
{
    // Reads priv->params, so set_config must store the new params before it calls this for the
    // trial frame.
    const GstD3D11AllocationParams* params = self->priv->params;
    const GstVideoInfo* info = &params->info;
    gsize size = 0;
    guint plane = 0;

    // The list of descriptions ends at the first DXGI_FORMAT_UNKNOWN entry, or at the array's end
    // when all are used. Here i counts textures while plane counts video planes; they drift apart
    // for NV12, where one texture carries two planes.
    for (guint i = 0; i < GST_VIDEO_MAX_PLANES && params->desc[i].Format != DXGI_FORMAT_UNKNOWN; i++) {
        // On failure the memories appended so far stay in the buffer, so the caller releases them
        // by unreffing it.
        GstMemory* mem = gst_d3d11_allocator_alloc(self->priv->allocator, self->device, &params->desc[i]);
        if (!mem)
            return false;
        guint pitch = 0;
        gst_d3d11_memory_get_resource_stride(reinterpret_cast<GstD3D11Memory*>(mem), &pitch);

        // Offsets run through the buffer as if its memories lay end to end: a plane in the second
        // texture starts at the size of the first.
        offset[plane] = size;
        stride[plane++] = pitch;
        // With a pitch of 704 and a texture height of 480, luma starts at 0 and chroma at 704 *
        // 480 = 337920, both with stride 704.
        if (params->desc[i].Format == DXGI_FORMAT_NV12) {
            // One texture: luma rows, then the interleaved chroma rows with the same pitch.
            offset[plane] = size + static_cast<gsize>(pitch) * params->desc[i].Height;
            stride[plane++] = pitch;
        }
        // Advances by the memory's full size, which for NV12 has to cover both planes; pitch times
        // height would count the luma rows alone.
        size += mem->size;
        gst_buffer_append_memory(buffer, mem);
    }
    *total = size;
    // Guards against a layout that yields fewer or more planes than the video format has, since
    // the video meta is filled for exactly that many.
    return plane == GST_VIDEO_INFO_N_PLANES(info);
}

} // namespace

static const gchar** gst_d3d11_buffer_pool_get_options(GstBufferPool*)
{
    // Static and null-terminated, because the caller gets a borrowed array and does not free it.
    static const gchar* options[] = { GST_BUFFER_POOL_OPTION_VIDEO_META, nullptr };
    return options;
}

// Replaces the pool's params, measures a frame, then passes the completed config to the base
// class. The size given by the caller is read but replaced by the measured one; min and max go
// through unchanged.
static gboolean gst_d3d11_buffer_pool_set_config(GstBufferPool* pool, GstStructure* config)
{
    auto* self = GST_D3D11_BUFFER_POOL(pool);
    GstD3D11BufferPoolPrivate* priv = self->priv;

    GstCaps* caps = nullptr;
    guint size = 0, min = 0, max = 0;
    if (!gst_buffer_pool_config_get_params(config, &caps, &size, &min, &max) || !caps) {
        GST_WARNING_OBJECT(pool, "Config without caps");
        return FALSE;
    }
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) {
        GST_WARNING_OBJECT(pool, "Caps are no video caps: %" GST_PTR_FORMAT, caps);
        return FALSE;
    }

    // This is a copy taken out of the structure, so it is ours to free or to keep in priv.
    GstD3D11AllocationParams* params = gst_buffer_pool_config_get_d3d11_allocation_params(config);
    // Only format, width and height decide whether the texture descriptions still fit. Params made
    // for 1280x720 are rebuilt when the caps say 1920x1080, but not when just the frame rate
    // differs.
    if (params && (GST_VIDEO_INFO_FORMAT(&params->info) != GST_VIDEO_INFO_FORMAT(&info) || GST_VIDEO_INFO_WIDTH(&params->info) != GST_VIDEO_INFO_WIDTH(&info) || GST_VIDEO_INFO_HEIGHT(&params->info) != GST_VIDEO_INFO_HEIGHT(&info))) {
        // Params made for other caps: keep their bind and misc flags, describe these caps.
        GstD3D11AllocationParams* updated = gst_d3d11_allocation_params_new(self->device, &info, params->flags,
            params->desc[0].BindFlags, params->desc[0].MiscFlags);
        gst_d3d11_allocation_params_free(params);
        params = updated;
    } else if (!params) {
        params = gst_d3d11_allocation_params_new(self->device, &info, GST_D3D11_ALLOCATION_FLAG_DEFAULT, 0, 0);
    }
    if (!params) {
        GST_WARNING_OBJECT(pool, "Caps %" GST_PTR_FORMAT " cannot be stored in D3D11 textures", caps);
        return FALSE;
    }
    // Takes over what the comparison above ignores, such as colorimetry and frame rate, from the
    // current caps.
    params->info = info;

    // From here the pool owns params; the local pointer is only an alias for filling in
    // aligned_info.
    g_clear_pointer(&priv->params, gst_d3d11_allocation_params_free);
    priv->params = params;

    // Allocate one frame to learn the real layout (row pitches are the device's choice).
    GstBuffer* probe = gst_buffer_new();
    gsize offset[GST_VIDEO_MAX_PLANES] = {};
    gint stride[GST_VIDEO_MAX_PLANES] = {};
    gsize total = 0;
    const bool allocated = allocateTextures(self, probe, offset, stride, &total);
    // Offsets, strides and total are already copied out, so the trial buffer can go on success and
    // failure alike, along with the textures it holds.
    gst_buffer_unref(probe);
    if (!allocated) {
        GST_ERROR_OBJECT(pool, "Couldn't allocate D3D11 textures for %" GST_PTR_FORMAT, caps);
        return FALSE;
    }

    // Starts from the caps' info and overrides just the memory layout. The plain info keeps the
    // default layout, while aligned_info says where the planes really are.
    GstVideoInfo aligned = info;
    for (guint i = 0; i < GST_VIDEO_INFO_N_PLANES(&info); i++) {
        aligned.offset[i] = offset[i];
        aligned.stride[i] = stride[i];
    }
    aligned.size = total;
    params->aligned_info = aligned;

    // The structure stores its own copy, so this has to follow the assignment of aligned_info;
    // changes made to params afterwards would not show in the config.
    gst_buffer_pool_config_set_d3d11_allocation_params(config, params);
    gst_buffer_pool_config_set_params(config, caps, total, min, max);
    GST_DEBUG_OBJECT(pool, "Configured for %" GST_PTR_FORMAT ", %" G_GSIZE_FORMAT " bytes per frame", caps, total);

    return GST_BUFFER_POOL_CLASS(parent_class)->set_config(pool, config);
}

// Called by the base class when it needs another buffer. The layout is computed again from the new
// textures instead of being taken from aligned_info, so the meta matches the pitches these
// textures report.
static GstFlowReturn gst_d3d11_buffer_pool_alloc_buffer(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams*)
{
    auto* self = GST_D3D11_BUFFER_POOL(pool);
    const GstD3D11AllocationParams* params = self->priv->params;
    if (!params)
        return GST_FLOW_NOT_NEGOTIATED;

    GstBuffer* result = gst_buffer_new();
    gsize offset[GST_VIDEO_MAX_PLANES] = {};
    gint stride[GST_VIDEO_MAX_PLANES] = {};
    gsize total = 0;
    if (!allocateTextures(self, result, offset, stride, &total)) {
        GST_ERROR_OBJECT(pool, "Couldn't allocate D3D11 textures");
        // Also frees the textures that were made before the one that failed.
        gst_buffer_unref(result);
        return GST_FLOW_ERROR;
    }

    const GstVideoInfo* info = &params->info;
    // Readers must take offsets and strides from this meta: the device's row pitch may be wider
    // than the default stride computed from the caps.
    gst_buffer_add_video_meta_full(result, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(info),
        GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info), GST_VIDEO_INFO_N_PLANES(info), offset, stride);
    *buffer = result;
    return GST_FLOW_OK;
}

// Also the buffers already made are refused once the device is removed: their textures can be
// neither mapped nor drawn into, and a writer that got one would fail on every picture.
static GstFlowReturn gst_d3d11_buffer_pool_acquire_buffer(GstBufferPool* pool, GstBuffer** buffer,
    GstBufferPoolAcquireParams* params)
{
    auto* self = GST_D3D11_BUFFER_POOL(pool);
    // The removal reason is asked of the device, not of the immediate context, so the device lock
    // is not taken. A pool without a device counts as not removed and goes on to the base class.
    const HRESULT removed = self->device ? gst_d3d11_device_get_device_handle(self->device)->GetDeviceRemovedReason() : S_OK;
    if (FAILED(removed)) {
        GST_ERROR_OBJECT(pool, "No buffers: the D3D11 device was removed (0x%08x, %s)", static_cast<guint>(removed),
            gst_d3d11_hresult_to_string(removed));
        return GST_FLOW_ERROR;
    }
    return GST_BUFFER_POOL_CLASS(parent_class)->acquire_buffer(pool, buffer, params);
}

// GObject may run dispose more than once, so each pointer is cleared as it is released. The
// private struct stays until finalize because methods may still be called in between.
static void gst_d3d11_buffer_pool_dispose(GObject* object)
{
    auto* self = GST_D3D11_BUFFER_POOL(object);
    if (self->priv) {
        g_clear_pointer(&self->priv->params, gst_d3d11_allocation_params_free);
        gst_clear_object(&self->priv->allocator);
    }
    gst_clear_object(&self->device);
    G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void gst_d3d11_buffer_pool_finalize(GObject* object)
{
    auto* self = GST_D3D11_BUFFER_POOL(object);
    delete self->priv;
    self->priv = nullptr;
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void gst_d3d11_buffer_pool_class_init(GstD3D11BufferPoolClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstBufferPoolClass* pool_class = GST_BUFFER_POOL_CLASS(klass);

    gobject_class->dispose = gst_d3d11_buffer_pool_dispose;
    gobject_class->finalize = gst_d3d11_buffer_pool_finalize;
    pool_class->get_options = gst_d3d11_buffer_pool_get_options;
    pool_class->set_config = gst_d3d11_buffer_pool_set_config;
    pool_class->alloc_buffer = gst_d3d11_buffer_pool_alloc_buffer;
    pool_class->acquire_buffer = gst_d3d11_buffer_pool_acquire_buffer;
}

static void gst_d3d11_buffer_pool_init(GstD3D11BufferPool* self)
{
    // Allocated with new so that the member initialisers run; it has to be paired with delete in
    // finalize.
    self->priv = new GstD3D11BufferPoolPrivate;
    // Here, not in gst_d3d11_buffer_pool_new: subclasses get the same allocator.
    gst_d3d11_memory_init_once();
    // The lookup is by name and returns a reference, which the pool keeps until dispose.
    self->priv->allocator = GST_D3D11_ALLOCATOR(gst_allocator_find(GST_D3D11_MEMORY_NAME));
}

GstBufferPool* gst_d3d11_buffer_pool_new(GstD3D11Device* device)
{
    g_return_val_if_fail(GST_IS_D3D11_DEVICE(device), nullptr);
    gst_d3d11_memory_init_once();

    auto* self = GST_D3D11_BUFFER_POOL(g_object_new(GST_TYPE_D3D11_BUFFER_POOL, nullptr));
    // New GstObjects start with a floating reference; sinking it gives the caller a normal one to
    // unref.
    gst_object_ref_sink(self);
    // Set after construction, so instance init cannot use the device. The pool holds its own
    // reference and the caller keeps the one it passed.
    self->device = GST_D3D11_DEVICE(gst_object_ref(device));
    return GST_BUFFER_POOL_CAST(self);
}

// Returns a copy that the caller must free with gst_d3d11_allocation_params_free, or null when the
// config has no such field.
GstD3D11AllocationParams* gst_buffer_pool_config_get_d3d11_allocation_params(GstStructure* config)
{
    g_return_val_if_fail(config != nullptr, nullptr);
    GstD3D11AllocationParams* params = nullptr;
    if (!gst_structure_get(config, config_field, GST_TYPE_D3D11_ALLOCATION_PARAMS, &params, nullptr))
        return nullptr;
    return params;
}

// Copies params into the config; the caller still owns what it passed.
void gst_buffer_pool_config_set_d3d11_allocation_params(GstStructure* config, GstD3D11AllocationParams* params)
{
    g_return_if_fail(config != nullptr);
    g_return_if_fail(params != nullptr);
    gst_structure_set(config, config_field, GST_TYPE_D3D11_ALLOCATION_PARAMS, params, nullptr);
}
