#include "assets.h"

#include <ModuleDirectory.h>
#include <glib.h>
#include <gst/gst.h>

#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#ifndef OV_DECORATIONS_DATA_RELATIVE_DIR
#error "OV_DECORATIONS_DATA_RELATIVE_DIR: set by the build"
#endif

GST_DEBUG_CATEGORY_STATIC(ov_decorations_data_debug);
#define GST_CAT_DEFAULT ov_decorations_data_debug

namespace ov::decorations {

namespace {

// The absolute directory of the module that holds this code (the plug-in, or a program that
// links the drawer directly), fixed when the module was loaded.
const char moduleMarker = 0;
const ov::LoadedModuleDirectory moduleDirectory(&moduleMarker);

// The data directory of the module this code runs in, looked up once: the install layout's,
// relative to the module; on Windows also a flat application folder's.
const ov::PlaceLookup& ModuleDataDirectory()
{
    static const ov::PlaceLookup lookup = ov::FirstExisting(moduleDirectory.Get(),
        {
            OV_DECORATIONS_DATA_RELATIVE_DIR,
#ifdef OV_DECORATIONS_FLAT_DATA_RELATIVE_DIR
            OV_DECORATIONS_FLAT_DATA_RELATIVE_DIR,
#endif
        });
    return lookup;
}

// A data directory that is not there leaves the decorations without their bitmaps (a warning sign
// is drawn instead) and the overlay without its default layout: an ERROR in GStreamer's log,
// once per place, naming where the files were looked for.
void ReportMissing(const ov::PlaceLookup& lookup, const char* what)
{
    // Before GStreamer's initialisation nothing would be logged (a program that draws without it).
    if (lookup.found || !gst_is_initialized())
        return;
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::string places = lookup.LookedAtText();
    std::lock_guard lock(mutex);
    if (!reported.insert(places).second)
        return;
    static std::once_flag category;
    std::call_once(category, [] { GST_DEBUG_CATEGORY_INIT(ov_decorations_data_debug, "d3d11decorationsoverlay", 0, "Decoration overlay on Direct3D 11 video"); });
    GST_ERROR("No data directory of the decorations (%s; looked for %s): bitmaps and the default layout are missing", what, places.c_str());
}

} // namespace

std::string DataDirectory()
{
    // g_getenv, not the C runtime's getenv: on Windows it reads the process's environment, which a
    // host may set with SetEnvironmentVariableW before it loads the library; the C runtime keeps a
    // copy of its own taken at its start.
    if (const char* fromEnvironment = g_getenv("OV_DATA_DIR"); fromEnvironment && *fromEnvironment) {
        ReportMissing(ov::FirstExisting(std::nullopt, { ov::GUniqueString(g_canonicalize_filename(fromEnvironment, nullptr)).get() }),
            "OV_DATA_DIR");
        return fromEnvironment;
    }
    const ov::PlaceLookup& lookup = ModuleDataDirectory();
    ReportMissing(lookup, "beside the plug-in");
    if (lookup.found)
        return *lookup.found;
    // The install layout's, which a missing file's warning then names.
    return lookup.lookedAt.empty() ? std::string() : lookup.lookedAt.front();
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
