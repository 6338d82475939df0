// The way a GLib or GStreamer callback reaches an owner that may go away before the callback
// does. A bus watch may be in dispatch on another thread while its player is torn down; a signal
// handler may be running on a streaming thread when it is disconnected, and disconnecting does
// not stop it. Such a callback gets no plain pointer to its owner: the owner holds an
// ov::Revocable<T>, each registration of a callback holds a reference to the Revocable's shared
// block as its user data, and the owner revokes the block before it goes.
//
//   ov::Revocable<Player> busWatch { *this };
//   gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, OnMessage, busWatch.UserData(),
//       ov::Revocable<Player>::ReleaseUserData);
//   busWatch.ConnectSignal(element, "pad-added", G_CALLBACK(OnPadAdded)); // a signal handler
//
//   gboolean OnMessage(GstBus*, GstMessage* message, gpointer data)
//   {
//       ov::Revocable<Player>::Reach(data, [&](Player& player) { player.Handle(message); });
//       return G_SOURCE_CONTINUE;
//   }
//
//   busWatch.Revoke(); // in the owner's teardown, before anything the callback uses goes
//
// Guarantees:
// - Once Revoke() returns, no callback is inside Reach for this block and none will reach the
//   owner again: Revoke waits, under the block's lock, for a call in progress on another thread.
// - The block lives until the Revocable and every registration have let go of it, so a callback
//   that comes late finds it revoked, never freed.
// - The calls that Reach makes through one block run one at a time, in whichever order their
//   threads take its lock.
// Revoke (or the destructor) must not be called from inside one of the block's own calls: it would
// wait for itself.
#pragma once

#include <glib-object.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace ov {

template <typename T>
class Revocable {
public:
    explicit Revocable(T& owner)
        : m_block(new Block(owner))
    {
    }
    // Revokes, then lets go of the block; registrations that still hold it keep it.
    ~Revocable()
    {
        Revoke();
        Release(m_block);
    }
    Revocable(const Revocable&) = delete;
    Revocable& operator=(const Revocable&) = delete;

    void Revoke()
    {
        std::lock_guard lock(m_block->mutex);
        m_block->owner = nullptr;
    }

    // The user data of one registration (a bus watch, a GSource, a probe): a reference to the
    // block that the registration gives back through ReleaseUserData, its GDestroyNotify.
    gpointer UserData() const
    {
        m_block->references.fetch_add(1, std::memory_order_relaxed);
        return m_block;
    }
    static void ReleaseUserData(gpointer userData) { Release(static_cast<Block*>(userData)); }

    // Connects `handler` to `signal` of `instance` with a reference to the block as its user data,
    // given back when the handler is disconnected or the instance is finalised.
    gulong ConnectSignal(gpointer instance, const char* signal, GCallback handler) const
    {
        return g_signal_connect_data(
            instance, signal, handler, UserData(), [](gpointer userData, GClosure*) { ReleaseUserData(userData); },
            GConnectFlags(0));
    }

    // For the callback, with the user data it was given: calls reach(owner) with the block's lock
    // held, unless the block is revoked. True when it called.
    template <typename Function>
    static bool Reach(gpointer userData, Function&& reach)
    {
        Block& block = *static_cast<Block*>(userData);
        std::lock_guard lock(block.mutex);
        if (!block.owner)
            return false;
        std::forward<Function>(reach)(*block.owner);
        return true;
    }

private:
    struct Block {
        explicit Block(T& owner)
            : owner(&owner)
        {
        }
        std::mutex mutex;
        // Null once revoked.
        T* owner;
        // The Revocable's own and one per registration.
        std::atomic<unsigned> references { 1 };
    };

    static void Release(Block* block)
    {
        if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete block;
    }

    Block* m_block;
};

} // namespace ov
