// The absolute directory of the module (shared library, DLL, plug-in or program) that holds a
// given address: how the library and the companion plug-in find the files installed beside them,
// so that an installation can be moved. Each caller passes the address of a static object of its
// own, which lies in its own module.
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

} // namespace ov
