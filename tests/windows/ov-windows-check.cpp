// ov-windows-check: a Windows host in miniature. It loads orvaneplayer.dll by name
// (LoadLibrary/GetProcAddress, as a host that ships the DLL next to it does) and plays the test
// servers with both renderers, on GStreamer's own Direct3D 11 plug-in and the plug-ins beside the
// library alone:
//
//   1. every one of the ten exports resolves; players of both kinds are created on the first
//      adapter's LUID and disposed;
//   2. SharedTexture players of an H.264 camera, an H.265 camera and the sensor (decorations on)
//      get frame notifications and no error; SetFrameSize while playing changes the size of the
//      pictures that reach the app sink; every element that pushes Direct3D 11 memory uses the
//      device the renderer hands upstream (seen on each picture, and in each element's device
//      context); RenderFrame into a host texture draws it, or, where the platform gives the host
//      no shared handle (DXVK), returns, leaves the player playing and logs what was refused;
//   3. VideoSink players of the three show their pictures in their windows, on the window's
//      device: the program names each window and asks the script that runs it for a screenshot
//      of its client area (a line "screenshot NAME X Y WIDTH HEIGHT" on stdout; the script
//      answers with a line on stdin and checks the pixels), with decorations on and then off for
//      the sensor;
//   4. under Wine, whose Direct3D 11 decodes no video, the cameras of both renderers play
//      through the library's software decoders: "avdec_h264" or "avdec_h265" pushes pictures in
//      system memory, "d3d11upload" puts them into the renderer's device, and the library's log
//      says which decoder plays;
//   5. a tcp:// player pointed at a refused port reports the error through the error callback.
//
//   ov-windows-check.exe <sensor-port> <h264-rtsp-url> <h265-rtsp-url>
//
// Prints one "ok:"/"FAIL:" line per check and "  " lines with what it saw; exits 0 when all pass.
#include <winsock2.h>
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include "orvaneplayer.h"
#include "CheckOutput.h"
#include "PipelineWatch.h"
#include "PlayerProbe.h"

#include <gst/d3d11/gstd3d11.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Microsoft::WRL::ComPtr;
using ov::check::Check;
using ov::check::Exports;
using ov::check::HresultText;
using ov::check::LoadExports;
using ov::check::LogWatch;
using ov::check::Note;
using ov::check::PictureSize;
using ov::check::PipelineRecord;
using ov::check::PipelineWatch;
using ov::test::kDeadline;
using ov::test::PlayerProbe;

namespace {

Exports api {};

std::string SizeText(PictureSize size)
{
    return std::to_string(size.first) + "x" + std::to_string(size.second);
}

ComPtr<IDXGIAdapter1> FirstAdapter()
{
    ComPtr<IDXGIFactory1> factory;
    ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) || FAILED(factory->EnumAdapters1(0, &adapter)))
        return nullptr;
    return adapter;
}

// The adapter's LUID in the 64-bit form CreatePlayer takes; 0 when there is none.
int64_t LuidOf(IDXGIAdapter1* adapter)
{
    DXGI_ADAPTER_DESC1 description {};
    if (!adapter || FAILED(adapter->GetDesc1(&description)))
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

// A player made, set up and playing, stopped and disposed on the way out; what its callbacks
// report goes to its probe (the tests' PlayerProbe, tests/support).
class Player {
public:
    Player(RendererType type, int64_t luid, PictureSize size, const std::string& url, bool decorations)
        : m_handle(api.createPlayer(type, luid))
    {
        if (!m_handle)
            return;
        api.setErrorNotify(m_handle, m_probe.ErrorCallback());
        api.setFrameNotify(m_handle, m_probe.FrameCallback());
        api.setFrameSize(m_handle, size.first, size.second);
        api.load(m_handle, url.c_str());
        api.enableDecorations(m_handle, decorations);
        api.play(m_handle);
    }
    ~Player()
    {
        if (!m_handle)
            return;
        api.stop(m_handle);
        api.disposePlayer(m_handle);
        m_probe.MarkDisposed();
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    PlayerHandle Handle() const { return m_handle; }
    PlayerProbe& Probe() { return m_probe; }
    // Players are named player_0, player_1, ... in the order they are made; so are their pipelines.
    static std::string NextName() { return "player_" + std::to_string(s_created++); }

private:
    PlayerProbe m_probe;
    PlayerHandle m_handle;
    static inline int s_created = 0;
};

// Once GStreamer is initialised every CreatePlayer takes the next number, also one that fails.
std::string CreatedName(PlayerHandle)
{
    return Player::NextName();
}

// No error callback while the player played.
void CheckNoErrors(const PlayerProbe& probe, const std::string& what)
{
    std::vector<std::string> errors = probe.ErrorMessages();
    for (const std::string& message : errors)
        Note(what + " error: " + message);
    Check(errors.empty(), what + ": no error callback");
}

// Every element of the pipeline that pushed Direct3D 11 memory, and every device context of its
// Direct3D 11 elements, carries the device that the sink (the app sink or the window's) hands
// upstream.
void CheckOneDevice(const std::string& pipeline, const std::string& what, const std::vector<std::string>& expectedFactories)
{
    ov::GRefPtr<GstD3D11Device> device = PipelineWatch::Install().SinkDevice(pipeline);
    if (!Check(static_cast<bool>(device), what + ": the sink answers the Direct3D 11 context query with the renderer's device"))
        return;
    Note(what + " renderer device: " + ov::check::DeviceDescription(device.get()));
    PipelineRecord record = PipelineWatch::Install().Snapshot(pipeline);
    std::vector<std::string> foreign, seen, withContext;
    for (const auto& [path, output] : record.elements) {
        if (!output.devices.empty()) {
            seen.push_back(output.factory);
            if (output.devices.size() != 1 || *output.devices.begin() != device.get())
                foreign.push_back(path + " (pictures of " + std::to_string(output.devices.size()) + " device(s))");
        }
        if (ov::GRefPtr<GstD3D11Device> contextDevice = ov::check::ContextDevice(output.element.get())) {
            withContext.push_back(output.factory);
            if (contextDevice != device)
                foreign.push_back(path + " (its device context)");
        }
    }
    std::string list;
    for (const std::string& factory : seen)
        list += (list.empty() ? "" : ", ") + factory;
    Note(what + " elements pushing Direct3D 11 memory: " + list);
    list.clear();
    for (const std::string& factory : withContext)
        list += (list.empty() ? "" : ", ") + factory;
    Note(what + " elements with a Direct3D 11 device context: " + list);
    for (const std::string& path : foreign)
        Note(what + " other device: " + path);
    bool complete = true;
    for (const std::string& factory : expectedFactories) {
        bool found = false;
        for (const std::string& factory2 : seen)
            found |= factory2 == factory;
        if (!found)
            Note(what + ": no Direct3D 11 pictures from " + factory);
        complete &= found;
    }
    Check(foreign.empty() && complete, what + ": every Direct3D 11 element uses the renderer's device");
}

// The camera's video decoded by the software decoder of that factory: its pictures lie in system
// memory (d3d11upload, which CheckOneDevice sees, takes them into the renderer's device), and the
// library logged since the mark that it plays through that decoder.
void CheckSoftwareDecoding(const std::string& pipeline, const std::string& what, const std::string& decoder, size_t logMark)
{
    uint64_t decoded = 0;
    bool systemMemory = true;
    for (const auto& [path, output] : PipelineWatch::Install().Snapshot(pipeline).elements) {
        if (output.factory == decoder) {
            decoded += output.buffers;
            systemMemory &= output.devices.empty();
        }
    }
    Check(decoded > 0 && systemMemory,
        what + ": " + decoder + " decoded " + std::to_string(decoded) + " pictures, in system memory");
    std::string choice;
    for (const std::string& line : LogWatch::Install().LinesSince(logMark)) {
        if (line.find("GstOvRtspPipeline::OnParsedCaps") != std::string::npos && line.find(" plays through ") != std::string::npos)
            choice = line;
    }
    Note(what + " log: " + choice);
    Check(choice.find(" plays through " + decoder + " in software") != std::string::npos,
        what + ": the library logs that " + decoder + " plays the camera");
}

// The host side of RenderFrame: a device on the player's adapter and a shared keyed-mutex BGRA
// texture, as the host guide describes.
struct HostTexture {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<ID3D11Texture2D> texture;
    HANDLE handle { nullptr };
    HRESULT handleResult { E_FAIL };
};

HostTexture MakeHostTexture(IDXGIAdapter1* adapter, PictureSize size)
{
    HostTexture host;
    if (FAILED(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
            D3D11_SDK_VERSION, &host.device, nullptr, &host.context)))
        return host;
    D3D11_TEXTURE2D_DESC description {};
    description.Width = size.first;
    description.Height = size.second;
    description.MipLevels = 1;
    description.ArraySize = 1;
    description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    description.SampleDesc.Count = 1;
    description.Usage = D3D11_USAGE_DEFAULT;
    description.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    description.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    if (FAILED(host.device->CreateTexture2D(&description, nullptr, &host.texture)))
        return host;
    ComPtr<IDXGIResource> resource;
    host.handleResult = host.texture.As(&resource);
    if (SUCCEEDED(host.handleResult))
        host.handleResult = resource->GetSharedHandle(&host.handle);
    return host;
}

// The texture's centre pixel (BGRA), read back under its keyed mutex.
bool ReadCentre(HostTexture& host, uint32_t& pixel)
{
    D3D11_TEXTURE2D_DESC description {};
    host.texture->GetDesc(&description);
    D3D11_TEXTURE2D_DESC staging = description;
    staging.Usage = D3D11_USAGE_STAGING;
    staging.BindFlags = 0;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    staging.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> copy;
    ComPtr<IDXGIKeyedMutex> mutex;
    if (FAILED(host.device->CreateTexture2D(&staging, nullptr, &copy)) || FAILED(host.texture.As(&mutex)) || mutex->AcquireSync(0, 5000) != S_OK)
        return false;
    host.context->CopyResource(copy.Get(), host.texture.Get());
    mutex->ReleaseSync(0);
    D3D11_MAPPED_SUBRESOURCE mapped {};
    if (FAILED(host.context->Map(copy.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
        return false;
    const auto* row = static_cast<const uint8_t*>(mapped.pData) + mapped.RowPitch * (description.Height / 2);
    pixel = reinterpret_cast<const uint32_t*>(row)[description.Width / 2];
    host.context->Unmap(copy.Get(), 0);
    return true;
}

// RenderFrame into the host's texture: drawn where the platform shares it; where it gives the
// host no handle, a handle that names no texture is refused, and the call still returns with the
// player playing and no error callback.
void CheckRenderFrame(Player& player, IDXGIAdapter1* adapter, const std::string& what)
{
    HostTexture host = MakeHostTexture(adapter, { 320, 180 });
    if (!Check(host.texture != nullptr, what + ": a shared keyed-mutex BGRA texture on the host's own device"))
        return;
    if (SUCCEEDED(host.handleResult) && host.handle) {
        api.renderFrame(player.Handle(), host.handle);
        uint32_t pixel = 0;
        Check(ReadCentre(host, pixel) && pixel != 0xFF000000u && pixel != 0,
            what + ": RenderFrame drew the picture into the host's texture");
        return;
    }
    Note(what + " host: the platform gives no shared handle (IDXGIResource::GetSharedHandle: " + HresultText(host.handleResult) + ")");
    // What the platform's keyed mutex does meanwhile (DXVK 2.6: present, but a no-op).
    ComPtr<IDXGIKeyedMutex> keyedMutex;
    HRESULT queried = host.texture.As(&keyedMutex);
    HRESULT acquired = SUCCEEDED(queried) ? keyedMutex->AcquireSync(0, 0) : queried;
    HRESULT acquiredAgain = SUCCEEDED(queried) ? keyedMutex->AcquireSync(0, 0) : queried;
    HRESULT released = SUCCEEDED(queried) ? keyedMutex->ReleaseSync(0) : queried;
    Note(what + " host: IDXGIKeyedMutex " + HresultText(queried) + ", AcquireSync(0) " + HresultText(acquired) + ", again "
        + HresultText(acquiredAgain) + ", ReleaseSync(0) " + HresultText(released));
    // What a host holding a stale or foreign handle would pass.
    HANDLE unknown = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x40000042));
    size_t mark = LogWatch::Install().Mark();
    int framesBefore = player.Probe().Frames();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        api.renderFrame(player.Handle(), unknown);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    bool playing = player.Probe().WaitForFrames(framesBefore + 5);
    std::vector<std::string> lines = LogWatch::Install().LinesSince(mark);
    int refusals = 0;
    for (const std::string& line : lines) {
        if (line.find("GstSharedTextureRenderer") == std::string::npos)
            continue;
        Note(what + " log: " + line);
        refusals += line.find("Failed to create render surfaces from shared handles") != std::string::npos;
    }
    Check(took < 5s && playing && refusals == 3,
        what + ": RenderFrame with a refused handle returned (3 calls in " + std::to_string(took.count()) + " ms), logged each refusal, and the player played on");
}

// The shared-texture cases: source, first size, size set while playing, decorations.
struct SharedTextureCase {
    const char* what;
    std::string url;
    PictureSize size;
    PictureSize resized;
    bool decorations;
    std::vector<std::string> d3d11Factories; // elements that must push Direct3D 11 pictures
    std::string softwareDecoder; // the factory that must decode a camera's video; empty: none
};

void PlaySharedTexture(const SharedTextureCase& test, int64_t luid, IDXGIAdapter1* adapter)
{
    size_t logMark = LogWatch::Install().Mark();
    Player player(SharedTexture, luid, test.size, test.url, test.decorations);
    std::string name = CreatedName(player.Handle());
    if (!Check(player.Handle(), std::string(test.what) + ": CreatePlayer(SharedTexture)"))
        return;
    PipelineWatch& watch = PipelineWatch::Install();
    bool framed = player.Probe().WaitForFrames(10);
    Check(framed, std::string(test.what) + ": frame notifications (" + std::to_string(player.Probe().Frames()) + ")");
    if (!framed) {
        CheckNoErrors(player.Probe(), test.what);
        return;
    }
    bool first = watch.WaitFor(name, kDeadline, [&](const PipelineRecord& r) { return r.lastSinkSize == test.size; });
    Check(first, std::string(test.what) + ": pictures of " + SizeText(test.size) + " reach the app sink");
    api.setFrameSize(player.Handle(), test.resized.first, test.resized.second);
    uint64_t before = watch.Snapshot(name).sinkSizes[test.resized];
    bool resized = watch.WaitFor(name, kDeadline, [&](const PipelineRecord& r) {
        auto found = r.sinkSizes.find(test.resized);
        return r.lastSinkSize == test.resized && found != r.sinkSizes.end() && found->second >= before + 5;
    });
    Check(resized, std::string(test.what) + ": SetFrameSize(" + SizeText(test.resized) + ") while playing: the app sink's pictures follow");
    CheckOneDevice(name, test.what, test.d3d11Factories);
    if (!test.softwareDecoder.empty())
        CheckSoftwareDecoding(name, test.what, test.softwareDecoder, logMark);
    CheckRenderFrame(player, adapter, test.what);
    CheckNoErrors(player.Probe(), test.what);
    PipelineRecord record = watch.Snapshot(name);
    std::string sizes;
    for (const auto& [size, count] : record.sinkSizes)
        sizes += " " + SizeText(size) + " x" + std::to_string(count);
    Note(std::string("pictures: ") + name + " SharedTexture " + test.what + ": " + std::to_string(player.Probe().Frames()) + " frame notifications;" + sizes);
}

// The top-level window of this process that was shown last and is not named yet: a video sink's.
HWND FindSinkWindow()
{
    struct Search {
        DWORD process;
        HWND found;
    } search { GetCurrentProcessId(), nullptr };
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t title[64] {};
            GetWindowTextW(window, title, 64);
            if (process == search->process && IsWindowVisible(window) && wcsncmp(title, L"ov-check ", 9)) {
                search->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Names the window and asks the script for a screenshot of its client area; waits for the answer.
bool Screenshot(HWND window, const std::string& name)
{
    std::wstring title = L"ov-check " + std::wstring(name.begin(), name.end());
    SetWindowTextW(window, title.c_str());
    RECT client {};
    POINT origin {};
    if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin))
        return false;
    std::printf("screenshot %s %ld %ld %ld %ld\n", name.c_str(), origin.x, origin.y, client.right, client.bottom);
    std::fflush(stdout);
    char answer[256];
    return std::fgets(answer, sizeof(answer), stdin) && !strncmp(answer, "taken", 5);
}

bool WaitForSinkPictures(const std::string& pipeline, uint64_t count, std::chrono::milliseconds timeout)
{
    return PipelineWatch::Install().WaitFor(pipeline, timeout, [&](const PipelineRecord& r) { return r.sinkBuffers >= count; });
}

// The window cases: source, size, the screenshots to take (decorations on or off for each).
struct VideoSinkCase {
    const char* what;
    std::string url;
    PictureSize size;
    std::vector<std::pair<bool, std::string>> shots;
    std::vector<std::string> d3d11Factories; // elements that must push Direct3D 11 pictures
    std::string softwareDecoder; // the factory that must decode a camera's video; empty: none
};

void PlayVideoSink(const VideoSinkCase& test, int64_t luid)
{
    const char* what = test.what;
    size_t logMark = LogWatch::Install().Mark();
    Player player(VideoSink, luid, test.size, test.url, test.shots.front().first);
    std::string name = CreatedName(player.Handle());
    if (!Check(player.Handle(), std::string(what) + ": CreatePlayer(VideoSink)"))
        return;
    uint64_t shown = 15;
    bool played = WaitForSinkPictures(name, shown, kDeadline);
    Check(played, std::string(what) + ": pictures reach d3d11videosink");
    if (played) {
        CheckOneDevice(name, std::string("window ") + what, test.d3d11Factories);
        if (!test.softwareDecoder.empty())
            CheckSoftwareDecoding(name, std::string("window ") + what, test.softwareDecoder, logMark);
    }
    HWND window = played ? FindSinkWindow() : nullptr;
    if (Check(window, std::string(what) + ": the video sink's window is shown")) {
        for (const auto& [decorations, shot] : test.shots) {
            api.enableDecorations(player.Handle(), decorations);
            // Pictures drawn after the change, and time for the last one to be presented.
            shown = PipelineWatch::Install().Snapshot(name).sinkBuffers + 10;
            bool more = WaitForSinkPictures(name, shown, kDeadline);
            std::this_thread::sleep_for(300ms);
            Check(more && Screenshot(window, shot), std::string(what) + ": screenshot " + shot + " of the window");
        }
    }
    CheckNoErrors(player.Probe(), what);
    PipelineRecord record = PipelineWatch::Install().Snapshot(name);
    Note(std::string("pictures: ") + name + " VideoSink " + what + ": " + std::to_string(record.sinkBuffers) + " pictures into d3d11videosink; frame notifications " + std::to_string(player.Probe().Frames()));
    Check(player.Probe().Frames() == 0, std::string(what) + ": a VideoSink player makes no frame notification");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: ov-windows-check.exe <sensor-port> <h264-rtsp-url> <h265-rtsp-url>\n");
        return 2;
    }
    std::string sensorUrl = "tcp://127.0.0.1:" + std::string(argv[1]);
    std::string h264Url = argv[2];
    std::string h265Url = argv[3];

    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);

    if (!LoadExports(api))
        return 1;

    ComPtr<IDXGIAdapter1> adapter = FirstAdapter();
    int64_t luid = LuidOf(adapter.Get());
    Check(luid != 0, "an adapter LUID from DXGI");

    // Creation and disposal of both kinds, twice over, with nothing loaded. The first one
    // initialises GStreamer, which the watches below need.
    for (int round = 0; round < 2; ++round) {
        for (RendererType type : { RendererType(VideoSink), RendererType(SharedTexture) }) {
            PlayerHandle player = api.createPlayer(type, luid);
            CreatedName(player);
            Check(player, std::string("CreatePlayer(") + (type == VideoSink ? "VideoSink" : "SharedTexture") + ")");
            api.disposePlayer(player);
        }
    }
    api.disposePlayer(nullptr);
    if (!Check(gst_is_initialized(), "GStreamer initialised by the library"))
        return 1;
    PipelineWatch::Install();
    LogWatch::Install();

    // Wine's Direct3D 11 decodes no video: the cameras play through the software decoders.
    const std::vector<std::string> camera { "d3d11upload", "d3d11convert" };
    const std::vector<std::string> sensor { "d3d11upload", "d3d11convert", "d3d11decorationsoverlay" };
    const SharedTextureCase sharedTextureCases[] = {
        { "rtsp-h264", h264Url, { 320, 180 }, { 480, 270 }, false, camera, "avdec_h264" },
        { "rtsp-h265", h265Url, { 320, 180 }, { 480, 270 }, false, camera, "avdec_h265" },
        { "sensor", sensorUrl, { 320, 240 }, { 480, 360 }, true, sensor, "" },
    };
    for (const SharedTextureCase& test : sharedTextureCases)
        PlaySharedTexture(test, luid, adapter.Get());

    const VideoSinkCase videoSinkCases[] = {
        { "rtsp-h264", h264Url, { 320, 180 }, { { false, "videosink-rtsp-h264" } }, camera, "avdec_h264" },
        { "rtsp-h265", h265Url, { 320, 180 }, { { false, "videosink-rtsp-h265" } }, camera, "avdec_h265" },
        { "sensor", sensorUrl, { 320, 240 }, { { true, "videosink-sensor-decorations" }, { false, "videosink-sensor-plain" } }, sensor, "" },
    };
    for (const VideoSinkCase& test : videoSinkCases)
        PlayVideoSink(test, luid);

    // A refused port: the error callback reports it.
    {
        int port = RefusedPort();
        Check(port != 0, "a refused loopback port");
        std::string url = "tcp://127.0.0.1:" + std::to_string(port);
        Player player(SharedTexture, luid, { 320, 240 }, url, false);
        CreatedName(player.Handle());
        bool reported = player.Probe().WaitForErrors(1);
        std::string message = player.Probe().FirstError("");
        Check(reported && !message.empty(), "error callback for " + url + ": \"" + message + "\"");
    }

    // The library stays loaded: GStreamer, once initialised, stays so until the process ends.
    std::printf("%s\n", ov::check::failures ? "windows check: FAILED" : "windows check: all passed");
    std::fflush(stdout);
    return ov::check::failures ? 1 : 0;
}
