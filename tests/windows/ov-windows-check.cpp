// ov-windows-check: loads orvaneplayer.dll by name (LoadLibrary/GetProcAddress, as a host that
// ships the DLL next to it does) and checks what runs without a shared texture:
//
//   1. every one of the ten exports resolves;
//   2. players of both renderer types are created on the first adapter's LUID and disposed;
//   3. a tcp:// player plays from the sensor at 127.0.0.1:<sensor-port> for a while, is stopped
//      and disposed without an error in between that is not a shader or shared-texture failure;
//   4. a tcp:// player pointed at a refused port reports the error through the error callback.
//
//   ov-windows-check.exe <sensor-port>
//
// Prints one line per check and exits 0 when all pass.
#include <winsock2.h>
#include <windows.h>
#include <dxgi.h>
#include <wrl/client.h>

#include "orvaneplayer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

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

int failures = 0;

void Check(bool passed, const std::string& what)
{
    std::printf("%s: %s\n", passed ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!passed)
        ++failures;
}

template <typename Function>
bool Resolve(HMODULE library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    Check(function, std::string("export ") + name);
    return function;
}

// The first adapter's LUID in the 64-bit form CreatePlayer takes; 0 when there is none.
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

// A loopback port that nothing listens on: bound, then closed.
int RefusedPort()
{
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe == INVALID_SOCKET)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    int port = 0;
    if (!bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address))
        && !getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length))
        port = ntohs(address.sin_port);
    closesocket(probe);
    return port;
}

// What the callbacks saw; the callbacks are plain functions, as the C interface wants.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> errors;
    std::atomic<int> frames { 0 };
};
Events events;

void ORVANEPLAYER_CALL OnError(const char* message)
{
    std::lock_guard lock(events.mutex);
    events.errors.emplace_back(message ? message : "");
    events.changed.notify_all();
}

void ORVANEPLAYER_CALL OnFrame()
{
    ++events.frames;
}

// What a refused or lost connection reports (tcpclientsrc cannot open or read its socket). Under
// Wine the sensor player may report a streaming failure after connecting instead: the converter
// cannot compile its shaders there (scripts/windows-build.sh checks GStreamer's log for that).
bool IsConnectionError(const std::string& message)
{
    return message.find("Could not open resource") != std::string::npos
        || message.find("Could not read") != std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ov-windows-check.exe <sensor-port>\n");
        return 2;
    }
    int sensorPort = std::atoi(argv[1]);

    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);

    HMODULE library = LoadLibraryW(L"orvaneplayer.dll");
    Check(library, "LoadLibrary(orvaneplayer.dll)");
    if (!library)
        return 1;

    Exports api {};
    bool resolved = Resolve(library, "CreatePlayer", api.createPlayer) & Resolve(library, "DisposePlayer", api.disposePlayer)
        & Resolve(library, "Load", api.load) & Resolve(library, "Play", api.play) & Resolve(library, "Stop", api.stop)
        & Resolve(library, "SetFrameSize", api.setFrameSize) & Resolve(library, "SetFrameNotify", api.setFrameNotify)
        & Resolve(library, "SetErrorNotify", api.setErrorNotify) & Resolve(library, "RenderFrame", api.renderFrame)
        & Resolve(library, "EnableDecorations", api.enableDecorations);
    if (!resolved)
        return 1;

    int64_t luid = FirstAdapterLuid();
    Check(luid != 0, "an adapter LUID from DXGI");

    // Creation and disposal of both kinds, twice over, with nothing loaded.
    for (int round = 0; round < 2; ++round) {
        for (RendererType type : { RendererType(VideoSink), RendererType(SharedTexture) }) {
            PlayerHandle player = api.createPlayer(type, luid);
            Check(player, std::string("CreatePlayer(") + (type == VideoSink ? "VideoSink" : "SharedTexture") + ")");
            api.disposePlayer(player);
        }
    }
    api.disposePlayer(nullptr);

    using namespace std::chrono_literals;

    // Playing from the sensor: the connection is made and pictures flow until the player is
    // stopped. Under Wine the converter fails for want of shaders and the stream stops with a
    // streaming error; only an error of the connection itself fails the check.
    {
        PlayerHandle player = api.createPlayer(SharedTexture, luid);
        Check(player, "CreatePlayer(SharedTexture) for the sensor");
        if (player) {
            api.setErrorNotify(player, OnError);
            api.setFrameNotify(player, OnFrame);
            api.setFrameSize(player, 320, 240);
            std::string url = "tcp://127.0.0.1:" + std::to_string(sensorPort);
            api.load(player, url.c_str());
            api.enableDecorations(player, 1);
            api.play(player);
            std::this_thread::sleep_for(3s);
            // No shared texture here: a handle of 0 must do nothing.
            api.renderFrame(player, nullptr);
            api.stop(player);
            api.disposePlayer(player);
            std::lock_guard lock(events.mutex);
            bool connectionFailed = false;
            for (const std::string& message : events.errors) {
                std::printf("  sensor player error: %s\n", message.c_str());
                connectionFailed |= IsConnectionError(message);
            }
            std::printf("  sensor player frames: %d\n", events.frames.load());
            Check(!connectionFailed, "tcp:// player connected to " + url + ", stopped and disposed");
            events.errors.clear();
        }
    }

    // A refused port: the error callback reports it.
    {
        int port = RefusedPort();
        Check(port != 0, "a refused loopback port");
        PlayerHandle player = api.createPlayer(SharedTexture, luid);
        Check(player, "CreatePlayer(SharedTexture) for the refused port");
        if (player && port) {
            api.setErrorNotify(player, OnError);
            std::string url = "tcp://127.0.0.1:" + std::to_string(port);
            api.load(player, url.c_str());
            api.play(player);
            std::unique_lock lock(events.mutex);
            bool reported = events.changed.wait_for(lock, 30s, [] { return !events.errors.empty(); });
            std::string message = reported ? events.errors.front() : std::string();
            lock.unlock();
            Check(reported && !message.empty(), "error callback for " + url + ": \"" + message + "\"");
            api.stop(player);
        }
        api.disposePlayer(player);
    }

    // The library stays loaded: GStreamer, once initialised, stays so until the process ends.
    std::printf("%s\n", failures ? "windows check: FAILED" : "windows check: all passed");
    return failures ? 1 : 0;
}
