// The absolute directory of the module (shared library, DLL, plug-in or program) that holds a
// given address: how the library and the companion plug-in find the files installed beside them,
// so that an installation can be moved. Each caller passes the address of a static object of its
// own, which lies in its own module, and keeps the answer in a LoadedModuleDirectory.
#pragma once

#include <GRefPtr.h>
#include <glib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <optional>
#include <string>

namespace ov {

inline std::optional<std::string> ModuleDirectoryOf(const void* address)
{
#ifdef _WIN32
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return std::nullopt;
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(module, path, G_N_ELEMENTS(path));
    if (!length || length >= G_N_ELEMENTS(path))
        return std::nullopt;
    GUniqueString file(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(path), length, nullptr, nullptr, nullptr));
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

} // namespace ov
