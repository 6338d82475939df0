#include "PluginDirectory.h"

#include "Logging.h"

#include <GRefPtr.h>
#include <ModuleDirectory.h>

#if !defined(OV_PLUGIN_RELATIVE_DIR) || !defined(OV_BUILD_TREE_DIR) || !defined(OV_BUILD_TREE_PLUGIN_DIR)
#error "OV_PLUGIN_RELATIVE_DIR, OV_BUILD_TREE_DIR, OV_BUILD_TREE_PLUGIN_DIR: set by the build"
#endif

namespace ov {

namespace {

// The absolute directory of the module (shared library, DLL or program) that holds this code.
std::optional<std::string> OwnModuleDirectory()
{
    static const char marker = 0;
    return ModuleDirectoryOf(&marker);
}

bool IsInside(const std::string& path, const std::string& directory)
{
    return path == directory || (path.size() > directory.size() && path.starts_with(directory) && G_IS_DIR_SEPARATOR(path[directory.size()]));
}

} // namespace

std::optional<std::string> OwnPluginDirectory()
{
    std::optional<std::string> moduleDirectory = OwnModuleDirectory();
    if (!moduleDirectory)
        return std::nullopt;
    if (IsInside(*moduleDirectory, OV_BUILD_TREE_DIR))
        return std::string(OV_BUILD_TREE_PLUGIN_DIR);
    // The install layout's (dist/'s lib\gstreamer-1.0 on Windows); on Windows also a flat
    // application folder's, gstreamer-1.0 beside the library. The first that exists, else the
    // install layout's, which the warning then names.
    const char* const candidates[] = {
        OV_PLUGIN_RELATIVE_DIR,
#ifdef _WIN32
        "gstreamer-1.0",
#endif
    };
    std::string installLayout;
    for (const char* relative : candidates) {
        GUniqueString joined(g_build_filename(moduleDirectory->c_str(), relative, nullptr));
        GUniqueString directory(g_canonicalize_filename(joined.get(), nullptr));
        if (g_file_test(directory.get(), G_FILE_TEST_IS_DIR))
            return std::string(directory.get());
        if (installLayout.empty())
            installLayout = directory.get();
    }
    return installLayout;
}

void RegisterOwnPlugins()
{
    constexpr const char* function = "RegisterOwnPlugins";
    // GStreamer reads both names.
    for (const char* variable : { "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH" }) {
        if (const char* path = g_getenv(variable); path && *path) {
            OV_LOG(GST_LEVEL_INFO, function, "%s is set (%s): the library adds no plug-in directory", variable, path);
            return;
        }
    }
    std::optional<std::string> directory = OwnPluginDirectory();
    if (!directory || !g_file_test(directory->c_str(), G_FILE_TEST_IS_DIR)) {
        OV_LOG(GST_LEVEL_WARNING, function, "No plug-in directory of the library (looked for %s); "
                                            "its elements must come from GStreamer's own plug-in path",
            directory ? directory->c_str() : "(unknown)");
        return;
    }
    OV_LOG(GST_LEVEL_INFO, function, "Adding plug-in directory %s", directory->c_str());
    gst_registry_scan_path(gst_registry_get(), directory->c_str());
}

} // namespace ov
