#include "gstd3d11pluginutils.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

GST_DEBUG_CATEGORY_EXTERN(gst_d3d11_plugin_utils_debug);
#define GST_CAT_DEFAULT gst_d3d11_plugin_utils_debug

namespace ov::elements {

GstD3D11Device* bufferDevice(GstBuffer* buffer)
{
    const guint count = buffer ? gst_buffer_n_memory(buffer) : 0;
    GstD3D11Device* device = nullptr;
    for (guint i = 0; i < count; ++i) {
        GstMemory* memory = gst_buffer_peek_memory(buffer, i);
        if (!gst_is_d3d11_memory(memory))
            return nullptr;
        GstD3D11Device* memoryDevice = reinterpret_cast<GstD3D11Memory*>(memory)->device;
        if (device && memoryDevice != device)
            return nullptr;
        device = memoryDevice;
    }
    return device;
}

namespace {

// The removal reasons GetDeviceRemovedReason gives. (The library's own HRESULT texts are
// internal to it, as GStreamer's are.)
const char* removalReasonText(HRESULT reason)
{
    switch (reason) {
    case DXGI_ERROR_DEVICE_HUNG:
        return "the device hung";
    case DXGI_ERROR_DEVICE_RESET:
        return "the device was reset";
    case DXGI_ERROR_DRIVER_INTERNAL_ERROR:
        return "internal driver error";
    case DXGI_ERROR_DEVICE_REMOVED:
        return "the device was removed";
    default:
        return "unknown reason";
    }
}

} // namespace

bool deviceIsRemoved(GstD3D11Device* device)
{
    ID3D11Device* handle = device ? gst_d3d11_device_get_device_handle(device) : nullptr;
    return handle && FAILED(handle->GetDeviceRemovedReason());
}

bool postIfDeviceRemoved(GstElement* element, GstD3D11Device* device)
{
    ID3D11Device* handle = device ? gst_d3d11_device_get_device_handle(device) : nullptr;
    const HRESULT reason = handle ? handle->GetDeviceRemovedReason() : S_OK;
    if (SUCCEEDED(reason))
        return false;
    GST_ELEMENT_ERROR(element, RESOURCE, FAILED, ("The Direct3D 11 device was removed"),
        ("GetDeviceRemovedReason: 0x%08x (%s)", static_cast<guint>(reason), removalReasonText(reason)));
    return true;
}

bool postIfDevicesRemoved(GstElement* element, GstD3D11Device* first, GstD3D11Device* second)
{
    return postIfDeviceRemoved(element, first) || (second != first && postIfDeviceRemoved(element, second));
}

bool capsHaveD3D11Memory(const GstCaps* caps)
{
    if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps))
        return false;
    GstCapsFeatures* features = gst_caps_get_features(caps, 0);
    return features && gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY);
}

guint bindFlagsFor(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_BGRA:
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_RGBA:
    case GST_VIDEO_FORMAT_RGBx:
        // Render targets, so that hosts and overlays can draw on and copy from them.
        return D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    default:
        return D3D11_BIND_SHADER_RESOURCE;
    }
}

} // namespace ov::elements

// A Direct3D 11 pool that an element proposes upstream. The writer upstream (a decoder that
// decodes into our textures) is then the first to meet a removed device, in this pool, and
// fails on its own; the pool posts the proposing element's error first, so that the
// application hears what happened rather than only that upstream stopped.
struct OvProposedD3D11Pool {
    GstD3D11BufferPool parent;
    GWeakRef proposer;
    std::atomic<bool> removalPosted;
};
struct OvProposedD3D11PoolClass {
    GstD3D11BufferPoolClass parent_class;
};

G_DEFINE_TYPE(OvProposedD3D11Pool, ov_proposed_d3d11_pool, GST_TYPE_D3D11_BUFFER_POOL)

static GstFlowReturn ov_proposed_d3d11_pool_acquire_buffer(GstBufferPool* pool, GstBuffer** buffer,
    GstBufferPoolAcquireParams* params)
{
    const GstFlowReturn flow = GST_BUFFER_POOL_CLASS(ov_proposed_d3d11_pool_parent_class)->acquire_buffer(pool, buffer, params);
    auto* self = reinterpret_cast<OvProposedD3D11Pool*>(pool);
    // One error however many threads meet the removal: the first to find it posts.
    GstD3D11Device* device = GST_D3D11_BUFFER_POOL(pool)->device;
    if (flow == GST_FLOW_ERROR && ov::elements::deviceIsRemoved(device) && !self->removalPosted.exchange(true)) {
        if (auto proposer = ov::adoptGRef(static_cast<GstElement*>(g_weak_ref_get(&self->proposer))))
            ov::elements::postIfDeviceRemoved(proposer.get(), device);
    }
    return flow;
}

static void ov_proposed_d3d11_pool_finalize(GObject* object)
{
    g_weak_ref_clear(&reinterpret_cast<OvProposedD3D11Pool*>(object)->proposer);
    G_OBJECT_CLASS(ov_proposed_d3d11_pool_parent_class)->finalize(object);
}

static void ov_proposed_d3d11_pool_class_init(OvProposedD3D11PoolClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = ov_proposed_d3d11_pool_finalize;
    GST_BUFFER_POOL_CLASS(klass)->acquire_buffer = ov_proposed_d3d11_pool_acquire_buffer;
}

static void ov_proposed_d3d11_pool_init(OvProposedD3D11Pool* self)
{
    g_weak_ref_init(&self->proposer, nullptr);
    new (&self->removalPosted) std::atomic<bool>(false);
}

namespace ov::elements {

struct AllocationParamsDeleter {
    void operator()(GstD3D11AllocationParams* params) const { gst_d3d11_allocation_params_free(params); }
};
using AllocationParamsPtr = std::unique_ptr<GstD3D11AllocationParams, AllocationParamsDeleter>;

// A new Direct3D 11 pool of `device`; with a proposer, one that posts its removal error.
static GRefPtr<GstBufferPool> newD3D11Pool(GstD3D11Device* device, GstElement* proposer)
{
    if (!proposer)
        return adoptGRef(gst_d3d11_buffer_pool_new(device));
    gst_d3d11_memory_init_once();
    auto* self = static_cast<OvProposedD3D11Pool*>(g_object_new(ov_proposed_d3d11_pool_get_type(), nullptr));
    gst_object_ref_sink(self);
    GST_D3D11_BUFFER_POOL(self)->device = GST_D3D11_DEVICE(gst_object_ref(device));
    g_weak_ref_set(&self->proposer, proposer);
    return adoptGRef(GST_BUFFER_POOL_CAST(self));
}

GRefPtr<GstBufferPool> createD3D11Pool(GstD3D11Device* device, GstCaps* caps, guint minBuffers, guint maxBuffers, guint& size,
    const GstVideoAlignment* padding, GstElement* proposer)
{
    GstVideoInfo info;
    if (!device || !caps || !gst_video_info_from_caps(&info, caps))
        return nullptr;
    auto pool = newD3D11Pool(device, proposer);
    if (!pool)
        return nullptr;

    GUniquePtr<GstStructure> config(gst_buffer_pool_get_config(pool.get()));
    gst_buffer_pool_config_set_params(config.get(), caps, GST_VIDEO_INFO_SIZE(&info), minBuffers, maxBuffers);
    gst_buffer_pool_config_add_option(config.get(), GST_BUFFER_POOL_OPTION_VIDEO_META);
    AllocationParamsPtr params(gst_d3d11_allocation_params_new(device, &info, GST_D3D11_ALLOCATION_FLAG_DEFAULT,
        bindFlagsFor(GST_VIDEO_INFO_FORMAT(&info)), 0));
    if (!params || (padding && !gst_d3d11_allocation_params_alignment(params.get(), padding)))
        return nullptr;
    gst_buffer_pool_config_set_d3d11_allocation_params(config.get(), params.get());
    // The pool takes the configuration.
    if (!gst_buffer_pool_set_config(pool.get(), config.release()))
        return nullptr;

    // The pool knows the real size of a frame in textures only now.
    config.reset(gst_buffer_pool_get_config(pool.get()));
    gst_buffer_pool_config_get_params(config.get(), nullptr, &size, nullptr, nullptr);
    return pool;
}

bool proposeD3D11Pool(GstElement* element, GstD3D11Device* device, GstQuery* query, GstCaps* caps)
{
    if (!caps)
        return false;
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    if (!gst_query_get_n_allocation_pools(query)) {
        guint size = 0;
        auto pool = createD3D11Pool(device, caps, 0, 0, size, nullptr, element);
        if (!pool) {
            GST_WARNING_OBJECT(element, "Could not create a Direct3D 11 pool for %" GST_PTR_FORMAT, caps);
            return false;
        }
        gst_query_add_allocation_pool(query, pool.get(), size, 0, 0);
    }
    return true;
}

bool decideD3D11Pool(GstElement* element, GstD3D11Device* device, GstQuery* query, guint minBuffers,
    const GstVideoAlignment* padding)
{
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    if (!caps)
        return false;

    guint min = minBuffers, max = 0;
    const bool update = gst_query_get_n_allocation_pools(query) > 0;
    if (update) {
        gst_query_parse_nth_allocation_pool(query, 0, nullptr, nullptr, &min, &max);
        min = std::max(min, minBuffers);
    }
    if (padding)
        max = 0;

    // Always a pool of our own: its textures are on our device with our bind flags, and a
    // pool that downstream configured is not reconfigured under it.
    guint size = 0;
    auto pool = createD3D11Pool(device, caps, min, max, size, padding);
    if (!pool) {
        // A removed device explains it, and ends the stream with its own error.
        if (!postIfDeviceRemoved(element, device))
            GST_ERROR_OBJECT(element, "Could not create a Direct3D 11 pool for %" GST_PTR_FORMAT, caps);
        return false;
    }
    if (update)
        gst_query_set_nth_allocation_pool(query, 0, pool.get(), size, min, max);
    else
        gst_query_add_allocation_pool(query, pool.get(), size, min, max);
    return true;
}

} // namespace ov::elements

#include "GstMapped.h"

namespace ov::elements {

bool copyVideoBuffer(GstElement* element, GstBuffer* in, const GstVideoInfo& inInfo, GstBuffer* out, const GstVideoInfo& outInfo)
{
    // An upload from system memory, a download, a copy between devices: CPU work, as GStreamer
    // does it, through the textures' staging copies (the maps take each device's lock for their
    // own copies). A copy into this device's texture reaches it at its next Direct3D 11 map.
    GstMappedFrame src(in, &inInfo, GST_MAP_READ);
    GstMappedFrame dst(out, &outInfo, GST_MAP_WRITE);
    if (!src || !dst) {
        GST_ERROR_OBJECT(element, "Could not map the %s frame", src ? "output" : "input");
        return false;
    }
    if (!gst_video_frame_copy(dst.get(), src.get())) {
        GST_ERROR_OBJECT(element, "Could not copy the frame");
        return false;
    }
    return true;
}

} // namespace ov::elements

namespace ov::elements {

GstCaps* capsWithFeature(GstCaps* caps, const char* feature)
{
    GstCaps* result = gst_caps_new_empty();
    const guint count = gst_caps_get_size(caps);
    for (guint i = 0; i < count; ++i) {
        GstStructure* structure = gst_structure_copy(gst_caps_get_structure(caps, i));
        GstCapsFeatures* features = feature ? gst_caps_features_new(feature, nullptr) : gst_caps_features_new_empty();
        // merge_structure_full takes both; it also drops duplicates.
        result = gst_caps_merge_structure_full(result, structure, features);
    }
    return result;
}

} // namespace ov::elements

namespace ov::elements {

GstCaps* transformCapsToFeatures(GstElement* element, GstPadDirection direction, GstCaps* caps, GstCaps* filter,
    std::initializer_list<const char*> features)
{
    GstCaps* result = gst_caps_new_empty();
    for (const char* feature : features)
        result = gst_caps_merge(result, capsWithFeature(caps, feature));
    return filterTransformedCaps(element, direction, caps, result, filter);
}

GstCaps* filterTransformedCaps(GstElement* element, GstPadDirection direction, GstCaps* caps, GstCaps* result, GstCaps* filter)
{
    if (filter) {
        GstCaps* intersection = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = intersection;
    }
    GST_DEBUG_OBJECT(element, "%s caps %" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT, direction == GST_PAD_SINK ? "sink" : "src", caps, result);
    return result;
}

} // namespace ov::elements
