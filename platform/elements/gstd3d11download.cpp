/**
 * SECTION:element-d3d11download
 *
 * Copies video from Direct3D 11 memory (of any device) into system memory, for elements that
 * work on the CPU. System-memory input passes through.
 *
 * ## Example launch line
 * ```
 * gst-launch-1.0 videotestsrc ! d3d11upload ! d3d11convert ! d3d11download ! autovideosink
 * ```
 */
#include "gstd3d11download.h"

#include "gstd3d11pluginutils.h"

#include <algorithm>

using namespace ov;
using namespace ov::elements;

GST_DEBUG_CATEGORY_STATIC(gst_d3d11_download_debug);
#define GST_CAT_DEFAULT gst_d3d11_download_debug

// Nothing is added to the base filter's state: the caps, pool and pass-through answers below are
// worked out from the arguments of each call.
struct _GstD3D11Download {
    GstD3D11BaseFilter parent;
};

static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(OV_D3D11_CAPS_STR(OV_D3D11_FORMATS) "; " GST_VIDEO_CAPS_MAKE(OV_D3D11_FORMATS)));

static GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(OV_D3D11_FORMATS)));

#define gst_d3d11_download_parent_class parent_class
G_DEFINE_TYPE_WITH_CODE(GstD3D11Download, gst_d3d11_download, GST_TYPE_D3D11_BASE_FILTER,
    GST_DEBUG_CATEGORY_INIT(gst_d3d11_download_debug, "d3d11download", 0, "d3d11download element"));

static GstCaps* gst_d3d11_download_transform_caps(GstBaseTransform*, GstPadDirection, GstCaps*, GstCaps*);
static gboolean gst_d3d11_download_decide_allocation(GstBaseTransform*, GstQuery*);
static gboolean gst_d3d11_download_can_pass(GstD3D11BaseFilter*, GstBuffer*);

static void gst_d3d11_download_class_init(GstD3D11DownloadClass* klass)
{
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);
    GstD3D11BaseFilterClass* filterClass = GST_D3D11_BASE_FILTER_CLASS(klass);

    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Direct3D 11 downloader", "Filter/Video",
        "Downloads video from Direct3D 11 memory into system memory", "Orvane player developers");

    transClass->transform_caps = GST_DEBUG_FUNCPTR(gst_d3d11_download_transform_caps);
    transClass->decide_allocation = GST_DEBUG_FUNCPTR(gst_d3d11_download_decide_allocation);

    filterClass->can_pass = GST_DEBUG_FUNCPTR(gst_d3d11_download_can_pass);
}

static void gst_d3d11_download_init(GstD3D11Download*)
{
}

// Swaps the memory feature and leaves format, size and rate alone. I420 1280x720 in Direct3D 11
// memory on the sink side gives the same caps in system memory on the source side. Asked from the
// source side, the answer holds both kinds, Direct3D 11 memory first.
static GstCaps* gst_d3d11_download_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter)
{
    // The nullptr is a list entry that means system memory, not an end marker as in a variadic
    // call.
    if (direction == GST_PAD_SINK)
        return transformCapsToFeatures(GST_ELEMENT(trans), direction, caps, filter, { nullptr });
    return transformCapsToFeatures(GST_ELEMENT(trans), direction, caps, filter, { GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY, nullptr });
}

// Downstream works on the CPU: a video pool of system memory (downstream's, if it offers one).
static gboolean gst_d3d11_download_decide_allocation(GstBaseTransform* trans, GstQuery* query)
{
    // Borrowed from the query, so it is not released here.
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps))
        return FALSE;

    // Downstream may list an entry with sizes and limits but no pool. The parse hands over a
    // reference or null; with null a new video pool is made below, still under downstream's
    // limits.
    GstBufferPool* pool = nullptr;
    guint size = GST_VIDEO_INFO_SIZE(&info), min = 0, max = 0;
    const bool update = gst_query_get_n_allocation_pools(query) > 0;
    if (update)
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    auto owned = adoptGRef(pool);
    if (!owned)
        owned = adoptGRef(gst_video_buffer_pool_new());
    // A tightly packed 1920x1080 NV12 frame takes 3110400 bytes. A smaller size from downstream is
    // raised to that, and a larger one, for example with padding, is kept.
    size = std::max<guint>(size, GST_VIDEO_INFO_SIZE(&info));

    GstStructure* config = gst_buffer_pool_get_config(owned.get());
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    // The pool may attach GstVideoMeta only when downstream says that it reads it; otherwise
    // downstream would assume the default strides and offsets for the caps.
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    // The call takes ownership of config even when it fails, so there is nothing to free on the
    // error path.
    if (!gst_buffer_pool_set_config(owned.get(), config)) {
        GST_ERROR_OBJECT(trans, "Could not configure the output pool");
        return FALSE;
    }
    // Entry 0 is replaced, because an appended pool would rank behind the one downstream listed.
    if (update)
        gst_query_set_nth_allocation_pool(query, 0, owned.get(), size, min, max);
    else
        gst_query_add_allocation_pool(query, owned.get(), size, min, max);
    return TRUE;
}

// One Direct3D 11 memory is enough to require the copy. bufferDevice would not do as the test: it
// also returns null for mixed memory and for textures of several devices, which must not pass. A
// buffer without memories passes.
static gboolean gst_d3d11_download_can_pass(GstD3D11BaseFilter*, GstBuffer* buffer)
{
    // System memory already: nothing to download.
    for (guint i = 0; i < gst_buffer_n_memory(buffer); ++i) {
        if (gst_is_d3d11_memory(gst_buffer_peek_memory(buffer, i)))
            return FALSE;
    }
    return TRUE;
}
