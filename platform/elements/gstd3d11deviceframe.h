// A picture as the device itself works on it. What a GPU does with textures on Windows
// (decoding into them, converting and scaling between them, presenting them) is CPU work on the
// textures' own pixels here, and it reaches them as GPU work does: through GST_MAP_D3D11 maps,
// which first upload what a CPU map wrote into the memory's staging copy, and which mark the
// texture as newer than that copy when the device writes. Work that stands for CPU work on
// Windows (an upload from system memory, a download, a CPU overlay) maps for the CPU instead
// (gst_video_frame_map), through the staging copy.
//
// Memory that is not Direct3D 11 memory (system-memory output of a decoder, system-memory input
// of the window sink) is mapped for the CPU, as it is on Windows.
#pragma once

#include <gst/d3d11/gstd3d11.h>
#include <gst/video/video.h>

namespace ov::elements {

class DeviceFrame {
public:
    // `access` is GST_MAP_READ, GST_MAP_WRITE or both. The caller holds the lock of the
    // buffer's device while it uses the pixels, as the immediate context needs it.
    DeviceFrame(GstBuffer* buffer, const GstVideoInfo& info, GstMapFlags access);
    ~DeviceFrame();
    DeviceFrame(const DeviceFrame&) = delete;
    DeviceFrame& operator=(const DeviceFrame&) = delete;

    explicit operator bool() const { return m_mapped; }
    GstVideoFrame* get() { return &m_frame; }
    const GstVideoFrame* get() const { return &m_frame; }
    guint8* plane(guint i) const { return static_cast<guint8*>(m_frame.data[i]); }
    gint stride(guint i) const { return GST_VIDEO_FRAME_PLANE_STRIDE(&m_frame, i); }
    // The bytes from the start of plane `i` to the end of the memory that holds it.
    gsize planeCapacity(guint i) const { return m_capacity[i]; }

private:
    bool mapTextures(GstBuffer* buffer, const GstVideoInfo& info, GstMapFlags access);

    GstBuffer* m_buffer { nullptr };
    GstVideoFrame m_frame {};
    bool m_mapped { false };
    // The buffer was system memory: m_frame is a CPU map.
    bool m_cpuFrame { false };
    GstMapInfo m_maps[GST_VIDEO_MAX_PLANES] {};
    GstMemory* m_memories[GST_VIDEO_MAX_PLANES] {};
    guint m_mapCount { 0 };
    gsize m_capacity[GST_VIDEO_MAX_PLANES] {};
};

} // namespace ov::elements
