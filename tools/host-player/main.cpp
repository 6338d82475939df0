// ov-host-player: plays rtsp:// and tcp:// streams through the player library the way a host
// application does. It loads the library at run time and looks up its ten exports by name,
// creates one player per address on a DXGI adapter of its choice and, with the texture renderer,
// its own Direct3D 11 device and one shared keyed-mutex texture per player, renders after every
// frame notification from a render thread of its own, writes PNG snapshots of the textures and
// prints per-second figures.
//
//   ov-host-player --duration=5 --snapshot-dir=out rtsp://127.0.0.1:8554/test tcp://127.0.0.1:5000
//   ov-host-player --renderer=window --frame-size=1280x720 rtsp://127.0.0.1:8554/test
//
// Exit codes: 0 done; 1 the library, the adapter, a texture or a player could not be set up;
// 2 bad options; 3 a player rendered fewer pictures than --expect-frames asked for.
#include "Console.h"
#include <ovhost/HostDevice.h>
#include "HostPlayerOptions.h"
#include "PlayerLibrary.h"
#include "PlayerSession.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace ov::host;

namespace {

enum ExitCode {
    ExitOk = 0,
    ExitSetupFailed = 1,
    ExitUsage = 2,
    ExitTooFewFrames = 3,
};

// SIGINT and SIGTERM are blocked in every thread (the library's threads inherit the mask from
// the main thread) and taken by sigtimedwait in the main loop.
sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Waits until `until` or a stop signal; returns the signal number, or 0 when the time came.
int WaitForStopSignal(const sigset_t& signals, Clock::time_point until)
{
    while (true) {
        auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return 0;
        auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout { static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000) };
        int signal = sigtimedwait(&signals, nullptr, &timeout);
        if (signal > 0)
            return signal;
        if (errno != EAGAIN && errno != EINTR)
            return 0;
    }
}

void PrintSecond(unsigned second, PlayerSession& session, bool texture)
{
    SecondFigures figures = session.TakeSecond();
    if (!texture) {
        PrintLine("%4us  player %u  errors %" PRIu64 "  (window renderer)", second, session.Index(), figures.errors);
        return;
    }
    if (figures.latencySamples) {
        PrintLine("%4us  player %u  notified %3" PRIu64 "  rendered %3" PRIu64 "  errors %" PRIu64 "  latency p50 %.2f ms  max %.2f ms",
            second, session.Index(), figures.notified, figures.rendered, figures.errors, figures.latencyP50Ms, figures.latencyMaxMs);
    } else {
        PrintLine("%4us  player %u  notified %3" PRIu64 "  rendered %3" PRIu64 "  errors %" PRIu64 "  latency -",
            second, session.Index(), figures.notified, figures.rendered, figures.errors);
    }
}

void PrintSummary(const PlayerSession& session, const TotalFigures& totals, bool texture)
{
    if (!texture) {
        PrintLine("player %u  %s: errors %" PRIu64, session.Index(), session.Address().c_str(), totals.errors);
        return;
    }
    PrintLine("player %u  %s: notified %" PRIu64 ", rendered %" PRIu64 ", errors %" PRIu64 ", latency mean %.2f ms, max %.2f ms, snapshots %u%s%s",
        session.Index(), session.Address().c_str(), totals.notified, totals.rendered, totals.errors, totals.latencyMeanMs, totals.latencyMaxMs,
        totals.snapshots, totals.lastSnapshot.empty() ? "" : ", last ", totals.lastSnapshot.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits it.
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::optional<HostPlayerOptions> parsed = ParseHostPlayerOptions(argc, argv);
    if (!parsed)
        return ExitUsage;
    const HostPlayerOptions& options = *parsed;
    const bool texture = options.renderer == RendererChoice::Texture;

    std::string error;
    PlayerLibrary library = PlayerLibrary::Open(options.library, error);
    if (!library.IsLoaded()) {
        PrintErrorLine("cannot load the player library: %s", error.c_str());
        return ExitSetupFailed;
    }
    std::unique_ptr<HostDevice> device = HostDevice::Create(options.adapter, error);
    if (!device) {
        PrintErrorLine("cannot set up the host device: %s", error.c_str());
        return ExitSetupFailed;
    }
    if (!options.snapshotDir.empty() && texture) {
        std::error_code created;
        std::filesystem::create_directories(options.snapshotDir, created);
        if (created) {
            PrintErrorLine("cannot create %s: %s", options.snapshotDir.c_str(), created.message().c_str());
            return ExitSetupFailed;
        }
    }

    PrintLine("library %s", library.Path().c_str());
    PrintLine("adapter %u \"%s\", LUID 0x%016" PRIx64, options.adapter, device->AdapterName().c_str(), static_cast<uint64_t>(device->Luid()));
    if (texture)
        PrintLine("renderer texture, frame %dx%d, texture %dx%d, decorations %s", options.frameSize.width, options.frameSize.height,
            options.textureSize.width, options.textureSize.height, options.decorations ? "on" : "off");
    else
        PrintLine("renderer window, frame %dx%d, decorations %s", options.frameSize.width, options.frameSize.height, options.decorations ? "on" : "off");

    std::vector<std::unique_ptr<PlayerSession>> sessions;
    for (size_t i = 0; i < options.addresses.size(); ++i) {
        auto session = std::make_unique<PlayerSession>(library, static_cast<unsigned>(i), options.addresses[i], options, *device);
        if (!session->Start(error)) {
            PrintErrorLine("player %zu (%s): %s", i, options.addresses[i].c_str(), error.c_str());
            session->Shutdown();
            for (auto& started : sessions)
                started->Shutdown();
            return ExitSetupFailed;
        }
        PrintLine("player %zu  %s", i, options.addresses[i].c_str());
        sessions.push_back(std::move(session));
    }

    const Clock::time_point start = Clock::now();
    const bool forever = options.duration <= 0;
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration));
    unsigned second = 0;
    while (true) {
        Clock::time_point nextTick = start + std::chrono::seconds(second + 1);
        bool endsFirst = !forever && end < nextTick;
        int caught = WaitForStopSignal(stopSignals, endsFirst ? end : nextTick);
        if (caught) {
            PrintLine("%s: stopping", caught == SIGINT ? "SIGINT" : "SIGTERM");
            // A second Ctrl-C ends the process at once, should the shutdown hang.
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
            break;
        }
        if (endsFirst)
            break;
        ++second;
        if (!options.quiet)
            for (auto& session : sessions)
                PrintSecond(second, *session, texture);
        if (!forever && end <= nextTick)
            break;
    }

    for (auto& session : sessions)
        session->Shutdown();

    bool enough = true;
    for (auto& session : sessions) {
        const TotalFigures totals = session->Totals();
        PrintSummary(*session, totals, texture);
        if (options.expectFrames >= 0 && totals.rendered < static_cast<uint64_t>(options.expectFrames)) {
            PrintErrorLine("player %u (%s): rendered %" PRIu64 " pictures, expected at least %" PRId64, session->Index(), session->Address().c_str(),
                totals.rendered, options.expectFrames);
            enough = false;
        }
    }
    sessions.clear();
    return enough ? ExitOk : ExitTooFewFrames;
}
