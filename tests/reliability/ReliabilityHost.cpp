#include "ReliabilityHost.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace ov::reliability {

const char* SourceName(Source source)
{
    return source == Source::Sensor ? "sensor" : "rtsp";
}

const char* RendererName(RendererType renderer)
{
    return renderer == SharedTexture ? "shared-texture" : "video-sink";
}

std::vector<std::string> FastSensorOptions()
{
    return { "--rate=30" };
}

std::vector<std::string> FastRtspOptions()
{
    return { "--width=320", "--height=240", "--rate=30", "--key-int=5" };
}

// Works by contrast: the host paints a marker, the player draws over it, and the pixels read back
// show which areas changed. The first check that fails decides the text in `why`.
bool RenderAndCheck(PlayerHandle player, test::HostDevice& host, const test::SharedTexture& texture, std::string* why)
{
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (!host.Fill(texture, kHostMarker))
        return fail("the host could not fill its texture");
    RenderFrame(player, texture.handle);
    std::vector<uint32_t> pixels = host.ReadBack(texture);
    if (pixels.size() != size_t(texture.width) * texture.height)
        return fail("the host could not read its texture back");

    // Picture kFrameWidth x kFrameHeight centred: black bands of (H - h) / 2 rows above and below.
    const unsigned band = (texture.height - kFrameHeight) / 2;
    const uint32_t corner = pixels.front();
    // In a 64 x 64 texture this is index 32 * 64 + 32 = 2080, inside the picture, while pixel 0
    // lies in the upper band of (64 - 48) / 2 = 8 rows.
    const uint32_t centre = pixels[(texture.height / 2) * texture.width + texture.width / 2];
    char text[160];
    // Tested before the band colour, so a texture that was never drawn gets its own message and
    // not one about a missing band.
    if (corner == kHostMarker)
        return fail("RenderFrame did not draw: the texture still holds the host's marker");
    // With a band of 0 the corner belongs to the picture and may have any colour.
    if (band && corner != kOpaqueBlack) {
        std::snprintf(text, sizeof text, "no black band above the picture: pixel (0,0) is 0x%08X", corner);
        return fail(text);
    }
    if ((centre >> 24) != 0xFF || centre == kHostMarker) {
        std::snprintf(text, sizeof text, "no opaque picture in the middle: centre pixel is 0x%08X", centre);
        return fail(text);
    }
    return true;
}

int64_t ResidentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long size = 0, resident = 0;
    int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    if (read != 2)
        return -1;
    // The second field of statm counts pages, so 1000 pages of 4096 bytes give 4096000.
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

void RenderRound(PlayerHandle player, test::HostDevice& host, const test::SharedTexture& texture, long round,
    Watchdog& watchdog, size_t beat, std::chrono::steady_clock::duration period,
    std::chrono::steady_clock::time_point& next, std::atomic<long>& drawn)
{
    using namespace std::chrono_literals;
    // Round 0 is a read-back round too, then 60, 120 and so on, so `drawn` grows by at most one in
    // 60 rounds.
    const bool readBack = round % 60 == 0;
    if (readBack) {
        watchdog.Beat(beat, "host marker");
        host.Fill(texture, kHostMarker, 5000);
    }
    watchdog.Beat(beat, "RenderFrame");
    RenderFrame(player, texture.handle);
    if (readBack) {
        watchdog.Beat(beat, "host read-back");
        std::vector<uint32_t> pixels = host.ReadBack(texture, 5000);
        // An empty read-back, a corner still holding the marker or one that is not opaque leaves
        // the count alone.
        if (!pixels.empty() && pixels.front() != kHostMarker && (pixels.front() >> 24) == 0xFF)
            ++drawn;
    }
    watchdog.Beat(beat);
    // Advances from the previous deadline and not from the current time, so small oversleeps do
    // not add up.
    next += period;
    std::this_thread::sleep_until(next);
    // A delay of up to 100 ms is caught up by rounds that hardly sleep. Beyond that the schedule
    // restarts from now, which avoids a long burst of rounds.
    if (std::chrono::steady_clock::now() - next > 100ms)
        next = std::chrono::steady_clock::now();
}

int ThreadCount()
{
    std::error_code error;
    int count = 0;
    // Threads may end during the walk; the error_code forms turn a failure into the end of the
    // loop, with the count so far, instead of an exception.
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error); !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

int OpenFileCount()
{
    std::error_code error;
    int count = 0;
    // The walk holds a descriptor of its own on the directory, which is counted as well, so
    // compare results with each other and do not read them as exact.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error); !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

DisplayConnection::DisplayConnection()
{
    // OV_RELIABILITY_NO_DISPLAY_HOLD=1 shows what happens without it (video-sink players fail
    // now and then with "Could not open the X display" under a bare Xvfb).
    if (const char* off = std::getenv("OV_RELIABILITY_NO_DISPLAY_HOLD"); off && *off == '1')
        return;
    if (const char* name = std::getenv("DISPLAY"); name && *name)
        m_display = XOpenDisplay(name);
}

DisplayConnection::~DisplayConnection()
{
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

// The display connection is the first member, so it is opened before the servers start and closed
// after they are gone.
ReliabilityHost::ReliabilityHost()
    : m_sensor(std::make_unique<test::SensorSimulator>(FastSensorOptions()))
    , m_rtsp(std::make_unique<test::RtspTestServer>(FastRtspOptions()))
{
    // Without an adapter m_luid stays 0 and m_host null. Host() and NewTexture() dereference
    // m_host, so callers must ask Problem() first.
    if (std::optional<int64_t> luid = test::AdapterLuid(0)) {
        m_luid = *luid;
        m_host = std::make_unique<test::HostDevice>(m_luid);
    }
}

std::string ReliabilityHost::Problem()
{
    if (!m_sensor->Running())
        return "sensor simulator: " + m_sensor->Error();
    if (!m_rtsp->Running())
        return "RTSP test server: " + m_rtsp->Error();
    if (!m_host || !m_host->Valid())
        return "no host device on the first emulated adapter";
    return {};
}

std::string ReliabilityHost::Url(Source source) const
{
    return source == Source::Sensor ? m_sensor->Url() : m_rtsp->Url();
}

std::string RunCycle(ReliabilityHost& host, const test::SharedTexture& texture, Source source,
    RendererType renderer, PlayingCheck playing)
{
    PlayerProbe probe;
    PlayerHandle player = CreatePlayer(renderer, host.Luid());
    if (!player)
        return "CreatePlayer returned no player";

    SetFrameNotify(player, probe.FrameCallback());
    SetErrorNotify(player, probe.ErrorCallback());
    SetFrameSize(player, kFrameWidth, kFrameHeight);
    Load(player, host.Url(source).c_str());
    Play(player);

    std::string problem;
    if (renderer == SharedTexture) {
        if (!probe.WaitForFrames(2))
            problem = "no picture announced";
        else if (std::string why; !RenderAndCheck(player, host.Host(), texture, &why))
            problem = why;
    } else {
        if (!playing(player, test::kDeadline))
            problem = "the pipeline did not reach PLAYING";
        RenderFrame(player, texture.handle); // does nothing for a video sink
    }
    if (probe.Errors())
        problem += (problem.empty() ? "" : "; ") + std::string("error callback: ") + probe.ErrorMessages().front();

    Stop(player);
    DisposePlayer(player);
    probe.MarkDisposed();
    return problem;
}

long ArgumentOrEnv(int argc, char** argv, const char* option, const char* env, long fallback)
{
    const size_t length = std::strlen(option);
    for (int i = 1; i < argc; ++i) {
        // The '=' must follow the name directly, so "--cycles=20" gives 20 while "--cycles 20" is
        // passed over. The first match wins over the environment, and text that is not a number
        // gives 0, not the fallback.
        if (!std::strncmp(argv[i], option, length) && argv[i][length] == '=')
            return std::strtol(argv[i] + length + 1, nullptr, 10);
    }
    if (const char* value = std::getenv(env); value && *value)
        return std::strtol(value, nullptr, 10);
    return fallback;
}

long PositiveFromEnv(const char* env, long fallback)
{
    const char* value = std::getenv(env);
    // Unset, empty, non-numeric, zero and negative values all end up as the fallback.
    const long count = value && *value ? std::strtol(value, nullptr, 10) : 0;
    return count > 0 ? count : fallback;
}

void PrintStacks(pid_t pid)
{
    std::fflush(stderr);
    char command[160];
    // The order of the redirections matters: gdb's output goes to the real stderr first, and only
    // then are its own complaints discarded.
    std::snprintf(command, sizeof command,
        "gdb -batch -nx -p %d -ex 'set confirm off' -ex 'thread apply all bt' 1>&2 2>/dev/null", int(pid));
    // Also nonzero when the shell finds no gdb.
    if (std::system(command) != 0)
        std::fprintf(stderr, "(gdb could not print the stacks)\n");
}

} // namespace ov::reliability
