// The first players of a process, started at the same moment from several host threads: the first
// Play of each stream kind is where GStreamer's sources first use GLib's socket types, and
// hosts commonly start all their players together at start-up. Each attempt is a fresh process
// (a child running this program's FirstUse.Child), since the first use happens once per process;
// a child that does not finish in time is a hang: its stacks are printed and the test fails.
//
// Attempts: OV_FIRST_USE_ATTEMPTS (default 12).
#include "ReliabilityHost.h"

#include <gio/gio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ov::reliability;
using namespace std::chrono_literals;

namespace {

constexpr int kThreads = 8;
// A child's players wait for their pictures up to the tests' deadline; a child still running well
// after it hangs.
constexpr auto kChildTimeout = ov::test::kDeadline + 30s;

// Runs this program as FirstUse.Child with the two addresses; the exit status, or nothing when it
// hung (then it has been killed after its stacks were printed).
std::optional<int> RunChild(const std::string& sensorUrl, const std::string& rtspUrl)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("OV_FIRST_USE_SENSOR", sensorUrl.c_str(), 1);
        setenv("OV_FIRST_USE_RTSP", rtspUrl.c_str(), 1);
        // gdb in the parent may attach to the child.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        execl("/proc/self/exe", "first_use_child", "--gtest_filter=FirstUse.Child", nullptr);
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    std::fprintf(stderr, "HANG: child %d did not finish within %lld s; its stacks:\n", int(pid),
        static_cast<long long>(kChildTimeout.count()));
    PrintStacks(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

} // namespace

TEST(FirstUse, ConcurrentFirstPlaysOfBothKindsFinish)
{
    ReliabilityHost host;
    ASSERT_EQ(host.Problem(), "");
    const long attempts = PositiveFromEnv("OV_FIRST_USE_ATTEMPTS", 12);
    long hangs = 0, failures = 0;
    for (long i = 0; i < attempts; ++i) {
        std::optional<int> status = RunChild(host.Url(Source::Sensor), host.Url(Source::Rtsp));
        if (!status)
            ++hangs;
        else if (*status != 0)
            ++failures;
    }
    std::printf("reliability: first use: %ld processes starting %d players at once, %ld hung, %ld failed\n",
        attempts, kThreads, hangs, failures);
    EXPECT_EQ(hangs, 0) << "processes hung in their first Play (stacks above)";
    EXPECT_EQ(failures, 0);
}

// One attempt, in a process of its own (started by the test above).
TEST(FirstUse, Child)
{
    const char* sensor = std::getenv("OV_FIRST_USE_SENSOR");
    const char* rtsp = std::getenv("OV_FIRST_USE_RTSP");
    if (!sensor || !rtsp)
        GTEST_SKIP() << "runs only as the child of FirstUse.ConcurrentFirstPlaysOfBothKindsFinish";
    std::optional<int64_t> luid = ov::test::AdapterLuid(0);
    ASSERT_TRUE(luid);

    // OV_FIRST_USE_PREINIT=1: register GIO's socket types before the players start, the way the
    // library can do it once in the first CreatePlayer (shows that this removes the hang).
    if (const char* preinit = std::getenv("OV_FIRST_USE_PREINIT"); preinit && *preinit == '1') {
        gst_init(nullptr, nullptr);
        g_type_ensure(G_TYPE_INET_SOCKET_ADDRESS);
        g_type_ensure(G_TYPE_INET_ADDRESS);
        g_type_class_unref(g_type_class_ref(G_TYPE_SOCKET_CLIENT));
    }

    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> shown { 0 };
    // The players start together and wait for their pictures against one deadline.
    const auto deadline = std::chrono::steady_clock::now() + ov::test::kDeadline;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PlayerProbe probe;
            PlayerHandle player = CreatePlayer(SharedTexture, *luid);
            if (!player)
                return;
            SetFrameNotify(player, probe.FrameCallback());
            SetFrameSize(player, kFrameWidth, kFrameHeight);
            Load(player, t % 2 ? rtsp : sensor);
            start.arrive_and_wait();
            Play(player);
            if (probe.WaitForFrames(1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
                ++shown;
            Stop(player);
            DisposePlayer(player);
            probe.MarkDisposed();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shown.load(), kThreads);
}
