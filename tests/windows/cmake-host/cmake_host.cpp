// cmake-host: links orvaneplayer.dll through the CMake package's import library and plays one
// address with a VideoSink player (which takes no adapter) for a few seconds.
//
//   cmake-host.exe ADDRESS SECONDS
//
// Prints the errors the player reports. Exit status 0 when the player was created (so the
// library found its plug-ins and data in the folder beside the program), 1 otherwise, 2 for bad
// arguments.
#include <windows.h>

#include "orvaneplayer.h"

#include <cstdio>
#include <cstdlib>

namespace {

void ORVANEPLAYER_CALL OnError(const char* message)
{
    std::printf("error: %s\n", message ? message : "(none)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: cmake-host ADDRESS SECONDS\n");
        return 2;
    }
    PlayerHandle player = CreatePlayer(VideoSink, 0);
    if (!player) {
        std::printf("CreatePlayer returned NULL\n");
        return 1;
    }
    std::printf("player created\n");
    SetErrorNotify(player, OnError);
    SetFrameSize(player, 320, 240);
    Load(player, argv[1]);
    Play(player);
    Sleep(static_cast<DWORD>(std::atoi(argv[2]) * 1000));
    Stop(player);
    DisposePlayer(player);
    std::printf("player disposed\n");
    return 0;
}
