/*
 * Forks a server tool, learns its port from the first line on its stdout, and then gives the pipe
 * to a thread that copies the remaining output to stderr. The derived classes supply the tool's
 * path and the pattern for that line, and start the child in their constructors. A positive m_pid
 * stands for a child not yet reaped, and Reap is the one place that clears it. No method takes a
 * lock, so calls on one object must not overlap.
 */
#include "TestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace ov::test {

namespace {

// How long a tool may take to print its address: GStreamer's registry may be rebuilt first.
constexpr std::chrono::seconds kStartTimeout { 20 };

// Owns fd. The loop ends at a read error or at end of file, which comes once every copy of the
// pipe's write end is closed.
void CopyToStderr(int fd)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        fwrite(buffer, 1, static_cast<size_t>(n), stderr);
    }
    close(fd);
}

} // namespace

int UnusedLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. A failure
    // of either returns 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

TestServerProcess::TestServerProcess(std::string path, std::vector<std::string> options)
    : m_path(std::move(path))
    , m_options(std::move(options))
{
}

TestServerProcess::~TestServerProcess()
{
    Kill();
}

bool TestServerProcess::Start(int port)
{
    m_error.clear();
    m_line.clear();
    m_exitCode.reset();

    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> arguments { m_path, "--port=" + std::to_string(port) };
    arguments.insert(arguments.end(), m_options.begin(), m_options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // The pointers refer into arguments, which must not change from here on. execv needs the
    // closing null.
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec, so that servers started at the same time by other threads do not hold
    // this pipe open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Taken before fork, so the child can notice that it has already been given another parent, in
    // which case the death signal would not come.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127); // the test died before prctl took effect
        // The copy made by dup2 is not close-on-exec, so stdout survives execv while both original
        // pipe ends close.
        dup2(fds[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a write end, reading would never reach end of file after the child's
    // exit.
    close(fds[1]);
    m_pid = pid;

    if (!ReadFirstLine(fds[0], kStartTimeout)) {
        close(fds[0]);
        Kill();
        return false;
    }
    std::optional<int> announced = PortFromLine(m_line);
    if (!announced) {
        m_error = "unexpected first line from " + m_path + ": \"" + m_line + "\"";
        close(fds[0]);
        Kill();
        return false;
    }
    m_port = *announced;
    // From here on the drain thread owns fds[0]; the failure paths above close it themselves.
    m_drain = std::thread(CopyToStderr, fds[0]);
    return true;
}

bool TestServerProcess::ReadFirstLine(int fd, std::chrono::milliseconds timeout)
{
    // One deadline covers the whole line, so a child that prints it slowly gains no extra time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            m_error = m_path + " printed no address within " + std::to_string(timeout.count()) + " ms";
            return false;
        }
        pollfd pfd { fd, POLLIN, 0 };
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char c;
        // One byte at a time, so nothing after the newline is taken away from the drain thread.
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A blocking reap, because end of file can arrive shortly before the exit code can be
            // collected.
            Reap(true);
            m_error = m_path + " exited before printing its address";
            if (m_exitCode)
                m_error += " (exit code " + std::to_string(*m_exitCode) + ")";
            return false;
        }
        if (c == '\n')
            return true;
        m_line += c;
    }
}

// Without wait, waitpid returns 0 for a running child and m_pid stays. A child ended by a signal
// clears m_pid but leaves m_exitCode empty.
void TestServerProcess::Reap(bool wait)
{
    if (m_pid <= 0)
        return;
    int status = 0;
    pid_t result;
    do
        result = waitpid(m_pid, &status, wait ? 0 : WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result == 0)
        return; // still running
    if (result == m_pid && WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    m_pid = -1;
    if (m_drain.joinable())
        m_drain.join();
}

bool TestServerProcess::Running()
{
    Reap(false);
    return m_pid > 0;
}

void TestServerProcess::Kill()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        Reap(true);
    }
    if (m_drain.joinable())
        m_drain.join();
}

bool TestServerProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Running also reaps, so this polling is what fills m_exitCode.
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool TestServerProcess::Stop(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return true;
    // A paused child does not act on SIGTERM until it is resumed, so it is killed after the
    // timeout.
    kill(m_pid, SIGTERM);
    if (WaitForExit(timeout))
        return true;
    Kill();
    return false;
}

void TestServerProcess::Pause()
{
    if (m_pid > 0)
        kill(m_pid, SIGSTOP);
}

void TestServerProcess::Resume()
{
    if (m_pid > 0)
        kill(m_pid, SIGCONT);
}

bool TestServerProcess::Restart()
{
    Kill();
    if (m_port <= 0) {
        m_error = "the server never ran, so it has no port to restart on";
        return false;
    }
    return Start(m_port);
}

SensorSimulator::SensorSimulator(std::vector<std::string> options)
    : TestServerProcess(OV_SENSOR_SIMULATOR_PATH, std::move(options))
{
    // Started here and not in the base constructor, because Start calls PortFromLine, which is
    // pure virtual there.
    Start(0);
}

std::string SensorSimulator::Url() const
{
    return "tcp://127.0.0.1:" + std::to_string(Port());
}

std::optional<int> SensorSimulator::PortFromLine(const std::string& line) const
{
    static const std::regex pattern(R"(^listening on 127\.0\.0\.1:(\d+)$)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern))
        return std::nullopt;
    return std::stoi(match[1]);
}

RtspTestServer::RtspTestServer(std::vector<std::string> options)
    : TestServerProcess(OV_RTSP_TEST_SERVER_PATH, std::move(options))
{
    Start(0);
}

std::optional<int> RtspTestServer::PortFromLine(const std::string& line) const
{
    static const std::regex pattern(R"(^rtsp://127\.0\.0\.1:(\d+)/.*$)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern))
        return std::nullopt;
    return std::stoi(match[1]);
}

} // namespace ov::test
