// Test servers as child processes: the sensor simulator and the RTSP test server, each started on
// a free loopback port for the length of a test and killed when the helper goes out of scope.
//
//   ov::test::SensorSimulator sensor({ "--fixed-values={\"accel-x\":0.5}" });
//   ASSERT_TRUE(sensor.Running()) << sensor.Error();
//   player.Load(sensor.Url());          // "tcp://127.0.0.1:PORT"
//   ...
//   sensor.Kill();                      // gone mid-stream, without a goodbye
//   ASSERT_TRUE(sensor.Restart());      // same options, same port
//
// The options are the tool's own command-line options (see `--help` of each tool); the helper
// adds "--port=0" in front, so a "--port=N" among them wins. The child gets SIGKILL when the
// thread that started it ends (PR_SET_PDEATHSIG), so a test that aborts leaves no server behind;
// start servers from the test's own thread. The child's stdout after its first line and its
// stderr go to the test's stderr.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

// A loopback port on which nothing listened a moment ago (bound to port 0, then closed): for
// "connection refused" cases. Another process may take it meanwhile, which is unlikely in a test.
int UnusedLoopbackPort();

class TestServerProcess {
public:
    TestServerProcess(const TestServerProcess&) = delete;
    TestServerProcess& operator=(const TestServerProcess&) = delete;
    virtual ~TestServerProcess();

    // True once the server printed its address and until it is killed or found to have exited.
    bool Running();
    // Why starting failed (empty when it did not).
    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    // The server's first line, for example "rtsp://127.0.0.1:PORT/test".
    const std::string& AnnouncedLine() const { return m_line; }

    // SIGKILL and reap: the server vanishes at once, its connections reset.
    void Kill();
    // SIGTERM, then SIGKILL after the timeout; true when it exited by itself in time.
    bool Stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits for the server to exit by itself (for example after --count); true when it did.
    bool WaitForExit(std::chrono::milliseconds timeout);
    // The exit code after a normal exit, nothing while running or after a signal.
    std::optional<int> ExitCode() const { return m_exitCode; }
    // SIGSTOP / SIGCONT: the server freezes with its sockets open, then goes on.
    void Pause();
    void Resume();
    // Starts the server again with the same options on the same port (killing it first when it
    // still runs); false, with Error(), when it does not come up.
    bool Restart();

protected:
    TestServerProcess(std::string path, std::vector<std::string> options);
    // Starts the child with "--port=port" and the options; reads the first line.
    bool Start(int port);
    // The port in the first line the tool prints.
    virtual std::optional<int> PortFromLine(const std::string& line) const = 0;

private:
    bool ReadFirstLine(int fd, std::chrono::milliseconds timeout);
    void Reap(bool wait);

    std::string m_path;
    std::vector<std::string> m_options;
    std::string m_error;
    std::string m_line;
    int m_port { 0 };
    pid_t m_pid { -1 };
    std::optional<int> m_exitCode;
    std::thread m_drain; // copies the rest of the child's stdout to stderr until it closes
};

// ov-sensor-simulator; first line "listening on 127.0.0.1:PORT".
class SensorSimulator : public TestServerProcess {
public:
    explicit SensorSimulator(std::vector<std::string> options = {});
    // "tcp://127.0.0.1:PORT"
    std::string Url() const;

private:
    std::optional<int> PortFromLine(const std::string&) const override;
};

// ov-rtsp-test-server; first line "rtsp://127.0.0.1:PORT/MOUNT".
class RtspTestServer : public TestServerProcess {
public:
    explicit RtspTestServer(std::vector<std::string> options = {});
    // The address the server printed, for example "rtsp://127.0.0.1:PORT/test".
    std::string Url() const { return AnnouncedLine(); }

private:
    std::optional<int> PortFromLine(const std::string&) const override;
};

} // namespace ov::test
