// Deadlock detection for the reliability programs: every host thread stamps its beat before and
// after each call into the library; a beat older than the limit means that a call has not
// returned. The watchdog then prints every thread's stack (gdb; the process must allow the
// tracer, PR_SET_PTRACER), a "reliability: NAME: FAILED, deadlock" line, and ends the process.
//
//   Watchdog watchdog("stress", 16, [](size_t beat) { return beat < 8 ? "control" : "render"; });
//   watchdog.Beat(3, "Stop");  Stop(player);  watchdog.Beat(3);
//   watchdog.Retire(3);        // the thread is done: no longer watched
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ov::reliability {

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    // `figuresName` goes into the failure line; `describe` names the thread of a beat.
    Watchdog(std::string figuresName, size_t beats, std::function<std::string(size_t)> describe,
        std::chrono::seconds stuckAfter = std::chrono::seconds(30));
    ~Watchdog();

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // `call` names what the thread is about to do (a string literal), shown if it does not return.
    void Beat(size_t index, const char* call = "");
    // A thread that waits for nothing of the library (finished or idle) stops being watched.
    void Retire(size_t index);

private:
    void Run();
    [[noreturn]] void Deadlock(size_t index, const char* call);

    std::string m_name;
    std::function<std::string(size_t)> m_describe;
    std::chrono::seconds m_stuckAfter;
    std::vector<std::atomic<Clock::rep>> m_beats;
    std::vector<std::atomic<const char*>> m_calls;
    std::atomic<bool> m_done { false };
    std::thread m_thread;
};

} // namespace ov::reliability
