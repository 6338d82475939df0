/*
 * Gives Direct3D 11 video filters their device, their negotiated video infos and a plain copy from
 * input to output. The device is looked up on NULL -> READY, checked again at start and dropped on
 * READY -> NULL; the allocation and buffer methods work with it in between. set_caps parses both
 * caps, lets the subclass refuse them through set_info, then stores the infos that transform
 * copies with. For each buffer, prepare_output_buffer either hands on the input itself or gets a
 * new output buffer, and transform fills the output unless both are the same buffer.
 */
#include "gstd3d11basefilter.h"

#include "gstd3d11pluginutils.h"

using namespace ov::elements;

GST_DEBUG_CATEGORY_STATIC(gst_d3d11_base_filter_debug);
#define GST_CAT_DEFAULT gst_d3d11_base_filter_debug

#define DEFAULT_ADAPTER -1

enum {
    PROP_0,
    PROP_ADAPTER,
};

// The G_DEFINE macro below creates a static gst_d3d11_base_filter_parent_class; this alias lets
// the methods chain up through the short name parent_class.
#define gst_d3d11_base_filter_parent_class parent_class
G_DEFINE_ABSTRACT_TYPE_WITH_CODE(GstD3D11BaseFilter, gst_d3d11_base_filter, GST_TYPE_BASE_TRANSFORM,
    GST_DEBUG_CATEGORY_INIT(gst_d3d11_base_filter_debug, "d3d11basefilter", 0, "d3d11 base filter"));

static void gst_d3d11_base_filter_dispose(GObject* object);
static void gst_d3d11_base_filter_set_property(GObject*, guint, const GValue*, GParamSpec*);
static void gst_d3d11_base_filter_get_property(GObject*, guint, GValue*, GParamSpec*);
static void gst_d3d11_base_filter_set_context(GstElement* element, GstContext* context);
static GstStateChangeReturn gst_d3d11_base_filter_change_state(GstElement* element, GstStateChange transition);
static gboolean gst_d3d11_base_filter_start(GstBaseTransform* trans);
static gboolean gst_d3d11_base_filter_set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* outcaps);
static gboolean gst_d3d11_base_filter_query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query);
static gboolean gst_d3d11_base_filter_propose_allocation(GstBaseTransform*, GstQuery*, GstQuery*);
static gboolean gst_d3d11_base_filter_decide_allocation(GstBaseTransform*, GstQuery*);
static GstFlowReturn gst_d3d11_base_filter_prepare_output_buffer(GstBaseTransform*, GstBuffer*, GstBuffer**);
static GstFlowReturn gst_d3d11_base_filter_transform(GstBaseTransform*, GstBuffer*, GstBuffer*);

static void gst_d3d11_base_filter_class_init(GstD3D11BaseFilterClass* klass)
{
    GObjectClass* gobjectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);

    gobjectClass->dispose = gst_d3d11_base_filter_dispose;
    gobjectClass->set_property = gst_d3d11_base_filter_set_property;
    gobjectClass->get_property = gst_d3d11_base_filter_get_property;

    g_object_class_install_property(gobjectClass, PROP_ADAPTER,
        g_param_spec_int("adapter", "Adapter",
            "Index of the adapter the Direct3D 11 device must be on (-1: any adapter, the one of "
            "the device shared by the pipeline)",
            -1, G_MAXINT32, DEFAULT_ADAPTER,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    elementClass->set_context = GST_DEBUG_FUNCPTR(gst_d3d11_base_filter_set_context);
    elementClass->change_state = GST_DEBUG_FUNCPTR(gst_d3d11_base_filter_change_state);

    transClass->start = GST_DEBUG_FUNCPTR(gst_d3d11_base_filter_start);
    transClass->set_caps = GST_DEBUG_FUNCPTR(gst_d3d11_base_filter_set_caps);
    transClass->query = GST_DEBUG_FUNCPTR(gst_d3d11_base_filter_query);
    // Equal caps must not switch the element to passthrough: a buffer with the same caps can still
    // live on another device and need a copy. The choice is made for each buffer, through can_pass
    // in prepare_output_buffer.
    transClass->passthrough_on_same_caps = FALSE;
    transClass->propose_allocation = GST_DEBUG_FUNCPTR(gst_d3d11_base_filter_propose_allocation);
    transClass->decide_allocation = GST_DEBUG_FUNCPTR(gst_d3d11_base_filter_decide_allocation);
    transClass->prepare_output_buffer = GST_DEBUG_FUNCPTR(gst_d3d11_base_filter_prepare_output_buffer);
    transClass->transform = GST_DEBUG_FUNCPTR(gst_d3d11_base_filter_transform);

    gst_type_mark_as_plugin_api(GST_TYPE_D3D11_BASE_FILTER, static_cast<GstPluginAPIFlags>(0));
}

static void gst_d3d11_base_filter_init(GstD3D11BaseFilter* filter)
{
    // The infos are put into a defined empty state here because set_caps fills them only once caps
    // have been accepted.
    filter->adapter = DEFAULT_ADAPTER;
    gst_video_info_init(&filter->in_info);
    gst_video_info_init(&filter->out_info);
}

static void gst_d3d11_base_filter_dispose(GObject* object)
{
    // Needed besides the release on READY -> NULL, since set_context can store a device while the
    // element is still in NULL. Dispose may run more than once; clearing the pointer makes a
    // repeat harmless.
    gst_clear_object(&GST_D3D11_BASE_FILTER(object)->device);
    G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void gst_d3d11_base_filter_set_property(GObject* object, guint propId, const GValue* value, GParamSpec* pspec)
{
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(object);
    switch (propId) {
    case PROP_ADAPTER:
        // Only the number is stored. A device already held stays in use; the new index counts the
        // next time a device is looked up or a context arrives.
        filter->adapter = g_value_get_int(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        break;
    }
}

static void gst_d3d11_base_filter_get_property(GObject* object, guint propId, GValue* value, GParamSpec* pspec)
{
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(object);
    switch (propId) {
    case PROP_ADAPTER:
        g_value_set_int(value, filter->adapter);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        break;
    }
}

static void gst_d3d11_base_filter_set_context(GstElement* element, GstContext* context)
{
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(element);
    // The helper writes into filter->device, so a context set by the application can supply the
    // device before ensureDevice has to look for one.
    gst_d3d11_handle_set_context(element, context, filter->adapter, &filter->device);
    // Chaining up lets GstElement remember the context as well.
    GST_ELEMENT_CLASS(parent_class)->set_context(element, context);
}

// Leaves filter->device set and returns TRUE, or posts an element error and returns FALSE. With a
// device already held there is nothing to look up, so calling it at both NULL -> READY and start
// is cheap.
static gboolean ensureDevice(GstD3D11BaseFilter* filter)
{
    if (gst_d3d11_ensure_element_data(GST_ELEMENT(filter), filter->adapter, &filter->device))
        return TRUE;
    GST_ELEMENT_ERROR(filter, RESOURCE, NOT_FOUND, ("Could not get a Direct3D 11 device"),
        ("No device for adapter %d was shared in the pipeline and none could be created", filter->adapter));
    return FALSE;
}

static GstStateChangeReturn gst_d3d11_base_filter_change_state(GstElement* element, GstStateChange transition)
{
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(element);
    // Done before chaining up, so that without a device the element never reaches READY and its
    // parent class has nothing to undo.
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !ensureDevice(filter))
        return GST_STATE_CHANGE_FAILURE;

    // The release below has to follow this call: the parent class finishes its own shutdown first,
    // while the device still exists. It happens whatever the call returned.
    const GstStateChangeReturn ret = GST_ELEMENT_CLASS(parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL)
        gst_clear_object(&filter->device);
    return ret;
}

// Runs before caps are negotiated and buffers flow, so the allocation methods find a device. FALSE
// makes activation fail.
static gboolean gst_d3d11_base_filter_start(GstBaseTransform* trans)
{
    // Normally found at NULL -> READY already; also covers a device dropped in between.
    return ensureDevice(GST_D3D11_BASE_FILTER(trans));
}

static gboolean gst_d3d11_base_filter_set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* outcaps)
{
    // Parsing goes into locals, and the fields are written only at the end. If either caps are
    // invalid or the subclass refuses, the infos of the last accepted caps stay untouched.
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(trans);
    GstVideoInfo inInfo, outInfo;
    if (!gst_video_info_from_caps(&inInfo, incaps)) {
        GST_ERROR_OBJECT(filter, "Invalid input caps %" GST_PTR_FORMAT, incaps);
        return FALSE;
    }
    if (!gst_video_info_from_caps(&outInfo, outcaps)) {
        GST_ERROR_OBJECT(filter, "Invalid output caps %" GST_PTR_FORMAT, outcaps);
        return FALSE;
    }
    GstD3D11BaseFilterClass* klass = GST_D3D11_BASE_FILTER_GET_CLASS(filter);
    // set_info is optional. While it runs, filter->in_info and out_info still hold the previous
    // values, so a subclass has to use the infos passed to it.
    if (klass->set_info && !klass->set_info(filter, incaps, &inInfo, outcaps, &outInfo))
        return FALSE;
    filter->in_info = inInfo;
    filter->out_info = outInfo;
    return TRUE;
}

static gboolean gst_d3d11_base_filter_query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query)
{
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(trans);
    // Context queries from either pad are answered with our device, which is how neighbours come
    // to share it. When the helper does not answer, the query goes on to the parent class like any
    // other type.
    if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT
        && gst_d3d11_handle_context_query(GST_ELEMENT(filter), query, filter->device))
        return TRUE;
    return GST_BASE_TRANSFORM_CLASS(parent_class)->query(trans, direction, query);
}

static gboolean gst_d3d11_base_filter_propose_allocation(GstBaseTransform* trans, GstQuery* decideQuery, GstQuery* query)
{
    // The parent class goes first: it also handles the passthrough case, where the query is simply
    // passed on downstream.
    if (!GST_BASE_TRANSFORM_CLASS(parent_class)->propose_allocation(trans, decideQuery, query))
        return FALSE;
    // Nothing to propose in passthrough mode (no decide query).
    if (!decideQuery)
        return TRUE;
    GstCaps* caps = nullptr;
    // The parsed caps still belong to the query, so they are not released here.
    gst_query_parse_allocation(query, &caps, nullptr);
    // System-memory caps get a pool only if the subclass asked for it; otherwise the query
    // succeeds without one and upstream allocates for itself.
    if (!capsHaveD3D11Memory(caps) && !GST_D3D11_BASE_FILTER_GET_CLASS(trans)->propose_pool_for_system_memory)
        return TRUE;
    // Textures of our device: upstream draws straight into them and the buffers pass.
    return proposeD3D11Pool(GST_ELEMENT(trans), GST_D3D11_BASE_FILTER(trans)->device, query, caps);
}

static gboolean gst_d3d11_base_filter_decide_allocation(GstBaseTransform* trans, GstQuery* query)
{
    // The pool is configured completely here; the base class would only configure it again.
    return decideD3D11Pool(GST_ELEMENT(trans), GST_D3D11_BASE_FILTER(trans)->device, query, 0);
}

static GstFlowReturn gst_d3d11_base_filter_prepare_output_buffer(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer** outbuf)
{
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(trans);
    GstD3D11BaseFilterClass* klass = GST_D3D11_BASE_FILTER_GET_CLASS(filter);
    // Before any pool or texture of a removed device is used: one clear error, not a failed copy.
    // The element's own device and the one its input lives on: either one removed ends the stream.
    if (postIfDevicesRemoved(GST_ELEMENT(filter), filter->device, bufferDevice(inbuf)))
        return GST_FLOW_ERROR;
    // Without a can_pass hook every picture is copied. Returning the input as the output takes no
    // extra reference: the base transform notices that both pointers are equal and keeps the one
    // it has.
    if (klass->can_pass && klass->can_pass(filter, inbuf)) {
        *outbuf = inbuf;
        return GST_FLOW_OK;
    }
    // Gets a fresh buffer from the pool settled in decide_allocation; transform then fills it.
    return GST_BASE_TRANSFORM_CLASS(parent_class)->prepare_output_buffer(trans, inbuf, outbuf);
}

static GstFlowReturn gst_d3d11_base_filter_transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf)
{
    // The base transform calls this even when prepare_output_buffer handed on the input. The
    // picture is already in place then, and copying a buffer onto itself must be avoided.
    if (inbuf == outbuf)
        return GST_FLOW_OK;
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(trans);
    // The two buffers may belong to different devices, so after a failure both are checked for
    // removal, and just one error is posted: either the removal or the failed copy.
    if (!copyVideoBuffer(GST_ELEMENT(trans), inbuf, filter->in_info, outbuf, filter->out_info)) {
        // Removed while copying: say so rather than that the copy failed.
        if (!postIfDevicesRemoved(GST_ELEMENT(trans), bufferDevice(inbuf), bufferDevice(outbuf)))
            GST_ELEMENT_ERROR(trans, STREAM, FAILED, ("Could not copy the picture"), (nullptr));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}
