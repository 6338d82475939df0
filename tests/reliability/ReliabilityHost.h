// A test host for the reliability programs and suites: the two test servers, a host device with a
// shared texture, and one "cycle" of a player's life (create, load, play, render, stop, dispose)
// through the exports.
#pragma once

#include "PlayerProbe.h"
#include "Watchdog.h"

#include <HostDevice.h>
#include <TestServers.h>

#include <orvaneplayer.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ov::reliability {

// The callback probes of the test support (tests/support/PlayerProbe.h).
using test::LateCallbackCount;
using test::PlayerProbe;

enum class Source {
    Sensor,
    Rtsp
};
const char* SourceName(Source source);
// Test names and CTest names show the stream kind.
inline void PrintTo(Source source, std::ostream* out)
{
    *out << SourceName(source);
}
const char* RendererName(RendererType renderer);

// Options of the servers that the programs use: small pictures at a high rate and frequent key
// frames, so a player shows its first picture quickly.
std::vector<std::string> FastSensorOptions();
std::vector<std::string> FastRtspOptions();

// The frame size the players get and the host texture it is drawn into: the picture is less tall
// than the texture, so a drawn texture has black bands above and below the picture.
constexpr int kFrameWidth = 64;
constexpr int kFrameHeight = 48;
constexpr unsigned kTextureWidth = 64;
constexpr unsigned kTextureHeight = 64;
// What the host paints into its texture before RenderFrame, to see whether it was drawn.
constexpr uint32_t kHostMarker = 0xFF12A0C0;
constexpr uint32_t kOpaqueBlack = 0xFF000000;

// Fills the texture with the marker, renders the player's newest picture into it and reads it
// back: true when the texture shows a picture centred on black, as RenderFrame draws it for a
// picture of kFrameWidth x kFrameHeight. `why` tells what was seen otherwise.
bool RenderAndCheck(PlayerHandle player, test::HostDevice& host, const test::SharedTexture& texture,
    std::string* why = nullptr);

// One round of a host's render thread, as the stress test and the soak run it: the player's
// RenderFrame into the texture, and on every 60th round the host first paints its marker and
// reads the texture back afterwards (under the keyed mutex, as its compositor would), so that
// `drawn` counts only pictures that this very RenderFrame drew. Then it sleeps until `next`
// (advanced by `period`; a loop that fell behind starts afresh). Each step beats the watchdog.
void RenderRound(PlayerHandle player, test::HostDevice& host, const test::SharedTexture& texture, long round,
    Watchdog& watchdog, size_t beat, std::chrono::steady_clock::duration period,
    std::chrono::steady_clock::time_point& next, std::atomic<long>& drawn);

// Resident set size of this process in bytes (from /proc/self/statm).
int64_t ResidentBytes();

// Open file descriptors of this process (entries of /proc/self/fd).
int OpenFileCount();

// Threads of this process (entries of /proc/self/task).
int ThreadCount();

// Holds a connection to the X display (when DISPLAY is set) for its lifetime, as a desktop session
// does. Without it a bare X server (Xvfb) resets whenever its last client leaves, and a video-sink
// player that opens the display during that reset fails with "Could not open the X display".
class DisplayConnection {
public:
    DisplayConnection();
    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

private:
    void* m_display { nullptr };
};

// Both servers and a host device on the first emulated adapter. Start it on the thread that
// stays alive for the whole run (the servers die with that thread).
class ReliabilityHost {
public:
    ReliabilityHost();
    // Why the servers or the device are missing; empty when all is well.
    std::string Problem();

    std::string Url(Source source) const;
    int64_t Luid() const { return m_luid; }
    test::HostDevice& Host() { return *m_host; }
    test::SharedTexture NewTexture() { return m_host->CreateSharedTexture(kTextureWidth, kTextureHeight); }

    test::SensorSimulator& Sensor() { return *m_sensor; }
    test::RtspTestServer& Rtsp() { return *m_rtsp; }

private:
    DisplayConnection m_display;
    std::unique_ptr<test::SensorSimulator> m_sensor;
    std::unique_ptr<test::RtspTestServer> m_rtsp;
    int64_t m_luid { 0 };
    std::unique_ptr<test::HostDevice> m_host;
};

// One life of a player: CreatePlayer, callbacks, SetFrameSize, Load, Play, a shown picture
// (shared texture: frames announced and RenderFrame draws them; video sink: the pipeline reached
// PLAYING, so a picture reached the window), Stop, DisposePlayer. Returns an empty string on
// success, else what went wrong; the player is disposed either way.
//
// `playing` tells whether the video-sink player reached PLAYING; the programs that link the
// library's objects pass a function that reads the pipeline's state (PipelineState.h).
using PlayingCheck = bool (*)(PlayerHandle, std::chrono::milliseconds timeout);
std::string RunCycle(ReliabilityHost& host, const test::SharedTexture& texture, Source source,
    RendererType renderer, PlayingCheck playing);

// Reads a count from the command line ("--cycles=N") or the environment, else the default.
long ArgumentOrEnv(int argc, char** argv, const char* option, const char* env, long fallback);
// A positive count from the environment, else the default.
long PositiveFromEnv(const char* env, long fallback);

// Prints every thread's stack of a process to stderr with gdb (for a hang; the process must allow
// the tracer, PR_SET_PTRACER), or a note that gdb could not.
void PrintStacks(pid_t pid);

} // namespace ov::reliability
