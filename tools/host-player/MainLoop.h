// The program's main loop: the main thread waits in a GMainLoop until the next deadline or a
// request to stop, which comes from Ctrl-C or SIGTERM (a console control event on Windows) or,
// with --quit-on-error, from an error callback on one of the library's threads.
#pragma once

#include "PlayerSession.h"

namespace ov::host {

enum class StopReason {
    None,
    Interrupt, // Ctrl-C: SIGINT, or CTRL_C_EVENT on Windows
    Terminate, // SIGTERM; on Windows Ctrl-Break or the console window closing
    QuitOnError,
};

// What the stop request's line calls it ("SIGINT", "Ctrl-Break", ...).
const char* StopReasonName(StopReason);

// Installs the handlers of Ctrl-C and SIGTERM (the console control handler on Windows). Main
// thread, once, before the players exist.
void InstallStopHandlers();
// Removes them again, so that a second Ctrl-C ends the process at once should the shutdown hang.
void RemoveStopHandlers();

// From any thread: ends the current or the next WaitForStop. The first request wins.
void RequestStop(StopReason);

// Main thread: runs the main loop until `until` or a stop request; returns the request, or
// StopReason::None when the time came.
StopReason WaitForStop(Clock::time_point until);

} // namespace ov::host
