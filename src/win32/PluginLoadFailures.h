// Why GStreamer plug-ins could not be loaded, for the library's missing-element error. GStreamer
// keeps a plug-in that failed to load in its registry, flagged, and names neither it nor the
// reason; on Windows the reason is nearly always a DLL that the loader could not find, and
// Windows' own text ("The specified module could not be found.") does not say which. Here each such
// plug-in's import table is followed, as the loader follows it, to the DLL that is not there.
#pragma once

#include <glib.h>

#include <string>

namespace ov {

#ifdef _WIN32
// "; the plug-in C:\...\gstorvanecompanion.dll could not be loaded: Windows found no
// libpango-1.0-0.dll, which it needs" for each plug-in of GStreamer's registry that failed to
// load; empty when none did.
std::string DescribePluginLoadFailures();

// Takes text (g_malloc'ed) and returns it with DescribePluginLoadFailures() after it.
gchar* AppendPluginLoadFailures(gchar* text);
#else
// Elsewhere the loader's own text names the missing library (GStreamer's WARNING shows it).
inline gchar* AppendPluginLoadFailures(gchar* text)
{
    return text;
}
#endif

} // namespace ov
