// Failures a host can cause, and what it sees of them: CreatePlayer gives NULL for a player that
// could never show a picture, and a source whose plug-in is missing ends in the error callback
// with the factory's name, as GStreamer reports a missing plug-in. Each test case runs in a
// process of its own, so each may point GStreamer at plug-ins of its choice before the first
// player initialises it.
#include "SpineTestSupport.h"

#include <HostDevice.h>
#include <LogCapture.h>
#include <PlayerProbe.h>

#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ov::test;

namespace {

// GLib's CRITICAL and WARNING lines (GStreamer's g_return_if_fail checks among them), counted
// for the whole process.
std::atomic<int> glibComplaints { 0 };

void CountingLogHandler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
{
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        ++glibComplaints;
    g_log_default_handler(domain, level, message, data);
}

// This process's GStreamer sees only the system's plug-ins: GST_PLUGIN_PATH names an empty
// directory (so the library adds none of its own) and the registry is a private one.
class WithoutOwnPlugins : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(gst_is_initialized()) << "each case needs a process of its own";
        gchar* directory = g_dir_make_tmp("ov-no-plugins-XXXXXX", nullptr);
        ASSERT_TRUE(directory);
        m_directory = directory;
        g_free(directory);
        setenv("GST_PLUGIN_PATH", m_directory.c_str(), 1);
        m_registry = m_directory + ".registry";
        setenv("GST_REGISTRY", m_registry.c_str(), 1);
        g_log_set_default_handler(CountingLogHandler, nullptr);
    }
    void TearDown() override
    {
        g_unlink(m_registry.c_str());
        g_rmdir(m_directory.c_str());
    }

private:
    std::string m_directory;
    std::string m_registry;
};

TEST(PlayerCreation, SharedTextureForAnUnknownAdapterGivesNull)
{
    LogCapture log;
    constexpr int64_t kNoSuchAdapter = 0x7fff00001234;
    EXPECT_EQ(CreatePlayer(::SharedTexture, kNoSuchAdapter), nullptr);
    auto reasons = log.Lines(GST_LEVEL_ERROR, "GstSharedTextureRenderer::GstSharedTextureRenderer");
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].message.find("no Direct3D 11 device for adapter LUID " + std::to_string(kNoSuchAdapter)), std::string::npos)
        << reasons[0].message;
    auto created = log.Lines(GST_LEVEL_ERROR, "CreatePlayer");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].message.rfind("Cannot create player player_0: ", 0), 0u) << created[0].message;

    // The failed player used up its index; one on a real adapter is made.
    std::optional<int64_t> luid = AdapterLuid(0);
    ASSERT_TRUE(luid);
    PlayerHandle next = CreatePlayer(::SharedTexture, *luid);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(AsPlayer(next)->name, "player_1");
    DisposePlayer(next);
}

TEST_F(WithoutOwnPlugins, VideoSinkWithoutItsPluginGivesNull)
{
    LogCapture log;
    EXPECT_EQ(CreatePlayer(VideoSink, 0), nullptr);
    ASSERT_FALSE(HasFactory("d3d11videosink"));
    EXPECT_EQ(log.Count(GST_LEVEL_ERROR, "GstVideoSinkRenderer::GstVideoSinkRenderer", "Cannot create the video sink: no element factory \"d3d11videosink\""), 1u);
    EXPECT_EQ(glibComplaints.load(), 0);
}

struct MissingCase {
    const char* name;
    const char* address;
    std::vector<const char*> missing; // in the order the source asks for them
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingFactories : public WithoutOwnPlugins, public testing::WithParamInterface<MissingCase> { };

// Sees every message of the player's bus before its watch does, and lets it pass.
GstBusSyncReply RecordMissingElement(GstBus*, GstMessage* message, gpointer data)
{
    if (gst_is_missing_plugin_message(message)) {
        auto* details = static_cast<std::vector<std::string>*>(data);
        ov::GUniqueString detail(gst_missing_plugin_message_get_installer_detail(message));
        details->emplace_back(detail ? detail.get() : "");
    }
    return GST_BUS_PASS;
}

TEST_P(MissingFactories, ReachTheErrorCallbackByName)
{
    const MissingCase& c = GetParam();
    std::optional<int64_t> luid = AdapterLuid(0);
    ASSERT_TRUE(luid);
    LogCapture log;
    // "appsink" is one of the system's plug-ins: the player is made, its source cannot be.
    PlayerProbe probe;
    PlayerHandle handle = CreatePlayer(::SharedTexture, *luid);
    ASSERT_NE(handle, nullptr);
    std::vector<std::string> details;
    gst_bus_set_sync_handler(AsPlayer(handle)->bus.get(), RecordMissingElement, &details, nullptr);
    SetErrorNotify(handle, probe.ErrorCallback());

    SetFrameSize(handle, 320, 240);
    Load(handle, c.address);
    EnableDecorations(handle, 1);
    ASSERT_TRUE(probe.WaitForErrors(1));
    Play(handle);
    Stop(handle);
    // A second address of the same kind keeps the source: nothing is reported again.
    Load(handle, c.address);
    DisposePlayer(handle);
    probe.MarkDisposed();

    const std::vector<std::string> reported = probe.ErrorMessages();
    ASSERT_EQ(reported.size(), 1u);
    const std::string& message = reported[0];
    ASSERT_EQ(details.size(), c.missing.size());
    for (size_t i = 0; i < c.missing.size(); ++i) {
        SCOPED_TRACE(c.missing[i]);
        EXPECT_NE(message.find(std::string("\"") + c.missing[i] + "\""), std::string::npos) << message;
        // GStreamer's installer detail names the element: "gstreamer|1.0|...|element-NAME".
        EXPECT_NE(details[i].find(std::string("element-") + c.missing[i]), std::string::npos) << details[i];
    }
    EXPECT_EQ(message.find("GPU"), std::string::npos) << message;
    EXPECT_EQ(log.Count(GST_LEVEL_ERROR, "GstOvPipeline::CreateElement"), c.missing.size());
    // None of the library's calls on the missing elements was made.
    EXPECT_EQ(glibComplaints.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, MissingFactories,
    testing::Values(
        MissingCase { "Sensor", "tcp://127.0.0.1:9", { "convertbin", "orvanemetaparse", "d3d11upload", "d3d11decorationsoverlay" } },
        // The decoding elements are the camera's session's, chosen when it describes its tracks.
        MissingCase { "Rtsp", "rtsp://127.0.0.1:9/test", { "convertbin" } }),
    [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// A handle that a failed CreatePlayer gave, used without a check: each export that takes a player
// ignores it with one WARNING naming the export, and nothing else happens.
struct NullCall {
    const char* function;
    void (*call)();
};

void PrintTo(const NullCall& c, std::ostream* os) { *os << c.function; }

class NullPlayer : public testing::TestWithParam<NullCall> { };

TEST_P(NullPlayer, IsIgnoredWithOneWarning)
{
    gst_init(nullptr, nullptr);
    LogCapture log(GST_LEVEL_DEBUG);
    GetParam().call();
    std::vector<LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, GST_LEVEL_WARNING);
    EXPECT_EQ(lines[0].function, GetParam().function);
    EXPECT_EQ(lines[0].message, "Ignored: the player handle is NULL");
    EXPECT_EQ(glibComplaints.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Exports, NullPlayer,
    testing::Values(
        NullCall { "Load", [] { Load(nullptr, "tcp://127.0.0.1:9"); } },
        NullCall { "Play", [] { Play(nullptr); } },
        NullCall { "Stop", [] { Stop(nullptr); } },
        NullCall { "SetFrameSize", [] { SetFrameSize(nullptr, 640, 360); } },
        NullCall { "SetFrameNotify", [] { SetFrameNotify(nullptr, [] {}); } },
        NullCall { "SetErrorNotify", [] { SetErrorNotify(nullptr, [](const char*) {}); } },
        NullCall { "RenderFrame", [] { RenderFrame(nullptr, reinterpret_cast<void*>(0x1234)); } },
        NullCall { "EnableDecorations", [] { EnableDecorations(nullptr, 1); } }),
    [](const testing::TestParamInfo<NullCall>& info) { return std::string(info.param.function); });

TEST(NullPlayer, DisposeIgnoresItSilently)
{
    gst_init(nullptr, nullptr);
    LogCapture log(GST_LEVEL_DEBUG);
    DisposePlayer(nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

} // namespace
