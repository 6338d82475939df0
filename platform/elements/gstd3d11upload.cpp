/**
 * SECTION:element-d3d11upload
 *
 * Moves video into Direct3D 11 memory of the element's device. Buffers that already are
 * Direct3D 11 memory of that device pass through untouched; system memory and memory of another
 * device are copied. Upstream is offered a Direct3D 11 buffer pool, so that a decoder which
 * takes it decodes straight into textures and its buffers then pass through.
 *
 * ## Example launch line
 * ```
 * gst-launch-1.0 videotestsrc ! video/x-raw,format=NV12 ! d3d11upload ! d3d11videosink
 * ```
 */
#include "gstd3d11upload.h"

#include "gstd3d11pluginutils.h"

using namespace ov;
using namespace ov::elements;

GST_DEBUG_CATEGORY_STATIC(gst_d3d11_upload_debug);
#define GST_CAT_DEFAULT gst_d3d11_upload_debug

struct _GstD3D11Upload {
    GstD3D11BaseFilter parent;
};

static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(OV_D3D11_CAPS_STR(OV_D3D11_FORMATS) "; " GST_VIDEO_CAPS_MAKE(OV_D3D11_FORMATS)));

static GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(OV_D3D11_CAPS_STR(OV_D3D11_FORMATS)));

#define gst_d3d11_upload_parent_class parent_class
G_DEFINE_TYPE_WITH_CODE(GstD3D11Upload, gst_d3d11_upload, GST_TYPE_D3D11_BASE_FILTER,
    GST_DEBUG_CATEGORY_INIT(gst_d3d11_upload_debug, "d3d11upload", 0, "d3d11upload element"));

static GstCaps* gst_d3d11_upload_transform_caps(GstBaseTransform*, GstPadDirection, GstCaps*, GstCaps*);
static gboolean gst_d3d11_upload_propose_allocation(GstBaseTransform*, GstQuery*, GstQuery*);
static gboolean gst_d3d11_upload_decide_allocation(GstBaseTransform*, GstQuery*);
static GstFlowReturn gst_d3d11_upload_prepare_output_buffer(GstBaseTransform*, GstBuffer*, GstBuffer**);
static GstFlowReturn gst_d3d11_upload_transform(GstBaseTransform*, GstBuffer*, GstBuffer*);

static void gst_d3d11_upload_class_init(GstD3D11UploadClass* klass)
{
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);

    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Direct3D 11 uploader", "Filter/Video",
        "Uploads video into Direct3D 11 memory", "Orvane player developers");

    transClass->passthrough_on_same_caps = FALSE;
    transClass->transform_caps = GST_DEBUG_FUNCPTR(gst_d3d11_upload_transform_caps);
    transClass->propose_allocation = GST_DEBUG_FUNCPTR(gst_d3d11_upload_propose_allocation);
    transClass->decide_allocation = GST_DEBUG_FUNCPTR(gst_d3d11_upload_decide_allocation);
    transClass->prepare_output_buffer = GST_DEBUG_FUNCPTR(gst_d3d11_upload_prepare_output_buffer);
    transClass->transform = GST_DEBUG_FUNCPTR(gst_d3d11_upload_transform);
}

static void gst_d3d11_upload_init(GstD3D11Upload*)
{
}

static GstCaps* gst_d3d11_upload_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter)
{
    GstCaps* result;
    if (direction == GST_PAD_SINK) {
        result = capsWithFeature(caps, GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY);
    } else {
        // Direct3D 11 memory first: upstream that can give it saves the copy.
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

static gboolean gst_d3d11_upload_propose_allocation(GstBaseTransform* trans, GstQuery* decideQuery, GstQuery* query)
{
    if (!GST_BASE_TRANSFORM_CLASS(parent_class)->propose_allocation(trans, decideQuery, query))
        return FALSE;
    // Nothing to propose in passthrough mode (no decide query) or without caps.
    if (!decideQuery)
        return TRUE;
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    return proposeD3D11Pool(GST_ELEMENT(trans), GST_D3D11_BASE_FILTER(trans)->device, query, caps);
}

static gboolean gst_d3d11_upload_decide_allocation(GstBaseTransform* trans, GstQuery* query)
{
    // The pool is configured completely here; the base class would only configure it again.
    return decideD3D11Pool(GST_ELEMENT(trans), GST_D3D11_BASE_FILTER(trans)->device, query, 0);
}

static GstFlowReturn gst_d3d11_upload_prepare_output_buffer(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer** outbuf)
{
    // Already in textures of our device (our own pool upstream, or an element on the same
    // device): hand it on as it is.
    if (isBufferOnDevice(inbuf, GST_D3D11_BASE_FILTER(trans)->device)) {
        *outbuf = inbuf;
        return GST_FLOW_OK;
    }
    return GST_BASE_TRANSFORM_CLASS(parent_class)->prepare_output_buffer(trans, inbuf, outbuf);
}

static GstFlowReturn gst_d3d11_upload_transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf)
{
    if (inbuf == outbuf)
        return GST_FLOW_OK;
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(trans);
    if (!copyVideoBuffer(GST_ELEMENT(trans), inbuf, filter->in_info, outbuf, filter->out_info)) {
        GST_ELEMENT_ERROR(trans, STREAM, FAILED, ("Could not upload the picture"), (nullptr));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}
