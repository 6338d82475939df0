// One client connection: encodes pictures and sends them at the configured rate until the client
// goes away, a fault option ends the connection, or the simulator stops.
#pragma once

#include "GRefPtr.h"
#include "SimulatorOptions.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

OV_DEFINE_GOBJECT_REF(GCancellable)
OV_DEFINE_GOBJECT_REF(GSocketAddress)

namespace ov::sim {

// What the connections share with the server.
class SimulatorState {
public:
    SimulatorState(const SimulatorOptions& options, GMainLoop* loop)
        : options(options)
        , m_loop(loop)
        , m_cancellable(adoptGRef(g_cancellable_new()))
    {
    }

    const SimulatorOptions& options;

    bool Stopping() const { return m_stopping; }
    // Ends every connection (blocked writes are cancelled) and quits the main loop.
    void RequestStop();
    // Sleeps until the deadline; false when the simulator stops first.
    bool SleepUntil(std::chrono::steady_clock::time_point deadline);
    GCancellable* Cancellable() const { return m_cancellable.get(); }

    // Counts a sent picture against --count; true while more may be sent.
    bool CountPicture();

    std::atomic<int> activeConnections { 0 };

private:
    GMainLoop* m_loop;
    GRefPtr<GCancellable> m_cancellable;
    std::atomic<bool> m_stopping { false };
    std::atomic<uint64_t> m_sent { 0 };
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

// Runs on the connection's own thread; returns when the connection is over.
void ServeConnection(GSocketConnection*, SimulatorState&);

} // namespace ov::sim
