#include "TimeStamper.h"

#include <ovstreams/EmbeddedTimeCode.h>
#include "GRefPtr.h"
#include "GstMapped.h"

#include <gst/video/video.h>

#include <cstring>

namespace ov::rtsp {

namespace {

// The video info of the pad's caps, parsed again only when the caps change.
struct StamperState {
    GRefPtr<GstCaps> caps;
    GstVideoInfo info {};
    bool valid { false };
};

void PaintTime(GstMappedFrame& frame, uint64_t timeUs)
{
    const int width = frame.width();
    const int height = frame.height();
    // Video-range levels, so that the band is pure black and white after conversion to RGB.
    ov::timecode::PaintLuma(frame.plane(0), frame.stride(0), width, height, timeUs, 16, 235);
    // Neutral chroma under the band: I420 chroma planes have half the width and height.
    const int chromaRows = (ov::timecode::BandHeight(height) + 1) / 2;
    const int chromaWidth = (width + 1) / 2;
    for (guint plane = 1; plane <= 2; ++plane) {
        for (int y = 0; y < chromaRows; ++y)
            std::memset(frame.plane(plane) + static_cast<int64_t>(y) * frame.stride(plane), 128, static_cast<size_t>(chromaWidth));
    }
}

GstPadProbeReturn OnBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto& state = *static_cast<StamperState*>(data);
    // Taken first: the time at which the picture leaves its source.
    const gint64 now = g_get_real_time();

    GRefPtr<GstCaps> caps = adoptGRef(gst_pad_get_current_caps(pad));
    if (!caps)
        return GST_PAD_PROBE_OK;
    if (caps != state.caps) {
        state.valid = gst_video_info_from_caps(&state.info, caps.get())
            && GST_VIDEO_INFO_FORMAT(&state.info) == GST_VIDEO_FORMAT_I420;
        if (!state.valid)
            GST_WARNING_OBJECT(pad, "time stamping needs I420, got %" GST_PTR_FORMAT, caps.get());
        state.caps = caps;
    }
    if (!state.valid)
        return GST_PAD_PROBE_OK;

    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMappedFrame frame(buffer, &state.info, GST_MAP_WRITE);
    if (frame)
        PaintTime(frame, static_cast<uint64_t>(now));
    return GST_PAD_PROBE_OK;
}

} // namespace

void AddTimeStamper(GstPad* pad)
{
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, new StamperState,
        [](gpointer data) { delete static_cast<StamperState*>(data); });
}

} // namespace ov::rtsp
