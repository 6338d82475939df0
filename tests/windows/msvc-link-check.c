/*
 * msvc-link-check: a host linked through the import library orvaneplayer.lib, as MSVC's linker
 * links one. The check dist.msvc_link builds it twice, with clang in MSVC mode and lld-link (no C
 * runtime: the MSVC libraries are not on this machine) and with MinGW-w64's ld; the checks
 * wine.import_library.* run both under Wine.
 *
 * It imports all ten exports, so that the loader resolves each of them through the import
 * library's entries, and asks for a player on an adapter LUID that no adapter has: CreatePlayer
 * returns NULL and the library writes the reason to the debugger output. Exit status 0 when it
 * did return NULL.
 */
#include "orvaneplayer.h"

/* kernel32.dll's, declared here: no Windows header is needed for one function. */
__declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);

typedef void (*AnyFunction)(void);

/* Every export's address, through its import entry. */
static AnyFunction volatile exports[] = {
    (AnyFunction)CreatePlayer,
    (AnyFunction)DisposePlayer,
    (AnyFunction)Load,
    (AnyFunction)Play,
    (AnyFunction)Stop,
    (AnyFunction)SetFrameSize,
    (AnyFunction)SetFrameNotify,
    (AnyFunction)SetErrorNotify,
    (AnyFunction)RenderFrame,
    (AnyFunction)EnableDecorations,
};

void __cdecl ov_entry(void)
{
    /* Reading the table keeps it, and with it the ten imports, in the program; the loader
       refuses to start a program whose imports it cannot resolve, so the count is a formality. */
    unsigned int resolved = 0;
    for (unsigned int i = 0; i < sizeof(exports) / sizeof(exports[0]); ++i)
        resolved += exports[i] != 0;
    /* No DXGI adapter has LUID -1. */
    PlayerHandle player = CreatePlayer(SharedTexture, -1);
    if (player)
        DisposePlayer(player);
    ExitProcess(resolved == 10 && !player ? 0 : 1);
}
