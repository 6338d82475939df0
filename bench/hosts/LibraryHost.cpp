// ov-bench-library: a host of the player library for the benchmarks. It loads the library with
// GModule (dlopen) as a desktop host does, creates shared-texture players on the emulated adapter, gives
// each its own keyed-mutex BGRA texture and render thread, and calls RenderFrame after every
// frame notification. Modes (--mode=):
//
//   cpu          process CPU per rendered picture over a window after a warm-up, N players
//   latency      per picture: RTSP sender time (read from the texture) to the end of RenderFrame,
//                or the sensor's "timestamp-us" to the frame notification
//   memory       RSS after each additional playing player, and the peak
//   renderframe  CPU per RenderFrame of a 1920x1080 picture into textures of given sizes, next
//                to memset + memcpy of the same bytes
//
// Prints one "RESULT key=value ..." line (see BenchCommon.h).
#include "BenchCommon.h"
#include "EmbeddedTime.h"
#include <ovstreams/EmbeddedTimeCode.h>
#include <KeyedMutexLocker.h>
#include <ovhost/HostDevice.h>
#include "host-player/PlayerLibrary.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace ov::bench;
using Microsoft::WRL::ComPtr;

namespace {

// Upper bound for the slots and for the notification functions generated below. AddPlayer indexes
// the function table without a check, so a loop that creates players has to stop at this number.
constexpr size_t kMaxPlayers = 32;

// The error callback carries no player, so all players add to this one total.
std::atomic<uint64_t> g_errors { 0 };
// Latency samples are kept only once the warm-up is over.
std::atomic<bool> g_measuring { false };

void ORVANEPLAYER_CALL OnError(const char* message)
{
    ++g_errors;
    std::fprintf(stderr, "player error: %s\n", message);
}

class BenchPlayer;
// A frame notification has no argument that says which player it is for. Each player therefore
// gets a callback of its own, compiled for one slot number, and this table leads from that number
// back to the object. An empty slot makes the callback do nothing.
std::array<std::atomic<BenchPlayer*>, kMaxPlayers> g_slots {};

struct Settings {
    std::string url;
    bool rtsp { true };
    int frameWidth { 1280 };
    int frameHeight { 720 };
    int textureWidth { 1280 };
    int textureHeight { 720 };
    bool decorations { false };
    bool readTime { false }; // RTSP latency: read the sender time back after each RenderFrame
    bool notifyTimes { false }; // sensor latency: keep the time of each notification
};

// Joins one library player to one texture and one render thread. A notification only records its
// time if asked, sets a flag and wakes the render thread, which calls RenderFrame and, for RTSP
// latency, reads the sender time back. The object outlives its player: counters and samples stay
// readable after Shutdown.
class BenchPlayer {
public:
    BenchPlayer(const ov::host::PlayerLibrary& library, ov::host::HostDevice& host, std::mutex& hostMutex, unsigned slot, const Settings& settings)
        : m_library(library)
        , m_host(host)
        , m_hostMutex(hostMutex)
        , m_slot(slot)
        , m_settings(settings)
    {
    }

    ~BenchPlayer() { Shutdown(); }

    // The order matters: the texture and the slot must exist before the player can notify, and the
    // player handle must be set before the render thread starts, because that thread reads it
    // without a lock.
    bool Start(FrameNotifyCallback notify, std::string& error)
    {
        m_texture = m_host.CreateSharedTexture(m_settings.textureWidth, m_settings.textureHeight);
        if (!m_texture.texture) {
            error = "cannot create the host texture";
            return false;
        }
        if (m_settings.readTime && !MakeStaging(error))
            return false;
        // Filled before the callback is registered, so the first notification already finds its
        // player.
        g_slots[m_slot] = this;
        m_player = m_library.CreatePlayer(SharedTexture, m_host.Luid());
        if (!m_player) {
            error = "CreatePlayer failed";
            return false;
        }
        m_renderThread = std::thread([this] { RenderLoop(); });
        // Both callbacks are in place before Load and Play, so early pictures and errors are not
        // missed.
        m_library.SetFrameNotify(m_player, notify);
        m_library.SetErrorNotify(m_player, OnError);
        m_library.SetFrameSize(m_player, m_settings.frameWidth, m_settings.frameHeight);
        m_library.Load(m_player, m_settings.url.c_str());
        if (m_settings.decorations)
            m_library.EnableDecorations(m_player, 1);
        m_library.Play(m_player);
        return true;
    }

    // Leaves the player, its handle and the render thread in place, unlike Shutdown, so
    // RenderFrame can still be called afterwards.
    void Stop()
    {
        if (m_player)
            m_library.Stop(m_player);
    }

    // Runs once: the handle is cleared at the end, so the destructor finds nothing to do after an
    // explicit call. The render thread is joined before the player is disposed of because it
    // passes the handle to RenderFrame.
    void Shutdown()
    {
        if (!m_player)
            return;
        m_library.Stop(m_player);
        {
            // Set under the mutex, so the render thread cannot test the flag, miss the change and
            // then sleep through the wake-up.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_renderThread.joinable())
            m_renderThread.join();
        m_library.DisposePlayer(m_player);
        m_player = nullptr;
        // Cleared last, so a notification that arrives while the player is being stopped or
        // disposed of still reaches a live object.
        g_slots[m_slot] = nullptr;
    }

    void OnNotify()
    {
        // Read before the mutex is taken, so waiting for the render thread to release it does not
        // add to the latency.
        const int64_t now = m_settings.notifyTimes ? RealTimeUs() : 0;
        ++m_notified;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_settings.notifyTimes)
                m_notifyTimes.push_back(now);
            // A flag and not a counter: three notifications during one RenderFrame lead to one
            // further call. Rendered() can therefore lag behind Notified(), but cannot exceed it.
            m_pending = true;
        }
        m_wake.notify_one();
    }

    uint64_t Rendered() const { return m_rendered; }
    uint64_t Notified() const { return m_notified; }
    uint64_t Unreadable() const { return m_unreadable; }
    PlayerHandle Handle() const { return m_player; }

    // Returns a copy made under the lock, so the caller's list is not touched by the render
    // thread.
    std::vector<double> Latencies()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_latencies;
    }

    std::vector<int64_t> NotifyTimes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notifyTimes;
    }

private:
    // The shared texture is not mapped directly; its top band is copied into this CPU-readable
    // one. Integer division drops the remainder, and the added row makes up for it. The size must
    // stay equal to the box in ReadSenderTime.
    bool MakeStaging(std::string& error)
    {
        CD3D11_TEXTURE2D_DESC desc(DXGI_FORMAT_B8G8R8A8_UNORM, m_settings.textureWidth,
            m_settings.textureHeight / ov::timecode::kBandDivisor + 1, 1, 1, 0, D3D11_USAGE_STAGING,
            D3D11_CPU_ACCESS_READ);
        if (FAILED(m_host.Device()->CreateTexture2D(&desc, nullptr, &m_staging))) {
            error = "cannot create the staging texture";
            return false;
        }
        return true;
    }

    // The sender time painted in the texture's top band: only that band is copied out.
    std::optional<int64_t> ReadSenderTime()
    {
        // All players share one device, and its immediate context must not be used by two threads
        // at once. The lock therefore covers the copy, the mapping and the decoding.
        std::lock_guard<std::mutex> lock(m_hostMutex);
        D3D11_BOX box { 0, 0, 0, static_cast<UINT>(m_settings.textureWidth), static_cast<UINT>(m_settings.textureHeight / ov::timecode::kBandDivisor + 1), 1 };
        ID3D11DeviceContext* context = m_host.Context();
        {
            // Held for the copy only. The scope releases the texture before the mapping, which may
            // wait for the copy to finish, so the library is not kept from the texture during that
            // wait.
            ov::KeyedMutexLocker keyedMutexLock(m_texture.keyedMutex.Get(), 0);
            if (!keyedMutexLock)
                return std::nullopt;
            context->CopySubresourceRegion(m_staging.Get(), 0, 0, 0, 0, m_texture.texture.Get(), 0, &box);
        }
        D3D11_MAPPED_SUBRESOURCE mapped {};
        if (FAILED(context->Map(m_staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
            return std::nullopt;
        // The row pitch comes from the mapping because the driver may pad rows beyond width * 4.
        // The height is that of the whole texture although only the band is mapped, so the decoder
        // must not read below the band.
        std::optional<int64_t> time = ov::test::DecodeEmbeddedTime(static_cast<const uint8_t*>(mapped.pData), m_settings.textureWidth,
            m_settings.textureHeight, static_cast<int>(mapped.RowPitch));
        context->Unmap(m_staging.Get(), 0);
        return time;
    }

    // The mutex is held at the top of each round, as the condition variable requires, and released
    // while rendering and reading back, so OnNotify is not blocked for the length of a frame.
    void RenderLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_pending || m_stopping; });
            // Stopping takes precedence over a pending picture, so Shutdown does not wait for one
            // more render.
            if (m_stopping)
                return;
            // Cleared before rendering: a notification that arrives during RenderFrame sets it
            // again and causes another round. Clearing it afterwards would lose that picture.
            m_pending = false;
            lock.unlock();
            m_library.RenderFrame(m_player, m_texture.handle);
            // Read as soon as RenderFrame returns, so the read-back that follows does not count as
            // latency.
            const int64_t end = RealTimeUs();
            ++m_rendered;
            if (m_settings.readTime) {
                std::optional<int64_t> sent = ReadSenderTime();
                lock.lock();
                // As with the other host, failures are counted from the first picture, while
                // latencies are kept only inside the window.
                if (!sent)
                    ++m_unreadable;
                else if (g_measuring)
                    m_latencies.push_back((end - *sent) / 1000.0);
                continue;
            }
            lock.lock();
        }
    }

    const ov::host::PlayerLibrary& m_library;
    ov::host::HostDevice& m_host;
    std::mutex& m_hostMutex;
    const unsigned m_slot;
    // A copy, so later changes to the caller's settings have no effect on a player that already
    // exists.
    const Settings m_settings;

    PlayerHandle m_player { nullptr };
    ov::host::HostTexture m_texture;
    ComPtr<ID3D11Texture2D> m_staging;
    std::thread m_renderThread;

    // Atomic because the main thread polls them without the mutex while the player runs.
    std::atomic<uint64_t> m_notified { 0 };
    std::atomic<uint64_t> m_rendered { 0 };
    std::atomic<uint64_t> m_unreadable { 0 };

    // Guards the two flags and the two sample lists below.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending { false };
    bool m_stopping { false };
    std::vector<double> m_latencies; // ms
    std::vector<int64_t> m_notifyTimes; // us
};

// Each value of Slot yields a separate function with its own address, which stands in for the
// missing user argument.
template <size_t Slot>
void ORVANEPLAYER_CALL NotifySlot()
{
    if (BenchPlayer* player = g_slots[Slot].load(std::memory_order_acquire))
        player->OnNotify();
}

// Expands the index sequence so that entry i is the function for slot i. AddPlayer relies on this
// when it uses one index for both the player and the callback.
template <size_t... Slots>
constexpr std::array<FrameNotifyCallback, sizeof...(Slots)> NotifyTable(std::index_sequence<Slots...>)
{
    return { &NotifySlot<Slots>... };
}

constexpr auto kNotify = NotifyTable(std::make_index_sequence<kMaxPlayers>());

// Waits until every player rendered at least `frames` pictures; false after `timeout` seconds.
bool WaitRendered(const std::vector<std::unique_ptr<BenchPlayer>>& players, uint64_t frames, double timeout)
{
    const double until = MonotonicSeconds() + timeout;
    for (;;) {
        bool all = true;
        // Success is tested before the deadline, so players that get there during the last sleep
        // still count. With no players the result is true at once.
        for (const auto& player : players)
            all = all && player->Rendered() >= frames;
        if (all)
            return true;
        if (MonotonicSeconds() > until)
            return false;
        SleepSeconds(0.05);
    }
}

// Players keep references to all three members, so this object has to outlive them. It lives in
// main, while the players belong to the Run functions and are gone when those return.
struct Host {
    ov::host::PlayerLibrary library;
    std::unique_ptr<ov::host::HostDevice> device;
    std::mutex deviceMutex;
};

// Creates the next player of the run and starts it; false, with the reason printed, when it does
// not start.
bool AddPlayer(Host& host, const Settings& settings, std::vector<std::unique_ptr<BenchPlayer>>& players)
{
    // The position in the vector doubles as slot number, so players may only be appended, and one
    // vector at a time may hold running players.
    const unsigned index = static_cast<unsigned>(players.size());
    players.push_back(std::make_unique<BenchPlayer>(host.library, *host.device, host.deviceMutex, index, settings));
    std::string error;
    if (players.back()->Start(kNotify[index], error))
        return true;
    std::fprintf(stderr, "ov-bench-library: %s\n", error.c_str());
    return false;
}

int RunCpu(Host& host, const Settings& settings, const Options& options)
{
    const unsigned count = static_cast<unsigned>(options.Number("players", 1));
    const double warmup = options.Number("warmup", 3);
    const double seconds = options.Number("seconds", 10);
    std::vector<std::unique_ptr<BenchPlayer>> players;
    for (unsigned i = 0; i < count && i < kMaxPlayers; ++i) {
        if (!AddPlayer(host, settings, players))
            return 1;
    }
    if (!WaitRendered(players, 5, 30)) {
        std::fprintf(stderr, "ov-bench-library: not every player rendered within 30 s\n");
        return 1;
    }
    SleepSeconds(warmup);

    std::vector<uint64_t> before;
    for (const auto& player : players)
        before.push_back(player->Rendered());
    const double cpu0 = ProcessCpuMs();
    const double t0 = MonotonicSeconds();
    SleepSeconds(seconds);
    const double cpu1 = ProcessCpuMs();
    const double t1 = MonotonicSeconds();
    uint64_t frames = 0;
    double minFps = 1e9;
    for (size_t i = 0; i < players.size(); ++i) {
        const uint64_t rendered = players[i]->Rendered() - before[i];
        frames += rendered;
        minFps = std::min(minFps, rendered / (t1 - t0));
    }
    const int64_t rss = RssKiB();
    const int threads = ThreadCount();
    for (auto& player : players)
        player->Shutdown();

    Result()
        .Add("players", count)
        .Add("frames", static_cast<double>(frames))
        .Add("cpu_ms", cpu1 - cpu0)
        .Add("cpu_ms_per_frame", frames ? (cpu1 - cpu0) / frames : 0)
        .Add("cpu_share_per_stream", (cpu1 - cpu0) / 1000.0 / (t1 - t0) / count)
        .Add("fps_min", minFps)
        .Add("fps_mean", frames / (t1 - t0) / count)
        .Add("rss_kib", static_cast<double>(rss))
        .Add("threads", threads)
        .Add("errors", static_cast<double>(g_errors))
        .Print();
    return 0;
}

// Takes the settings by value because the address and the time flags are changed for this mode.
// The changes must come before AddPlayer, since the player copies the settings.
int RunLatency(Host& host, Settings settings, const Options& options)
{
    const double warmup = options.Number("warmup", 3);
    const double seconds = options.Number("seconds", 12);
    std::unique_ptr<SensorTap> tap;
    if (!settings.rtsp) {
        std::string error;
        tap = StartSensorTap(settings.url, error);
        if (!tap) {
            std::fprintf(stderr, "ov-bench-library: %s\n", error.c_str());
            return 1;
        }
        settings.url = tap->Url();
        settings.notifyTimes = true;
    } else {
        settings.readTime = true;
    }

    std::vector<std::unique_ptr<BenchPlayer>> players;
    if (!AddPlayer(host, settings, players))
        return 1;
    if (!WaitRendered(players, 5, 30)) {
        std::fprintf(stderr, "ov-bench-library: no picture within 30 s\n");
        return 1;
    }
    SleepSeconds(warmup);
    // For the sensor, the number of notifications so far separates the warm-up from the samples
    // that count. For RTSP, g_measuring does the same job inside the render loop.
    const uint64_t skip = players[0]->Notified();
    g_measuring = true;
    SleepSeconds(seconds);
    g_measuring = false;
    // The render thread has ended after this, so the lists and counters read below no longer grow.
    players[0]->Shutdown();

    std::vector<double> latencies;
    double unmatched = 0;
    if (settings.rtsp) {
        latencies = players[0]->Latencies();
    } else {
        std::vector<int64_t> sent = tap->Timestamps();
        std::vector<int64_t> notified = players[0]->NotifyTimes();
        latencies = SensorLatencies(sent, notified, skip);
        unmatched = static_cast<double>(sent.size()) - static_cast<double>(notified.size());
    }
    Result()
        .AddLatencies(latencies)
        .Add("unreadable", static_cast<double>(players[0]->Unreadable()))
        .Add("sent_minus_notified", unmatched)
        .Add("errors", static_cast<double>(g_errors))
        .Print();
    return 0;
}

int RunMemory(Host& host, const Settings& settings, const Options& options)
{
    const unsigned count = static_cast<unsigned>(options.Number("players", 8));
    const double settle = options.Number("settle", 3);
    std::vector<std::unique_ptr<BenchPlayer>> players;
    Result result;
    // The baseline already contains the loaded library and the device, which main sets up first.
    // It is reported but is not a point of the fit below.
    result.Add("rss0_kib", static_cast<double>(RssKiB()));
    std::vector<double> rss;
    for (unsigned i = 0; i < count && i < kMaxPlayers; ++i) {
        if (!AddPlayer(host, settings, players))
            return 1;
        // The target is the newest player's count plus ten. Every player has to reach it, but the
        // older ones have had a head start.
        if (!WaitRendered(players, players.back()->Rendered() + 10, 30)) {
            std::fprintf(stderr, "ov-bench-library: player %u does not render\n", i);
            return 1;
        }
        SleepSeconds(settle);
        rss.push_back(static_cast<double>(RssKiB()));
        result.Add("rss" + std::to_string(i + 1) + "_kib", rss.back());
    }
    // Least-squares slope of RSS over the number of players.
    double meanX = 0, meanY = 0;
    for (size_t i = 0; i < rss.size(); ++i) {
        meanX += i + 1;
        meanY += rss[i];
    }
    meanX /= rss.size();
    meanY /= rss.size();
    double sxy = 0, sxx = 0;
    // The x values are the player counts from 1. With 100000, 104000 and 108000 KiB the means are
    // 2 and 104000, sxy is 8000 and sxx is 2, which gives 4000 KiB per player.
    for (size_t i = 0; i < rss.size(); ++i) {
        sxy += (i + 1 - meanX) * (rss[i] - meanY);
        sxx += (i + 1 - meanX) * (i + 1 - meanX);
    }
    // A single point has no slope: sxx is 0 and the result is reported as 0.
    result.Add("per_player_kib", sxx ? sxy / sxx : 0);
    result.Add("peak_kib", static_cast<double>(PeakRssKiB()));
    for (auto& player : players)
        player->Shutdown();
    result.Add("errors", static_cast<double>(g_errors)).Print();
    return 0;
}

int RunRenderFrame(Host& host, Settings settings, const Options& options)
{
    const int batches = static_cast<int>(options.Number("batches", 15));
    const int perBatch = static_cast<int>(options.Number("calls", 20));
    std::vector<std::unique_ptr<BenchPlayer>> players;
    if (!AddPlayer(host, settings, players))
        return 1;
    if (!WaitRendered(players, 10, 30)) {
        std::fprintf(stderr, "ov-bench-library: no picture within 30 s\n");
        return 1;
    }
    // Stopped, the player keeps its last picture: RenderFrame is measured without the decoder.
    players[0]->Stop();
    // Leaves time for work already under way to finish. Without new notifications the player's own
    // render thread then sleeps, and the calls below come from this thread.
    SleepSeconds(0.5);

    const size_t pictureBytes = static_cast<size_t>(settings.frameWidth) * settings.frameHeight * 4;
    std::vector<uint8_t> picture(pictureBytes, 0x80);
    Result result;
    std::string sizes = options.Get("textures", "1920x1080,3840x2160");
    for (size_t from = 0; from < sizes.size();) {
        size_t comma = sizes.find(',', from);
        std::string size = sizes.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // Advanced before the entry is checked, so skipping a malformed size cannot repeat it. In
        // the default list the first comma is at 9, so the next entry starts at 10; the last entry
        // moves the position to the end of the string.
        from = comma == std::string::npos ? sizes.size() : comma + 1;
        int width = 0, height = 0;
        if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2)
            continue;
        ov::host::HostTexture texture = host.device->CreateSharedTexture(width, height);
        std::vector<uint8_t> target(static_cast<size_t>(width) * height * 4);
        PlayerHandle player = players[0]->Handle();
        // The reference: clear the whole target, copy the picture centred into it, row by row.
        auto reference = [&] {
            std::memset(target.data(), 0, target.size());
            // For a 1920x1080 picture in a 3840x2160 target this gives 1080 rows of 7680 bytes,
            // starting 3840 bytes from the left and 540 rows down. In a smaller target the offsets
            // are 0 and the picture is cut at the right and bottom.
            const int rows = std::min(height, settings.frameHeight);
            const size_t rowBytes = static_cast<size_t>(std::min(width, settings.frameWidth)) * 4;
            const size_t x = static_cast<size_t>(std::max(0, width - settings.frameWidth) / 2) * 4;
            const size_t y = static_cast<size_t>(std::max(0, height - settings.frameHeight) / 2);
            const size_t targetStride = static_cast<size_t>(width) * 4;
            const size_t pictureStride = static_cast<size_t>(settings.frameWidth) * 4;
            // One copy is enough when picture and target are equally wide, as the rows then follow
            // each other without gaps and x is 0.
            if (rowBytes == targetStride && rowBytes == pictureStride)
                std::memcpy(target.data() + y * targetStride, picture.data(), rowBytes * rows);
            else
                for (int row = 0; row < rows; ++row)
                    std::memcpy(target.data() + (y + row) * targetStride + x, picture.data() + row * pictureStride, rowBytes);
            Clobber(target.data());
        };
        // Unmeasured rounds, so first-use costs such as faulting in memory do not fall into the
        // first batch.
        for (int i = 0; i < 5; ++i) {
            host.library.RenderFrame(player, texture.handle);
            reference();
        }
        std::vector<double> renderUs, referenceUs, renderWallUs, referenceWallUs;
        // The two measurements alternate batch by batch, so a slow change in machine load affects
        // both alike. Each batch yields one average per call, and the median over the batches is
        // reported, which keeps a single disturbed batch from shifting the result.
        for (int b = 0; b < batches; ++b) {
            double cpu = ThreadCpuUs();
            double wall = MonotonicSeconds();
            for (int i = 0; i < perBatch; ++i)
                host.library.RenderFrame(player, texture.handle);
            renderUs.push_back((ThreadCpuUs() - cpu) / perBatch);
            // Seconds to microseconds per call: 20 calls in 0.03 s give 1500.
            renderWallUs.push_back((MonotonicSeconds() - wall) * 1e6 / perBatch);
            cpu = ThreadCpuUs();
            wall = MonotonicSeconds();
            for (int i = 0; i < perBatch; ++i)
                reference();
            referenceUs.push_back((ThreadCpuUs() - cpu) / perBatch);
            referenceWallUs.push_back((MonotonicSeconds() - wall) * 1e6 / perBatch);
        }
        std::vector<uint32_t> pixels = host.device->ReadBack(texture);
        // Looks at the centre pixel only, where a centred picture lies whatever the target size;
        // for 1920x1080 that is index 1,037,760. An empty read-back counts as not drawn.
        const bool drawn = !pixels.empty() && pixels[static_cast<size_t>(height / 2) * width + width / 2] != 0;
        std::string tag = std::to_string(width) + "x" + std::to_string(height);
        result.Add("render_us_" + tag, Quantile(renderUs, 0.5))
            .Add("reference_us_" + tag, Quantile(referenceUs, 0.5))
            .Add("render_wall_us_" + tag, Quantile(renderWallUs, 0.5))
            .Add("reference_wall_us_" + tag, Quantile(referenceWallUs, 0.5))
            .Add("drawn_" + tag, drawn ? 1.0 : 0.0);
    }
    players[0]->Shutdown();
    result.Add("errors", static_cast<double>(g_errors)).Print();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options(argc, argv);
    Settings settings;
    settings.url = options.Get("url");
    if (settings.url.empty()) {
        std::fprintf(stderr,
            "usage: ov-bench-library --url=rtsp://...|tcp://... [--mode=cpu|latency|memory|renderframe] [--players=N]\n"
            "       [--frame=WxH] [--texture=WxH] [--decorations] [--warmup=S] [--seconds=S] [--library=PATH]\n");
        return 2;
    }
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    settings.rtsp = settings.url.rfind("rtsp://", 0) == 0;
    options.Size("frame", settings.frameWidth, settings.frameHeight);
    // The texture takes the frame size first, so an explicit texture option has to be read after
    // the frame option.
    settings.textureWidth = settings.frameWidth;
    settings.textureHeight = settings.frameHeight;
    options.Size("texture", settings.textureWidth, settings.textureHeight);
    settings.decorations = options.Has("decorations");

    Host host;
    std::string error;
    host.library = ov::host::PlayerLibrary::Open(options.Get("library"), error);
    if (!host.library.IsLoaded()) {
        std::fprintf(stderr, "ov-bench-library: %s\n", error.c_str());
        return 1;
    }
    std::optional<int64_t> luid = ov::host::AdapterLuid(0);
    if (!luid) {
        std::fprintf(stderr, "ov-bench-library: no adapter\n");
        return 1;
    }
    // Players are created with this device's LUID, so the library and the host work on the same
    // adapter and can share textures.
    host.device = std::make_unique<ov::host::HostDevice>(*luid);

    const std::string mode = options.Get("mode", "cpu");
    if (mode == "cpu")
        return RunCpu(host, settings, options);
    if (mode == "latency")
        return RunLatency(host, settings, options);
    if (mode == "memory")
        return RunMemory(host, settings, options);
    if (mode == "renderframe")
        return RunRenderFrame(host, settings, options);
    // Reached only after the library and device have been set up, so a problem there is reported
    // before a mistyped mode. Exit code 2 stands for wrong usage and 1 for a failed run.
    std::fprintf(stderr, "ov-bench-library: unknown mode %s\n", mode.c_str());
    return 2;
}
