#include "MainLoop.h"

#include "GRefPtr.h"

#include <glib.h>

#ifdef G_OS_WIN32
#include <windows.h>
#else
#include <glib-unix.h>
#include <signal.h>
#endif

#include <atomic>

namespace ov::host {

namespace {

std::atomic<StopReason> requested { StopReason::None };

// A context of the tool's own, which only the thread in WaitForStop runs: GLib's default context
// is run by the players' bus threads (the host guide says why a host keeps off it).
GMainContext* Context()
{
    static const GRefPtr<GMainContext> context = adoptGRef(g_main_context_new());
    return context.get();
}

GMainLoop* Loop()
{
    static const GRefPtr<GMainLoop> loop = adoptGRef(g_main_loop_new(Context(), FALSE));
    return loop.get();
}

gboolean QuitLoop(gpointer)
{
    g_main_loop_quit(Loop());
    return G_SOURCE_REMOVE;
}

// `source` with `callback`, attached to the tool's context.
GRefPtr<GSource> Attach(GSource* source, GSourceFunc callback, gpointer data)
{
    GRefPtr<GSource> attached = adoptGRef(source);
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, Context());
    return attached;
}

#ifdef G_OS_WIN32
// Runs on a thread the system creates for the event.
BOOL WINAPI OnConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        RequestStop(StopReason::Interrupt);
        return TRUE;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        RequestStop(StopReason::Terminate);
        return TRUE;
    default:
        return FALSE;
    }
}
#else
GRefPtr<GSource> interruptSource;
GRefPtr<GSource> terminateSource;

gboolean OnSignal(gpointer reason)
{
    RequestStop(static_cast<StopReason>(GPOINTER_TO_INT(reason)));
    return G_SOURCE_CONTINUE;
}
#endif

} // namespace

const char* StopReasonName(StopReason reason)
{
#ifdef G_OS_WIN32
    constexpr const char* interrupt = "Ctrl-C";
    constexpr const char* terminate = "Ctrl-Break";
#else
    constexpr const char* interrupt = "SIGINT";
    constexpr const char* terminate = "SIGTERM";
#endif
    switch (reason) {
    case StopReason::Interrupt:
        return interrupt;
    case StopReason::Terminate:
        return terminate;
    case StopReason::QuitOnError:
        return "--quit-on-error";
    case StopReason::None:
        break;
    }
    return "none";
}

void InstallStopHandlers()
{
#ifdef G_OS_WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    // GLib's signal sources deliver the signals in the main loop, whichever thread took them.
    interruptSource = Attach(g_unix_signal_source_new(SIGINT), OnSignal, GINT_TO_POINTER(static_cast<int>(StopReason::Interrupt)));
    terminateSource = Attach(g_unix_signal_source_new(SIGTERM), OnSignal, GINT_TO_POINTER(static_cast<int>(StopReason::Terminate)));
#endif
}

void RemoveStopHandlers()
{
#ifdef G_OS_WIN32
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
#else
    // The last source of a signal removed, GLib gives the signal its default action back.
    for (GRefPtr<GSource>* source : { &interruptSource, &terminateSource }) {
        if (*source)
            g_source_destroy(source->get());
        *source = nullptr;
    }
#endif
}

void RequestStop(StopReason reason)
{
    StopReason none = StopReason::None;
    if (!requested.compare_exchange_strong(none, reason))
        return;
    // An idle source rather than g_main_loop_quit: it also ends a loop that is not running yet.
    Attach(g_idle_source_new(), QuitLoop, nullptr);
}

StopReason WaitForStop(Clock::time_point until)
{
    while (requested.load() == StopReason::None) {
        auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return StopReason::None;
        // Whole milliseconds, rounded up: the loop never wakes before `until`.
        auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        GRefPtr<GSource> timeout = Attach(g_timeout_source_new(static_cast<guint>(milliseconds)), QuitLoop, nullptr);
        g_main_loop_run(Loop());
        g_source_destroy(timeout.get());
    }
    return requested.load();
}

} // namespace ov::host
