// ov-decorations-check: on GStreamer's real Direct3D 11 plug-in, what a SharedTexture player's
// RenderFrame copies into the host's texture holds the sensor decorations.
//
// The decoration overlay draws on the CPU; GStreamer's Direct3D 11 memory keeps that drawing in
// the memory's staging copy until a Direct3D 11 reader maps the memory (GST_MAP_D3D11), and
// gst_d3d11_memory_get_resource_handle gives the texture without it. A renderer that copies from
// the texture as it is draws the bare sensor picture.
//
// Under Wine the platform shares no textures between devices (DXVK 2.6 gives no shared handle),
// so this program hands the renderer a texture by other means: it makes the texture on the
// renderer's own device (the one the player's app sink answers the device context query with)
// and answers the renderer's ID3D11Device::OpenSharedResource for one handle value of its own
// with that texture, by replacing that method in the device's method table for the length of
// the check. Everything else is the library's RenderFrame on the real plug-in: the keyed mutex,
// the view, the clear, the copy from the picture's memory. The texture is then read back
// through a staging copy and its colours counted, with decorations on and then off.
//
//   ov-decorations-check.exe <sensor-port>
//
// The sensor on 127.0.0.1:<sensor-port> sends the colour 0x204080 with every bar full (the Wine
// checks' simulator options). Prints one "ok:"/"FAIL:" line per check and "  " lines with what
// it saw; exits 0 when all pass.
#include <windows.h>
#include <d3d11_1.h>
#include <dxgi.h>
#include <wrl/client.h>

#include "orvaneplayer.h"
#include "CheckOutput.h"

#include <gst/d3d11/gstd3d11.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Microsoft::WRL::ComPtr;
using ov::check::Check;
using ov::check::Exports;
using ov::check::HresultText;
using ov::check::LoadExports;
using ov::check::Note;

// The place of OpenSharedResource in ID3D11Device's method table (and so in ID3D11Device1's),
// from the platform's own C declaration of the table (ov-decorations-check-slot.c).
extern "C" const unsigned ovOpenSharedResourceSlot;

namespace {

Exports api {};

std::atomic<int> frames { 0 };
void ORVANEPLAYER_CALL OnFrame() { ++frames; }

bool WaitForFrames(int count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (frames < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return frames >= count;
}

// What reaches the player's app sink, seen by a tracer hook: the sink's pad and the newest picture.
struct SinkWatch {
    std::mutex mutex;
    GstPad* pad = nullptr; // a reference
    GstBuffer* picture = nullptr; // a reference
};
SinkWatch sink;

GType CheckTracerType()
{
    static GType type = g_type_register_static_simple(GST_TYPE_TRACER, "OvDecorationsCheckTracer",
        sizeof(GstTracerClass), nullptr, sizeof(GstTracer), nullptr, GTypeFlags(0));
    return type;
}

void OnPadPushPre(GstTracer*, guint64, GstPad* pad, GstBuffer* buffer)
{
    GstPad* peer = gst_pad_get_peer(pad);
    if (!peer)
        return;
    GstElement* element = gst_pad_get_parent_element(peer);
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    const bool intoAppSink = factory && !g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "appsink");
    if (element)
        gst_object_unref(element);
    if (!intoAppSink) {
        gst_object_unref(peer);
        return;
    }
    std::lock_guard lock(sink.mutex);
    if (!sink.pad)
        sink.pad = GST_PAD(gst_object_ref(peer));
    gst_buffer_replace(&sink.picture, buffer);
    gst_object_unref(peer);
}

void InstallSinkWatch()
{
    // The tracing framework keeps the tracer for the life of the process.
    GstTracer* tracer = GST_TRACER(g_object_new(CheckTracerType(), nullptr));
    gst_tracing_register_hook(tracer, "pad-push-pre", G_CALLBACK(&OnPadPushPre));
}

// The device the app sink hands upstream: the renderer's.
GstD3D11Device* RendererDevice()
{
    GstPad* pad = nullptr;
    {
        std::lock_guard lock(sink.mutex);
        if (sink.pad)
            pad = GST_PAD(gst_object_ref(sink.pad));
    }
    if (!pad)
        return nullptr;
    GstQuery* query = gst_query_new_context(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE);
    GstD3D11Device* device = nullptr;
    GstContext* context = nullptr;
    if (gst_pad_query(pad, query))
        gst_query_parse_context(query, &context);
    if (context)
        gst_structure_get(gst_context_get_structure(context), "device", GST_TYPE_D3D11_DEVICE, &device, nullptr);
    gst_query_unref(query);
    gst_object_unref(pad);
    return device;
}

// ---- The renderer's OpenSharedResource, answered for one handle ---------------------------------

using OpenSharedResourceFunction = HRESULT(STDMETHODCALLTYPE*)(ID3D11Device*, HANDLE, REFIID, void**);
const HANDLE kCheckHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x0c0ffee0));
OpenSharedResourceFunction originalOpenSharedResource = nullptr;
ID3D11Texture2D* checkTexture = nullptr;
std::atomic<int> opens { 0 };

HRESULT STDMETHODCALLTYPE OpenCheckTexture(ID3D11Device* device, HANDLE handle, REFIID riid, void** resource)
{
    if (handle != kCheckHandle || !checkTexture)
        return originalOpenSharedResource(device, handle, riid, resource);
    ++opens;
    return checkTexture->QueryInterface(riid, resource);
}

// Replaces (or puts back) OpenSharedResource in one method table.
bool SetOpenSharedResourceOf(void** table, OpenSharedResourceFunction function)
{
    void** slot = table + ovOpenSharedResourceSlot;
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection))
        return false;
    if (!originalOpenSharedResource)
        originalOpenSharedResource = reinterpret_cast<OpenSharedResourceFunction>(*slot);
    *slot = reinterpret_cast<void*>(function);
    VirtualProtect(slot, sizeof(void*), protection, &protection);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof(void*));
    return true;
}

// ... in the tables of the device's ID3D11Device and ID3D11Device1 (the renderer calls it
// through the latter), which may be one.
bool SetOpenSharedResource(ID3D11Device* device, OpenSharedResourceFunction function)
{
    void** table = *reinterpret_cast<void***>(device);
    if (!SetOpenSharedResourceOf(table, function))
        return false;
    ComPtr<ID3D11Device1> device1;
    if (SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&device1)))) {
        void** table1 = *reinterpret_cast<void***>(device1.Get());
        if (table1 != table && !SetOpenSharedResourceOf(table1, function))
            return false;
    }
    return true;
}

// ---- Pixels -----------------------------------------------------------------------------------

// A texture's 32-bit BGRA pixels (0xAARRGGBB), through a staging copy made on `device` under its
// device lock; empty when that fails.
std::vector<uint32_t> ReadThroughStaging(GstD3D11Device* device, ID3D11Resource* source, UINT subresource, std::string& error)
{
    ComPtr<ID3D11Texture2D> texture;
    if (FAILED(source->QueryInterface(IID_PPV_ARGS(&texture)))) {
        error = "not a 2D texture";
        return {};
    }
    D3D11_TEXTURE2D_DESC desc {};
    texture->GetDesc(&desc);
    D3D11_TEXTURE2D_DESC stagingDesc {};
    stagingDesc.Width = desc.Width;
    stagingDesc.Height = desc.Height;
    stagingDesc.MipLevels = 1;
    stagingDesc.ArraySize = 1;
    stagingDesc.Format = desc.Format;
    stagingDesc.SampleDesc.Count = 1;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    HRESULT hr = gst_d3d11_device_get_device_handle(device)->CreateTexture2D(&stagingDesc, nullptr, &staging);
    if (FAILED(hr)) {
        error = "CreateTexture2D (staging): " + HresultText(hr);
        return {};
    }
    ID3D11DeviceContext* context = gst_d3d11_device_get_device_context_handle(device);
    std::vector<uint32_t> pixels;
    gst_d3d11_device_lock(device);
    context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, source, subresource, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped {};
    hr = context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (SUCCEEDED(hr)) {
        pixels.resize(size_t(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch);
            std::copy(row, row + desc.Width, pixels.begin() + size_t(y) * desc.Width);
        }
        context->Unmap(staging.Get(), 0);
    }
    gst_d3d11_device_unlock(device);
    if (FAILED(hr))
        error = "Map (staging): " + HresultText(hr);
    return pixels;
}

// Per mille of the pixels in each colour box of the Wine checks (scripts/windows/ovkit/winechecks.py):
// the sensor's colour 0x204080 through JPEG, the half-transparent red of full "pir" bars over it,
// the blue of the accelerometer bars.
struct Shares {
    int sensor = 0, pir = 0, accelerometer = 0;
    std::string Text() const
    {
        return "sensor " + std::to_string(sensor) + ", pir bars " + std::to_string(pir) + ", accelerometer bars "
            + std::to_string(accelerometer) + " per mille";
    }
};

Shares ColourShares(const std::vector<uint32_t>& pixels)
{
    auto inside = [](uint32_t pixel, int rMin, int rMax, int gMin, int gMax, int bMin, int bMax) {
        const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        return r >= rMin && r <= rMax && g >= gMin && g <= gMax && b >= bMin && b <= bMax;
    };
    size_t sensor = 0, pir = 0, accelerometer = 0;
    for (uint32_t pixel : pixels) {
        sensor += inside(pixel, 0, 70, 30, 100, 90, 170);
        pir += inside(pixel, 110, 170, 0, 60, 20, 80);
        accelerometer += inside(pixel, 0, 40, 0, 120, 190, 255);
    }
    const size_t total = pixels.empty() ? 1 : pixels.size();
    return { int(1000 * sensor / total), int(1000 * pir / total), int(1000 * accelerometer / total) };
}

// The renderer's WARNING and ERROR lines: a refused texture or keyed mutex would explain a
// failure.
std::mutex logMutex;
std::vector<std::string> rendererLines;

void OnLog(GstDebugCategory*, GstDebugLevel level, const gchar*, const gchar* function, gint, GObject*,
    GstDebugMessage* message, gpointer)
{
    if (level > GST_LEVEL_WARNING || !function || strncmp(function, "GstSharedTextureRenderer::", 26))
        return;
    std::lock_guard lock(logMutex);
    rendererLines.push_back(std::string(gst_debug_level_get_name(level)) + " " + function + ": "
        + (gst_debug_message_get(message) ? gst_debug_message_get(message) : ""));
}

// The picture's own texture as it is, without a map: what a renderer that copies from
// gst_d3d11_memory_get_resource_handle would read. Noted, not checked: it shows the cause.
void NoteTextureAsItIs(GstD3D11Device* device, const std::string& what)
{
    GstBuffer* picture = nullptr;
    {
        std::lock_guard lock(sink.mutex);
        if (sink.picture)
            picture = gst_buffer_ref(sink.picture);
    }
    GstMemory* memory = picture && gst_buffer_n_memory(picture) == 1 ? gst_buffer_peek_memory(picture, 0) : nullptr;
    if (memory && gst_is_d3d11_memory(memory)) {
        auto* d3d11Memory = GST_D3D11_MEMORY_CAST(memory);
        std::string error;
        std::vector<uint32_t> pixels = ReadThroughStaging(device, gst_d3d11_memory_get_resource_handle(d3d11Memory),
            gst_d3d11_memory_get_subresource_index(d3d11Memory), error);
        Note(what + ": the newest picture's texture as it is (no map): "
            + (pixels.empty() ? "not read, " + error : ColourShares(pixels).Text()));
    }
    if (picture)
        gst_buffer_unref(picture);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ov-decorations-check.exe tcp://127.0.0.1:PORT | PORT\n");
        return 2;
    }
    // The sensor's address, or its port on 127.0.0.1.
    const std::string argument = argv[1];
    const std::string url = argument.rfind("tcp://", 0) == 0 ? argument : "tcp://127.0.0.1:" + argument;

    if (!LoadExports(api))
        return 1;

    ComPtr<IDXGIFactory1> factory;
    ComPtr<IDXGIAdapter1> adapter;
    DXGI_ADAPTER_DESC1 adapterDesc {};
    if (!Check(SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) && SUCCEEDED(factory->EnumAdapters1(0, &adapter))
                && SUCCEEDED(adapter->GetDesc1(&adapterDesc)),
            "the first adapter from DXGI"))
        return 1;
    const int64_t luid = (static_cast<int64_t>(adapterDesc.AdapterLuid.HighPart) << 32) | adapterDesc.AdapterLuid.LowPart;

    // The first CreatePlayer initialises GStreamer, which the watches need.
    PlayerHandle player = api.createPlayer(SharedTexture, luid);
    if (!Check(player, "CreatePlayer(SharedTexture)"))
        return 1;
    InstallSinkWatch();
    gst_debug_add_log_function(OnLog, nullptr, nullptr);

    constexpr int kWidth = 320, kHeight = 240;
    api.setFrameNotify(player, OnFrame);
    api.setFrameSize(player, kWidth, kHeight);
    api.load(player, url.c_str());
    api.enableDecorations(player, 1);
    api.play(player);

    GstD3D11Device* device = nullptr;
    ComPtr<ID3D11Texture2D> texture;
    bool hooked = false;
    const bool playing = WaitForFrames(10, 60s);
    if (Check(playing, "frame notifications of the sensor player (" + std::to_string(frames) + ")")
        && Check((device = RendererDevice()) != nullptr, "the app sink hands upstream the renderer's device")) {
        ID3D11Device* handle = gst_d3d11_device_get_device_handle(device);
        D3D11_TEXTURE2D_DESC desc {};
        desc.Width = kWidth;
        desc.Height = kHeight;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
        const HRESULT created = handle->CreateTexture2D(&desc, nullptr, &texture);
        Check(SUCCEEDED(created), "a keyed-mutex BGRA texture on the renderer's device (" + HresultText(created) + ")");
        checkTexture = texture.Get();
        hooked = texture && Check(SetOpenSharedResource(handle, OpenCheckTexture), "the renderer's OpenSharedResource answered for the check's handle");
    }

    struct Case {
        const char* what;
        bool decorations;
    };
    const Case cases[] = { { "decorations on", true }, { "decorations off", false } };
    for (const Case& c : cases) {
        if (!hooked)
            break;
        api.enableDecorations(player, c.decorations);
        // Pictures made after the change.
        if (!Check(WaitForFrames(frames + 10, 30s), std::string(c.what) + ": more pictures"))
            continue;
        NoteTextureAsItIs(device, c.what);
        const int opensBefore = opens;
        api.renderFrame(player, kCheckHandle);
        std::string error;
        std::vector<uint32_t> pixels = ReadThroughStaging(device, texture.Get(), 0, error);
        if (!Check(opens == opensBefore + 1 && !pixels.empty(), std::string(c.what) + ": RenderFrame opened the texture and it was read back" + (error.empty() ? "" : " (" + error + ")")))
            continue;
        const Shares shares = ColourShares(pixels);
        Note(std::string(c.what) + ": the texture RenderFrame drew: " + shares.Text());
        if (c.decorations) {
            Check(shares.sensor >= 800 && shares.pir >= 2 && shares.accelerometer >= 10,
                "decorations on: the texture RenderFrame drew holds the sensor's colour and the decorations");
        } else {
            Check(shares.sensor >= 990 && shares.pir == 0 && shares.accelerometer == 0,
                "decorations off: the texture RenderFrame drew holds the sensor's colour alone");
        }
    }
    {
        std::lock_guard lock(logMutex);
        for (const std::string& line : rendererLines)
            Note("log: " + line);
        Check(rendererLines.empty(), "the renderer logged no warning or error");
    }

    if (hooked)
        SetOpenSharedResource(gst_d3d11_device_get_device_handle(device), originalOpenSharedResource);
    checkTexture = nullptr;
    api.stop(player);
    {
        std::lock_guard lock(sink.mutex);
        gst_clear_buffer(&sink.picture);
        gst_clear_object(&sink.pad);
    }
    api.disposePlayer(player);
    texture.Reset();
    if (device)
        gst_object_unref(device);

    std::printf("%s\n", ov::check::failures ? "decorations check: FAILED" : "decorations check: all passed");
    std::fflush(stdout);
    return ov::check::failures ? 1 : 0;
}
