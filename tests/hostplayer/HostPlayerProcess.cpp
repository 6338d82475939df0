/*
 * Forks and execs the player with its stdout and stderr redirected into two files of a fresh /tmp
 * directory, then watches it by polling. The constructor does the start and leaves either a
 * positive m_pid or a reason in m_error. Waiting, for a text or for the end, goes through Reap,
 * which collects the exit status and remembers that in m_ended, so that no signal is sent to a pid
 * already reaped. The output can be read while the child still runs and until the destructor
 * removes the directory.
 */
#include "HostPlayerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ov::test {

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

} // namespace

HostPlayerProcess::HostPlayerProcess(std::vector<std::string> arguments, std::vector<std::string> environment)
{
    char pattern[] = "/tmp/ov-host-player-run-XXXXXX";
    if (!mkdtemp(pattern)) {
        m_error = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    m_directory = pattern;

    // The path goes in front before any pointer is taken, because the insertion moves the strings.
    arguments.insert(arguments.begin(), OV_HOST_PLAYER_PATH);
    // argv and envp are complete before the fork, since the child must not allocate. They point
    // into the strings' own storage, so `arguments` and `variables` must stay unchanged until
    // execve.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The test's environment (GST_PLUGIN_PATH and the rest), with `environment` on top.
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable; ++variable) {
        std::string entry(*variable);
        std::string name = entry.substr(0, entry.find('='));
        // Names are compared up to the "=": an extra GST_DEBUG=4 drops an inherited GST_DEBUG=2
        // but leaves GST_DEBUG_NO_COLOR alone.
        bool replaced = false;
        for (const std::string& extra : environment)
            replaced |= extra.substr(0, extra.find('=')) == name;
        if (!replaced)
            variables.push_back(std::move(entry));
    }
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::string outPath = m_directory + "/stdout", errPath = m_directory + "/stderr";
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) {
        m_error = std::string("cannot create the output files: ") + std::strerror(errno);
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
        return;
    }
    // Taken before the fork: if the test dies before the child has asked for its death signal,
    // that signal never comes, and a changed parent pid is the only sign.
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls from here on. The tool dies with the test (a test that
        // aborts leaves no player behind), and starts with nothing blocked and default actions.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // The copies made by dup2 lose the close-on-exec flag, while the two original descriptors
        // vanish at execve.
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        struct sigaction defaults { };
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            sigaction(signal, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        // A failed execve ends here. Started() is true by then, so the caller sees it as exit code
        // 127.
        _exit(127);
    }
    if (m_pid < 0)
        m_error = std::string("fork: ") + std::strerror(errno);
    close(out);
    close(err);
}

HostPlayerProcess::~HostPlayerProcess()
{
    if (m_pid > 0 && !m_ended) {
        kill(m_pid, SIGKILL);
        Reap(true);
    }
    if (!m_directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
}

bool HostPlayerProcess::Reap(bool block)
{
    if (m_ended)
        return true;
    int status = 0;
    pid_t pid;
    do
        pid = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    while (pid < 0 && errno == EINTR);
    // With WNOHANG a result of 0 means still running; a failed waitpid also counts as not ended.
    if (pid != m_pid)
        return false;
    m_ended = true;
    // After death by a signal m_exitCode stays empty, which Wait passes on as no result.
    if (WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    return true;
}

bool HostPlayerProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Stdout().find(text) != std::string::npos)
            return true;
        // The child may have written the text between the search above and its end, so the file is
        // read once more.
        if (m_pid <= 0 || Reap(false))
            return Stdout().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void HostPlayerProcess::Signal(int signal)
{
    if (m_pid > 0 && !m_ended)
        kill(m_pid, signal);
}

std::optional<int> HostPlayerProcess::Wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            Reap(true);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_exitCode;
}

std::string HostPlayerProcess::Stdout() const
{
    return m_directory.empty() ? std::string() : ReadFile(m_directory + "/stdout");
}

std::string HostPlayerProcess::Stderr() const
{
    return m_directory.empty() ? std::string() : ReadFile(m_directory + "/stderr");
}

std::optional<int> HostPlayerProcess::Run(std::vector<std::string> arguments, std::chrono::milliseconds timeout, std::string& out, std::string& err,
    std::vector<std::string> environment)
{
    HostPlayerProcess process(std::move(arguments), std::move(environment));
    // Without a start `out` is left as it was and `err` holds the reason in place of the tool's
    // stderr.
    if (!process.Started()) {
        err = process.Error();
        return std::nullopt;
    }
    std::optional<int> code = process.Wait(timeout);
    out = process.Stdout();
    err = process.Stderr();
    return code;
}

} // namespace ov::test
