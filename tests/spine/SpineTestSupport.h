// Helpers of the player tests: the object behind a handle, the names of a pipeline's children,
// and (tests/support/Waiting.h) waiting for a condition that another thread makes true.
#pragma once

#include "GstOrvanePlayer.h"
#include "orvaneplayer.h"

#include <GRefPtr.h>
#include <LockGuards.h>
#include <Waiting.h>
#include <gst/gst.h>

#include <string>
#include <vector>

namespace ov::test {

inline GstOrvanePlayer* AsPlayer(PlayerHandle handle)
{
    return reinterpret_cast<GstOrvanePlayer*>(handle);
}

inline std::string ObjectName(gpointer object)
{
    GUniqueString name(gst_object_get_name(GST_OBJECT(object)));
    return name ? name.get() : "";
}

inline std::vector<std::string> ChildNames(GstElement* bin)
{
    std::vector<std::string> names;
    GstObjectLocker lock(bin);
    for (GList* child = GST_BIN_CHILDREN(bin); child; child = child->next)
        names.emplace_back(GST_OBJECT_NAME(child->data));
    return names;
}

inline bool HasFactory(const char* factory)
{
    return GRefPtr<GstElementFactory>(adoptGRef(gst_element_factory_find(factory))) != nullptr;
}

inline GstState CurrentState(GstElement* element)
{
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(element, &state, nullptr, 0);
    return state;
}

// Posts an ERROR message from the pipeline itself, as an element of it would.
inline void PostError(GstElement* pipeline, const char* message, const char* debug)
{
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, message);
    gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), error, debug));
    g_error_free(error);
}

} // namespace ov::test
