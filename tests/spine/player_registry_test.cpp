// The process-wide registry behind CreatePlayer: names, GStreamer's one initialisation, and a
// construction that fails. Every test case runs in a process of its own, so each starts with a
// fresh registry.
#include "SpineTestSupport.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <set>

using namespace ov::test;

// Counts the library's calls of gst_init_check: this definition takes the place of GStreamer's
// for the library objects linked into this program, and forwards to the real one.
static std::atomic<int> gstInitCalls { 0 };
extern "C" gboolean gst_init_check(int* argc, char*** argv, GError** error)
{
    ++gstInitCalls;
    using InitFunction = gboolean (*)(int*, char***, GError**);
    static auto realInit = reinterpret_cast<InitFunction>(dlsym(RTLD_NEXT, "gst_init_check"));
    return realInit(argc, argv, error);
}

static std::string PlayerName(PlayerHandle handle)
{
    return AsPlayer(handle)->name;
}

TEST(PlayerRegistry, NamesCountUpAndAreNeverReused)
{
    PlayerHandle first = CreatePlayer(VideoSink, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(PlayerName(first), "player_0");
    EXPECT_EQ(ObjectName(AsPlayer(first)->pipeline.get()), "player_0");
    DisposePlayer(first);

    for (const char* expected : { "player_1", "player_2" }) {
        PlayerHandle player = CreatePlayer(VideoSink, 0);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(PlayerName(player), expected);
        DisposePlayer(player);
    }

    PlayerHandle fourth = CreatePlayer(VideoSink, 0);
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(PlayerName(fourth), "player_3");
    EXPECT_EQ(ObjectName(AsPlayer(fourth)->pipeline.get()), "player_3");
    DisposePlayer(fourth);
}

TEST(PlayerRegistry, GStreamerIsInitialisedOnceByTheFirstPlayer)
{
    EXPECT_FALSE(gst_is_initialized());

    PlayerHandle first = CreatePlayer(VideoSink, 0);
    EXPECT_TRUE(gst_is_initialized());
    PlayerHandle second = CreatePlayer(VideoSink, 0);
    DisposePlayer(first);
    DisposePlayer(second);
    // Every player is gone; the next one still does not initialise again.
    PlayerHandle third = CreatePlayer(VideoSink, 0);
    DisposePlayer(third);

    EXPECT_EQ(gstInitCalls.load(), 1);
    EXPECT_TRUE(gst_is_initialized());
}

TEST(PlayerRegistry, ConcurrentCreationsGetDistinctNames)
{
    constexpr int kPlayers = 8;
    std::vector<PlayerHandle> players(kPlayers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPlayers; ++i)
        threads.emplace_back([&players, i] { players[i] = CreatePlayer(VideoSink, 0); });
    for (auto& thread : threads)
        thread.join();

    std::set<std::string> names;
    for (PlayerHandle player : players) {
        ASSERT_NE(player, nullptr);
        names.insert(PlayerName(player));
    }
    std::set<std::string> expected;
    for (int i = 0; i < kPlayers; ++i)
        expected.insert("player_" + std::to_string(i));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(gstInitCalls.load(), 1);

    for (PlayerHandle player : players)
        DisposePlayer(player);
}

// Makes every new thread of the process fail to start while it lives: the default stack is far
// larger than the address space may grow.
class ThreadStartFailure {
public:
    ThreadStartFailure()
    {
        pthread_getattr_default_np(&m_saved);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size_t(1) << 40);
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    ~ThreadStartFailure()
    {
        pthread_setattr_default_np(&m_saved);
        pthread_attr_destroy(&m_saved);
    }

private:
    pthread_attr_t m_saved;
};

TEST(PlayerRegistry, PlayerWhoseBusThreadCannotStartIsNotCreated)
{
    // Initialise GStreamer first, so that only the player's own thread is in question.
    DisposePlayer(CreatePlayer(VideoSink, 0));

    LogCapture log;
    PlayerHandle failed;
    {
        ThreadStartFailure noThreads;
        failed = CreatePlayer(VideoSink, 0);
    }
    EXPECT_EQ(failed, nullptr);
    auto lines = log.Lines(GST_LEVEL_ERROR, "CreatePlayer");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("player_1"), std::string::npos) << lines[0].message;

    // The failed construction used up its index; the next player works.
    PlayerHandle next = CreatePlayer(VideoSink, 0);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(PlayerName(next), "player_2");
    DisposePlayer(next);
}
