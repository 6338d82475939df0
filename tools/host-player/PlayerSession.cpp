/*
 * Drives one player of the library from creation to disposal and counts what it does. A table of
 * generated functions leads each library callback through sessionSlots to its PlayerSession. A
 * frame notification then passes through m_pending and m_wake to the render thread, whose
 * latencies TakeSecond and Totals hand to the caller. Start claims the slot before it creates
 * anything, and Shutdown undoes the steps in an order that keeps the render thread and the
 * callbacks from touching what is already gone.
 */
#include "PlayerSession.h"

#include "Console.h"
#include "MainLoop.h"
#include "PngSnapshot.h"

#include <AddressText.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace ov::host {

namespace {

// The session behind each callback slot. A slot is set before the player gets its callbacks and
// cleared only after DisposePlayer has returned, when no callback of that player can run.
std::array<std::atomic<PlayerSession*>, PlayerSession::MaxPlayers> sessionSlots {};

template <size_t Slot>
void ORVANEPLAYER_CALL FrameNotifyForSlot()
{
    if (PlayerSession* session = sessionSlots[Slot].load(std::memory_order_acquire))
        session->OnFrameNotify();
}

template <size_t Slot>
void ORVANEPLAYER_CALL ErrorNotifyForSlot(const char* message)
{
    if (PlayerSession* session = sessionSlots[Slot].load(std::memory_order_acquire))
        session->OnError(message);
}

// The pack expands to one function per slot: with MaxPlayers at 16, entries 0 to 15 are
// FrameNotifyForSlot<0> to FrameNotifyForSlot<15>, so entry i reads slot i.
template <size_t... Slots>
constexpr std::array<FrameNotifyCallback, sizeof...(Slots)> FrameCallbacks(std::index_sequence<Slots...>)
{
    return { &FrameNotifyForSlot<Slots>... };
}

template <size_t... Slots>
constexpr std::array<ErrorNotifyCallback, sizeof...(Slots)> ErrorCallbacks(std::index_sequence<Slots...>)
{
    return { &ErrorNotifyForSlot<Slots>... };
}

constexpr auto frameCallbacks = FrameCallbacks(std::make_index_sequence<PlayerSession::MaxPlayers>());
constexpr auto errorCallbacks = ErrorCallbacks(std::make_index_sequence<PlayerSession::MaxPlayers>());

// Keeps the fraction: 1500 microseconds give 1.5, where a cast to whole milliseconds would give 1.
double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

// The library, the options and the device are kept by reference and must outlive the session. No
// player exists until Start.
PlayerSession::PlayerSession(const PlayerLibrary& library, unsigned index, std::string address, const HostPlayerOptions& options, HostDevice& device)
    : m_library(library)
    , m_index(index)
    , m_address(std::move(address))
    , m_options(options)
    , m_device(device)
{
}

// Destroying a std::thread that is still joinable would terminate the process, so the join in
// Shutdown must come first.
PlayerSession::~PlayerSession()
{
    Shutdown();
}

// A failure returns at once and leaves what was already set up to Shutdown.
bool PlayerSession::Start(std::string& error)
{
    if (m_index >= MaxPlayers) {
        error = "at most " + std::to_string(MaxPlayers) + " players";
        return false;
    }
    PlayerSession* expected = nullptr;
    // Claims the slot only if it is empty, so two sessions with the same index cannot take each
    // other's callbacks.
    if (!sessionSlots[m_index].compare_exchange_strong(expected, this)) {
        error = "player slot " + std::to_string(m_index) + " is in use";
        return false;
    }
    // Set only after the claim succeeded: Shutdown of a refused session must not clear the slot of
    // the session that holds it.
    m_slotTaken = true;

    const bool texture = m_options.renderer == RendererChoice::Texture;
    if (texture) {
        // With a staging twin: snapshots read it back without an allocation each time.
        m_texture = m_device.CreateSharedTexture(static_cast<UINT>(m_options.textureSize.width), static_cast<UINT>(m_options.textureSize.height),
            DXGI_FORMAT_B8G8R8A8_UNORM, true, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, true, &error);
        if (!m_texture)
            return false;
    }

    m_player = m_library.CreatePlayer(texture ? SharedTexture : VideoSink, m_device.Luid());
    if (!m_player) {
        error = "CreatePlayer returned no player (see the GStreamer log, GST_DEBUG=2)";
        return false;
    }
    // Registered before Load, so that an error during loading already finds its way to OnError. A
    // window player gets no frame callback and no render thread; its notified and rendered counts
    // stay 0.
    m_library.SetErrorNotify(m_player, errorCallbacks[m_index]);
    if (texture)
        m_library.SetFrameNotify(m_player, frameCallbacks[m_index]);
    m_library.SetFrameSize(m_player, m_options.frameSize.width, m_options.frameSize.height);
    m_library.Load(m_player, m_address.c_str());
    // After Load: decorations belong to the source, and a source made later starts without them.
    m_library.EnableDecorations(m_player, m_options.decorations ? 1 : 0);

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastPicture = Clock::now();
    }
    // A notification that arrives before this thread waits is not lost, because m_pending stays
    // set and the wait tests it before sleeping.
    if (texture)
        m_renderThread = std::thread(&PlayerSession::RenderLoop, this);
    m_library.Play(m_player);
    return true;
}

double PlayerSession::SecondsWithoutPicture() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::chrono::duration<double>(Clock::now() - m_lastPicture).count();
}

bool PlayerSession::MarkStalled()
{
    return !std::exchange(m_stalled, true);
}

void PlayerSession::Shutdown()
{
    m_stopRequested.store(true, std::memory_order_relaxed);
    if (m_player)
        m_library.Stop(m_player);

    if (m_renderThread.joinable()) {
        {
            // Set under the mutex: otherwise the render thread could test its condition, miss the
            // notify and then sleep for good, and the join would never return.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_renderThread.join();
    }

    bool rendered;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        rendered = m_rendered > 0;
    }
    // The render thread has been joined, so nothing else writes the texture from this session or
    // runs WriteSnapshot at the same time.
    if (m_texture && rendered && !m_options.snapshotDir.empty())
        WriteSnapshot("final");

    if (m_player) {
        // Leaves m_player null, so that a second call neither stops nor disposes of it again.
        m_library.DisposePlayer(std::exchange(m_player, nullptr));
    }
    // No callback of the player runs once DisposePlayer has returned.
    if (m_slotTaken) {
        sessionSlots[m_index].store(nullptr, std::memory_order_release);
        m_slotTaken = false;
    }
    m_texture = {};
}

void PlayerSession::OnFrameNotify()
{
    // Runs on the player's streaming thread: record and wake the render thread, nothing more.
    m_notified.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastNotify = Clock::now();
        m_lastPicture = m_lastNotify;
        m_pending = true;
    }
    m_wake.notify_one();
}

void PlayerSession::OnError(const char* message)
{
    // Runs on one of the library's bus threads; the message is valid only during this call.
    const char* text = message ? message : "(no message)";
    // An error after the stop request is printed but not counted, so it does not enter the totals.
    if (m_stopRequested.load(std::memory_order_relaxed)) {
        PrintErrorLine("player %u (%s): error while stopping: %s", m_index, ov::RedactedAddress(m_address).c_str(), text);
        return;
    }
    m_errors.fetch_add(1, std::memory_order_relaxed);
    PrintErrorLine("player %u (%s): error: %s", m_index, ov::RedactedAddress(m_address).c_str(), text);
    // The main thread ends the run; nothing of the library may be called from here.
    if (m_options.quitOnError)
        RequestStop(StopReason::QuitOnError);
}

void PlayerSession::RenderLoop()
{
    const bool periodic = !m_options.snapshotDir.empty() && m_options.snapshotInterval > 0;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_options.snapshotInterval));
    // No timer drives the snapshots: the first is taken with the first picture rendered after a
    // full interval.
    Clock::time_point nextSnapshot = Clock::now() + interval;

    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || m_pending; });
        // Stopping goes before a pending picture, which is then dropped.
        if (m_stopping)
            break;
        // Notifications that came while we rendered are one: only the newest picture counts.
        Clock::time_point notifiedAt = m_lastNotify;
        // Cleared before rendering, so that a notification arriving meanwhile sets it again and
        // gets a render of its own.
        m_pending = false;
        // Held during the render, the mutex would block OnFrameNotify on the streaming thread, and
        // WriteSnapshot would deadlock locking it again.
        lock.unlock();

        m_library.RenderFrame(m_player, m_texture.handle);
        // Taken before any snapshot, whose writing thus stays out of this picture's latency.
        Clock::time_point renderedAt = Clock::now();
        bool snapshotDue = periodic && renderedAt >= nextSnapshot;
        if (snapshotDue) {
            WriteSnapshot(std::to_string(m_snapshots + 1));
            // With an interval of 1 s and a snapshot due at 10 s, a picture at 10.2 s sets the
            // next to 11 s. One at 13.5 s sets it to 13.5 s, so missed snapshots are not made up
            // one by one.
            nextSnapshot = std::max(nextSnapshot + interval, renderedAt);
        }

        lock.lock();
        double latency = Milliseconds(renderedAt - notifiedAt);
        ++m_rendered;
        m_secondLatencies.push_back(latency);
        m_latencySumMs += latency;
        m_latencyMaxMs = std::max(m_latencyMaxMs, latency);
    }
}

// Takes m_mutex itself, so the caller must not hold it. A failure is printed and leaves
// m_snapshots as it was, so the next periodic snapshot uses the same number again.
void PlayerSession::WriteSnapshot(const std::string& name)
{
    std::vector<uint32_t> pixels;
    std::string error;
    if (!m_device.ReadBack(m_texture, pixels, INFINITE, &error)) {
        PrintErrorLine("player %u: cannot read the texture back: %s", m_index, error.c_str());
        return;
    }
    char fileName[64];
    std::snprintf(fileName, sizeof(fileName), "player%u-%s.png", m_index, name.c_str());
    std::string path = (std::filesystem::path(m_options.snapshotDir) / fileName).string();
    if (!WritePngSnapshot(path, pixels, m_texture.width, m_texture.height, error)) {
        PrintErrorLine("player %u: %s", m_index, error.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_snapshots;
    m_lastSnapshot = path;
}

SecondFigures PlayerSession::TakeSecond()
{
    SecondFigures figures;
    uint64_t notified = m_notified.load(std::memory_order_relaxed);
    uint64_t errors = m_errors.load(std::memory_order_relaxed);
    // The two buffers trade places every second, so that the render thread appends into one
    // that already has room.
    std::vector<double>& latencies = m_latenciesTaken;
    latencies.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A swap keeps the lock short; the statistics are worked out after it is released.
        latencies.swap(m_secondLatencies);
        // The exchange returns the count reported last time: 150 now and 120 then give 30.
        figures.rendered = m_rendered - std::exchange(m_renderedReported, m_rendered);
    }
    figures.notified = notified - std::exchange(m_notifiedReported, notified);
    figures.errors = errors - std::exchange(m_errorsReported, errors);
    figures.latencySamples = latencies.size();
    if (!latencies.empty()) {
        // For an even count this is the upper of the two middle values: 1, 2, 3 and 9 ms give
        // index 2, so 3 ms. nth_element places just that value, without a full sort.
        auto middle = latencies.begin() + latencies.size() / 2;
        std::nth_element(latencies.begin(), middle, latencies.end());
        figures.latencyP50Ms = *middle;
        figures.latencyMaxMs = *std::max_element(latencies.begin(), latencies.end());
    }
    return figures;
}

TotalFigures PlayerSession::Totals() const
{
    TotalFigures totals;
    totals.notified = m_notified.load(std::memory_order_relaxed);
    totals.errors = m_errors.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_mutex);
    totals.rendered = m_rendered;
    // Each render adds one latency, so m_rendered is also the number of samples; with none the
    // mean is 0 instead of a division by zero.
    totals.latencyMeanMs = m_rendered ? m_latencySumMs / static_cast<double>(m_rendered) : 0;
    totals.latencyMaxMs = m_latencyMaxMs;
    totals.snapshots = m_snapshots;
    totals.lastSnapshot = m_lastSnapshot;
    return totals;
}

} // namespace ov::host
