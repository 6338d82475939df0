// A long run of a host with eight players, through the ten exports, with the faults a host meets
// in the field: the servers go away and come back, the GPU device is removed.
//
//   ov-soak [--seconds=N]        (or OV_SOAK_SECONDS; default 3600)
//   ov-soak --seconds=60 --leak-on-purpose=1   must fail: every player life leaks four
//                                              descriptors and two threads, which the growth
//                                              check must see
//
// Eight player places, each driven by a host thread of its own: sensor (tcp://) and RTSP streams
// x the video sink (a window, needs an X display) and the shared texture (the soak's host device
// on the first emulated adapter, a keyed-mutex texture, RenderFrame at 60 Hz from a render thread
// per player, the texture read back once a second). Every few hundred milliseconds each host
// thread does something at random: Stop, Play, Stop + Load (now and then of the other stream
// kind) + Play, SetFrameSize, EnableDecorations, or dispose the player and create a new one.
//
// Faults, from the main thread:
// - a test server restarted (killed, started again on its port), every OV_SOAK_RESTART_SECONDS
//   (default 180, 20 for runs shorter than 10 minutes), the two servers in turn;
// - every device of the emulated adapter removed (D3D11StandinRemoveAdapterDevices), every
//   OV_SOAK_REMOVAL_SECONDS (default 300, 25 for short runs). That takes the host's device and
//   its textures too.
// The host reacts as a real one does: it polls its device's GetDeviceRemovedReason and, once the
// device is gone, makes a new device and new textures; a player that reports an error through its
// callback is disposed and created anew; a shared-texture player that announced no picture for
// 15 s while it should play is reloaded, and created anew if that does not help.
//
// Fails on: a call that does not return in 30 s (the watchdog prints every stack and ends the
// process), an overlap of two threads in a Direct3D 11 immediate context, a callback after its
// player's DisposePlayer returned, a resident set, descriptor count or thread count that keeps
// growing (see KeepsGrowing), no picture drawn at all, a server that does not come back.
// Ends with one "reliability: soak: ..." line.
#include "ReliabilityHost.h"
#include "Watchdog.h"

#include <d3d11_standin.h>

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ov::reliability;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
#define OV_SOAK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_SOAK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef OV_SOAK_ADDRESS_SANITIZER
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

#ifdef OV_SOAK_ADDRESS_SANITIZER
// OV_SOAK_NO_EXIT_LEAK_CHECK=1 (CTest sets it in AddressSanitizer builds) turns LeakSanitizer's
// check at exit off, and only that: in some runs with device removals one or two GstCaps made
// while a base transform handled a caps event or query are still alive at exit, an open finding.
// Memory errors are still reported; ov-leak-check covers leaks of ordinary player lives.
extern "C" int __lsan_is_turned_off()
{
    const char* off = std::getenv("OV_SOAK_NO_EXIT_LEAK_CHECK");
    return off && *off == '1';
}
#endif

namespace {

constexpr int kPlaces = 8;
constexpr auto kRenderPeriod = std::chrono::microseconds(1000000 / 60);
constexpr auto kSamplePeriod = 10s;
constexpr auto kStallAfter = 15s;
// Watchdog beats: one per host thread, one per render thread, one for the main thread.
constexpr size_t kMainBeat = 2 * kPlaces;

// The exports, for the call counts.
enum Call {
    Create,
    Dispose,
    LoadCall,
    PlayCall,
    StopCall,
    FrameSize,
    Decorations,
    FrameNotify,
    ErrorNotify,
    Render,
    CallKinds
};
const char* const kCallNames[CallKinds] = { "CreatePlayer", "DisposePlayer", "Load", "Play", "Stop", "SetFrameSize",
    "EnableDecorations", "SetFrameNotify", "SetErrorNotify", "RenderFrame" };

struct Figures {
    std::array<std::atomic<long>, CallKinds> calls {};
    std::atomic<long> drawnReadBacks { 0 };
    std::atomic<long> frames { 0 };
    std::atomic<long> errors { 0 };
    std::atomic<long> recreatedAfterError { 0 };
    std::atomic<long> stallReloads { 0 };
    std::atomic<long> failedCreates { 0 };
    long serverRestarts { 0 };
    long failedRestarts { 0 };
    long removals { 0 };
    long hostRecreations { 0 };

    std::mutex messagesMutex;
    std::map<std::string, long> messages; // error callback messages, how often each came

    void Count(Call call) { ++calls[call]; }
};

// The soak's own host device, made anew when it is found removed. Holders of the old one keep it
// (and the textures made on it) alive until they have switched.
class HostGpu {
public:
    explicit HostGpu(int64_t luid)
        : m_luid(luid)
        , m_device(std::make_shared<ov::test::HostDevice>(luid))
    {
    }

    std::shared_ptr<ov::test::HostDevice> Current() const
    {
        std::lock_guard lock(m_mutex);
        return m_device;
    }

    // What a host does after DXGI_ERROR_DEVICE_REMOVED: a new device on the same adapter. True
    // when the device was gone.
    bool RecreateIfRemoved()
    {
        std::shared_ptr<ov::test::HostDevice> device = Current();
        if (device->Valid() && device->Device()->GetDeviceRemovedReason() == S_OK)
            return false;
        auto fresh = std::make_shared<ov::test::HostDevice>(m_luid);
        std::lock_guard lock(m_mutex);
        m_device = std::move(fresh);
        return true;
    }

private:
    const int64_t m_luid;
    mutable std::mutex m_mutex;
    std::shared_ptr<ov::test::HostDevice> m_device;
};

struct Soak {
    HostGpu& gpu;
    Figures& figures;
    Watchdog& watchdog;
    const std::string urls[2]; // by Source; the ports stay the same across restarts
    const Clock::time_point started;
    const bool leakOnPurpose;

    const std::string& Url(Source source) const { return urls[source == Source::Sensor ? 0 : 1]; }
};

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One player; its place's host thread owns it, a render thread of its own renders it.
class SoakPlayer {
public:
    SoakPlayer(Soak& soak, size_t place, RendererType renderer)
        : m_soak(soak)
        , m_place(place)
    {
        if (soak.leakOnPurpose)
            LeakOnPurpose();
        m_handle = CreatePlayer(renderer, m_soak.gpu.Current()->Luid());
        soak.figures.Count(Create);
        if (!m_handle)
            return;
        SetFrameNotify(m_handle, m_probe.FrameCallback());
        soak.figures.Count(FrameNotify);
        SetErrorNotify(m_handle, m_probe.ErrorCallback());
        soak.figures.Count(ErrorNotify);
        if (renderer == SharedTexture)
            m_render = std::thread([this] { RenderLoop(); });
    }

    ~SoakPlayer()
    {
        m_stopRender = true;
        if (m_render.joinable())
            m_render.join();
        m_soak.watchdog.Retire(RenderBeat());
        if (!m_handle)
            return;
        // The render thread has stopped: no call on the handle starts from here on.
        DisposePlayer(m_handle);
        m_probe.MarkDisposed();
        m_soak.figures.Count(Dispose);
        m_soak.figures.frames += m_probe.Frames();
        m_soak.figures.errors += m_probe.Errors();
    }

    SoakPlayer(const SoakPlayer&) = delete;
    SoakPlayer& operator=(const SoakPlayer&) = delete;

    bool Valid() const { return m_handle; }
    PlayerHandle Handle() const { return m_handle; }
    const PlayerProbe& Probe() const { return m_probe; }

private:
    size_t RenderBeat() const { return kPlaces + m_place; }

    static void LeakOnPurpose()
    {
        for (int i = 0; i < 4; ++i)
            (void)dup(STDERR_FILENO);
        for (int i = 0; i < 2; ++i)
            std::thread([] { pause(); }).detach();
    }

    void RenderLoop()
    {
        Watchdog& watchdog = m_soak.watchdog;
        std::shared_ptr<ov::test::HostDevice> device;
        ov::test::SharedTexture texture;
        auto next = Clock::now();
        for (long count = 1; !m_stopRender; ++count) {
            // A new host device (the old one was removed): a new texture on it, as a host's
            // compositor makes its surfaces anew.
            if (std::shared_ptr<ov::test::HostDevice> current = m_soak.gpu.Current(); current != device) {
                watchdog.Beat(RenderBeat(), "host texture on a new device");
                texture = current->CreateSharedTexture(kTextureWidth, kTextureHeight);
                device = std::move(current);
                device->Fill(texture, kHostMarker);
            }
            RenderRound(m_handle, *device, texture, count, watchdog, RenderBeat(), kRenderPeriod, next, m_soak.figures.drawnReadBacks);
            m_soak.figures.Count(Render);
        }
    }

    Soak& m_soak;
    const size_t m_place;
    PlayerProbe m_probe;
    PlayerHandle m_handle { nullptr };
    std::atomic<bool> m_stopRender { false };
    std::thread m_render;
};

// One place's host thread: keeps a player alive at that place and drives it at random.
void DrivePlace(Soak& soak, size_t place, Source homeSource, RendererType renderer, unsigned seed, Clock::time_point deadline)
{
    std::mt19937 random(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    Figures& figures = soak.figures;
    const size_t beat = place;
    auto call = [&](const char* what, auto&& work) {
        soak.watchdog.Beat(beat, what);
        work();
        soak.watchdog.Beat(beat);
    };

    std::unique_ptr<SoakPlayer> player;
    Source source = homeSource;
    bool playing = false;
    int handledErrors = 0;
    int lastFrames = 0;
    bool reloadedForStall = false;
    Clock::time_point progressAt = Clock::now();

    auto play = [&] {
        Play(player->Handle());
        figures.Count(PlayCall);
        playing = true;
        progressAt = Clock::now();
    };
    auto reload = [&](Source next) {
        Stop(player->Handle());
        figures.Count(StopCall);
        source = next;
        Load(player->Handle(), soak.Url(source).c_str());
        figures.Count(LoadCall);
        play();
    };
    auto create = [&] {
        call("CreatePlayer, SetFrameSize, Load, Play", [&] {
            player.reset();
            player = std::make_unique<SoakPlayer>(soak, place, renderer);
            handledErrors = 0;
            lastFrames = 0;
            reloadedForStall = false;
            if (!player->Valid()) {
                ++figures.failedCreates;
                return;
            }
            SetFrameSize(player->Handle(), 32 + random() % 320, 32 + random() % 240);
            figures.Count(FrameSize);
            source = homeSource;
            Load(player->Handle(), soak.Url(source).c_str());
            figures.Count(LoadCall);
            play();
        });
    };

    for (bool first = true; Clock::now() < deadline; first = false) {
        if (!first) {
            // Idle: waits for nothing of the library.
            soak.watchdog.Beat(beat, "");
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 450));
        }
        if (!player || !player->Valid()) {
            create();
        } else if (const int errors = player->Probe().Errors(); errors > handledErrors) {
            // A host that cannot tell one error from another starts the player afresh.
            std::vector<std::string> messages = player->Probe().ErrorMessages();
            {
                std::lock_guard lock(figures.messagesMutex);
                for (size_t i = handledErrors; i < messages.size(); ++i) {
                    ++figures.messages[messages[i]];
                    std::fprintf(stderr, "soak: %.0f s: place %zu (%s, %s): error callback: %s\n",
                        SecondsSince(soak.started),
                        place, SourceName(source), RendererName(renderer), messages[i].c_str());
                }
            }
            handledErrors = errors;
            ++figures.recreatedAfterError;
            create();
        } else if (renderer == SharedTexture && playing) {
            // A stream that ended (its server went away) ends without an error: the host sees
            // that no picture comes any more.
            if (const int frames = player->Probe().Frames(); frames != lastFrames) {
                lastFrames = frames;
                progressAt = Clock::now();
                reloadedForStall = false;
            } else if (Clock::now() - progressAt > kStallAfter) {
                ++figures.stallReloads;
                if (reloadedForStall) {
                    create();
                } else {
                    call("Stop, Load, Play (no picture)", [&] { reload(source); });
                    reloadedForStall = true;
                }
                continue;
            }
        }
        if (!player->Valid())
            continue;

        if (!playing) {
            if (chance(0.7))
                call("Play", play);
        } else if (chance(0.05)) {
            create();
        } else if (chance(0.1)) {
            call("Stop", [&] {
                Stop(player->Handle());
                figures.Count(StopCall);
                playing = false;
            });
        } else if (chance(0.25)) {
            // Now and then the other stream kind: the source is replaced.
            const Source next = chance(0.2) ? (source == Source::Sensor ? Source::Rtsp : Source::Sensor) : source;
            call("Stop, Load, Play", [&] { reload(next); });
        } else if (chance(0.5)) {
            call("SetFrameSize", [&] {
                SetFrameSize(player->Handle(), 8 + random() % 640, 8 + random() % 480);
                figures.Count(FrameSize);
            });
        } else {
            call("EnableDecorations", [&] {
                EnableDecorations(player->Handle(), random() % 2);
                figures.Count(Decorations);
            });
        }
    }
    call("DisposePlayer", [&] { player.reset(); });
    soak.watchdog.Retire(beat);
}

struct Sample {
    double seconds;
    double rssMB;
    double descriptors;
    double threads;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Growth {
    bool judged { false };
    bool grows { false };
    double baseline { 0 };
    double recent { 0 };
};

// Whether a figure keeps growing. The first third of the run (at least `warmUp`) is warm-up:
// buffer pools meet every frame size, GLib's thread pools and the allocator's heap reach their
// size. The samples after it fall in two halves, and the figure keeps growing when the median of
// the later half lies above the median of the earlier half by more than the tolerance (the larger
// of `absolute` and `fraction` of the earlier median). For an hour that is the last third against
// the second. Medians and not single samples, because a sample can catch the host mid-reload or
// mid-restart (a pipeline's threads, sockets and buffers going while its successor's come), which
// a median over many samples ignores; a leak, however slow, lifts the whole later half, by about
// half of what it leaked after the warm-up.
Growth KeepsGrowing(const std::vector<Sample>& samples, double Sample::*figure, double runSeconds,
    double warmUp, double absolute, double fraction)
{
    Growth growth;
    const double judgedFrom = std::max(runSeconds / 3, warmUp);
    std::vector<double> judged;
    for (const Sample& sample : samples) {
        if (sample.seconds > judgedFrom)
            judged.push_back(sample.*figure);
    }
    const size_t half = judged.size() / 2;
    if (half < 2)
        return growth;
    growth.judged = true;
    growth.baseline = Median(std::vector<double>(judged.end() - 2 * half, judged.end() - half));
    growth.recent = Median(std::vector<double>(judged.end() - half, judged.end()));
    growth.grows = growth.recent > growth.baseline + std::max(absolute, fraction * growth.baseline);
    return growth;
}

unsigned SoakSeed()
{
    const char* value = std::getenv("OV_SOAK_SEED");
    if (value && *value)
        return unsigned(std::strtoul(value, nullptr, 10));
    return unsigned(std::random_device {}());
}

} // namespace

int main(int argc, char** argv)
{
    // gdb, started by the watchdog, may attach to this process.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // Two malloc arenas, as in the RSS check: with the default of eight a core, an arena made
    // late, when streaming threads happen to contend, adds a one-off 2 to 3 MB at an unforeseeable
    // moment, which is the allocator warming up and not memory the library keeps.
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);

    const long seconds = ArgumentOrEnv(argc, argv, "--seconds", "OV_SOAK_SECONDS", 3600);
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: ov-soak [--seconds=N], N > 0\n");
        return 2;
    }
    const bool shortRun = seconds < 600;
    const long restartEvery = PositiveFromEnv("OV_SOAK_RESTART_SECONDS", shortRun ? 20 : 180);
    const long removalEvery = PositiveFromEnv("OV_SOAK_REMOVAL_SECONDS", shortRun ? 25 : 300);
    const unsigned seed = SoakSeed();
    std::fprintf(stderr, "soak: %ld s, seed %u (OV_SOAK_SEED), a server restart every %ld s, a device removal every %ld s\n",
        seconds, seed, restartEvery, removalEvery);

    ReliabilityHost host;
    if (std::string problem = host.Problem(); !problem.empty()) {
        std::fprintf(stderr, "ov-soak: %s\n", problem.c_str());
        return 2;
    }
    LUID adapter {};
    adapter.LowPart = DWORD(uint64_t(host.Luid()) & 0xFFFFFFFFu);
    adapter.HighPart = LONG(uint64_t(host.Luid()) >> 32);

    HostGpu gpu(host.Luid());
    Figures figures;
    Watchdog watchdog("soak", 2 * kPlaces + 1, [](size_t beat) -> std::string {
        if (beat == kMainBeat)
            return "main: faults and samples";
        return beat < kPlaces ? "host thread of place " + std::to_string(beat) : "render thread of place " + std::to_string(beat - kPlaces);
    });
    // Render beats are watched only while a shared-texture player's render thread runs.
    for (size_t place = 0; place < kPlaces; ++place)
        watchdog.Retire(kPlaces + place);
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(seconds);
    Soak soak { gpu, figures, watchdog, { host.Url(Source::Sensor), host.Url(Source::Rtsp) }, started,
        ArgumentOrEnv(argc, argv, "--leak-on-purpose", "OV_SOAK_LEAK_ON_PURPOSE", 0) == 1 };
    D3D11StandinResetContextOverlapCount();

    std::vector<std::thread> places;
    for (int place = 0; place < kPlaces; ++place) {
        // Every combination twice: sensor and RTSP x shared texture and video sink.
        const Source source = place % 2 ? Source::Rtsp : Source::Sensor;
        const RendererType renderer = (place / 2) % 2 ? RendererType(VideoSink) : RendererType(SharedTexture);
        places.emplace_back(DrivePlace, std::ref(soak), size_t(place), source, renderer, seed + place, deadline);
    }

    // Faults and samples, on this thread: the servers die with the thread that started them.
    std::mt19937 random(seed ^ 0x5eed);
    auto jitter = [&](long period) {
        return std::chrono::milliseconds(long(period * 1000 * std::uniform_real_distribution<double>(0.75, 1.25)(random)));
    };
    std::vector<Sample> samples;
    auto nextSample = started + kSamplePeriod;
    auto nextRestart = started + jitter(restartEvery);
    auto nextRemoval = started + jitter(removalEvery);
    // A hung GPU, a reset (timeout detection and recovery), a driver fault, an adapter gone.
    const HRESULT reasons[] = { DXGI_ERROR_DEVICE_HUNG, DXGI_ERROR_DEVICE_RESET, DXGI_ERROR_DRIVER_INTERNAL_ERROR,
        DXGI_ERROR_DEVICE_REMOVED };
    bool restartSensor = true;
    while (Clock::now() < deadline) {
        watchdog.Beat(kMainBeat, "");
        std::this_thread::sleep_for(100ms);
        const auto now = Clock::now();

        watchdog.Beat(kMainBeat, "host device check");
        if (gpu.RecreateIfRemoved()) {
            ++figures.hostRecreations;
            std::fprintf(stderr, "soak: %.0f s: the host's device was removed; a new one made\n", SecondsSince(started));
        }
        if (now >= nextRestart) {
            watchdog.Beat(kMainBeat, "server restart");
            ov::test::TestServerProcess& server = restartSensor ? static_cast<ov::test::TestServerProcess&>(host.Sensor()) : host.Rtsp();
            ++figures.serverRestarts;
            if (!server.Restart()) {
                ++figures.failedRestarts;
                std::fprintf(stderr, "soak: %.0f s: the %s did not come back: %s\n", SecondsSince(started),
                    restartSensor ? "sensor simulator" : "RTSP test server", server.Error().c_str());
            }
            restartSensor = !restartSensor;
            nextRestart = now + jitter(restartEvery);
        }
        if (now >= nextRemoval) {
            watchdog.Beat(kMainBeat, "D3D11StandinRemoveAdapterDevices");
            const HRESULT reason = reasons[random() % std::size(reasons)];
            const HRESULT result = D3D11StandinRemoveAdapterDevices(adapter, reason);
            std::fprintf(stderr, "soak: %.0f s: every device of the adapter removed (reason 0x%08X): 0x%08X\n",
                SecondsSince(started), unsigned(reason), unsigned(result));
            if (SUCCEEDED(result))
                ++figures.removals;
            nextRemoval = now + jitter(removalEvery);
        }
        if (now >= nextSample) {
            const Sample sample { SecondsSince(started), ResidentBytes() / 1048576.0, double(OpenFileCount()), double(ThreadCount()) };
            samples.push_back(sample);
            // What malloc hands out now (in use), against what it keeps: a resident set that grows
            // with the first is memory held, with the second the heap fragmenting.
            const struct mallinfo2 heap = mallinfo2();
            std::fprintf(stderr, "soak: %.0f s: RSS %.2f MB (malloc: %.2f MB in use, %.2f MB free), %.0f descriptors, %.0f threads, %ld players created, %ld RenderFrame calls, %llu overlaps\n",
                sample.seconds, sample.rssMB, (heap.uordblks + heap.hblkhd) / 1048576.0, heap.fordblks / 1048576.0,
                sample.descriptors, sample.threads, figures.calls[Create].load(),
                figures.calls[Render].load(), static_cast<unsigned long long>(D3D11StandinGetContextOverlapCount()));
            nextSample += kSamplePeriod;
        }
    }
    watchdog.Retire(kMainBeat);
    for (std::thread& place : places)
        place.join();
    const double ranFor = SecondsSince(started);

    // Measured here: the resident set climbs for the first two to three minutes and then stays
    // within a few MB; descriptors and threads are level from the first sample, give or take the
    // players being reloaded at that moment (about 20 descriptors, 10 threads). The tolerances lie
    // above that noise and far below what a leak of one thing per player life adds (an hour
    // creates thousands of players, a minute about a hundred).
    const Growth rss = KeepsGrowing(samples, &Sample::rssMB, ranFor, 180, 8.0, 0.10);
    const Growth descriptors = KeepsGrowing(samples, &Sample::descriptors, ranFor, 0, 24, 0);
    const Growth threads = KeepsGrowing(samples, &Sample::threads, ranFor, 0, 12, 0);
    const uint64_t overlaps = D3D11StandinGetContextOverlapCount();
    const uint64_t late = LateCallbackCount();

    {
        std::lock_guard lock(figures.messagesMutex);
        for (const auto& [message, count] : figures.messages)
            std::fprintf(stderr, "soak: error callback %ld times: %s\n", count, message.c_str());
    }
    std::string callList;
    for (int kind = 0; kind < CallKinds; ++kind)
        callList += std::string(kind ? ", " : "") + kCallNames[kind] + " " + std::to_string(figures.calls[kind].load());
    const Sample first = samples.empty() ? Sample {} : samples.front();
    const Sample last = samples.empty() ? Sample {} : samples.back();
    auto verdict = [](const Growth& growth, bool skipped = false) -> std::string {
        if (skipped)
            return "not judged under AddressSanitizer";
        if (!growth.judged)
            return "not judged (too short a run after the warm-up)";
        char text[96];
        std::snprintf(text, sizeof text, "%s (median %.1f, then %.1f)", growth.grows ? "KEEPS GROWING" : "flat",
            growth.baseline, growth.recent);
        return text;
    };
    // AddressSanitizer keeps freed memory in quarantine (up to 256 MB), so the resident set grows
    // for most of a run whatever the library does; descriptors and threads are still judged.
    const bool rssFails = !kAddressSanitizer && rss.grows;

    // "crashes: 0, deadlocks: 0" hold by construction once this line is printed: a crash ends the
    // process before it, and the watchdog ends it (stacks printed) on a call that does not return.
    std::printf("reliability: soak: %.0f s (seed %u), %d players at a time (sensor and RTSP streams x video-sink and "
                "shared-texture renderers), %ld players created and %ld disposed; calls: %s (%ld read-backs showed a "
                "drawn picture), %ld frames announced, %ld error callbacks; faults injected: %ld server restarts, %ld "
                "device removals (host device made anew %ld times, %ld players created anew after an error callback, "
                "%ld reloads after no picture for 15 s); RSS %.2f MB at %.0f s, %.2f MB at %.0f s, %s; descriptors %.0f, "
                "then %.0f, %s; threads %.0f, then %.0f, %s; crashes: 0, deadlocks: 0, context overlaps: %llu, "
                "callbacks after DisposePlayer: %llu\n",
        ranFor, seed, kPlaces, figures.calls[Create].load(), figures.calls[Dispose].load(), callList.c_str(),
        figures.drawnReadBacks.load(), figures.frames.load(), figures.errors.load(), figures.serverRestarts,
        figures.removals, figures.hostRecreations, figures.recreatedAfterError.load(), figures.stallReloads.load(),
        first.rssMB, first.seconds, last.rssMB, last.seconds, verdict(rss, kAddressSanitizer).c_str(), first.descriptors,
        last.descriptors, verdict(descriptors).c_str(), first.threads, last.threads, verdict(threads).c_str(),
        static_cast<unsigned long long>(overlaps), static_cast<unsigned long long>(late));
    std::fflush(stdout);

    bool failed = false;
    auto fail = [&](bool condition, const char* why) {
        if (condition) {
            std::fprintf(stderr, "ov-soak: FAILED: %s\n", why);
            failed = true;
        }
    };
    fail(overlaps != 0, "two threads were inside a Direct3D 11 immediate context at once");
    fail(late != 0, "callbacks arrived after their player's DisposePlayer returned");
    fail(rssFails, "the resident set keeps growing");
    fail(descriptors.grows, "the open file descriptors keep growing");
    fail(threads.grows, "the thread count keeps growing");
    fail(figures.calls[Create].load() != figures.calls[Dispose].load() + figures.failedCreates.load(),
        "a player was not disposed");
    fail(figures.failedCreates.load() != 0, "CreatePlayer returned no player");
    fail(figures.failedRestarts != 0, "a test server did not come back");
    fail(figures.frames.load() == 0 || figures.drawnReadBacks.load() == 0, "no picture was drawn");
    return failed ? 1 : 0;
}
