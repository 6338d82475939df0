#include "DebuggerOutput.h"

#include <GRefPtr.h>
#include <gst/gst.h>
#include <windows.h>

namespace ov {

namespace {

// GStreamer 1.22's log has no debugger output of its own: this log function forwards the ERROR
// lines of the default category, the one the library logs in.
void LogToDebugger(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function, gint line,
    GObject*, GstDebugMessage* message, gpointer)
{
    if (level != GST_LEVEL_ERROR || category != GST_CAT_DEFAULT)
        return;
    const gchar* id = gst_debug_message_get_id(message);
    GUniqueString text(g_strdup_printf("orvaneplayer: ERROR %s:%d:%s:%s%s%s %s\n", file, line, function, id ? "<" : "",
        id ? id : "", id ? ">" : "", gst_debug_message_get(message)));
    // The debugger reads the ANSI code page; GStreamer's text is UTF-8.
    GUniqueString local(g_locale_from_utf8(text.get(), -1, nullptr, nullptr, nullptr));
    OutputDebugStringA(local ? local.get() : text.get());
}

} // namespace

void AddDebuggerOutput()
{
    gst_debug_add_log_function(LogToDebugger, nullptr, nullptr);
    if (gst_debug_category_get_threshold(GST_CAT_DEFAULT) < GST_LEVEL_ERROR)
        gst_debug_category_set_threshold(GST_CAT_DEFAULT, GST_LEVEL_ERROR);
}

} // namespace ov
