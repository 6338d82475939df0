/*
 * Declares the sink's final GObject type, with GstVideoSink as its parent.
 */
#pragma once

#include <gst/video/gstvideosink.h>

G_BEGIN_DECLS

#define GST_TYPE_D3D11_VIDEO_SINK (gst_d3d11_video_sink_get_type())
G_DECLARE_FINAL_TYPE(GstD3D11VideoSink, gst_d3d11_video_sink, GST, D3D11_VIDEO_SINK, GstVideoSink)

G_END_DECLS
