// The ten exports and the process-wide player registry. Every export catches whatever its body
// throws: no C++ exception crosses into the host.
#include "orvaneplayer.h"

#include "GstOrvanePlayer.h"
#include "GstRenderer.h"
#include "Logging.h"
#include "PluginDirectory.h"

#include <LockGuards.h>
#include <gio/gio.h>
#include <gst/pbutils/pbutils.h>

#include <exception>
#include <string>

namespace {

struct PlayerRegistry {
    // Guards GStreamer's initialisation and both counters. A GMutex, not a std::mutex: a
    // statically allocated GMutex needs no initialisation, and it is a literal type everywhere,
    // whereas std::mutex has no constant initialiser in some standard libraries (MinGW-w64's
    // posix-thread libstdc++ among them).
    GMutex registryMutex;
    // Players created so far; the call that finds 0 initialises GStreamer.
    int32_t playerCount { 0 };
    // The number in the next player's name. Neither counter ever goes down.
    int32_t nextPlayerIndex { 0 };
};

// Constant-initialised (zero): loading the library does no work.
constinit PlayerRegistry playerRegistry {};

GstOrvanePlayer* ToPlayer(PlayerHandle handle)
{
    return reinterpret_cast<GstOrvanePlayer*>(handle);
}

// GStreamer, once per process, under registryMutex; false, with the reason logged, when it
// cannot be initialised (the host's process is never ended for it). GLib's type system
// deadlocks for good when two threads make the first instances of GIO's socket types at the same
// moment (a TCP source's address in one streaming thread, an RTSP source's socket client in
// another, as in players that a host starts together). Registering those types here keeps their
// first use out of the streaming threads.
bool InitialiseGStreamer()
{
    GError* rawError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &rawError)) {
        ov::GUniquePtr<GError> error(rawError);
        // GStreamer's own log is not set up then: the line goes to GLib's.
        g_critical("CreatePlayer: cannot initialise GStreamer: %s", error && error->message ? error->message : "unknown error");
        return false;
    }
    // The missing-element messages of source pipelines.
    gst_pb_utils_init();
    ov::RegisterOwnPlugins();
    g_type_ensure(G_TYPE_INET_ADDRESS);
    g_type_ensure(G_TYPE_SOCKET_ADDRESS);
    g_type_ensure(G_TYPE_INET_SOCKET_ADDRESS);
    g_type_class_unref(g_type_class_ref(G_TYPE_SOCKET_CLIENT));
    return true;
}

// Runs an export's body; an exception ends the call with a log line instead of reaching the host.
template <typename Body>
void Guarded(const char* function, Body&& body) noexcept
{
    try {
        body();
    } catch (const std::exception& exception) {
        OV_LOG(GST_LEVEL_ERROR, function, "Unexpected failure: %s", exception.what());
    } catch (...) {
        OV_LOG(GST_LEVEL_ERROR, function, "Unexpected failure");
    }
}

} // namespace

extern "C" {

PlayerHandle CreatePlayer(RendererType rendererType, int64_t adapterLuid)
{
    constexpr const char* function = "CreatePlayer";
    GstOrvanePlayer* player = nullptr;
    std::string name;
    try {
        int32_t index;
        {
            ov::GMutexLocker lock(playerRegistry.registryMutex);
            // A failed initialisation takes no index; the next call tries again.
            if (!playerRegistry.playerCount && !InitialiseGStreamer())
                return nullptr;
            index = playerRegistry.nextPlayerIndex++;
            ++playerRegistry.playerCount;
        }
        name = "player_" + std::to_string(index);
        player = new GstOrvanePlayer(name, rendererType, adapterLuid);
    } catch (const std::exception& exception) {
        // The constructor has released whatever it had made; the index stays used up.
        OV_LOG(GST_LEVEL_ERROR, function, "Cannot create player %s: %s", name.c_str(), exception.what());
    } catch (...) {
        OV_LOG(GST_LEVEL_ERROR, function, "Cannot create player %s", name.c_str());
    }
    return reinterpret_cast<PlayerHandle>(player);
}

void DisposePlayer(PlayerHandle handle)
{
    if (!handle)
        return;
    Guarded("DisposePlayer", [&] { delete ToPlayer(handle); });
}

void Load(PlayerHandle handle, const char* url)
{
    Guarded("Load", [&] { ToPlayer(handle)->Load(url); });
}

void Play(PlayerHandle handle)
{
    Guarded("Play", [&] { ToPlayer(handle)->Play(); });
}

void Stop(PlayerHandle handle)
{
    Guarded("Stop", [&] { ToPlayer(handle)->Stop(); });
}

void SetFrameSize(PlayerHandle handle, int32_t width, int32_t height)
{
    Guarded("SetFrameSize", [&] { ToPlayer(handle)->SetFrameSize(width, height); });
}

void SetFrameNotify(PlayerHandle handle, FrameNotifyCallback callback)
{
    Guarded("SetFrameNotify", [&] { ToPlayer(handle)->renderer->frameCallback = callback; });
}

void SetErrorNotify(PlayerHandle handle, ErrorNotifyCallback callback)
{
    Guarded("SetErrorNotify", [&] { ToPlayer(handle)->errorCallback = callback; });
}

void RenderFrame(PlayerHandle handle, void* sharedHandle)
{
    Guarded("RenderFrame", [&] {
        GstOrvanePlayer* player = ToPlayer(handle);
        // Released on every way out, an exception of the renderer's included.
        std::lock_guard lock(player->renderMutex);
        if (player->renderer)
            player->renderer->RenderFrame(sharedHandle);
    });
}

void EnableDecorations(PlayerHandle handle, int32_t enable)
{
    Guarded("EnableDecorations", [&] { ToPlayer(handle)->EnableDecorations(enable); });
}

} // extern "C"
