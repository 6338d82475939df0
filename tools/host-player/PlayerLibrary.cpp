#include "PlayerLibrary.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace ov::host {

namespace {

// The soname: the library of the major version this program was built against.
constexpr const char* libraryName = "liborvaneplayer.so." G_STRINGIFY(ORVANEPLAYER_VERSION_MAJOR);

// The directory of the running program, from /proc/self/exe; empty if it cannot be read.
std::filesystem::path ProgramDirectory()
{
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

bool IsInside(const std::filesystem::path& path, const std::filesystem::path& directory)
{
    auto relative = path.lexically_relative(directory);
    return !relative.empty() && *relative.begin() != "..";
}

std::vector<std::string> Candidates(const std::string& path)
{
    if (!path.empty())
        return { path };
    std::vector<std::string> candidates;
    const std::filesystem::path directory = ProgramDirectory();
#if defined(OV_BUILD_TREE_DIR) && defined(OV_DEFAULT_LIBRARY)
    // From the build tree, the build tree's library (which then takes the build tree's plug-ins).
    if (!directory.empty() && IsInside(directory, OV_BUILD_TREE_DIR) && std::filesystem::exists(OV_DEFAULT_LIBRARY))
        candidates.emplace_back(OV_DEFAULT_LIBRARY);
#endif
#ifdef OV_LIBRARY_RELATIVE_DIR
    // Installed, the library of the same install (which then takes that install's plug-ins).
    if (!directory.empty()) {
        std::filesystem::path installed = (directory / OV_LIBRARY_RELATIVE_DIR / libraryName).lexically_normal();
        if (std::filesystem::exists(installed))
            candidates.push_back(installed.string());
    }
#endif
    if (!directory.empty() && std::filesystem::exists(directory / libraryName))
        candidates.push_back((directory / libraryName).string());
    // A bare name: the loader's own search (LD_LIBRARY_PATH, the system's directories).
    candidates.emplace_back(libraryName);
    return candidates;
}

template <typename Function>
bool Lookup(void* module, const char* name, Function& function, std::string& error)
{
    dlerror();
    void* symbol = dlsym(module, name);
    if (!symbol) {
        const char* reason = dlerror();
        error = std::string("the library has no export ") + name + (reason ? std::string(": ") + reason : std::string());
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

} // namespace

PlayerLibrary PlayerLibrary::Open(const std::string& path, std::string& error)
{
    PlayerLibrary library;
    error.clear();
    for (const std::string& candidate : Candidates(path)) {
        // RTLD_LOCAL: the exports are reached only through dlsym, as through GetProcAddress.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* reason = dlerror();
            error += (error.empty() ? "" : "; ") + std::string(reason ? reason : candidate.c_str());
            continue;
        }
        library.m_module = module;
        library.m_path = candidate;
        if (!library.Resolve(error)) {
            // Nothing of it ran yet, so this one may be unloaded again.
            dlclose(module);
            return PlayerLibrary();
        }
        error.clear();
        return library;
    }
    return library;
}

std::string PlayerLibrary::GStreamerVersion() const
{
    // The GStreamer the library was loaded with: looked up through the library's own
    // dependencies, as the process does not link GStreamer itself.
    using VersionString = char* (*)();
    auto function = m_module ? reinterpret_cast<VersionString>(dlsym(m_module, "gst_version_string")) : nullptr;
    if (!function)
        return std::string();
    char* text = function();
    std::string version = text ? text : "";
    g_free(text);
    return version;
}

bool PlayerLibrary::Resolve(std::string& error)
{
    return Lookup(m_module, "CreatePlayer", CreatePlayer, error)
        && Lookup(m_module, "DisposePlayer", DisposePlayer, error)
        && Lookup(m_module, "Load", Load, error)
        && Lookup(m_module, "Play", Play, error)
        && Lookup(m_module, "Stop", Stop, error)
        && Lookup(m_module, "SetFrameSize", SetFrameSize, error)
        && Lookup(m_module, "SetFrameNotify", SetFrameNotify, error)
        && Lookup(m_module, "SetErrorNotify", SetErrorNotify, error)
        && Lookup(m_module, "RenderFrame", RenderFrame, error)
        && Lookup(m_module, "EnableDecorations", EnableDecorations, error);
}

} // namespace ov::host
