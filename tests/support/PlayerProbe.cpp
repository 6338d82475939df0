#include "PlayerProbe.h"

#include <algorithm>
#include <array>
#include <deque>
#include <stdexcept>
#include <utility>

namespace ov::test {
namespace {

// Enough for the stress test's players alive at once plus a long quarantine after disposal.
constexpr unsigned kSlotCount = 256;

struct Slot {
    // Held while a callback runs on the probe, so the probe cannot go away under it.
    std::mutex mutex;
    PlayerProbe* probe { nullptr };
    bool disposed { false };
};

std::array<Slot, kSlotCount> slots;
std::atomic<uint64_t> lateCallbacks { 0 };

std::mutex freeMutex;
// Oldest released first, so a disposed slot stays watched for as long as possible.
std::deque<unsigned>& FreeSlots()
{
    static std::deque<unsigned> free = [] {
        std::deque<unsigned> all;
        for (unsigned i = 0; i < kSlotCount; ++i)
            all.push_back(i);
        return all;
    }();
    return free;
}

template <unsigned Index>
void ORVANEPLAYER_CALL FrameTrampoline()
{
    Slot& slot = slots[Index];
    std::lock_guard lock(slot.mutex);
    if (slot.probe)
        slot.probe->OnFrame();
    else if (slot.disposed)
        ++lateCallbacks;
}

template <unsigned Index>
void ORVANEPLAYER_CALL ErrorTrampoline(const char* message)
{
    Slot& slot = slots[Index];
    std::lock_guard lock(slot.mutex);
    if (slot.probe)
        slot.probe->OnError(message);
    else if (slot.disposed)
        ++lateCallbacks;
}

template <unsigned... Index>
constexpr std::array<FrameNotifyCallback, kSlotCount> FrameTable(std::integer_sequence<unsigned, Index...>)
{
    return { &FrameTrampoline<Index>... };
}

template <unsigned... Index>
constexpr std::array<ErrorNotifyCallback, kSlotCount> ErrorTable(std::integer_sequence<unsigned, Index...>)
{
    return { &ErrorTrampoline<Index>... };
}

constexpr auto frameTable = FrameTable(std::make_integer_sequence<unsigned, kSlotCount>());
constexpr auto errorTable = ErrorTable(std::make_integer_sequence<unsigned, kSlotCount>());

} // namespace

PlayerProbe::PlayerProbe()
{
    {
        std::lock_guard lock(freeMutex);
        auto& free = FreeSlots();
        if (free.empty())
            throw std::runtime_error("PlayerProbe: every callback slot is in use");
        m_slot = free.front();
        free.pop_front();
    }
    Slot& slot = slots[m_slot];
    std::lock_guard lock(slot.mutex);
    slot.probe = this;
    slot.disposed = false;
}

PlayerProbe::~PlayerProbe()
{
    MarkDisposed();
    std::lock_guard lock(freeMutex);
    FreeSlots().push_back(m_slot);
}

FrameNotifyCallback PlayerProbe::FrameCallback() const
{
    return frameTable[m_slot];
}

ErrorNotifyCallback PlayerProbe::ErrorCallback() const
{
    return errorTable[m_slot];
}

void PlayerProbe::MarkDisposed()
{
    Slot& slot = slots[m_slot];
    std::lock_guard lock(slot.mutex);
    slot.probe = nullptr;
    slot.disposed = true;
}

std::vector<std::string> PlayerProbe::ErrorMessages() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> messages;
    for (const ErrorReport& report : m_reports)
        messages.push_back(report.message);
    return messages;
}

std::vector<PlayerProbe::ErrorReport> PlayerProbe::ErrorReports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::string PlayerProbe::FirstError(const char* otherwise) const
{
    std::lock_guard lock(m_mutex);
    return m_reports.empty() ? std::string(otherwise) : m_reports.front().message;
}

void PlayerProbe::ForgetErrorMessages()
{
    std::lock_guard lock(m_mutex);
    m_reports.clear();
}

bool PlayerProbe::WaitForFrames(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_frames.load() >= count; });
}

bool PlayerProbe::WaitForErrors(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_errors.load() >= count; });
}

void PlayerProbe::OnFrame()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_frames;
    }
    m_changed.notify_all();
}

void PlayerProbe::OnError(const char* message)
{
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back({ message ? message : "", std::this_thread::get_id() });
        ++m_errors;
    }
    m_changed.notify_all();
}

std::vector<size_t> PlayersWithoutFrames(const std::vector<const PlayerProbe*>& probes, int count,
    std::chrono::steady_clock::time_point deadline)
{
    std::vector<size_t> without;
    for (size_t i = 0; i < probes.size(); ++i) {
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        if (!probes[i]->WaitForFrames(count, std::chrono::duration_cast<std::chrono::milliseconds>(left)))
            without.push_back(i);
    }
    return without;
}

uint64_t LateCallbackCount()
{
    return lateCallbacks.load();
}

} // namespace ov::test
