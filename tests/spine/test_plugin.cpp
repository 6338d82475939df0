// A plug-in of the tests' own, with no elements: each time GStreamer loads it (to scan it into the
// registry, or to use it), it appends its file name to the file that OV_TEST_PLUGIN_LOG names.
// The tests count those lines to see which plug-in files a process loaded. Built under more than
// one name (OV_TEST_PLUGIN_NAME): GStreamer finds a plug-in by the name its file carries.
#include <gst/gst.h>

#include <cstdio>

namespace {

gboolean plugin_init(GstPlugin* plugin)
{
    if (const char* log = g_getenv("OV_TEST_PLUGIN_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s\n", gst_plugin_get_filename(plugin));
            std::fclose(file);
        }
    }
    return TRUE;
}

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, OV_TEST_PLUGIN_NAME, "A plug-in that records that it was loaded",
    plugin_init, "0.1", "LGPL", "orvaneplayer", "orvaneplayer tests")
