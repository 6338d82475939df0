#include "assets.h"

#include <glib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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

using GString = std::unique_ptr<gchar, decltype(&g_free)>;

// The absolute directory of the module that holds this code: the plug-in, or a test program
// that links the drawer directly.
std::optional<std::string> ModuleDirectory()
{
    static const char marker = 0;
#ifdef _WIN32
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&marker), &module))
        return std::nullopt;
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(module, path, G_N_ELEMENTS(path));
    if (!length || length >= G_N_ELEMENTS(path))
        return std::nullopt;
    GString file(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(path), length, nullptr, nullptr, nullptr), g_free);
#else
    Dl_info info {};
    if (!dladdr(&marker, &info) || !info.dli_fname)
        return std::nullopt;
    GString file(g_canonicalize_filename(info.dli_fname, nullptr), g_free);
#endif
    if (!file)
        return std::nullopt;
    GString directory(g_path_get_dirname(file.get()), g_free);
    return std::string(directory.get());
}

// Where the data files are for the module this code runs in, looked up once.
std::string ModuleDataDirectory()
{
    std::optional<std::string> module = ModuleDirectory();
    if (module && *module == OV_BUILD_TREE_PLUGIN_DIR)
        return OV_BUILD_TREE_DATA_DIR;
    if (module) {
        GString joined(g_build_filename(module->c_str(), OV_DECORATIONS_DATA_RELATIVE_DIR, nullptr), g_free);
        GString directory(g_canonicalize_filename(joined.get(), nullptr), g_free);
        if (g_file_test(directory.get(), G_FILE_TEST_IS_DIR))
            return directory.get();
    }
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
    if (!filename.empty() && filename.front() == '/')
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
