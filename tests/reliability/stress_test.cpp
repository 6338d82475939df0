// Many host threads at once: each creates players (both stream kinds, both renderers), loads,
// plays, reloads and resizes them, renders from a render thread per player at 120 Hz, and disposes
// them in random order. Fails on a deadlock (a watchdog prints every thread's stack and ends the
// process), on an overlap of two threads inside a Direct3D 11 immediate context, and on a callback
// that arrives after its player's DisposePlayer returned.
//
// Length: OV_STRESS_SECONDS (default: the build's CTest length); scripts/reliability.sh runs 60 s.
//
// A wall of cameras: 32 players of both kinds play, then all of them are stopped and disposed at
// once (a thread each) or one after the other (one thread), round after round, under the same
// watchdog. Rounds: OV_STRESS_ROUNDS (default: the build's CTest count).
#include "ReliabilityHost.h"
#include "Watchdog.h"

#include <d3d11_standin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ov::reliability;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifndef OV_STRESS_DEFAULT_SECONDS
#define OV_STRESS_DEFAULT_SECONDS 15
#endif
#ifndef OV_STRESS_DEFAULT_ROUNDS
#define OV_STRESS_DEFAULT_ROUNDS 4
#endif

namespace {

constexpr int kHostThreads = 8;
constexpr int kMaxPlayersPerThread = 3;
constexpr auto kRenderPeriod = std::chrono::microseconds(1000000 / 120);

struct Figures {
    std::atomic<long> created { 0 };
    std::atomic<long> disposed { 0 };
    std::atomic<long> reloads { 0 };
    std::atomic<long> renders { 0 };
    std::atomic<long> drawnReadBacks { 0 };
    std::atomic<long> frames { 0 };
    std::atomic<long> errors { 0 };
};

// One player with its own texture and render thread; owned by one host thread.
class StressPlayer {
public:
    StressPlayer(ReliabilityHost& host, Figures& figures, Watchdog& watchdog, size_t beat, RendererType renderer)
        : m_host(host)
        , m_figures(figures)
        , m_watchdog(watchdog)
        , m_beat(beat)
    {
        m_texture = host.NewTexture();
        host.Host().Fill(m_texture, kHostMarker);
        m_handle = CreatePlayer(renderer, host.Luid());
        if (!m_handle)
            return;
        ++figures.created;
        SetFrameNotify(m_handle, m_probe.FrameCallback());
        SetErrorNotify(m_handle, m_probe.ErrorCallback());
        m_render = std::thread([this] { RenderLoop(); });
    }

    ~StressPlayer()
    {
        m_stopRender = true;
        if (m_render.joinable())
            m_render.join();
        m_watchdog.Retire(m_beat);
        if (!m_handle)
            return;
        // The host's render thread has stopped: no call on the handle starts from here on.
        DisposePlayer(m_handle);
        m_probe.MarkDisposed();
        ++m_figures.disposed;
        m_figures.frames += m_probe.Frames();
        m_figures.errors += m_probe.Errors();
        for (const std::string& message : m_probe.ErrorMessages())
            std::fprintf(stderr, "error callback: %s\n", message.c_str());
    }

    bool Valid() const { return m_handle != nullptr; }
    PlayerHandle Handle() const { return m_handle; }

private:
    void RenderLoop()
    {
        auto next = Clock::now();
        for (long count = 1; !m_stopRender; ++count) {
            RenderRound(m_handle, m_host.Host(), m_texture, count, m_watchdog, m_beat, kRenderPeriod, next, m_figures.drawnReadBacks);
            ++m_figures.renders;
        }
    }

    ReliabilityHost& m_host;
    Figures& m_figures;
    Watchdog& m_watchdog;
    size_t m_beat;
    ov::test::SharedTexture m_texture;
    PlayerProbe m_probe;
    PlayerHandle m_handle { nullptr };
    std::atomic<bool> m_stopRender { false };
    std::thread m_render;
};

// OV_STRESS_SEED repeats a run's random order (as far as timing allows); by default each run has
// its own, printed with the figures.
unsigned StressSeed()
{
    const char* value = std::getenv("OV_STRESS_SEED");
    if (value && *value)
        return unsigned(std::strtoul(value, nullptr, 10));
    return unsigned(std::random_device {}());
}

TEST(Stress, EightHostThreadsCreateRenderAndDisposePlayersInRandomOrder)
{
    // gdb, started by the watchdog, may attach to this process.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);

    ReliabilityHost host;
    ASSERT_EQ(host.Problem(), "");
    const std::string urls[] = { host.Url(Source::Sensor), host.Url(Source::Rtsp) };

    const auto length = std::chrono::seconds(PositiveFromEnv("OV_STRESS_SECONDS", OV_STRESS_DEFAULT_SECONDS));
    const unsigned seed = StressSeed();
    std::fprintf(stderr, "stress: seed %u (OV_STRESS_SEED)\n", seed);
    Figures figures;
    // One beat per host thread and one per render thread slot.
    Watchdog watchdog("stress", kHostThreads * (1 + kMaxPlayersPerThread),
        [](size_t beat) { return beat < kHostThreads ? "control" : "render"; });
    D3D11StandinResetContextOverlapCount();
    const auto deadline = Clock::now() + length;

    std::vector<std::thread> threads;
    for (int t = 0; t < kHostThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + t);
            auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
            const size_t ownBeat = t;
            // Render-thread beats of this host thread's player places.
            auto renderBeat = [&](size_t place) { return kHostThreads + t * kMaxPlayersPerThread + place; };
            std::vector<std::unique_ptr<StressPlayer>> places(kMaxPlayersPerThread);

            auto call = [&](const char* what, auto&& work) {
                watchdog.Beat(ownBeat, what);
                work();
                watchdog.Beat(ownBeat, "");
            };
            auto randomUrl = [&] { return urls[random() % 2]; };

            while (Clock::now() < deadline) {
                size_t place = random() % kMaxPlayersPerThread;
                std::unique_ptr<StressPlayer>& player = places[place];
                if (!player) {
                    // Three of four players render into a shared texture; the others show a window.
                    RendererType renderer = chance(0.75) ? RendererType(SharedTexture) : RendererType(VideoSink);
                    call("CreatePlayer, SetFrameSize, Load, Play", [&] {
                        player = std::make_unique<StressPlayer>(host, figures, watchdog, renderBeat(place), renderer);
                        if (!player->Valid())
                            return;
                        SetFrameSize(player->Handle(), 32 + random() % 320, 32 + random() % 240);
                        Load(player->Handle(), randomUrl().c_str());
                        Play(player->Handle());
                    });
                    if (!player->Valid())
                        ADD_FAILURE() << "CreatePlayer returned no player";
                } else if (chance(0.3)) {
                    call("DisposePlayer", [&] { player.reset(); });
                } else if (chance(0.3)) {
                    call("Stop, Load, Play", [&] {
                        Stop(player->Handle());
                        Load(player->Handle(), randomUrl().c_str());
                        Play(player->Handle());
                    });
                    ++figures.reloads;
                } else if (chance(0.5)) {
                    call("SetFrameSize", [&] { SetFrameSize(player->Handle(), 8 + random() % 640, 8 + random() % 480); });
                } else {
                    call("EnableDecorations", [&] { EnableDecorations(player->Handle(), random() % 2); });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
            }
            // Dispose what is left, in random order.
            std::shuffle(places.begin(), places.end(), random);
            for (auto& player : places)
                call("DisposePlayer", [&] { player.reset(); });
            watchdog.Retire(ownBeat);
        });
    }
    for (auto& thread : threads)
        thread.join();

    const uint64_t overlaps = D3D11StandinGetContextOverlapCount();
    const uint64_t late = LateCallbackCount();
    std::printf("reliability: stress: %lld s (seed %u), %d host threads, %ld players created and %ld disposed, %ld reloads, "
                "%ld RenderFrame calls (%ld read-backs showed a drawn picture), %ld frames announced, %ld error "
                "callbacks; context overlaps: %llu, callbacks after DisposePlayer: %llu, deadlocks: 0\n",
        static_cast<long long>(length.count()), seed, kHostThreads, figures.created.load(), figures.disposed.load(),
        figures.reloads.load(), figures.renders.load(), figures.drawnReadBacks.load(), figures.frames.load(),
        figures.errors.load(), static_cast<unsigned long long>(overlaps), static_cast<unsigned long long>(late));

    EXPECT_EQ(overlaps, 0u) << "two threads were inside a Direct3D 11 immediate context at once";
    EXPECT_EQ(late, 0u) << "callbacks arrived after their player's DisposePlayer returned";
    EXPECT_EQ(figures.created.load(), figures.disposed.load());
    EXPECT_GT(figures.frames.load(), 0);
    EXPECT_GT(figures.drawnReadBacks.load(), 0);
}

TEST(Stress, WallOfPlayersStoppedAndDisposedAtOnceAndOneAfterTheOther)
{
    constexpr int kPlayers = 32;
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);

    ReliabilityHost host;
    ASSERT_EQ(host.Problem(), "");
    // One encoder for all the wall's RTSP players, as a camera serves many clients.
    std::vector<std::string> rtspOptions = FastRtspOptions();
    rtspOptions.push_back("--shared");
    ov::test::RtspTestServer camera(rtspOptions);
    ASSERT_TRUE(camera.Running()) << camera.Error();
    const std::string urls[] = { host.Url(Source::Sensor), camera.Url() };

    const long rounds = PositiveFromEnv("OV_STRESS_ROUNDS", OV_STRESS_DEFAULT_ROUNDS);
    // One beat per player's thread; the one-after-the-other rounds use the first.
    Watchdog watchdog("stress wall", kPlayers, [](size_t) { return std::string("control"); });
    long played = 0, silent = 0;
    for (long round = 0; round < rounds; ++round) {
        const bool atOnce = round % 2 == 0;
        std::vector<std::unique_ptr<PlayerProbe>> probes;
        std::vector<PlayerHandle> players;
        for (int i = 0; i < kPlayers; ++i) {
            // Each player's calls within the watchdog's limit, not all 32 of them.
            watchdog.Beat(0, "CreatePlayer, Load, Play");
            probes.push_back(std::make_unique<PlayerProbe>());
            PlayerHandle player = CreatePlayer(SharedTexture, host.Luid());
            ASSERT_TRUE(player);
            SetFrameNotify(player, probes.back()->FrameCallback());
            SetErrorNotify(player, probes.back()->ErrorCallback());
            SetFrameSize(player, kFrameWidth, kFrameHeight);
            Load(player, urls[i % 2].c_str());
            Play(player);
            players.push_back(player);
        }
        // The pictures themselves, all against one generous deadline: a loaded machine shows
        // them later, not never. The wait is no call into the library, so the watchdog does not
        // watch it.
        for (size_t beat = 0; beat < kPlayers; ++beat)
            watchdog.Retire(beat);
        std::vector<const PlayerProbe*> watched;
        for (const auto& probe : probes)
            watched.push_back(probe.get());
        const std::vector<size_t> without = ov::test::PlayersWithoutFrames(watched, 1);
        played += long(probes.size() - without.size());
        silent += long(without.size());
        for (size_t i : without)
            std::fprintf(stderr, "round %ld: %s player %zu showed no picture; errors: %s\n", round, i % 2 ? "RTSP" : "sensor", i,
                probes[i]->FirstError("none").c_str());

        auto stopAndDispose = [&](size_t beat, int i) {
            watchdog.Beat(beat, "Stop");
            Stop(players[i]);
            watchdog.Beat(beat, "DisposePlayer");
            DisposePlayer(players[i]);
            probes[i]->MarkDisposed();
            watchdog.Beat(beat, "");
        };
        if (atOnce) {
            std::vector<std::thread> threads;
            for (int i = 0; i < kPlayers; ++i)
                threads.emplace_back([&, i] { stopAndDispose(i, i); });
            for (auto& thread : threads)
                thread.join();
        } else {
            for (int i = 0; i < kPlayers; ++i)
                stopAndDispose(0, i);
        }
        for (size_t beat = 0; beat < kPlayers; ++beat)
            watchdog.Retire(beat);
        for (auto& probe : probes) {
            for (const std::string& message : probe->ErrorMessages())
                std::fprintf(stderr, "round %ld: error callback: %s\n", round, message.c_str());
        }
    }

    std::printf("reliability: stress wall: %ld rounds of %d players stopped and disposed at once or one after the other, "
                "%ld players showed pictures, %ld did not; callbacks after DisposePlayer: %llu, deadlocks: 0\n",
        rounds, kPlayers, played, silent, static_cast<unsigned long long>(LateCallbackCount()));
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(LateCallbackCount(), 0u);
}

} // namespace
