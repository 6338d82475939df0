// The ten exports and the process-wide player registry. Every export catches whatever its body
// throws: no C++ exception crosses into the host. The nine that take a player ignore a NULL one
// (DisposePlayer silently, the others with a WARNING).
#include "orvaneplayer.h"

#include "GstOrvanePlayer.h"
#include "GstRenderer.h"
#include "Logging.h"
#include "PluginDirectory.h"

#ifdef _WIN32
#include "win32/DebuggerOutput.h"
#endif

#include <LockGuards.h>
#include <gio/gio.h>
#include <gst/pbutils/pbutils.h>

#include <exception>
#include <string>
#include <utility>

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

// GLib's log domain of the library's lines that go to GLib's log rather than GStreamer's.
constexpr const char* kLogDomain = "orvaneplayer";

GstOrvanePlayer* ToPlayer(PlayerHandle handle)
{
    return reinterpret_cast<GstOrvanePlayer*>(handle);
}

// GStreamer, once per process, under registryMutex, with the library's own plug-ins; false,
// with the reason logged, when it cannot be initialised. The reason goes to GLib's log as a
// message, which no G_DEBUG setting makes fatal (a critical would end a host that runs with
// G_DEBUG=fatal-criticals), and to GStreamer's log where that is up already.
// GLib's type system deadlocks for good when two threads make the first instances of GIO's
// socket types at the same moment (a TCP source's address in one streaming thread, an RTSP
// source's socket client in another, as in players that a host starts together). Registering
// those types here keeps their first use out of the streaming threads.
bool InitialiseGStreamer()
{
    GError* rawError = nullptr;
    if (!ov::InitialiseGStreamerWithOwnPlugins(&rawError)) {
        ov::GUniquePtr<GError> error(rawError);
        const char* reason = error && error->message ? error->message : "unknown error";
        g_log(kLogDomain, G_LOG_LEVEL_MESSAGE, "CreatePlayer: cannot initialise GStreamer: %s", reason);
        OV_LOG(GST_LEVEL_ERROR, "CreatePlayer", "Cannot initialise GStreamer: %s", reason);
        return false;
    }
#ifdef _WIN32
    // Before anything can fail: a host without a console sees the reasons in its debugger.
    ov::AddDebuggerOutput();
#endif
    // The missing-element messages of source pipelines.
    gst_pb_utils_init();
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

// The way into every export that takes a player: a NULL handle (a CreatePlayer that failed and
// was not checked) costs one line and nothing else; any other runs the body guarded.
template <typename Body>
void Guarded(const char* function, PlayerHandle handle, Body&& body) noexcept
{
    if (!handle) {
        OV_LOG(GST_LEVEL_WARNING, function, "Ignored: the player handle is NULL");
        return;
    }
    Guarded(function, std::forward<Body>(body));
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
    // NULL is a valid argument here, as for free().
    if (!handle)
        return;
    Guarded("DisposePlayer", [&] { delete ToPlayer(handle); });
}

void Load(PlayerHandle handle, const char* url)
{
    Guarded("Load", handle, [&] { ToPlayer(handle)->Load(url); });
}

void Play(PlayerHandle handle)
{
    Guarded("Play", handle, [&] { ToPlayer(handle)->Play(); });
}

void Stop(PlayerHandle handle)
{
    Guarded("Stop", handle, [&] { ToPlayer(handle)->Stop(); });
}

void SetFrameSize(PlayerHandle handle, int32_t width, int32_t height)
{
    Guarded("SetFrameSize", handle, [&] { ToPlayer(handle)->SetFrameSize(width, height); });
}

void SetFrameNotify(PlayerHandle handle, FrameNotifyCallback callback)
{
    Guarded("SetFrameNotify", handle, [&] { ToPlayer(handle)->renderer->frameCallback = callback; });
}

void SetErrorNotify(PlayerHandle handle, ErrorNotifyCallback callback)
{
    Guarded("SetErrorNotify", handle, [&] { ToPlayer(handle)->errorCallback = callback; });
}

void RenderFrame(PlayerHandle handle, void* sharedHandle)
{
    Guarded("RenderFrame", handle, [&] {
        GstOrvanePlayer* player = ToPlayer(handle);
        // Released on every way out, an exception of the renderer's included.
        std::lock_guard lock(player->renderMutex);
        if (player->renderer)
            player->renderer->RenderFrame(sharedHandle);
    });
}

void EnableDecorations(PlayerHandle handle, int32_t enable)
{
    Guarded("EnableDecorations", handle, [&] { ToPlayer(handle)->EnableDecorations(enable); });
}

} // extern "C"
