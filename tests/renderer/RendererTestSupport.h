// Helpers of the renderer tests: pictures in Direct3D 11 memory with a pixel pattern that tells
// every source position apart, and a feeder that pushes pictures into a renderer's app sink from
// the test's own thread (the new-sample callback runs before Push returns).
#pragma once

#include <GRefPtr.h>
#include <GRefPtr.h>
#include <gst/d3d11/gstd3d11.h>
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <string>

namespace ov::test {

constexpr uint32_t kOpaqueBlack = 0xFF000000;

// A distinct opaque value for each source pixel (positions up to 4094), never black.
inline uint32_t Pattern(uint32_t x, uint32_t y)
{
    return 0xFF000000 | (((x + 1) & 0xFFF) << 12) | ((y + 1) & 0xFFF);
}

using PixelFunction = std::function<uint32_t(uint32_t x, uint32_t y)>;

inline GstMemory* NewD3D11Memory(GstD3D11Device* device, uint32_t width, uint32_t height, const PixelFunction& pixel)
{
    CD3D11_TEXTURE2D_DESC desc(DXGI_FORMAT_B8G8R8A8_UNORM, width, height, 1, 1,
        D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    GstMemory* memory = gst_d3d11_allocator_alloc(nullptr, device, &desc);
    if (!memory)
        return nullptr;

    guint stride = 0;
    gst_d3d11_memory_get_resource_stride(reinterpret_cast<GstD3D11Memory*>(memory), &stride);
    GstMapInfo map;
    if (gst_memory_map(memory, &map, GST_MAP_WRITE)) {
        for (uint32_t y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(map.data + size_t(y) * stride);
            for (uint32_t x = 0; x < width; ++x)
                row[x] = pixel(x, y);
        }
        gst_memory_unmap(memory, &map);
    }
    return memory;
}

// A BGRA picture of one Direct3D 11 memory of `device`.
inline GRefPtr<GstBuffer> MakePicture(GstD3D11Device* device, uint32_t width, uint32_t height, const PixelFunction& pixel = Pattern)
{
    GstMemory* memory = NewD3D11Memory(device, width, height, pixel);
    if (!memory)
        return nullptr;
    auto buffer = adoptGRef(gst_buffer_new());
    gst_buffer_append_memory(buffer.get(), memory);
    return buffer;
}

inline GRefPtr<GstBuffer> MakeFilledPicture(GstD3D11Device* device, uint32_t width, uint32_t height, uint32_t bgra)
{
    return MakePicture(device, width, height, [bgra](uint32_t, uint32_t) { return bgra; });
}

inline std::string ObjectName(gpointer object)
{
    GUniqueString name(gst_object_get_name(GST_OBJECT(object)));
    return name ? name.get() : "";
}

inline int RefCount(GstBuffer* buffer)
{
    return GST_MINI_OBJECT_REFCOUNT_VALUE(buffer);
}

// Pushes pictures into a sink element from the calling thread. The sink is made to run without
// a pipeline: no clock sync, no preroll wait.
class PictureFeeder {
public:
    explicit PictureFeeder(GstElement* sink)
        : m_sink(sink)
        , m_pad(gst_pad_new("feeder", GST_PAD_SRC)) // a new pad is floating: sunk, not adopted
    {
        auto sinkPad = adoptGRef(gst_element_get_static_pad(sink, "sink"));
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_pad_set_active(m_pad.get(), TRUE);
        gst_pad_link(m_pad.get(), sinkPad.get());
        gst_element_set_state(sink, GST_STATE_PLAYING);
        gst_pad_push_event(m_pad.get(), gst_event_new_stream_start("renderer-test"));
    }
    ~PictureFeeder()
    {
        gst_element_set_state(m_sink.get(), GST_STATE_NULL);
        gst_pad_set_active(m_pad.get(), FALSE);
    }
    PictureFeeder(const PictureFeeder&) = delete;
    PictureFeeder& operator=(const PictureFeeder&) = delete;

    GstPad* Pad() const { return m_pad.get(); }

    // Sends caps for the picture's size when it changes, then the picture (a reference of its own).
    GstFlowReturn Push(GstBuffer* picture, uint32_t width, uint32_t height)
    {
        if (width != m_width || height != m_height) {
            auto caps = adoptGRef(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA",
                "width", G_TYPE_INT, int(width), "height", G_TYPE_INT, int(height), nullptr));
            gst_caps_set_features(caps.get(), 0, gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY, nullptr));
            gst_pad_push_event(m_pad.get(), gst_event_new_caps(caps.get()));
            if (!m_segmentSent) {
                GstSegment segment;
                gst_segment_init(&segment, GST_FORMAT_TIME);
                gst_pad_push_event(m_pad.get(), gst_event_new_segment(&segment));
                m_segmentSent = true;
            }
            m_width = width;
            m_height = height;
        }
        return gst_pad_push(m_pad.get(), gst_buffer_ref(picture));
    }

private:
    GRefPtr<GstElement> m_sink;
    GRefPtr<GstPad> m_pad;
    uint32_t m_width { 0 };
    uint32_t m_height { 0 };
    bool m_segmentSent { false };
};

} // namespace ov::test
