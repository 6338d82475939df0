#include "BenchCommon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace ov::bench {

double ProcessCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Covers the calling thread alone, so both readings of a difference must be taken on the thread
// being measured.
double ThreadCpuUs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

int64_t RealTimeUs()
{
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The clock's starting point is unspecified; only differences between two readings mean anything.
double MonotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {

// A number field of /proc/self/status ("VmRSS:", "Threads:").
int64_t StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, length, key) == 0)
            return std::strtoll(line.c_str() + length, nullptr, 10);
    }
    return 0;
}

} // namespace

int64_t RssKiB()
{
    return StatusKiB("VmRSS:");
}

int64_t PeakRssKiB()
{
    return StatusKiB("VmHWM:");
}

int ThreadCount()
{
    return static_cast<int>(StatusKiB("Threads:"));
}

// Takes a copy because it sorts. With 10 values, q = 0.5 gives rank 5, the fifth smallest, and q =
// 0.99 gives ceil(9.9) = 10, the largest. q = 0 gives rank 0, which the clamp lifts to 1, the
// minimum.
double Quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(q * values.size()));
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

Options::Options(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0)
            continue;
        // The first '=' splits, so a value may itself contain one. For "--size=1280x720" it is at
        // index 6, and substr(2, 4) yields "size". A repeated option overwrites the earlier one.
        const size_t equals = arg.find('=');
        std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        std::string value = equals == std::string::npos ? std::string(1, '1') : arg.substr(equals + 1);
        m_values.insert_or_assign(std::move(name), std::move(value));
    }
}

std::string Options::Get(const std::string& name, const std::string& fallback) const
{
    auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

// The fallback serves only an absent option; a value that does not start with a number reads as 0.
double Options::Number(const std::string& name, double fallback) const
{
    auto it = m_values.find(name);
    return it == m_values.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

bool Options::Size(const std::string& name, int& width, int& height) const
{
    auto it = m_values.find(name);
    if (it == m_values.end())
        return false;
    return std::sscanf(it->second.c_str(), "%dx%d", &width, &height) == 2;
}

Result& Result::Add(const std::string& key, double value)
{
    char text[64];
    // Six significant digits: 1234567 is printed as 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", value);
    return Add(key, std::string(text));
}

Result& Result::Add(const std::string& key, const std::string& value)
{
    m_line += " " + key + "=" + value;
    return *this;
}

Result& Result::AddLatencies(const std::vector<double>& ms, const std::string& prefix)
{
    return Add(prefix + "samples", static_cast<double>(ms.size()))
        .Add(prefix + "p50_ms", Quantile(ms, 0.5))
        .Add(prefix + "p99_ms", Quantile(ms, 0.99))
        .Add(prefix + "min_ms", Quantile(ms, 0))
        .Add(prefix + "max_ms", Quantile(ms, 1));
}

void Result::Print() const
{
    std::printf("%s\n", m_line.c_str());
    // Stdout is usually block-buffered when piped, so the flush lets a reader see the line at
    // once.
    std::fflush(stdout);
}

bool ParseTcpUrl(const std::string& url, std::string& host, int& port)
{
    const std::string prefix = "tcp://";
    if (url.rfind(prefix, 0) != 0)
        return false;
    std::string rest = url.substr(prefix.size());
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = rest.substr(0, colon);
    // atoi gives 0 for text without a leading number, which the final check rejects.
    port = std::atoi(rest.c_str() + colon + 1);
    return port > 0;
}

std::unique_ptr<SensorTap> StartSensorTap(const std::string& url, std::string& error)
{
    std::string host;
    int port = 0;
    if (!ParseTcpUrl(url, host, port)) {
        error = "bad tcp address " + url;
        return nullptr;
    }
    auto tap = std::make_unique<SensorTap>(host, port);
    if (!tap->Start(error))
        return nullptr;
    return tap;
}

// Stops at the shorter list. Both must use the same clock: sent at 34000 and notified at 39500
// gives 5.5 ms.
std::vector<double> SensorLatencies(const std::vector<int64_t>& sentUs, const std::vector<int64_t>& notifiedUs, size_t skip)
{
    std::vector<double> ms;
    for (size_t k = skip; k < notifiedUs.size() && k < sentUs.size(); ++k)
        ms.push_back((notifiedUs[k] - sentUs[k]) / 1000.0);
    return ms;
}

SensorTap::SensorTap(std::string upstreamHost, int upstreamPort)
    : m_upstreamHost(std::move(upstreamHost))
    , m_upstreamPort(upstreamPort)
{
}

SensorTap::~SensorTap()
{
    // The order matters: the thread polls the listening socket, so it must be told to stop and be
    // joined before that socket is closed.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        close(m_listenFd);
}

bool SensorTap::Start(std::string& error)
{
    m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one, for
    // Url().
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(m_listenFd, 1) != 0 || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = std::string("tap: cannot listen: ") + std::strerror(errno);
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
    return true;
}

std::string SensorTap::Url() const
{
    return "tcp://127.0.0.1:" + std::to_string(m_port);
}

std::vector<int64_t> SensorTap::Timestamps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timestamps;
}

void SensorTap::Run()
{
    pollfd waitClient { m_listenFd, POLLIN, 0 };
    // The 100 ms timeout makes the loop look at m_stop regularly even if no client ever comes.
    while (!m_stop && poll(&waitClient, 1, 100) <= 0) { }
    if (m_stop)
        return;
    int client = accept(m_listenFd, nullptr, nullptr);
    int upstream = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_upstreamPort));
    inet_pton(AF_INET, m_upstreamHost.c_str(), &address.sin_addr);
    if (client < 0 || upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "tap: cannot connect to the sensor: %s\n", std::strerror(errno));
        if (client >= 0)
            close(client);
        if (upstream >= 0)
            close(upstream);
        return;
    }
    int one = 1;
    // Turns off Nagle's algorithm, which could hold back small writes and inflate the measured
    // latency.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::vector<uint8_t> buffer(1 << 16);
    pollfd readable { upstream, POLLIN, 0 };
    while (!m_stop) {
        if (poll(&readable, 1, 100) <= 0)
            continue;
        ssize_t got = read(upstream, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        // Forward first: the tap must add as little delay as it can.
        for (ssize_t sent = 0; sent < got;) {
            ssize_t n = write(client, buffer.data() + sent, static_cast<size_t>(got - sent));
            if (n <= 0) {
                // The break leaves only the inner loop; the negative count makes the check after
                // it end the relay too.
                got = -1;
                break;
            }
            sent += n;
        }
        if (got < 0)
            break;
        Scan(buffer.data(), static_cast<size_t>(got));
    }
    close(upstream);
    close(client);
}

// Runs only on the relay thread, so m_window needs no lock.
void SensorTap::Scan(const uint8_t* data, size_t size)
{
    static const std::string key = "\"timestamp-us\":";
    m_window.append(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    for (;;) {
        size_t at = m_window.find(key, from);
        if (at == std::string::npos)
            break;
        size_t digits = at + key.size();
        size_t end = digits;
        // The stream carries binary picture data, and isdigit is undefined for negative char
        // values, hence the cast.
        while (end < m_window.size() && (std::isdigit(static_cast<unsigned char>(m_window[end])) || m_window[end] == '-'))
            ++end;
        // A number counts only once a byte after it shows that it ended. If one read ends in 176
        // and the next starts with 648 and a comma, the key stays in the window and 176648 is
        // recorded once.
        if (end == m_window.size()) {
            // The number may go on in the next read.
            from = at;
            m_window.erase(0, from);
            return;
        }
        int64_t value = std::strtoll(m_window.c_str() + digits, nullptr, 10);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_timestamps.push_back(value);
        }
        from = end;
    }
    // Keep only a tail long enough to hold a key split across two reads, never one already read.
    const size_t keep = key.size() + 32;
    // The key has 15 characters, so at most 47 bytes stay. In a 1000-byte window keepFrom is 953;
    // had the last number ended at 990, only the 10 bytes after it would remain.
    size_t keepFrom = m_window.size() > keep ? m_window.size() - keep : 0;
    m_window.erase(0, std::max(from, keepFrom));
}

} // namespace ov::bench
