/*
 * Routes callbacks that carry no user data to the right PlayerProbe, through one pair of generated
 * functions per slot index. A probe takes an index from the front of the free queue, its callbacks
 * find it through the slot with that index, and its destructor puts the index at the back. A
 * callback holds the slot's mutex while it takes the probe's own, so code holding a probe's mutex
 * must not go on to lock a slot.
 */
#include "PlayerProbe.h"

#include <array>
#include <deque>
#include <stdexcept>
#include <utility>

namespace ov::reliability {
namespace {

// Enough for the stress test's players alive at once plus a long quarantine after disposal.
constexpr unsigned kSlotCount = 256;

// A slot is unused (null, false), live (probe set) or disposed (null, true). Callbacks are ignored
// in the first state and counted as late in the last.
struct Slot {
    // Held while a callback runs on the probe, so the probe cannot go away under it.
    std::mutex mutex;
    PlayerProbe* probe { nullptr };
    bool disposed { false };
};

std::array<Slot, kSlotCount> slots;
// Atomic because callbacks on different slots hold different mutexes.
std::atomic<uint64_t> lateCallbacks { 0 };

// Must be held for as long as the queue returned by FreeSlots is being used, not just for the
// call.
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
void FrameTrampoline()
{
    Slot& slot = slots[Index];
    std::lock_guard lock(slot.mutex);
    if (slot.probe)
        slot.probe->OnFrame();
    else if (slot.disposed)
        ++lateCallbacks;
}

template <unsigned Index>
void ErrorTrampoline(const char* message)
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
    // Expands to one address per index, so entry 5 is the function that looks at slots[5].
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
    // The slot has to be cleared before its index is queued; otherwise a new probe could take the
    // index and then have its registration wiped.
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
    // Waits for a callback running on this slot, so once this returns none is still using the
    // probe.
    std::lock_guard lock(slot.mutex);
    slot.probe = nullptr;
    slot.disposed = true;
}

std::vector<std::string> PlayerProbe::ErrorMessages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

bool PlayerProbe::WaitForFrames(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The count is a total since construction and is tested before any waiting, so a count already
    // reached returns at once.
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
        // The counter is atomic, yet the lock is needed: without it a waiter could test the old
        // count, miss the notification and sleep until its timeout.
        std::lock_guard lock(m_mutex);
        ++m_frames;
    }
    m_changed.notify_all();
}

void PlayerProbe::OnError(const char* message)
{
    {
        std::lock_guard lock(m_mutex);
        // Stored before the count rises, so whoever sees a nonzero Errors() finds at least one
        // message.
        m_messages.emplace_back(message ? message : "");
        ++m_errors;
    }
    m_changed.notify_all();
}

uint64_t LateCallbackCount()
{
    return lateCallbacks.load();
}

} // namespace ov::reliability
