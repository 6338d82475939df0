/*
 * A polling thread compares the last stamp in each slot with the current time, while host threads
 * only store into the atomics of their own slot, so a beat takes no lock.
 */
#include "Watchdog.h"

#include "ReliabilityHost.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace std::chrono_literals;

namespace ov::reliability {

Watchdog::Watchdog(std::string figuresName, size_t beats, std::function<std::string(size_t)> describe,
    std::chrono::seconds stuckAfter)
    : m_name(std::move(figuresName))
    , m_describe(std::move(describe))
    , m_stuckAfter(stuckAfter)
    , m_beats(beats)
    , m_calls(beats)
{
    for (size_t i = 0; i < beats; ++i) {
        // Stamped before the thread starts, so a host thread that never beats is timed from
        // construction.
        m_beats[i].store(Clock::now().time_since_epoch().count());
        m_calls[i].store("");
    }
    m_thread = std::thread([this] { Run(); });
}

Watchdog::~Watchdog()
{
    m_done = true;
    m_thread.join();
}

void Watchdog::Beat(size_t index, const char* call)
{
    m_calls[index].store(call);
    m_beats[index].store(Clock::now().time_since_epoch().count());
}

void Watchdog::Retire(size_t index)
{
    // The largest time makes `now - beat` hugely negative, so it cannot exceed the limit; a later
    // Beat resumes the watch.
    m_beats[index].store(Clock::time_point::max().time_since_epoch().count());
}

void Watchdog::Run()
{
    // In clock ticks, like the stamps: 30 s is 30,000,000,000 at nanosecond resolution. Polling
    // adds about 500 ms to detection.
    const auto limit = std::chrono::duration_cast<Clock::duration>(m_stuckAfter).count();
    while (!m_done) {
        std::this_thread::sleep_for(500ms);
        const auto now = Clock::now().time_since_epoch().count();
        for (size_t i = 0; i < m_beats.size(); ++i) {
            if (now - m_beats[i].load() > limit)
                Deadlock(i, m_calls[i].load());
        }
    }
}

void Watchdog::Deadlock(size_t index, const char* call)
{
    std::fprintf(stderr, "\nDEADLOCK: host thread %zu (%s) has been inside \"%s\" for more than %lld s; "
                         "stacks of every thread follow\n",
        index, m_describe(index).c_str(), call, static_cast<long long>(m_stuckAfter.count()));
    PrintStacks(getpid());
    std::fprintf(stderr, "reliability: %s: FAILED, deadlock\n", m_name.c_str());
    std::fflush(stderr);
    // Skips destructors and exit handlers, which could wait for the stuck thread.
    std::_Exit(3);
}

} // namespace ov::reliability
