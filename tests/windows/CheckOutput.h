// What the Windows check programs share: one "ok: " or "FAIL: " line per check and indented
// notes on stdout (the checks under Wine read those lines), the count of failed checks for the
// exit status, and the library's ten exports resolved by name from orvaneplayer.dll, as a host
// that loads it at run time does.
#pragma once

#include <orvaneplayer.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace ov::check {

// Checks that failed so far; a program exits with 1 when there are any.
inline int failures = 0;

inline bool Check(bool passed, const std::string& what)
{
    std::printf("%s: %s\n", passed ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!passed)
        ++failures;
    return passed;
}

inline void Note(const std::string& text)
{
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}

inline std::string HresultText(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(result));
    return text;
}

struct Exports {
    decltype(&CreatePlayer) createPlayer;
    decltype(&DisposePlayer) disposePlayer;
    decltype(&Load) load;
    decltype(&Play) play;
    decltype(&Stop) stop;
    decltype(&SetFrameSize) setFrameSize;
    decltype(&SetFrameNotify) setFrameNotify;
    decltype(&SetErrorNotify) setErrorNotify;
    decltype(&RenderFrame) renderFrame;
    decltype(&EnableDecorations) enableDecorations;
};

template <typename Function>
bool Resolve(HMODULE library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return Check(function, std::string("export ") + name);
}

// Loads orvaneplayer.dll by name and resolves the ten exports into `exports`, a check each;
// false when any is missing.
inline bool LoadExports(Exports& exports)
{
    HMODULE library = LoadLibraryW(L"orvaneplayer.dll");
    if (!Check(library, "LoadLibrary(orvaneplayer.dll)"))
        return false;
    // Each resolved, and checked, even after one is missing.
    return Resolve(library, "CreatePlayer", exports.createPlayer) & Resolve(library, "DisposePlayer", exports.disposePlayer)
        & Resolve(library, "Load", exports.load) & Resolve(library, "Play", exports.play) & Resolve(library, "Stop", exports.stop)
        & Resolve(library, "SetFrameSize", exports.setFrameSize) & Resolve(library, "SetFrameNotify", exports.setFrameNotify)
        & Resolve(library, "SetErrorNotify", exports.setErrorNotify) & Resolve(library, "RenderFrame", exports.renderFrame)
        & Resolve(library, "EnableDecorations", exports.enableDecorations);
}

} // namespace ov::check
