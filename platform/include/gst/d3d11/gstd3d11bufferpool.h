/* GstD3D11BufferPool: a GstBufferPool of video frames in Direct3D 11 memory of one device.
 *
 * Configure it like any video pool (caps, size, min/max buffers); the texture layout comes from
 * the GstD3D11AllocationParams in the config (gst_buffer_pool_config_set_d3d11_allocation_params)
 * or, without them, from the caps with no bind flags. set_config() replaces the config's size by
 * the real size of one frame in textures. Every buffer carries a GstVideoMeta (the pool always
 * adds it, the option GST_BUFFER_POOL_OPTION_VIDEO_META is accepted) with the textures' offsets
 * and strides, see gstd3d11memory.h.
 */
#pragma once

#include <gst/d3d11/gstd3d11_fwd.h>
#include <gst/d3d11/gstd3d11memory.h>

G_BEGIN_DECLS

#define GST_TYPE_D3D11_BUFFER_POOL (gst_d3d11_buffer_pool_get_type())
#define GST_D3D11_BUFFER_POOL(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_D3D11_BUFFER_POOL, GstD3D11BufferPool))
#define GST_D3D11_BUFFER_POOL_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), GST_TYPE_D3D11_BUFFER_POOL, GstD3D11BufferPoolClass))
#define GST_IS_D3D11_BUFFER_POOL(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GST_TYPE_D3D11_BUFFER_POOL))
#define GST_IS_D3D11_BUFFER_POOL_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), GST_TYPE_D3D11_BUFFER_POOL))
#define GST_D3D11_BUFFER_POOL_CAST(obj) ((GstD3D11BufferPool*)(obj))

struct _GstD3D11BufferPool {
    GstBufferPool parent;

    /*< public >*/
    GstD3D11Device* device;

    /*< private >*/
    GstD3D11BufferPoolPrivate* priv;
    gpointer _gst_reserved[GST_PADDING];
};

struct _GstD3D11BufferPoolClass {
    GstBufferPoolClass parent_class;

    /*< private >*/
    gpointer _gst_reserved[GST_PADDING];
};

GST_D3D11_API GType gst_d3d11_buffer_pool_get_type(void);

/* A new pool (transfer full) for `device`, or NULL for a NULL device. */
GST_D3D11_API GstBufferPool* gst_d3d11_buffer_pool_new(GstD3D11Device* device);

/* A copy of the config's allocation params (free with gst_d3d11_allocation_params_free()), or
 * NULL when the config has none. */
GST_D3D11_API GstD3D11AllocationParams* gst_buffer_pool_config_get_d3d11_allocation_params(GstStructure* config);
/* Stores a copy of `params` in the config. */
GST_D3D11_API void gst_buffer_pool_config_set_d3d11_allocation_params(GstStructure* config,
    GstD3D11AllocationParams* params);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(GstD3D11BufferPool, gst_object_unref)

G_END_DECLS
