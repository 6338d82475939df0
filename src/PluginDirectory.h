// Where the library's own GStreamer plug-ins are (the companion elements and, on Linux, the
// platform stand-in's d3d11* elements), so that a host needs no GST_PLUGIN_PATH, and how they get
// into GStreamer's registry.
#pragma once

#include <ModuleDirectory.h>
#include <glib.h>

namespace ov {

// The plug-in directory that belongs to the library file this code runs in: the one of the install
// layout next to the library (found from the library's own path as it was when the library was
// loaded, so that an install can be moved and a later working directory changes nothing; the
// build tree has the same layout); on Windows, where that one does not exist, a gstreamer-1.0
// folder beside the library (a flat application folder).
PlaceLookup OwnPluginDirectory();

// Initialises GStreamer (gst_init_check) with OwnPluginDirectory() in its registry, unless the
// host sets GST_PLUGIN_PATH (or GST_PLUGIN_PATH_1_0), which then decides alone where plug-ins
// come from. Plug-ins that GStreamer's registry cache already holds unchanged are not loaded
// again; a new or changed plug-in file is. False, with the reason in error, when GStreamer cannot
// be initialised.
bool InitialiseGStreamerWithOwnPlugins(GError** error);

} // namespace ov
