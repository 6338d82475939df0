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
static gboolean gst_d3d11_upload_can_pass(GstD3D11BaseFilter*, GstBuffer*);

static void gst_d3d11_upload_class_init(GstD3D11UploadClass* klass)
{
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);
    GstD3D11BaseFilterClass* filterClass = GST_D3D11_BASE_FILTER_CLASS(klass);

    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Direct3D 11 uploader", "Filter/Video",
        "Uploads video into Direct3D 11 memory", "Orvane player developers");

    transClass->transform_caps = GST_DEBUG_FUNCPTR(gst_d3d11_upload_transform_caps);

    filterClass->can_pass = GST_DEBUG_FUNCPTR(gst_d3d11_upload_can_pass);
    // A decoder in front writes its system-memory caps into our textures.
    filterClass->propose_pool_for_system_memory = TRUE;
}

static void gst_d3d11_upload_init(GstD3D11Upload*)
{
}

static GstCaps* gst_d3d11_upload_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter)
{
    if (direction == GST_PAD_SINK)
        return transformCapsToFeatures(GST_ELEMENT(trans), direction, caps, filter, { GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY });
    // Direct3D 11 memory first: upstream that can give it saves the copy.
    return transformCapsToFeatures(GST_ELEMENT(trans), direction, caps, filter, { GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY, nullptr });
}

static gboolean gst_d3d11_upload_can_pass(GstD3D11BaseFilter* filter, GstBuffer* buffer)
{
    // Already in textures of our device (our own pool upstream, or an element on the same
    // device): hand it on as it is.
    return isBufferOnDevice(buffer, filter->device);
}
