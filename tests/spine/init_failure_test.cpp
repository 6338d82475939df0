// GStreamer that cannot be initialised: CreatePlayer gives NULL and says why, without ending a
// host that makes GLib's criticals fatal (G_DEBUG=fatal-criticals), takes no player number, and
// the next CreatePlayer tries again. This program's own gst_init_check stands in for GStreamer's
// in the library's objects linked into it and fails as often as a test asks.
#include "SpineTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<int> initialisationsToFail { 0 };

std::mutex messagesMutex;
std::vector<std::string> messages;

void RecordMessage(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    std::lock_guard lock(messagesMutex);
    messages.emplace_back(message);
}

} // namespace

extern "C" gboolean gst_init_check(int* argc, char** argv[], GError** error)
{
    if (initialisationsToFail.fetch_sub(1) > 0) {
        g_set_error_literal(error, GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "the test refuses");
        return FALSE;
    }
    using InitCheck = gboolean (*)(int*, char***, GError**);
    static auto real = reinterpret_cast<InitCheck>(dlsym(RTLD_NEXT, "gst_init_check"));
    return real(argc, argv, error);
}

namespace {

TEST(FailedInitialisation, GivesNullSaysWhyAndTakesNoNumber)
{
    ASSERT_FALSE(gst_is_initialized()) << "the case needs a process of its own";
    // As G_DEBUG=fatal-criticals does.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    g_log_set_handler("orvaneplayer", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), RecordMessage, nullptr);

    initialisationsToFail = 2;
    EXPECT_EQ(CreatePlayer(VideoSink, 0), nullptr);
    EXPECT_EQ(CreatePlayer(VideoSink, 0), nullptr);
    EXPECT_FALSE(gst_is_initialized());
    {
        std::lock_guard lock(messagesMutex);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], "CreatePlayer: cannot initialise GStreamer: the test refuses");
    }

    PlayerHandle player = CreatePlayer(VideoSink, 0);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(ov::test::AsPlayer(player)->name, "player_0");
    DisposePlayer(player);
}

} // namespace
