// A shared-texture player through the exports: its pipeline, the frame callback, and RenderFrame
// drawing the newest picture into the host's texture.
#include "GstOrvanePlayer.h"
#include "GstSharedTextureRenderer.h"
#include "RendererTestSupport.h"

#include <HostDevice.h>
#include <LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace ov::test;

namespace {

std::atomic<int> frameNotifications { 0 };

GstOrvanePlayer* AsPlayer(PlayerHandle handle)
{
    return reinterpret_cast<GstOrvanePlayer*>(handle);
}

TEST(SharedTexturePlayer, PipelineHoldsOnlyTheAppSinkAndRenderFrameDraws)
{
    std::optional<int64_t> luid = AdapterLuid(0);
    ASSERT_TRUE(luid);
    LogCapture log;
    PlayerHandle handle = CreatePlayer(::SharedTexture, *luid);
    ASSERT_NE(handle, nullptr);
    GstOrvanePlayer* player = AsPlayer(handle);
    auto* renderer = dynamic_cast<GstSharedTextureRenderer*>(player->renderer.get());
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(renderer->device);

    std::vector<std::string> children;
    for (GList* child = GST_BIN_CHILDREN(player->pipeline.get()); child; child = child->next)
        children.push_back(ObjectName(child->data));
    EXPECT_EQ(children, std::vector<std::string> { "player_0_appsink" });
    EXPECT_EQ(player->sinkElement, renderer->sinkElement.get());

    HostDevice host(*luid);
    ASSERT_TRUE(host.Valid());
    ov::test::SharedTexture target = host.CreateSharedTexture(64, 64);
    ASSERT_TRUE(host.Fill(target, 0xFF00FF00));

    // Before any picture: nothing happens.
    RenderFrame(handle, target.handle);
    EXPECT_EQ(host.ReadBack(target).front(), 0xFF00FF00u);

    SetFrameNotify(handle, [] { ++frameNotifications; });
    {
        PictureFeeder feeder(player->sinkElement);
        auto picture = MakeFilledPicture(renderer->device.get(), 32, 32, 0xFFFF0000);
        ASSERT_EQ(feeder.Push(picture.get(), 32, 32), GST_FLOW_OK);
        EXPECT_EQ(frameNotifications.load(), 1);
    }

    RenderFrame(handle, target.handle);
    std::vector<uint32_t> pixels = host.ReadBack(target);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    EXPECT_EQ(pixels[0], kOpaqueBlack);
    EXPECT_EQ(pixels[32 * 64 + 32], 0xFFFF0000u);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xFFFF0000u), 32 * 32);
    EXPECT_EQ(log.CountLevel(GST_LEVEL_ERROR) + log.CountLevel(GST_LEVEL_WARNING), 0u);

    DisposePlayer(handle);
}

} // namespace
