#include "PlayerLibrary.h"

#include "GRefPtr.h"
#include "ModuleDirectory.h"

#include <optional>
#include <vector>

namespace ov::host {

namespace {

#ifdef G_OS_WIN32
constexpr const char* libraryName = "orvaneplayer.dll";
// GetProcAddress sees a DLL's own exports only: GStreamer's version is asked of GStreamer's DLL,
// the one the library loaded.
constexpr const char* gstreamerLibraryName = "libgstreamer-1.0-0.dll";
#else
// The soname: the library of the major version this program was built against.
constexpr const char* libraryName = "liborvaneplayer.so." G_STRINGIFY(ORVANEPLAYER_VERSION_MAJOR);
#endif

// The directory of the running program.
std::optional<std::string> ProgramDirectory()
{
#ifdef G_OS_WIN32
    // The module that holds this code is the program.
    static const char marker = 0;
    return ModuleDirectoryOf(&marker);
#else
    GUniqueString program(g_file_read_link("/proc/self/exe", nullptr));
    if (!program)
        return std::nullopt;
    GUniqueString directory(g_path_get_dirname(program.get()));
    return std::string(directory.get());
#endif
}

#ifndef OV_LIBRARY_RELATIVE_DIR
#error "OV_LIBRARY_RELATIVE_DIR: set by the build"
#endif

std::vector<std::string> Candidates(const std::string& path)
{
    if (!path.empty())
        return { path };
    std::vector<std::string> candidates;
    // The library of this program's own install, or of the build tree, laid out the same way
    // (which then takes that install's plug-ins); else the library beside this program.
    PlaceLookup own = FirstExisting(ProgramDirectory(),
        { std::string(OV_LIBRARY_RELATIVE_DIR G_DIR_SEPARATOR_S) + libraryName, libraryName }, G_FILE_TEST_IS_REGULAR);
    if (own.found)
        candidates.push_back(*own.found);
    // A bare name: the loader's own search (LD_LIBRARY_PATH and the system's directories; on
    // Windows the program's directory, the system's and PATH).
    candidates.emplace_back(libraryName);
    return candidates;
}

template <typename Function>
bool Lookup(GModule* module, const char* name, Function& function, std::string& error)
{
    gpointer symbol = nullptr;
    if (!g_module_symbol(module, name, &symbol) || !symbol) {
        const char* reason = g_module_error();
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
        // Local binding: the exports are reached only through g_module_symbol, as through
        // GetProcAddress.
        GModule* module = g_module_open(candidate.c_str(), G_MODULE_BIND_LOCAL);
        if (!module) {
            const char* reason = g_module_error();
            error += (error.empty() ? "" : "; ") + std::string(reason ? reason : candidate.c_str());
            continue;
        }
        library.m_module = module;
        library.m_path = candidate;
        if (!library.Resolve(error)) {
            // Nothing of it ran yet, so this one may be unloaded again.
            g_module_close(module);
            return PlayerLibrary();
        }
        error.clear();
        return library;
    }
    return library;
}

std::string PlayerLibrary::GStreamerVersion() const
{
    // The GStreamer the library was loaded with, as the process does not link GStreamer itself.
    if (!m_module)
        return std::string();
    using VersionString = char* (*)();
    gpointer symbol = nullptr;
#ifdef G_OS_WIN32
    // Already loaded by the library: this only takes another reference, given back below.
    GModule* gstreamer = g_module_open(gstreamerLibraryName, G_MODULE_BIND_LOCAL);
    if (!gstreamer)
        return std::string();
    g_module_symbol(gstreamer, "gst_version_string", &symbol);
#else
    // dlsym looks through the library's own dependencies.
    g_module_symbol(m_module, "gst_version_string", &symbol);
#endif
    std::string version;
    if (symbol) {
        GUniqueString text(reinterpret_cast<VersionString>(symbol)());
        version = text ? text.get() : "";
    }
#ifdef G_OS_WIN32
    g_module_close(gstreamer);
#endif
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
