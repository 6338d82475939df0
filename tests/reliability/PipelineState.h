// For the programs that link the library's objects: whether a player's top-level pipeline reached
// PLAYING, which for a video-sink player means that a picture reached its window.
#pragma once

#include "GstOrvanePlayer.h"

#include <gst/gst.h>

#include <chrono>

namespace ov::reliability {

inline bool PipelineReachedPlaying(PlayerHandle handle, std::chrono::milliseconds timeout)
{
    auto* player = reinterpret_cast<GstOrvanePlayer*>(handle);
    GstState state = GST_STATE_VOID_PENDING;
    GstStateChangeReturn result = gst_element_get_state(player->pipeline.get(), &state, nullptr,
        std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    if (result != GST_STATE_CHANGE_FAILURE && result != GST_STATE_CHANGE_ASYNC && state == GST_STATE_PLAYING)
        return true;
    if (g_getenv("OV_RELIABILITY_VERBOSE"))
        g_printerr("pipeline state %s, result %s\n", gst_element_state_get_name(state),
            gst_element_state_change_return_get_name(result));
    return false;
}

} // namespace ov::reliability
