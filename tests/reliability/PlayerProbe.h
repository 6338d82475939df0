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
//   probe.WaitForFrames(probe.Frames() + 3, 10s);
//   DisposePlayer(player);
//   probe.MarkDisposed();          // from now on every callback through the slot is late
#pragma once

#include <orvaneplayer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ov::reliability {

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
    std::vector<std::string> ErrorMessages() const;

    // True once at least `count` frames (errors) were announced.
    bool WaitForFrames(int count, std::chrono::milliseconds timeout) const;
    bool WaitForErrors(int count, std::chrono::milliseconds timeout) const;

    // Called by the slot functions.
    void OnFrame();
    void OnError(const char* message);

private:
    unsigned m_slot;
    std::atomic<int> m_frames { 0 };
    std::atomic<int> m_errors { 0 };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_messages;
};

// Callbacks that arrived through a slot whose player had been disposed, process-wide.
uint64_t LateCallbackCount();

} // namespace ov::reliability
