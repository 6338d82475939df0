// Session churn: several host threads Stop, Play, Load and Dispose their players at random, as
// fast as a host may, against a healthy camera, a camera that freezes mid-stream and thaws again
// (SIGSTOP / SIGCONT), a camera that never answers DESCRIBE, a sensor and a sensor whose connect
// never completes. Each ended session is closed in the background while the next one plays; in
// the sanitizer build a close that touched what the next Play uses (the old shape: a TEARDOWN
// that ran late freeing the session manager that PLAYING was setting up) is a use after free.
// Fails on a hang (watchdog with every thread's stack), on a callback after DisposePlayer, on a
// close that does not end, and, in the sanitizer build, on any report.
//
// Length: OV_CHURN_SECONDS (default: the build's CTest length).
#include "GstOvSessionWorker.h"
#include "ReliabilityHost.h"
#include "Watchdog.h"

#include <LoopbackListeners.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <vector>

using namespace ov::reliability;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifndef OV_CHURN_DEFAULT_SECONDS
#define OV_CHURN_DEFAULT_SECONDS 20
#endif

namespace {

constexpr int kHostThreads = 6;

struct Counts {
    std::atomic<long> calls { 0 };
    std::atomic<long> lives { 0 };
    std::atomic<long> freezes { 0 };
};

TEST(Churn, StopPlayLoadAndDisposeAtRandomAgainstHealthyAndFrozenCameras)
{
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);

    ReliabilityHost host;
    ASSERT_EQ(host.Problem(), "");
    ov::test::RtspTestServer freezing(FastRtspOptions());
    ASSERT_TRUE(freezing.Running()) << freezing.Error();
    ov::test::SilentListener mute;
    ov::test::DroppingListener unreachable;
    ASSERT_TRUE(mute.Port() && unreachable.Port());
    // Weighted: the freezing camera most, where an ended session's close runs late while the
    // next Play sets up; the sensor that never answers least (a connect that took Play's
    // thread for 10 s would throttle the churn of a design that had one).
    const std::string healthyCamera = host.Url(Source::Rtsp);
    const std::string muteCamera = "rtsp://127.0.0.1:" + std::to_string(mute.Port()) + "/test";
    const std::string sensor = host.Url(Source::Sensor);
    const std::string unreachableSensor = "tcp://127.0.0.1:" + std::to_string(unreachable.Port());
    const std::string urls[] = {
        healthyCamera,
        healthyCamera,
        freezing.Url(),
        freezing.Url(),
        freezing.Url(),
        freezing.Url(),
        muteCamera,
        sensor,
        sensor,
        unreachableSensor,
    };

    const auto length = std::chrono::seconds(PositiveFromEnv("OV_CHURN_SECONDS", OV_CHURN_DEFAULT_SECONDS));
    const unsigned seed = unsigned(std::random_device {}());
    std::fprintf(stderr, "churn: seed %u\n", seed);
    const auto deadline = Clock::now() + length;
    Counts counts;
    Watchdog watchdog("churn", kHostThreads, [](size_t) { return std::string("control"); });

    // The freezing camera stops with its connections open for a while, then goes on: sessions
    // begun against it freeze mid-stream, and some end while it is frozen.
    std::atomic<bool> done { false };
    std::thread freezer([&] {
        std::mt19937 random(seed);
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 400));
            freezing.Pause();
            ++counts.freezes;
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1200));
            freezing.Resume();
        }
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < kHostThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + 1 + t);
            auto url = [&] { return urls[random() % std::size(urls)].c_str(); };
            auto call = [&](const char* what, auto&& work) {
                watchdog.Beat(t, what);
                work();
                watchdog.Beat(t, "");
                ++counts.calls;
            };
            // A probe per player life: a disposed one counts every later callback as late.
            std::unique_ptr<PlayerProbe> probe;
            PlayerHandle player = nullptr;
            auto create = [&] {
                probe = std::make_unique<PlayerProbe>();
                player = CreatePlayer(SharedTexture, host.Luid());
                SetFrameNotify(player, probe->FrameCallback());
                SetErrorNotify(player, probe->ErrorCallback());
                SetFrameSize(player, kFrameWidth, kFrameHeight);
                Load(player, url());
                Play(player);
                ++counts.lives;
            };
            call("CreatePlayer, Load, Play", create);
            while (Clock::now() < deadline) {
                const unsigned choice = random() % 20;
                if (choice < 8) {
                    // The old shape: the next session begins while the last one closes.
                    call("Stop, Play", [&] {
                        Stop(player);
                        Play(player);
                    });
                } else if (choice < 12) {
                    call("Stop, Load, Play", [&] {
                        Stop(player);
                        Load(player, url());
                        Play(player);
                    });
                } else if (choice < 14) {
                    call("DisposePlayer, CreatePlayer, Load, Play", [&] {
                        DisposePlayer(player);
                        probe->MarkDisposed();
                        create();
                    });
                } else if (choice < 17) {
                    call("Play", [&] { Play(player); });
                } else {
                    call("Stop", [&] { Stop(player); });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
            }
            call("DisposePlayer", [&] { DisposePlayer(player); });
            probe->MarkDisposed();
            watchdog.Retire(t);
        });
    }
    for (auto& thread : threads)
        thread.join();
    done = true;
    freezer.join();
    freezing.Resume();

    // Every ended session's element is closed and freed in bounded time, frozen ones included.
    const bool drained = GstOvSessionWorker::Drain(30s);
    std::printf("reliability: churn: %lld s (seed %u), %d host threads, %ld control calls, %ld player lives, %ld camera "
                "freezes; callbacks after DisposePlayer: %llu; sessions left closing: %s\n",
        static_cast<long long>(length.count()), seed, kHostThreads, counts.calls.load(), counts.lives.load(),
        counts.freezes.load(), static_cast<unsigned long long>(LateCallbackCount()), drained ? "none" : "SOME");
    EXPECT_TRUE(drained) << "the session worker was still closing source elements after 30 s";
    EXPECT_EQ(LateCallbackCount(), 0u);
}

} // namespace
