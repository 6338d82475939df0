// GstD3D11BaseFilter: the GstBaseTransform base of d3d11upload, d3d11download and
// d3d11convert. It owns the element's GstD3D11Device, found through the
// "gst.d3d11.device.handle" context negotiation when the element goes NULL -> READY (or set on
// it with gst_element_set_context()), answers context queries on both pads with it, and parses
// the negotiated caps into video infos for the subclass.
//
// It also does what the three share: it proposes a Direct3D 11 pool of its device upstream,
// decides a pool of its own for downstream, lets a buffer the subclass accepts pass unchanged,
// and otherwise copies the picture into the output buffer (same format and size).
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/d3d11/gstd3d11.h>
#include <gst/video/video.h>

G_BEGIN_DECLS

#define GST_TYPE_D3D11_BASE_FILTER (gst_d3d11_base_filter_get_type())
#define GST_D3D11_BASE_FILTER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_D3D11_BASE_FILTER, GstD3D11BaseFilter))
#define GST_D3D11_BASE_FILTER_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), GST_TYPE_D3D11_BASE_FILTER, GstD3D11BaseFilterClass))
#define GST_D3D11_BASE_FILTER_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), GST_TYPE_D3D11_BASE_FILTER, GstD3D11BaseFilterClass))

typedef struct _GstD3D11BaseFilter GstD3D11BaseFilter;
typedef struct _GstD3D11BaseFilterClass GstD3D11BaseFilterClass;

struct _GstD3D11BaseFilter {
    GstBaseTransform parent;

    /* Set from READY on; a reference of our own. */
    GstD3D11Device* device;
    /* "adapter" property: the adapter index a device must be on, -1 for any. */
    gint adapter;

    GstVideoInfo in_info;
    GstVideoInfo out_info;
};

struct _GstD3D11BaseFilterClass {
    GstBaseTransformClass parent_class;

    /* Called from set_caps with the parsed infos; FALSE refuses the caps. */
    gboolean (*set_info)(GstD3D11BaseFilter* filter, GstCaps* incaps, GstVideoInfo* in_info,
        GstCaps* outcaps, GstVideoInfo* out_info);

    /* TRUE when `buffer` goes downstream as it is (no output buffer, no transform). */
    gboolean (*can_pass)(GstD3D11BaseFilter* filter, GstBuffer* buffer);

    /* Whether upstream is offered a Direct3D 11 pool also for system-memory caps. */
    gboolean propose_pool_for_system_memory;
};

GType gst_d3d11_base_filter_get_type(void);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(GstD3D11BaseFilter, gst_object_unref)

G_END_DECLS
