// ov::Revocable: callbacks registered with GLib and GStreamer reach their owner until it is
// revoked, never after, and never through freed memory, also when they race the revocation from
// other threads. The sanitizer builds make a use after free, a leaked block and a data race fail
// these tests.
#include <GRefPtr.h>
#include <Revocable.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 30s;

struct Owner {
    int calls { 0 };
};

using RevocableOwner = ov::Revocable<Owner>;

// One way to register a callback with GLib: it is given the block as user data and gives it back
// when the registration ends.
class Registration {
public:
    virtual ~Registration() = default;
    virtual void Register(RevocableOwner& revocable) = 0;
    // Runs the callback once on this thread.
    virtual void Dispatch() = 0;
    // Ends the registration: GLib lets go of the user data.
    virtual void Release() = 0;

    int turnedAway { 0 };

protected:
    void Reach(gpointer userData)
    {
        if (!RevocableOwner::Reach(userData, [](Owner& owner) { ++owner.calls; }))
            ++turnedAway;
    }
};

// A signal handler ("pad-added" of a bin).
class SignalRegistration final : public Registration {
public:
    void Register(RevocableOwner& revocable) override
    {
        m_element = ov::GRefPtr<GstElement>(gst_bin_new(nullptr));
        m_pad = ov::GRefPtr<GstPad>(gst_pad_new("src", GST_PAD_SRC));
        revocable.ConnectSignal(m_element.get(), "pad-added", G_CALLBACK(OnPadAdded));
        g_object_set_data(G_OBJECT(m_element.get()), "registration", this);
    }
    void Dispatch() override { g_signal_emit_by_name(m_element.get(), "pad-added", m_pad.get()); }
    void Release() override { m_element = nullptr; }

private:
    static void OnPadAdded(GstElement* element, GstPad*, gpointer userData)
    {
        static_cast<SignalRegistration*>(g_object_get_data(G_OBJECT(element), "registration"))->Reach(userData);
    }

    ov::GRefPtr<GstElement> m_element;
    ov::GRefPtr<GstPad> m_pad;
};

// A GSource's callback with its GDestroyNotify, on a main context of its own.
class SourceRegistration final : public Registration {
public:
    void Register(RevocableOwner& revocable) override
    {
        m_context = ov::adoptGRef(g_main_context_new());
        m_source = ov::adoptGRef(g_idle_source_new());
        s_current = this;
        g_source_set_callback(m_source.get(), OnIdle, revocable.UserData(), RevocableOwner::ReleaseUserData);
        g_source_attach(m_source.get(), m_context.get());
    }
    void Dispatch() override { g_main_context_iteration(m_context.get(), FALSE); }
    void Release() override
    {
        g_source_destroy(m_source.get());
        m_source = nullptr;
        m_context = nullptr;
    }

private:
    static gboolean OnIdle(gpointer userData)
    {
        s_current->Reach(userData);
        return G_SOURCE_CONTINUE;
    }

    static inline SourceRegistration* s_current = nullptr;
    ov::GRefPtr<GMainContext> m_context;
    ov::GRefPtr<GSource> m_source;
};

class RevocableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

} // namespace

// Each way to hand the block to GLib: the callback reaches the owner until Revoke, is turned away
// after it, also once the Revocable and its owner are gone (the registration still holds the
// block), and the block goes with the registration's end.
TEST_F(RevocableTest, RegistrationsReachTheOwnerUntilRevokedAndOutliveIt)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Registration>()> make;
    } cases[] = {
        { "signal handler", [] { return std::make_unique<SignalRegistration>(); } },
        { "GSource callback", [] { return std::make_unique<SourceRegistration>(); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_unique<Owner>();
        auto revocable = std::make_unique<RevocableOwner>(*owner);
        auto registration = c.make();
        registration->Register(*revocable);

        registration->Dispatch();
        registration->Dispatch();
        EXPECT_EQ(owner->calls, 2);
        EXPECT_EQ(registration->turnedAway, 0);

        revocable->Revoke();
        registration->Dispatch();
        EXPECT_EQ(owner->calls, 2);
        EXPECT_EQ(registration->turnedAway, 1);

        // A callback that comes after its owner is gone meets the revoked block, not freed memory.
        revocable.reset();
        owner.reset();
        registration->Dispatch();
        EXPECT_EQ(registration->turnedAway, 2);
        registration->Release();
    }
}

// Revoke waits for a call that is inside the owner on another thread: the owner may go as soon as
// Revoke returns.
TEST_F(RevocableTest, RevokeWaitsForACallInProgress)
{
    Owner owner;
    RevocableOwner revocable(owner);
    gpointer userData = revocable.UserData();

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    std::atomic<bool> revoked { false };
    bool revokedWhileInside = true;

    std::thread caller([&] {
        RevocableOwner::Reach(userData, [&](Owner&) {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, kDeadline, [&] { return release; });
            revokedWhileInside = revoked;
        });
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return entered; }));
    }
    std::thread revoker([&] {
        revocable.Revoke();
        revoked = true;
    });
    // Time for a Revoke that does not wait to return; one that waits is not hurried by a slow
    // machine.
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    caller.join();
    revoker.join();
    EXPECT_FALSE(revokedWhileInside) << "Revoke returned while a call was inside the owner";
    EXPECT_TRUE(revoked);
    EXPECT_FALSE(RevocableOwner::Reach(userData, [](Owner&) { ADD_FAILURE() << "reached after Revoke"; }));
    RevocableOwner::ReleaseUserData(userData);
}

// Signal emissions on several threads race the owner's Revoke and its destruction right after
// it: every call before Revoke returned reached a live owner, one at a time, and none after it.
TEST_F(RevocableTest, CallbacksRacingRevokeNeverReachAFreedOwner)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;

    struct RacedOwner {
        std::atomic<int> inside { 0 };
    };
    using RevocableRaced = ov::Revocable<RacedOwner>;
    struct Race {
        std::atomic<bool> revoked { false };
        std::atomic<int> reachedAfterRevoke { 0 };
        std::atomic<int> overlapping { 0 };
    };
    static Race* race = nullptr;
    thread_local bool reached = false;
    thread_local bool turnedAway = false;
    auto onPadAdded = +[](GstElement*, GstPad*, gpointer userData) {
        const bool called = RevocableRaced::Reach(userData, [](RacedOwner& owner) {
            if (race->revoked)
                ++race->reachedAfterRevoke;
            if (++owner.inside > 1)
                ++race->overlapping;
            std::this_thread::yield();
            --owner.inside;
        });
        (called ? reached : turnedAway) = true;
    };

    for (int round = 0; round < kRounds; ++round) {
        Race state;
        race = &state;
        auto element = ov::GRefPtr<GstElement>(gst_bin_new(nullptr));
        auto owner = std::make_unique<RacedOwner>();
        auto revocable = std::make_unique<RevocableRaced>(*owner);
        revocable->ConnectSignal(element.get(), "pad-added", G_CALLBACK(onPadAdded));

        std::mutex mutex;
        std::condition_variable changed;
        int threadsReached = 0;
        int threadsTurnedAway = 0;
        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                auto pad = ov::GRefPtr<GstPad>(gst_pad_new("src", GST_PAD_SRC));
                bool countedReached = false;
                bool countedTurnedAway = false;
                reached = turnedAway = false;
                while (!stop) {
                    g_signal_emit_by_name(element.get(), "pad-added", pad.get());
                    if ((reached && !countedReached) || (turnedAway && !countedTurnedAway)) {
                        std::lock_guard lock(mutex);
                        threadsReached += reached && !countedReached;
                        threadsTurnedAway += turnedAway && !countedTurnedAway;
                        countedReached = reached;
                        countedTurnedAway = turnedAway;
                        changed.notify_all();
                    }
                }
            });
        }
        {
            // Every thread is calling through the block.
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, kDeadline, [&] { return threadsReached == kThreads; })) << "round " << round;
        }
        revocable->Revoke();
        state.revoked = true;
        owner.reset();
        {
            // Every thread has called again since, and was turned away.
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, kDeadline, [&] { return threadsTurnedAway == kThreads; })) << "round " << round;
        }
        stop = true;
        for (auto& thread : threads)
            thread.join();
        revocable.reset();
        EXPECT_EQ(state.reachedAfterRevoke, 0) << "round " << round;
        EXPECT_EQ(state.overlapping, 0) << "round " << round;
        // The handler's reference to the block goes with the element.
        element = nullptr;
        race = nullptr;
    }
}
