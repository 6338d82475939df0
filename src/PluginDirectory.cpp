#include "PluginDirectory.h"

#include "Logging.h"

#include <GRefPtr.h>
#include <ModuleDirectory.h>
#include <gmodule.h>

#include <algorithm>
#include <memory>

#ifndef OV_PLUGIN_RELATIVE_DIR
#error "OV_PLUGIN_RELATIVE_DIR: set by the build"
#endif

OV_DEFINE_GOBJECT_REF(GstPlugin)

namespace ov {

namespace {

constexpr const char* kFunction = "InitialiseGStreamerWithOwnPlugins";

// The directory of the module (shared library or DLL) that holds this code, fixed when the
// library is loaded.
const char moduleMarker = 0;
const LoadedModuleDirectory ownModuleDirectory(&moduleMarker);

// The variable by which the host names GStreamer's plug-in path, when it sets one (GStreamer reads
// both names).
const char* HostPluginPathVariable()
{
    for (const char* variable : { "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH" }) {
        if (const char* path = g_getenv(variable); path && *path)
            return variable;
    }
    return nullptr;
}

// Whether the directory can go through GStreamer's "--gst-plugin-path" unchanged: GLib converts an
// option from the locale's character set (a C locale takes ASCII only), and the option is a list
// split at the search path separator.
bool FitsThePluginPathOption(const std::string& directory)
{
    return std::all_of(directory.begin(), directory.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != G_SEARCHPATH_SEPARATOR; });
}

// Whether GStreamer's registry holds every plug-in file of the directory under that very file name
// (a file that failed to load is held too, as GStreamer remembers it).
bool RegistryHoldsEveryPluginOf(const std::string& directory)
{
    GDir* rawDir = g_dir_open(directory.c_str(), 0, nullptr);
    if (!rawDir)
        return false;
    std::unique_ptr<GDir, decltype(&g_dir_close)> dir(rawDir, g_dir_close);
    GstRegistry* registry = gst_registry_get();
    while (const char* name = g_dir_read_name(dir.get())) {
        if (!g_str_has_suffix(name, "." G_MODULE_SUFFIX))
            continue;
        GUniqueString file(g_build_filename(directory.c_str(), name, nullptr));
        auto plugin = adoptGRef(gst_registry_lookup(registry, file.get()));
        if (!plugin || g_strcmp0(gst_plugin_get_filename(plugin.get()), file.get()))
            return false;
    }
    return true;
}

} // namespace

PlaceLookup OwnPluginDirectory()
{
    // The install layout's (dist/'s lib\gstreamer-1.0 on Windows); on Windows also a flat
    // application folder's, gstreamer-1.0 beside the library.
    return FirstExisting(ownModuleDirectory.Get(),
        {
            OV_PLUGIN_RELATIVE_DIR,
#ifdef _WIN32
            "gstreamer-1.0",
#endif
        });
}

bool InitialiseGStreamerWithOwnPlugins(GError** error)
{
    const char* hostVariable = HostPluginPathVariable();
    PlaceLookup lookup;
    if (!hostVariable)
        lookup = OwnPluginDirectory();
    const std::optional<std::string>& directory = lookup.found;

    // Named to GStreamer's own initialisation, the directory is checked against the registry's
    // cache together with GStreamer's other plug-in paths: what is there unchanged is not loaded
    // again, and the cache keeps it. A scan after the initialisation would load every plug-in of
    // the directory again in every process, as the initialisation drops from the registry what its
    // own paths did not hold. A host that has initialised GStreamer already gets that scan.
    std::string option;
    if (directory && !gst_is_initialized() && FitsThePluginPathOption(*directory))
        option = "--gst-plugin-path=" + *directory;
    char program[] = "orvaneplayer";
    char* arguments[] = { program, option.empty() ? nullptr : option.data(), nullptr };
    int count = option.empty() ? 1 : 2;
    char** argv = arguments;
    if (!gst_init_check(&count, &argv, error))
        return false;

    if (hostVariable) {
        OV_LOG(GST_LEVEL_INFO, kFunction, "%s is set (%s): the library adds no plug-in directory", hostVariable, g_getenv(hostVariable));
    } else if (!directory) {
        OV_LOG(GST_LEVEL_WARNING, kFunction, "No plug-in directory of the library (looked for %s); "
                                             "its elements must come from GStreamer's own plug-in path",
            lookup.LookedAtText().c_str());
    } else if (RegistryHoldsEveryPluginOf(*directory)) {
        OV_LOG(GST_LEVEL_INFO, kFunction, "Plug-in directory %s is in GStreamer's registry", directory->c_str());
    } else {
        OV_LOG(GST_LEVEL_INFO, kFunction, "Adding plug-in directory %s", directory->c_str());
        gst_registry_scan_path(gst_registry_get(), directory->c_str());
    }
    return true;
}

} // namespace ov
