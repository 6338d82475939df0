// ov-sensor-simulator: a sensor on 127.0.0.1 that sends back-to-back JPEG pictures, each with an
// APP9 "SENSOR" segment carrying its values as JSON (docs/sensor-stream.md). Every client gets
// its own connection thread, picture pipeline and picture counter, so several players can watch
// one simulator and a reconnecting client starts again at frame 0.
//
// The first line on stdout is "listening on 127.0.0.1:PORT" (tests read the port from it), the
// second the address to play, "tcp://127.0.0.1:PORT"; everything else goes to stderr.
//
//   ov-sensor-simulator --port=0 --rate=5
//   ov-sensor-simulator --fixed-values='{"accel-x":0.5,"alarm":true}' --pattern=solid-color --color=0x204080
//   ov-sensor-simulator --fault=garbage,bad-json --fault-every=3 --close-after=50

#include "GRefPtr.h"
#include "ModuleDirectory.h"
#include "PictureSource.h"
#include "SensorConnection.h"
#include "SimulatorOptions.h"

#include <gio/gio.h>
#include <gst/gst.h>

#ifdef G_OS_WIN32
#include <windows.h>
#else
#include <glib-unix.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

OV_DEFINE_GOBJECT_REF(GSocketService)
OV_DEFINE_GOBJECT_REF(GInetAddress)

using namespace ov;
using namespace ov::sim;

namespace {

gboolean OnRun(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data)
{
    auto& state = *static_cast<SimulatorState*>(data);
    ++state.activeConnections;
    ServeConnection(connection, state);
    --state.activeConnections;
    return TRUE;
}

#ifdef G_OS_WIN32
SimulatorState* consoleState = nullptr;

// Ctrl-C, Ctrl-Break, the console closing; on a thread the system creates for the event.
BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    consoleState->RequestStop();
    return TRUE;
}

void StopOnSignals(SimulatorState& state)
{
    consoleState = &state;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// A flat application folder keeps GStreamer's plug-ins in gstreamer-1.0 beside the program, where
// the library looks for them too; GStreamer itself looks only in ..\lib\gstreamer-1.0 of its
// DLL's folder. GST_PLUGIN_PATH, when the user sets it, decides alone, as it does for the library.
void FindFlatFolderPlugins()
{
    if (g_getenv("GST_PLUGIN_PATH") || g_getenv("GST_PLUGIN_PATH_1_0"))
        return;
    static const char marker = 0;
    std::optional<std::string> directory = ModuleDirectoryOf(&marker);
    if (!directory)
        return;
    GUniqueString plugins(g_build_filename(directory->c_str(), "gstreamer-1.0", nullptr));
    if (g_file_test(plugins.get(), G_FILE_TEST_IS_DIR))
        g_setenv("GST_PLUGIN_PATH", plugins.get(), TRUE);
}
#else
gboolean OnSignal(gpointer data)
{
    static_cast<SimulatorState*>(data)->RequestStop();
    return G_SOURCE_CONTINUE;
}

void StopOnSignals(SimulatorState& state)
{
    g_unix_signal_add(SIGINT, OnSignal, &state);
    g_unix_signal_add(SIGTERM, OnSignal, &state);
}
#endif

} // namespace

int main(int argc, char** argv)
{
#ifdef G_OS_WIN32
    FindFlatFolderPlugins();
#endif
    gst_init(&argc, &argv);
    std::optional<SimulatorOptions> options = ParseSimulatorOptions(argc, argv);
    if (!options)
        return 2;
    {
        // Fail at start, not at the first client, when the picture options cannot work.
        PictureSource probe;
        std::string error;
        if (!probe.Start(*options, error)) {
            g_printerr("sensor-simulator: %s\n", error.c_str());
            return 2;
        }
    }
#ifdef SIGPIPE
    // A client that goes away must end its connection, not the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    GRefPtr<GMainLoop> loop = adoptGRef(g_main_loop_new(nullptr, FALSE));
    SimulatorState state(*options, loop.get());

    // One thread per client; 64 is far more than any test or benchmark connects at once.
    GRefPtr<GSocketService> service = adoptGRef(g_threaded_socket_service_new(64));
    GRefPtr<GInetAddress> loopback = adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GRefPtr<GSocketAddress> address = adoptGRef(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(options->port)));
    GSocketAddress* effective = nullptr;
    GError* rawError = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
            G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &rawError)) {
        GUniquePtr<GError> error(rawError);
        g_printerr("sensor-simulator: cannot listen on 127.0.0.1:%d: %s\n", options->port, error->message);
        return 1;
    }
    GRefPtr<GSocketAddress> bound = adoptGRef(effective);
    guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));

    g_signal_connect(service.get(), "run", G_CALLBACK(OnRun), &state);
    StopOnSignals(state);
    g_socket_service_start(service.get());

    std::printf("listening on 127.0.0.1:%u\n", port);
    // The address to give a player, as the RTSP test server prints its rtsp:// one.
    std::printf("tcp://127.0.0.1:%u\n", port);
    std::fflush(stdout);

    g_main_loop_run(loop.get());

    // Stop accepting, then give the connection threads a moment to close their sockets.
    g_socket_service_stop(service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (state.activeConnections > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (state.activeConnections > 0) {
        // A connection thread still inside GStreamer: leave without tearing down under it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
