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
static gboolean gst_d3d11_download_propose_allocation(GstBaseTransform*, GstQuery*, GstQuery*);
static gboolean gst_d3d11_download_decide_allocation(GstBaseTransform*, GstQuery*);
static GstFlowReturn gst_d3d11_download_prepare_output_buffer(GstBaseTransform*, GstBuffer*, GstBuffer**);
static GstFlowReturn gst_d3d11_download_transform(GstBaseTransform*, GstBuffer*, GstBuffer*);

static void gst_d3d11_download_class_init(GstD3D11DownloadClass* klass)
{
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);

    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Direct3D 11 downloader", "Filter/Video",
        "Downloads video from Direct3D 11 memory into system memory", "Orvane player developers");

    transClass->passthrough_on_same_caps = FALSE;
    transClass->transform_caps = GST_DEBUG_FUNCPTR(gst_d3d11_download_transform_caps);
    transClass->propose_allocation = GST_DEBUG_FUNCPTR(gst_d3d11_download_propose_allocation);
    transClass->decide_allocation = GST_DEBUG_FUNCPTR(gst_d3d11_download_decide_allocation);
    transClass->prepare_output_buffer = GST_DEBUG_FUNCPTR(gst_d3d11_download_prepare_output_buffer);
    transClass->transform = GST_DEBUG_FUNCPTR(gst_d3d11_download_transform);
}

static void gst_d3d11_download_init(GstD3D11Download*)
{
}

static GstCaps* gst_d3d11_download_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter)
{
    GstCaps* result;
    if (direction == GST_PAD_SINK) {
        result = capsWithFeature(caps, nullptr);
    } else {
        result = capsWithFeature(caps, GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY);
        result = gst_caps_merge(result, capsWithFeature(caps, nullptr));
    }
    if (filter) {
        GstCaps* intersection = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = intersection;
    }
    GST_DEBUG_OBJECT(trans, "%s caps %" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT,
        direction == GST_PAD_SINK ? "sink" : "src", caps, result);
    return result;
}

static gboolean gst_d3d11_download_propose_allocation(GstBaseTransform* trans, GstQuery* decideQuery, GstQuery* query)
{
    if (!GST_BASE_TRANSFORM_CLASS(parent_class)->propose_allocation(trans, decideQuery, query))
        return FALSE;
    if (!decideQuery)
        return TRUE;
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    // Textures of our device for Direct3D 11 upstream; system-memory upstream passes through.
    if (!capsHaveD3D11Memory(caps))
        return TRUE;
    return proposeD3D11Pool(GST_ELEMENT(trans), GST_D3D11_BASE_FILTER(trans)->device, query, caps);
}

static gboolean gst_d3d11_download_decide_allocation(GstBaseTransform* trans, GstQuery* query)
{
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps))
        return FALSE;

    GstBufferPool* pool = nullptr;
    guint size = GST_VIDEO_INFO_SIZE(&info), min = 0, max = 0;
    const bool update = gst_query_get_n_allocation_pools(query) > 0;
    if (update)
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    auto owned = adoptGRef(pool);
    if (!owned)
        owned = adoptGRef(gst_video_buffer_pool_new());
    size = std::max<guint>(size, GST_VIDEO_INFO_SIZE(&info));

    GstStructure* config = gst_buffer_pool_get_config(owned.get());
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    if (!gst_buffer_pool_set_config(owned.get(), config)) {
        GST_ERROR_OBJECT(trans, "Could not configure the output pool");
        return FALSE;
    }
    if (update)
        gst_query_set_nth_allocation_pool(query, 0, owned.get(), size, min, max);
    else
        gst_query_add_allocation_pool(query, owned.get(), size, min, max);
    return GST_BASE_TRANSFORM_CLASS(parent_class)->decide_allocation(trans, query);
}

static GstFlowReturn gst_d3d11_download_prepare_output_buffer(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer** outbuf)
{
    // System memory already: nothing to download.
    if (!bufferDevice(inbuf) && !gst_is_d3d11_memory(gst_buffer_peek_memory(inbuf, 0))) {
        *outbuf = inbuf;
        return GST_FLOW_OK;
    }
    return GST_BASE_TRANSFORM_CLASS(parent_class)->prepare_output_buffer(trans, inbuf, outbuf);
}

static GstFlowReturn gst_d3d11_download_transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf)
{
    if (inbuf == outbuf)
        return GST_FLOW_OK;
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(trans);
    if (!copyVideoBuffer(GST_ELEMENT(trans), inbuf, filter->in_info, outbuf, filter->out_info)) {
        GST_ELEMENT_ERROR(trans, STREAM, FAILED, ("Could not download the picture"), (nullptr));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}
