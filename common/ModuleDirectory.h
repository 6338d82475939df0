// Where a module's own files are. A module (shared library, DLL, plug-in or program) finds the
// files installed with it relative to itself, so that an installation can be moved:
//
// - ModuleDirectoryOf(address): the absolute directory of the module that holds `address`. Each
//   caller passes the address of a static object of its own, which lies in its own module, and
//   keeps the answer in a LoadedModuleDirectory.
// - FirstExisting(base, candidates): the first of a few places relative to that directory that
//   exists, and every place looked at, for the message when none does.
//
// The build tree is laid out as the install is (the library, plug-ins, data and programs in the
// same places relative to each other; cmake/InstallLayout.cmake), so the same relative places
// hold there too.
#pragma once

#include <GRefPtr.h>
#include <glib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace ov {

inline std::optional<std::string> ModuleDirectoryOf(const void* address)
{
#ifdef _WIN32
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return std::nullopt;
    // A long path may exceed MAX_PATH: the buffer grows (on the heap, never on the host's stack)
    // up to the longest path Windows has, 32767 characters.
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length = 0;
    for (;;) {
        length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (!length)
            return std::nullopt;
        if (length < path.size())
            break;
        if (path.size() >= 32768)
            return std::nullopt;
        path.resize(path.size() * 2);
    }
    GUniqueString file(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(path.data()), length, nullptr, nullptr, nullptr));
#else
    Dl_info info {};
    if (!dladdr(address, &info) || !info.dli_fname)
        return std::nullopt;
    GUniqueString file(g_canonicalize_filename(info.dli_fname, nullptr));
#endif
    if (!file)
        return std::nullopt;
    GUniqueString directory(g_path_get_dirname(file.get()));
    return std::string(directory.get());
}

// A module's directory as it was when the module was loaded. Defined at namespace scope, the
// object is made by the module's own initialisation, before the host can change its working
// directory: a module loaded by a relative name ("./liborvaneplayer.so.0", or found through
// LD_LIBRARY_PATH=.) is known to the loader by that relative name, and resolving it later would
// take the working directory of that moment, wherever the host has moved to by then. Windows
// names every loaded module by its full path, so there the lookup waits until it is needed
// instead of running inside DllMain.
class LoadedModuleDirectory {
public:
    explicit LoadedModuleDirectory(const void* address)
#ifdef _WIN32
        : m_address(address)
#else
        : m_directory(ModuleDirectoryOf(address))
#endif
    {
    }
    LoadedModuleDirectory(const LoadedModuleDirectory&) = delete;
    LoadedModuleDirectory& operator=(const LoadedModuleDirectory&) = delete;

    std::optional<std::string> Get() const
    {
#ifdef _WIN32
        return ModuleDirectoryOf(m_address);
#else
        return m_directory;
#endif
    }

private:
#ifdef _WIN32
    const void* m_address;
#else
    std::optional<std::string> m_directory;
#endif
};

// What a search for the first existing of several places found.
struct PlaceLookup {
    // The first place that exists, canonical.
    std::optional<std::string> found;
    // Every place looked at, in order, canonical; the first is the one meant in the first place
    // (an install's), which a message names when none is found.
    std::vector<std::string> lookedAt;

    // The places looked at, for a message: "A" or "A, B".
    std::string LookedAtText() const
    {
        std::string text;
        for (const std::string& place : lookedAt)
            text += (text.empty() ? "" : ", ") + place;
        return text.empty() ? std::string("(nowhere: the module's own directory is unknown)") : text;
    }
};

// The first of `candidates`, each relative to `base` (a module's directory) or absolute, that
// passes `test` (a directory, by default; G_FILE_TEST_IS_REGULAR for a file). With `base` unknown
// only the absolute candidates are looked at.
inline PlaceLookup FirstExisting(const std::optional<std::string>& base, std::initializer_list<std::string> candidates,
    GFileTest test = G_FILE_TEST_IS_DIR)
{
    PlaceLookup lookup;
    for (const std::string& candidate : candidates) {
        const bool absolute = g_path_is_absolute(candidate.c_str());
        if (!absolute && !base)
            continue;
        GUniqueString place(g_canonicalize_filename(candidate.c_str(), absolute ? nullptr : base->c_str()));
        lookup.lookedAt.emplace_back(place.get());
        if (g_file_test(place.get(), test)) {
            lookup.found = place.get();
            break;
        }
    }
    return lookup;
}

} // namespace ov
