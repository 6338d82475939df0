// One player of the host: its handle, its shared texture, its render thread and its figures.
//
// The frame callback only records the time and wakes the render thread; the render thread calls
// RenderFrame, measures notification-to-render latency and writes the snapshots. Control calls
// (CreatePlayer .. Play, Stop, DisposePlayer) come from the main thread alone.
#pragma once

#include "HostPlayerOptions.h"
#include "PlayerLibrary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ovhost/HostDevice.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::host {

class HostDevice;

using Clock = std::chrono::steady_clock;

// What one player did in one second.
struct SecondFigures {
    uint64_t notified { 0 };
    uint64_t rendered { 0 };
    uint64_t errors { 0 };
    size_t latencySamples { 0 };
    double latencyP50Ms { 0 };
    double latencyMaxMs { 0 };
};

// What one player did in the whole run.
struct TotalFigures {
    uint64_t notified { 0 };
    uint64_t rendered { 0 };
    uint64_t errors { 0 };
    double latencyMeanMs { 0 };
    double latencyMaxMs { 0 };
    unsigned snapshots { 0 };
    std::string lastSnapshot;
};

class PlayerSession {
public:
    // Callbacks carry no user data, so each player gets its own pair of functions from a fixed
    // table: at most this many players per process.
    static constexpr unsigned MaxPlayers = 16;

    // `device` is the host device (textures are made on it for the texture renderer).
    PlayerSession(const PlayerLibrary&, unsigned index, std::string address, const HostPlayerOptions&, HostDevice&);
    ~PlayerSession();
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;

    // CreatePlayer, callbacks, SetFrameSize, Load, EnableDecorations, the render thread, Play.
    bool Start(std::string& error);
    // Stop, join the render thread, final snapshot, DisposePlayer. Safe to call twice.
    void Shutdown();

    // The figures since the last call.
    SecondFigures TakeSecond();
    TotalFigures Totals() const;

    // Seconds since the newest frame notification, or since Start before the first one.
    double SecondsWithoutPicture() const;
    // Marks the player as stalled; true the first time, so that a stall is reported once.
    bool MarkStalled();
    bool Stalled() const { return m_stalled; }

    unsigned Index() const { return m_index; }
    const std::string& Address() const { return m_address; }

    // Entered through the per-player callback functions.
    void OnFrameNotify();
    void OnError(const char* message);

private:
    void RenderLoop();
    void WriteSnapshot(const std::string& name);

    const PlayerLibrary& m_library;
    const unsigned m_index;
    const std::string m_address;
    const HostPlayerOptions& m_options;
    HostDevice& m_device;

    PlayerHandle m_player { nullptr };
    bool m_slotTaken { false };
    HostTexture m_texture;
    std::thread m_renderThread;

    std::atomic<uint64_t> m_notified { 0 };
    std::atomic<uint64_t> m_errors { 0 };
    // Set right before Stop: errors after it are told apart (rtspsrc of GStreamer 1.22 may
    // report its PAUSE, cut short by its own TEARDOWN, as an error).
    std::atomic<bool> m_stopRequested { false };
    // What TakeSecond (main thread only) reported so far.
    uint64_t m_notifiedReported { 0 };
    uint64_t m_errorsReported { 0 };
    std::vector<double> m_latenciesTaken; // the last second's latencies, traded with m_secondLatencies

    // Guards everything below; the frame callback holds it only to record one time stamp.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending { false };
    bool m_stopping { false };
    Clock::time_point m_lastNotify;
    Clock::time_point m_lastPicture; // the newest notification, or Start before the first
    bool m_stalled { false }; // main thread only
    uint64_t m_rendered { 0 };
    std::vector<double> m_secondLatencies; // milliseconds
    double m_latencySumMs { 0 };
    double m_latencyMaxMs { 0 };
    uint64_t m_renderedReported { 0 };
    unsigned m_snapshots { 0 };
    std::string m_lastSnapshot;
};

} // namespace ov::host
