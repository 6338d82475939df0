// What the benchmark hosts share: the process's own CPU time, clocks, percentiles, RSS, a result
// line for the driver script, simple option parsing, and an in-process tap on the sensor stream
// that records each picture's "timestamp-us" as it passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::bench {

// User + system CPU time of this process (getrusage RUSAGE_SELF), in milliseconds.
double ProcessCpuMs();
// CPU time of the calling thread, in microseconds.
double ThreadCpuUs();
// Wall-clock time in microseconds since the Unix epoch (the clock the senders stamp with).
int64_t RealTimeUs();
// Monotonic time in seconds.
double MonotonicSeconds();
void SleepSeconds(double seconds);

// Keeps the compiler from dropping stores nobody reads.
inline void Clobber(void* p)
{
    asm volatile(""
                 :
                 : "r"(p)
                 : "memory");
}

// VmRSS and VmHWM of this process from /proc/self/status, in KiB.
int64_t RssKiB();
int64_t PeakRssKiB();
// The threads of this process now.
int ThreadCount();

// The q-quantile (0..1) of the values (nearest rank); 0 for none.
double Quantile(std::vector<double> values, double q);

// "--name=value" options; a bare "--name" is "1".
class Options {
public:
    Options(int argc, char** argv);
    std::string Get(const std::string& name, const std::string& fallback = {}) const;
    double Number(const std::string& name, double fallback) const;
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // "WxH"
    bool Size(const std::string& name, int& width, int& height) const;

private:
    std::map<std::string, std::string> m_values;
};

// One line on stdout, "RESULT key=value key=value ...", read by bench/run_bench.py.
class Result {
public:
    Result& Add(const std::string& key, double value);
    Result& Add(const std::string& key, const std::string& value);
    // samples, p50_ms, p99_ms, min_ms and max_ms of latencies in milliseconds.
    // samples, p50_ms, p99_ms, min_ms and max_ms, each key after `prefix`.
    Result& AddLatencies(const std::vector<double>& ms, const std::string& prefix = "");
    void Print() const;

private:
    std::string m_line { "RESULT" };
};

// Sits between a client and the sensor simulator on loopback: accepts one client on a free port,
// connects upstream, forwards the bytes unchanged and records, per picture in stream order, the
// "timestamp-us" of its APP9 segment. Runs on a thread of its own.
class SensorTap {
public:
    SensorTap(std::string upstreamHost, int upstreamPort);
    ~SensorTap();
    SensorTap(const SensorTap&) = delete;
    SensorTap& operator=(const SensorTap&) = delete;

    // Listens; false when it cannot.
    bool Start(std::string& error);
    // "tcp://127.0.0.1:PORT" for the client.
    std::string Url() const;
    // The sender's "timestamp-us" of each picture seen so far, in order.
    std::vector<int64_t> Timestamps() const;

private:
    void Run();
    void Scan(const uint8_t* data, size_t size);

    std::string m_upstreamHost;
    int m_upstreamPort;
    int m_listenFd { -1 };
    int m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<int64_t> m_timestamps;
    std::string m_window; // the last few bytes, to find "timestamp-us" across reads
};

// Host/port of "tcp://host:port".
bool ParseTcpUrl(const std::string& url, std::string& host, int& port);

// A tap started in front of the sensor at `url` ("tcp://host:port"); null, with `error`, when the
// address is not such an address or the tap cannot listen.
std::unique_ptr<SensorTap> StartSensorTap(const std::string& url, std::string& error);

// Sensor latencies in milliseconds: the k-th notification belongs to the k-th picture that passed
// the tap (the simulator numbers its pictures from 0 per connection and nothing on the way drops
// one); the first `skip` notifications (the warm-up) are left out.
std::vector<double> SensorLatencies(const std::vector<int64_t>& sentUs, const std::vector<int64_t>& notifiedUs, size_t skip);

} // namespace ov::bench
