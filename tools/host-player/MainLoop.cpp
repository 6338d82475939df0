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

GMainLoop* Loop()
{
    static const GRefPtr<GMainLoop> loop = adoptGRef(g_main_loop_new(nullptr, FALSE));
    return loop.get();
}

gboolean QuitLoop(gpointer)
{
    g_main_loop_quit(Loop());
    return G_SOURCE_REMOVE;
}

gboolean OnTimeout(gpointer fired)
{
    *static_cast<bool*>(fired) = true;
    return QuitLoop(nullptr);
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
guint interruptSource = 0;
guint terminateSource = 0;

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
    interruptSource = g_unix_signal_add(SIGINT, OnSignal, GINT_TO_POINTER(static_cast<int>(StopReason::Interrupt)));
    terminateSource = g_unix_signal_add(SIGTERM, OnSignal, GINT_TO_POINTER(static_cast<int>(StopReason::Terminate)));
#endif
}

void RemoveStopHandlers()
{
#ifdef G_OS_WIN32
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
#else
    // The last source of a signal removed, GLib gives the signal its default action back.
    for (guint* source : { &interruptSource, &terminateSource }) {
        if (*source)
            g_source_remove(*source);
        *source = 0;
    }
#endif
}

void RequestStop(StopReason reason)
{
    StopReason none = StopReason::None;
    if (!requested.compare_exchange_strong(none, reason))
        return;
    // An idle source rather than g_main_loop_quit: it also ends a loop that is not running yet.
    g_idle_add(QuitLoop, nullptr);
}

StopReason WaitForStop(Clock::time_point until)
{
    while (requested.load() == StopReason::None) {
        auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return StopReason::None;
        // Whole milliseconds, rounded up: the loop never wakes before `until`.
        auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        bool fired = false;
        guint timeout = g_timeout_add(static_cast<guint>(milliseconds), OnTimeout, &fired);
        g_main_loop_run(Loop());
        if (!fired)
            g_source_remove(timeout);
    }
    return requested.load();
}

} // namespace ov::host
