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
// Exit codes, as gst-launch-1.0 and mpv have them: 0 every player played and none reported an
// error; 1 a player reported an error, rendered nothing (texture renderer), fewer pictures than
// --expect-frames or stalled (--stall), or something could not be set up; 2 bad options.
#include "Console.h"
#include <AddressText.h>
#include <ovhost/HostDevice.h>
#include "HostPlayerOptions.h"
#include "MainLoop.h"
#include "PlayerLibrary.h"
#include "PlayerSession.h"

#include <clocale>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace ov::host;

namespace {

enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2,
};

// How often the main loop looks for stalled players when --stall is given.
constexpr auto kStallCheckInterval = std::chrono::milliseconds(100);

void PrintSecond(unsigned second, PlayerSession& session, bool texture)
{
    SecondFigures figures = session.TakeSecond();
    if (!texture) {
        PrintLine("%4us  player %u  errors %" PRIu64 "  (window renderer)", second, session.Index(), figures.errors);
        return;
    }
    if (figures.latencySamples) {
        PrintLine("%4us  player %u  notified %3" PRIu64 "  rendered %3" PRIu64 "  errors %" PRIu64 "  notify-to-render p50 %.2f ms  max %.2f ms",
            second, session.Index(), figures.notified, figures.rendered, figures.errors, figures.latencyP50Ms, figures.latencyMaxMs);
    } else {
        PrintLine("%4us  player %u  notified %3" PRIu64 "  rendered %3" PRIu64 "  errors %" PRIu64 "  notify-to-render -",
            second, session.Index(), figures.notified, figures.rendered, figures.errors);
    }
}

void PrintSummary(const PlayerSession& session, const TotalFigures& totals, bool texture)
{
    if (!texture) {
        PrintLine("player %u  %s: errors %" PRIu64, session.Index(), ov::RedactedAddress(session.Address()).c_str(), totals.errors);
        return;
    }
    PrintLine("player %u  %s: notified %" PRIu64 ", rendered %" PRIu64 ", errors %" PRIu64 ", notify-to-render mean %.2f ms, max %.2f ms, snapshots %u%s%s",
        session.Index(), ov::RedactedAddress(session.Address()).c_str(), totals.notified, totals.rendered, totals.errors, totals.latencyMeanMs, totals.latencyMaxMs,
        totals.snapshots, totals.lastSnapshot.empty() ? "" : ", last ", totals.lastSnapshot.c_str());
}

int PrintVersion(const PlayerLibrary& library, const std::string& error)
{
    PrintLine("ov-host-player %s (orvaneplayer.h %d.%d.%d)", ORVANEPLAYER_VERSION_STRING, ORVANEPLAYER_VERSION_MAJOR,
        ORVANEPLAYER_VERSION_MINOR, ORVANEPLAYER_VERSION_PATCH);
    if (!library.IsLoaded()) {
        PrintLine("library: not loaded (%s)", error.c_str());
        return ExitFailed;
    }
    std::string gstreamer = library.GStreamerVersion();
    PrintLine("library %s", library.Path().c_str());
    PrintLine("%s", gstreamer.empty() ? "GStreamer: unknown" : gstreamer.c_str());
    return ExitOk;
}

// Reports each player that has shown no picture for --stall seconds, once per stall.
void CheckStalls(std::vector<std::unique_ptr<PlayerSession>>& sessions, double stall)
{
    for (auto& session : sessions) {
        if (double seconds = session->SecondsWithoutPicture(); seconds >= stall) {
            if (session->MarkStalled())
                PrintErrorLine("player %u (%s): stalled: no picture for %.1f s", session->Index(), ov::RedactedAddress(session->Address()).c_str(), seconds);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Help and messages in the user's language and character set, as GLib's option parser expects.
    std::setlocale(LC_ALL, "");

    InstallStopHandlers();

    std::optional<HostPlayerOptions> parsed = ParseHostPlayerOptions(argc, argv);
    if (!parsed)
        return ExitUsage;
    const HostPlayerOptions& options = *parsed;
    const bool texture = options.renderer == RendererChoice::Texture;

    std::string error;
    PlayerLibrary library = PlayerLibrary::Open(options.library, error);
    if (options.version)
        return PrintVersion(library, error);
    if (!library.IsLoaded()) {
        PrintErrorLine("cannot load the player library: %s", error.c_str());
        return ExitFailed;
    }
    std::unique_ptr<HostDevice> device = HostDevice::Create(options.adapter, error);
    if (!device) {
        PrintErrorLine("cannot set up the host device: %s", error.c_str());
        return ExitFailed;
    }
    if (!options.snapshotDir.empty() && texture) {
        std::error_code created;
        std::filesystem::create_directories(options.snapshotDir, created);
        if (created) {
            PrintErrorLine("cannot create %s: %s", options.snapshotDir.c_str(), created.message().c_str());
            return ExitFailed;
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
            PrintErrorLine("player %zu (%s): %s", i, ov::RedactedAddress(options.addresses[i]).c_str(), error.c_str());
            session->Shutdown();
            for (auto& started : sessions)
                started->Shutdown();
            return ExitFailed;
        }
        PrintLine("player %zu  %s", i, ov::RedactedAddress(options.addresses[i]).c_str());
        sessions.push_back(std::move(session));
    }

    const Clock::time_point start = Clock::now();
    const bool forever = options.duration <= 0;
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration));
    bool quitOnError = false;
    unsigned second = 0;
    while (true) {
        const Clock::time_point nextTick = start + std::chrono::seconds(second + 1);
        const bool endsFirst = !forever && end < nextTick;
        Clock::time_point wakeAt = endsFirst ? end : nextTick;
        if (options.stall > 0)
            wakeAt = std::min(wakeAt, Clock::now() + kStallCheckInterval);
        StopReason caught = WaitForStop(wakeAt);
        if (caught == StopReason::QuitOnError) {
            PrintErrorLine("quitting: a player reported an error (--quit-on-error)");
            quitOnError = true;
            break;
        }
        if (caught != StopReason::None) {
            PrintLine("%s: stopping", StopReasonName(caught));
            break;
        }
        if (options.stall > 0)
            CheckStalls(sessions, options.stall);
        const Clock::time_point now = Clock::now();
        if (!forever && now >= end)
            break;
        if (now < nextTick)
            continue;
        ++second;
        if (!options.quiet)
            for (auto& session : sessions)
                PrintSecond(second, *session, texture);
    }

    // A second Ctrl-C now ends the process at once, should the shutdown hang.
    RemoveStopHandlers();
    for (auto& session : sessions)
        session->Shutdown();

    bool failed = quitOnError;
    for (auto& session : sessions) {
        const TotalFigures totals = session->Totals();
        PrintSummary(*session, totals, texture);
        const std::string address = ov::RedactedAddress(session->Address());
        if (totals.errors) {
            PrintErrorLine("player %u (%s): failed: %" PRIu64 " error%s reported", session->Index(), address.c_str(), totals.errors, totals.errors == 1 ? "" : "s");
            failed = true;
        }
        if (texture && !totals.rendered) {
            PrintErrorLine("player %u (%s): failed: rendered no picture", session->Index(), address.c_str());
            failed = true;
        } else if (options.expectFrames >= 0 && totals.rendered < static_cast<uint64_t>(options.expectFrames)) {
            PrintErrorLine("player %u (%s): rendered %" PRIu64 " pictures, expected at least %" PRId64, session->Index(), address.c_str(),
                totals.rendered, options.expectFrames);
            failed = true;
        }
        if (session->Stalled()) {
            PrintErrorLine("player %u (%s): failed: stalled (--stall=%g)", session->Index(), address.c_str(), options.stall);
            failed = true;
        }
    }
    sessions.clear();
    return failed ? ExitFailed : ExitOk;
}
