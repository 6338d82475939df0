// The helpers that run the test servers: a server never outlives the test that started it, and
// stopping is clean.
#include "TestServers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace ov::test;
using namespace std::chrono_literals;

namespace {

// Gone, or a zombie that nobody reaped yet: either way no longer serving.
bool ProcessEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string field, name, state;
    stat >> field >> name >> state;
    return state == "Z" || state == "X";
}

// A test process that dies without running any destructor leaves no server behind.
TEST(TestServers, ServerDiesWithTheProcessThatStartedIt)
{
    for (bool rtsp : { false, true }) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t test = fork();
        ASSERT_GE(test, 0);
        if (test == 0) {
            close(fds[0]);
            pid_t server = -1;
            if (rtsp) {
                auto* started = new RtspTestServer({ "--width=320", "--height=240" });
                server = started->Running() ? started->Pid() : -1;
            } else {
                auto* started = new SensorSimulator();
                server = started->Running() ? started->Pid() : -1;
            }
            (void)!write(fds[1], &server, sizeof server);
            _exit(0); // as an aborted test would: the helper's destructor never runs
        }
        close(fds[1]);
        pid_t server = -1;
        ASSERT_EQ(read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
        close(fds[0]);
        ASSERT_GT(server, 0);
        waitpid(test, nullptr, 0);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!ProcessEnded(server) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(ProcessEnded(server)) << (rtsp ? "RTSP test server" : "sensor simulator") << " " << server;
        if (!ProcessEnded(server))
            kill(server, SIGKILL);
    }
}

TEST(TestServers, StopEndsTheSimulatorCleanlyAndRestartComesBack)
{
    SensorSimulator sensor;
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    const int port = sensor.Port();
    EXPECT_TRUE(sensor.Stop());
    EXPECT_EQ(sensor.ExitCode(), 0);
    EXPECT_FALSE(sensor.Running());
    ASSERT_TRUE(sensor.Restart()) << sensor.Error();
    EXPECT_EQ(sensor.Port(), port);
    EXPECT_TRUE(sensor.Running());
}

TEST(TestServers, AFailedStartSaysWhy)
{
    SensorSimulator sensor({ "--rate=-1" });
    EXPECT_FALSE(sensor.Running());
    EXPECT_NE(sensor.Error().find("exited before printing its address"), std::string::npos) << sensor.Error();
    EXPECT_FALSE(sensor.Restart());
    EXPECT_FALSE(sensor.Error().empty());
}

} // namespace
