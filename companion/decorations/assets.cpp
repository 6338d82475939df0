#include "assets.h"

#include <cstdlib>
#include <glib.h>
#include <string_view>

#ifdef _WIN32
#include "GRefPtr.h"
#include <windows.h>
#endif

#ifndef OV_DECORATIONS_DATA_DIR
#error "OV_DECORATIONS_DATA_DIR: the installed data directory, set by the build"
#endif

namespace ov::decorations {

#ifdef _WIN32
// A Windows installation is relocatable: the plug-in's DLL is in <prefix>/lib/gstreamer-1.0/ and
// OV_DECORATIONS_DATA_DIR is relative to <prefix>.
static std::string InstalledDataDirectory()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&InstalledDataDirectory), &module))
        return OV_DECORATIONS_DATA_DIR;
    // The module's directory, UTF-8 (GLib strips a last "bin" or "lib", which ours is not).
    ov::GUniqueString moduleDirectory(g_win32_get_package_installation_directory_of_module(module));
    if (!moduleDirectory)
        return OV_DECORATIONS_DATA_DIR;
    ov::GUniqueString joined(g_build_filename(moduleDirectory.get(), "..", "..", OV_DECORATIONS_DATA_DIR, nullptr));
    ov::GUniqueString canonical(g_canonicalize_filename(joined.get(), nullptr));
    return canonical.get();
}
#endif

std::string DataDirectory()
{
    if (const char* fromEnvironment = std::getenv("OV_DATA_DIR"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
#ifdef _WIN32
    return InstalledDataDirectory();
#else
    return OV_DECORATIONS_DATA_DIR;
#endif
}

std::string ResolveAssetPath(const std::string& filename)
{
    if (g_path_is_absolute(filename.c_str()))
        return filename;
    std::string_view relative = filename;
    while (relative.substr(0, 2) == "./")
        relative.remove_prefix(2);
    std::string path = DataDirectory();
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += relative;
    return path;
}

} // namespace ov::decorations
