// Helpers shared by the d3d11* elements: ownership of devices, which device a buffer's memory
// belongs to, locking one or two devices, and Direct3D 11 buffer pools.
#pragma once

#include "GRefPtr.h"

#include <gst/d3d11/gstd3d11-private.h>
#include <gst/d3d11/gstd3d11.h>
#include <gst/video/video.h>

#include <initializer_list>
#include <utility>

namespace ov::elements {

// The formats every d3d11* element handles, in caps-string form.
#define OV_D3D11_FORMATS "{ BGRA, RGBA, BGRx, RGBx, NV12, I420, YV12, Y42B, Y444, GRAY8 }"

#define OV_D3D11_CAPS_STR(format) \
    GST_VIDEO_CAPS_MAKE_WITH_FEATURES(GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY, format)

// The device of a buffer whose memories are all Direct3D 11 memory of one device (borrowed),
// else null (system memory, mixed memory or several devices).
GstD3D11Device* bufferDevice(GstBuffer*);

inline bool isBufferOnDevice(GstBuffer* buffer, GstD3D11Device* device)
{
    return device && bufferDevice(buffer) == device;
}

// When the Direct3D 11 device of `device` (null: none) was removed (driver fault, reset,
// adapter gone): posts the RESOURCE error that ends the element's stream, with the removal
// reason in the debug text, and returns true. A removed device never comes back: the caller
// returns GST_FLOW_ERROR.
bool postIfDeviceRemoved(GstElement* element, GstD3D11Device* device);
// The same test, posting nothing; false for a null device.
bool deviceIsRemoved(GstD3D11Device* device);
// postIfDeviceRemoved for an element that works with two devices (its own and its input's):
// at most one error, and `second` is skipped when it is `first`.
bool postIfDevicesRemoved(GstElement* element, GstD3D11Device* first, GstD3D11Device* second);

// True when the caps carry the "memory:D3D11Memory" feature.
bool capsHaveD3D11Memory(const GstCaps*);

// Locks up to two devices for one scope, always in the same (address) order, so that two
// threads copying between the same pair of devices in opposite directions cannot deadlock.
// A null device, or the same device twice, is locked once or not at all.
class DeviceLocks {
public:
    DeviceLocks(GstD3D11Device* a, GstD3D11Device* b = nullptr)
    {
        if (a == b)
            b = nullptr;
        if (a && b && b < a)
            std::swap(a, b);
        m_first = a ? a : b;
        m_second = a ? b : nullptr;
        if (m_first)
            gst_d3d11_device_lock(m_first);
        if (m_second)
            gst_d3d11_device_lock(m_second);
    }
    ~DeviceLocks()
    {
        if (m_second)
            gst_d3d11_device_unlock(m_second);
        if (m_first)
            gst_d3d11_device_unlock(m_first);
    }
    DeviceLocks(const DeviceLocks&) = delete;
    DeviceLocks& operator=(const DeviceLocks&) = delete;

private:
    GstD3D11Device* m_first { nullptr };
    GstD3D11Device* m_second { nullptr };
};

// Bind flags of the textures the elements allocate for `format`.
guint bindFlagsFor(GstVideoFormat format);

// A configured (not yet active) Direct3D 11 pool of `device` for `caps`, or null. `padding`, if
// given, makes every texture that much bigger than the frame (right and bottom). A pool that
// `proposer` offers upstream posts the proposer's error when its device is removed (an
// upstream writer meets the removal there first).
GRefPtr<GstBufferPool> createD3D11Pool(GstD3D11Device* device, GstCaps* caps, guint minBuffers, guint maxBuffers, guint& size,
    const GstVideoAlignment* padding = nullptr, GstElement* proposer = nullptr);

// Answers an allocation query for `caps` with a Direct3D 11 pool of `device` and GstVideoMeta.
bool proposeD3D11Pool(GstElement* element, GstD3D11Device* device, GstQuery* query, GstCaps* caps);

// Puts a new Direct3D 11 pool of `device` for the query's caps first into a downstream
// allocation query, keeping the query's buffer counts. A decoder that decodes into the pool
// gives its `padding`: the pool then has no upper bound, because the decoder keeps pictures
// as long as the stream refers to them.
bool decideD3D11Pool(GstElement* element, GstD3D11Device* device, GstQuery* query, guint minBuffers,
    const GstVideoAlignment* padding = nullptr);

} // namespace ov::elements

namespace ov::elements {

// Copies the picture of `in` into `out` (same format and size, any memory: system memory or
// Direct3D 11 memory of any device), through CPU maps.
bool copyVideoBuffer(GstElement* element, GstBuffer* in, const GstVideoInfo& inInfo, GstBuffer* out, const GstVideoInfo& outInfo);

} // namespace ov::elements

namespace ov::elements {

// A copy of `caps` with each structure's memory feature replaced by `feature` (null: system
// memory).
GstCaps* capsWithFeature(GstCaps* caps, const char* feature);

// transform_caps of an element that changes only the memory: the structures of `caps` with each
// of `features` in turn (null: system memory), intersected with `filter`.
GstCaps* transformCapsToFeatures(GstElement* element, GstPadDirection direction, GstCaps* caps, GstCaps* filter,
    std::initializer_list<const char*> features);

// The end of a transform_caps: `result` (taken) intersected with `filter` if there is one, and
// logged against `caps`.
GstCaps* filterTransformedCaps(GstElement* element, GstPadDirection direction, GstCaps* caps, GstCaps* result, GstCaps* filter);

} // namespace ov::elements
