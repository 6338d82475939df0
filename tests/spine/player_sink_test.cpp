// The renderer a player gets for each renderer type, and what its pipeline holds.
#include "GstRenderer.h"
#include "SpineTestSupport.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

constexpr const char* kInvalidType = "Invalid Renderer Type. defaulting to videosink";

struct SinkCase {
    // Handed to CreatePlayer as it stands, including values that name no renderer.
    RendererType type;
    // True when CreateSink is expected to log kInvalidType and fall back to the video sink.
    bool invalid;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages in place of a
// raw byte dump.
void PrintTo(const SinkCase& c, std::ostream* os) { *os << "renderer type " << int(c.type); }

class PlayerSink : public testing::TestWithParam<SinkCase> { };

TEST_P(PlayerSink, VideoSinkPlayerHoldsOnlyItsVideoSink)
{
    LogCapture log;
    PlayerHandle handle = CreatePlayer(GetParam().type, 0);
    ASSERT_NE(handle, nullptr);
    GstOrvanePlayer* player = AsPlayer(handle);

    EXPECT_EQ(log.Count(GST_LEVEL_ERROR, "GstOrvanePlayer::CreateSink", kInvalidType), GetParam().invalid ? 1u : 0u);
    // Counts errors of any text from CreateSink, so together with the line above it rules out a
    // second, different error.
    EXPECT_EQ(log.Count(GST_LEVEL_ERROR, "GstOrvanePlayer::CreateSink"), GetParam().invalid ? 1u : 0u);
    // The fallback leaves the requested value in place: for 255 the player still says 255, though
    // its renderer is a GstVideoSinkRenderer.
    EXPECT_EQ(player->rendererType, GetParam().type);
    EXPECT_NE(dynamic_cast<GstVideoSinkRenderer*>(player->renderer.get()), nullptr);
    EXPECT_EQ(CurrentState(player->pipeline.get()), GST_STATE_NULL);

    // The player works: the host's calls are taken, RenderFrame does nothing.
    SetFrameNotify(handle, [] { ADD_FAILURE() << "a video-sink player called the frame callback"; });
    RenderFrame(handle, nullptr);
    // An arbitrary non-null address: a RenderFrame that read through it would most likely crash
    // the test.
    RenderFrame(handle, reinterpret_cast<void*>(0x1234));
    Play(handle);
    Stop(handle);
    EXPECT_EQ(CurrentState(player->pipeline.get()), GST_STATE_READY);

    if (!HasFactory("d3d11videosink")) {
        // GTEST_SKIP returns from the test body, so the player has to be disposed before it.
        DisposePlayer(handle);
        GTEST_SKIP() << "\"d3d11videosink\" is not built yet: the pipeline's element cannot be checked";
    }
    std::string sinkName = player->name + "_videosink";
    EXPECT_EQ(ChildNames(player->pipeline.get()), std::vector<std::string> { sinkName });
    ASSERT_NE(player->sinkElement, nullptr);
    EXPECT_EQ(player->sinkElement, player->renderer->sinkElement.get());
    // Starts as TRUE so that a g_object_get that writes nothing fails the check below.
    gboolean qos = TRUE;
    g_object_get(player->sinkElement, "qos", &qos, nullptr);
    EXPECT_FALSE(qos);
    DisposePlayer(handle);
}

INSTANTIATE_TEST_SUITE_P(RendererTypes, PlayerSink,
    testing::Values(SinkCase { VideoSink, false }, SinkCase { 2, true }, SinkCase { 255, true }),
    [](const testing::TestParamInfo<SinkCase>& info) { return "Type" + std::to_string(info.param.type); });

} // namespace
