/*
 * Paces one client's pictures against a moving time base and lets every connection be stopped
 * together. ServeConnection pulls a picture, sleeps until its deadline, adds values and faults,
 * writes the bytes and then checks the limits. SimulatorState carries the shared stop flag,
 * cancellable and total count, so one connection reaching the total ends the others as well.
 */
#include "SensorConnection.h"

#include "FaultInjector.h"
#include "GRefPtr.h"
#include "PictureSource.h"
#include "SensorValues.h"

namespace ov::sim {

// A stopping thread may be asleep or blocked in a write, so both are woken: the condition variable
// for SleepUntil, the cancellable for the write.
void SimulatorState::RequestStop()
{
    {
        // Setting the flag under the mutex closes the gap between a sleeper's check of it and its
        // wait; otherwise the notification could be missed and the sleep run to its deadline.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    g_cancellable_cancel(m_cancellable.get());
    g_main_loop_quit(m_loop);
}

bool SimulatorState::SleepUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // wait_until returns the flag's value at the end, hence the negation. A deadline already past
    // returns at once.
    return !m_wake.wait_until(lock, deadline, [this] { return m_stopping.load(); });
}

bool SimulatorState::CountPicture()
{
    // The atomic increment gives each thread its own number, so with a count of 10 the tenth
    // picture triggers the stop. A count of 0 means no limit.
    uint64_t sent = ++m_sent;
    if (options.count && sent >= options.count) {
        RequestStop();
        return false;
    }
    return true;
}

namespace {

std::string PeerName(GSocketConnection* connection)
{
    GRefPtr<GSocketAddress> address = adoptGRef(g_socket_connection_get_remote_address(connection, nullptr));
    if (!address)
        return "unknown peer";
    GUniqueString text(g_socket_connectable_to_string(G_SOCKET_CONNECTABLE(address.get())));
    return text.get();
}

} // namespace

void ServeConnection(GSocketConnection* connection, SimulatorState& state)
{
    const SimulatorOptions& options = state.options;
    const std::string peer = PeerName(connection);
    g_printerr("sensor-simulator: %s connected\n", peer.c_str());

    PictureSource source;
    std::string error;
    if (!source.Start(options, error)) {
        g_printerr("sensor-simulator: %s\n", error.c_str());
        // Stops the whole simulator, not only this connection.
        state.RequestStop();
        return;
    }

    FaultInjector injector(options);
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
    auto start = std::chrono::steady_clock::now();
    uint64_t sent = 0;
    const char* reason = "simulator stopping";

    for (uint64_t n = 0; !state.Stopping(); ++n) {
        std::optional<std::vector<uint8_t>> jpeg = source.NextPicture();
        if (!jpeg) {
            reason = "picture pipeline failed";
            break;
        }
        // n is 0-based, so exactly stallAfter pictures have left by now.
        if (options.stallAfter && n == options.stallAfter) {
            g_printerr("sensor-simulator: %s: stalling for %.1f s\n", peer.c_str(), options.stallSeconds);
            auto stall = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(options.stallSeconds));
            if (!state.SleepUntil(std::chrono::steady_clock::now() + stall))
                break;
            start = std::chrono::steady_clock::now() - interval * n; // resume at the rate, no burst
        }
        // Deadlines are computed from start rather than from the previous send, so small delays do
        // not add up.
        if (!state.SleepUntil(start + interval * n))
            break;

        // The capture time is taken as late as possible: right before the picture leaves.
        double streamTime = static_cast<double>(n) / options.rate;
        nlohmann::json values = PictureValues(options.fixedValues, n, streamTime, g_get_real_time());
        std::vector<uint8_t> bytes = injector.Compose(n, std::move(*jpeg), values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

        GError* rawError = nullptr;
        if (!g_output_stream_write_all(output, bytes.data(), bytes.size(), nullptr, state.Cancellable(), &rawError)) {
            GUniquePtr<GError> writeError(rawError);
            // A stop cancels the write, which then fails just as it does for a lost client; the
            // flag tells the two apart.
            reason = state.Stopping() ? "simulator stopping" : "client went away";
            break;
        }
        ++sent;
        // A client that read too slowly gets the next picture at once, not a burst of late ones.
        if (std::chrono::steady_clock::now() > start + interval * (n + 2))
            start = std::chrono::steady_clock::now() - interval * (n + 1);
        if (!state.CountPicture()) {
            reason = "--count reached";
            break;
        }
        // Compares this connection's own count, unlike the shared total above.
        if (options.closeAfter && sent == options.closeAfter) {
            reason = "--close-after reached";
            break;
        }
    }

    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_printerr("sensor-simulator: %s: closed after %" G_GUINT64_FORMAT " pictures (%s)\n", peer.c_str(), sent, reason);
}

} // namespace ov::sim
