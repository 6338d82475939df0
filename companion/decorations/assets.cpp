#include "assets.h"

#include <ModuleDirectory.h>
#include <glib.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#if !defined(OV_DECORATIONS_DATA_DIR) || !defined(OV_DECORATIONS_DATA_RELATIVE_DIR) \
    || !defined(OV_BUILD_TREE_PLUGIN_DIR) || !defined(OV_BUILD_TREE_DATA_DIR)
#error "OV_DECORATIONS_DATA_DIR and the other data directories: set by the build"
#endif

namespace ov::decorations {

namespace {

// The absolute directory of the module that holds this code (the plug-in, or a test program that
// links the drawer directly), fixed when the module was loaded.
const char moduleMarker = 0;
const ov::LoadedModuleDirectory moduleDirectory(&moduleMarker);

// Where the data files are for the module this code runs in, looked up once.
std::string ModuleDataDirectory()
{
    std::optional<std::string> module = moduleDirectory.Get();
    if (module && *module == OV_BUILD_TREE_PLUGIN_DIR)
        return OV_BUILD_TREE_DATA_DIR;
    // The install layout's data directory; on Windows also a flat application folder's.
    const char* const candidates[] = {
        OV_DECORATIONS_DATA_RELATIVE_DIR,
#ifdef OV_DECORATIONS_FLAT_DATA_RELATIVE_DIR
        OV_DECORATIONS_FLAT_DATA_RELATIVE_DIR,
#endif
    };
    std::string firstCandidate;
    for (const char* relative : candidates) {
        if (!module)
            break;
        ov::GUniqueString joined(g_build_filename(module->c_str(), relative, nullptr));
        ov::GUniqueString directory(g_canonicalize_filename(joined.get(), nullptr));
        if (g_file_test(directory.get(), G_FILE_TEST_IS_DIR))
            return directory.get();
        if (firstCandidate.empty())
            firstCandidate = directory.get();
    }
#ifdef _WIN32
    // A Windows install has its data beside the plug-ins or nowhere: the directory the build
    // machine would install into means nothing on the host's machine. The install layout's is
    // named in the warning of a file that is not there.
    if (!firstCandidate.empty())
        return firstCandidate;
#endif
    return OV_DECORATIONS_DATA_DIR;
}

} // namespace

std::string DataDirectory()
{
    if (const char* fromEnvironment = std::getenv("OV_DATA_DIR"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    static const std::string moduleDataDirectory = ModuleDataDirectory();
    return moduleDataDirectory;
}

std::string ResolveAssetPath(const std::string& filename)
{
    if (g_path_is_absolute(filename.c_str()))
        return filename;
    std::string_view relative = filename;
    while (relative.substr(0, 2) == "./")
        relative.remove_prefix(2);
    GUniqueString path(g_build_filename(DataDirectory().c_str(), std::string(relative).c_str(), nullptr));
    return path.get();
}

} // namespace ov::decorations
