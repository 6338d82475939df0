// cmake-host: links orvaneplayer.dll through the CMake package's import library and plays one
// address with a VideoSink player on the first DXGI adapter for a few seconds.
//
//   cmake-host.exe ADDRESS SECONDS
//
// Prints the errors the player reports. Exit status 0 when the player was created (so the
// library found its plug-ins and data in the folder beside the program), 1 otherwise, 2 for bad
// arguments.
#include <windows.h>
#include <dxgi.h>
#include <wrl/client.h>

#include "orvaneplayer.h"

#include <cstdio>
#include <cstdlib>

namespace {

int64_t FirstAdapterLuid()
{
    Microsoft::WRL::ComPtr<IDXGIFactory1> factory;
    Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter;
    DXGI_ADAPTER_DESC1 description {};
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) || FAILED(factory->EnumAdapters1(0, &adapter))
        || FAILED(adapter->GetDesc1(&description)))
        return 0;
    return (static_cast<int64_t>(description.AdapterLuid.HighPart) << 32) | description.AdapterLuid.LowPart;
}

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
    PlayerHandle player = CreatePlayer(VideoSink, FirstAdapterLuid());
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
