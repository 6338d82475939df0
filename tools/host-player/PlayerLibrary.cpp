#include "PlayerLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace ov::host {

namespace {

constexpr const char* libraryName = "liborvaneplayer.so";

// The directory of the running program, from /proc/self/exe; empty if it cannot be read.
std::filesystem::path ProgramDirectory()
{
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

std::vector<std::string> Candidates(const std::string& path)
{
    if (!path.empty())
        return { path };
    std::vector<std::string> candidates;
#ifdef OV_DEFAULT_LIBRARY
    if (std::filesystem::exists(OV_DEFAULT_LIBRARY))
        candidates.emplace_back(OV_DEFAULT_LIBRARY);
#endif
    if (std::filesystem::path directory = ProgramDirectory(); !directory.empty() && std::filesystem::exists(directory / libraryName))
        candidates.push_back((directory / libraryName).string());
    // A bare name: the loader's own search (LD_LIBRARY_PATH, the system's directories).
    candidates.emplace_back(libraryName);
    return candidates;
}

template<typename Function>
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
