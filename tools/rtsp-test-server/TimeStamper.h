// Paints the wall-clock time at which each picture is produced into the picture itself (the code
// of ovstreams/EmbeddedTimeCode.h), so that a receiver can measure latency from decoded pixels.
#pragma once

#include <gst/gst.h>

namespace ov::rtsp {

// Adds a buffer probe to pad, the source pad of a raw video source whose caps are I420: each
// picture gets the time of g_get_real_time() when it passes the pad.
void AddTimeStamper(GstPad* pad);

} // namespace ov::rtsp
