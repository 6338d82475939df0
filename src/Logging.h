// The library's one way to log: GStreamer's default debug category, each line tagged with the
// "Class::Method" name of the code that logs, the source file and line, and the object concerned
// (a pipeline, bin or pad) where there is one.
//
// The format must be a string literal (the "" in front of it makes anything else a compile error):
// text that comes from outside the library, such as debug strings, addresses or error
// descriptions, is always passed as an argument and never read as a format.
#pragma once

#include <gst/gst.h>

namespace ov {
// Accepts any GObject pointer, and nullptr for lines without an object.
inline GObject* LogObject(gpointer object)
{
    return static_cast<GObject*>(object);
}
} // namespace ov

// True when a line of that level would be logged: for work done only to build a message.
#define OV_LOG_ENABLED(level) \
    (G_UNLIKELY((level) <= _gst_debug_min) && (level) <= gst_debug_category_get_threshold(GST_CAT_DEFAULT))

// The arguments after the function name are the format and its arguments. No __VA_OPT__ (MSVC's
// traditional preprocessor lacks it): the "" before __VA_ARGS__ joins the format literal.
#define OV_LOG_OBJECT(level, object, function, ...)                                 \
    G_STMT_START                                                                    \
    {                                                                               \
        if (OV_LOG_ENABLED(level))                                                  \
            gst_debug_log(GST_CAT_DEFAULT, (level), __FILE__, (function), __LINE__, \
                ov::LogObject(object), "" __VA_ARGS__);                             \
    }                                                                               \
    G_STMT_END

#define OV_LOG(level, function, ...) OV_LOG_OBJECT(level, nullptr, function, __VA_ARGS__)
