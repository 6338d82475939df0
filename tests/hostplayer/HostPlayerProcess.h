// ov-host-player as a child process of a test: started with a list of options, its stdout and
// stderr kept in files of a private directory, signalled, waited for with a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

class HostPlayerProcess {
public:
    // `environment`: NAME=VALUE entries that are added to (or replace those of) the test's own.
    explicit HostPlayerProcess(std::vector<std::string> arguments, std::vector<std::string> environment = {});
    ~HostPlayerProcess(); // SIGKILL and reap if still running; removes its output files
    HostPlayerProcess(const HostPlayerProcess&) = delete;
    HostPlayerProcess& operator=(const HostPlayerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    const std::string& Error() const { return m_error; }

    // Waits until stdout holds `text`; false if the time ran out or the process ended first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    void Signal(int signal);
    // The exit code once the process has ended by itself within `timeout`; nothing after a
    // time-out (the process is then killed) or when it died of a signal.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

    std::string Stdout() const;
    std::string Stderr() const;

    // Runs to the end: Start, Wait(timeout).
    static std::optional<int> Run(std::vector<std::string> arguments, std::chrono::milliseconds timeout, std::string& out, std::string& err,
        std::vector<std::string> environment = {});

private:
    bool Reap(bool block);

    std::string m_directory;
    std::string m_error;
    pid_t m_pid { -1 };
    bool m_ended { false };
    std::optional<int> m_exitCode;
};

} // namespace ov::test
