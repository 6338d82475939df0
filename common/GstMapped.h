// Scoped mappings of buffers and video frames: unmapped in the destructor, movable, not
// copyable, and true when the map succeeded.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <utility>

namespace ov {

class GstMappedBuffer {
public:
    GstMappedBuffer(GstBuffer* buffer, GstMapFlags flags)
        : m_buffer(buffer)
    {
        m_mapped = buffer && gst_buffer_map(buffer, &m_info, flags);
    }
    GstMappedBuffer(GstMappedBuffer&& other) noexcept
        : m_buffer(std::exchange(other.m_buffer, nullptr))
        , m_info(other.m_info)
        , m_mapped(std::exchange(other.m_mapped, false))
    {
    }
    GstMappedBuffer(const GstMappedBuffer&) = delete;
    GstMappedBuffer& operator=(const GstMappedBuffer&) = delete;
    ~GstMappedBuffer()
    {
        if (m_mapped)
            gst_buffer_unmap(m_buffer, &m_info);
    }

    explicit operator bool() const { return m_mapped; }
    guint8* data() const { return m_info.data; }
    gsize size() const { return m_info.size; }

private:
    GstBuffer* m_buffer;
    GstMapInfo m_info GST_MAP_INFO_INIT;
    bool m_mapped { false };
};

class GstMappedFrame {
public:
    GstMappedFrame(GstBuffer* buffer, const GstVideoInfo* info, GstMapFlags flags)
    {
        m_mapped = buffer && info && gst_video_frame_map(&m_frame, info, buffer, flags);
    }
    GstMappedFrame(GstMappedFrame&& other) noexcept
        : m_frame(other.m_frame)
        , m_mapped(std::exchange(other.m_mapped, false))
    {
    }
    GstMappedFrame(const GstMappedFrame&) = delete;
    GstMappedFrame& operator=(const GstMappedFrame&) = delete;
    ~GstMappedFrame()
    {
        if (m_mapped)
            gst_video_frame_unmap(&m_frame);
    }

    explicit operator bool() const { return m_mapped; }
    GstVideoFrame* get() { return &m_frame; }
    guint8* plane(guint i) const { return static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&m_frame, i)); }
    gint stride(guint i) const { return GST_VIDEO_FRAME_PLANE_STRIDE(&m_frame, i); }
    gint width() const { return GST_VIDEO_FRAME_WIDTH(&m_frame); }
    gint height() const { return GST_VIDEO_FRAME_HEIGHT(&m_frame); }
    GstVideoFormat format() const { return GST_VIDEO_FRAME_FORMAT(&m_frame); }

private:
    GstVideoFrame m_frame {};
    bool m_mapped { false };
};

} // namespace ov
