// What a test host sees of one player through its two callbacks, and the function pointers that
// route those callbacks to it.
//
// The exported callbacks take no user data, so each probe borrows one slot of a fixed table of
// generated functions for as long as its player lives. After the player is disposed the slot stays
// marked "disposed" until it is used again (slots are reused oldest first), so a callback that
// arrives after DisposePlayer returned is counted in LateCallbackCount() instead of vanishing.
//
//   PlayerProbe probe;
//   PlayerHandle player = CreatePlayer(SharedTexture, luid);
//   SetFrameNotify(player, probe.FrameCallback());
//   SetErrorNotify(player, probe.ErrorCallback());
//   ...
//   ASSERT_TRUE(probe.WaitForFrames(probe.Frames() + 3));
//   DisposePlayer(player);
//   probe.MarkDisposed();          // from now on every callback through the slot is late
//
// Plain C++ and the library's header only: the Windows check program (tests/windows) uses it too.
#pragma once

#include "Waiting.h"

#include <orvaneplayer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

class PlayerProbe {
public:
    // Takes a free slot; throws std::runtime_error when every slot is in use.
    PlayerProbe();
    // Leaves the slot marked disposed (whether or not MarkDisposed was called).
    ~PlayerProbe();

    PlayerProbe(const PlayerProbe&) = delete;
    PlayerProbe& operator=(const PlayerProbe&) = delete;

    FrameNotifyCallback FrameCallback() const;
    ErrorNotifyCallback ErrorCallback() const;

    // Call right after DisposePlayer returned.
    void MarkDisposed();

    int Frames() const { return m_frames.load(); }
    int Errors() const { return m_errors.load(); }

    struct ErrorReport {
        std::string message;
        // The thread the error callback ran on.
        std::thread::id thread;
    };
    std::vector<std::string> ErrorMessages() const;
    std::vector<ErrorReport> ErrorReports() const;
    // The first message, or `otherwise` when there is none (for a failure's text).
    std::string FirstError(const char* otherwise = "no error callback") const;
    // Forgets the errors so far (for instance those of a session that was stopped); the count of
    // errors goes on.
    void ForgetErrorMessages();

    // True once at least `count` frames (errors) were announced; false at the deadline.
    bool WaitForFrames(int count, std::chrono::milliseconds timeout = kDeadline) const;
    bool WaitForErrors(int count, std::chrono::milliseconds timeout = kDeadline) const;

    // Called by the slot functions.
    void OnFrame();
    void OnError(const char* message);

private:
    unsigned m_slot;
    std::atomic<int> m_frames { 0 };
    std::atomic<int> m_errors { 0 };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ErrorReport> m_reports;
};

// Waits until each of `probes` has announced at least `count` frames, all against one deadline
// (a wall of players started together shows its pictures together, however slowly); returns the
// indices of those that did not.
std::vector<size_t> PlayersWithoutFrames(const std::vector<const PlayerProbe*>& probes, int count,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kDeadline);

// Callbacks that arrived through a slot whose player had been disposed, process-wide.
uint64_t LateCallbackCount();

} // namespace ov::test
