// A shared-texture player through the exports: its pipeline, the frame callback, and RenderFrame
// drawing the newest picture into the host's texture.
#include "GstOrvanePlayer.h"
#include "GstSharedTextureRenderer.h"
#include "RendererTestSupport.h"

#include <HostDevice.h>
#include <LogCapture.h>
#if defined(OV_HAVE_TEST_SERVERS)
#include <TestServers.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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

#if defined(OV_HAVE_TEST_SERVERS)
std::atomic<int> streamedFrames { 0 };

// The whole road of a picture: the sensor's JPEG is decoded and converted on the renderer's own
// device (handed upstream through the context query), announced, and copied into the host's
// texture.
TEST(SharedTexturePlayer, StreamedPicturesAreAnnouncedAndDrawn)
{
    std::optional<int64_t> luid = AdapterLuid(0);
    ASSERT_TRUE(luid);
    LogCapture log;
    PlayerHandle handle = CreatePlayer(::SharedTexture, *luid);
    ASSERT_NE(handle, nullptr);
    for (const char* factory : { "tcpclientsrc", "jpegparse", "jpegdec", "d3d11upload", "convertbin", "orvanemetaparse",
             "d3d11decorationsoverlay" }) {
        if (!ov::adoptGRef(gst_element_factory_find(factory))) {
            DisposePlayer(handle);
            GTEST_SKIP() << "\"" << factory << "\" is not built";
        }
    }
    SensorSimulator sensor({ "--color=0xff0000" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    SetFrameNotify(handle, [] { ++streamedFrames; });
    SetFrameSize(handle, 320, 240);
    Load(handle, sensor.Url().c_str());
    Play(handle);

    HostDevice host(*luid);
    ASSERT_TRUE(host.Valid());
    ov::test::SharedTexture target = host.CreateSharedTexture(320, 240);
    ASSERT_TRUE(host.Fill(target, 0xFF00FF00));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (streamedFrames < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(streamedFrames.load(), 3);
    RenderFrame(handle, target.handle);
    Stop(handle);

    std::vector<uint32_t> pixels = host.ReadBack(target);
    ASSERT_EQ(pixels.size(), 320u * 240u);
    uint32_t centre = pixels[120 * 320 + 160];
    EXPECT_GT((centre >> 16) & 0xFF, 170u) << std::hex << centre;
    EXPECT_LT((centre >> 8) & 0xFF, 90u) << std::hex << centre;
    EXPECT_EQ(log.Lines([](const LogLine& line) { return line.function.rfind("GstSharedTextureRenderer::", 0) == 0 && line.level <= GST_LEVEL_WARNING; }).size(), 0u);
    DisposePlayer(handle);
}

std::atomic<int> largeFrames { 0 };

// A frame size past the largest Direct3D 11 texture side is clamped to it (with a WARNING), and
// the pictures still come: they are the largest the device can make.
TEST(SharedTexturePlayer, FrameSizeBeyondTheLargestTextureIsClamped)
{
    std::optional<int64_t> luid = AdapterLuid(0);
    ASSERT_TRUE(luid);
    LogCapture log;
    PlayerHandle handle = CreatePlayer(::SharedTexture, *luid);
    ASSERT_NE(handle, nullptr);
    SensorSimulator sensor({ "--color=0xff0000" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    SetFrameNotify(handle, [] { ++largeFrames; });
    SetFrameSize(handle, 20000, 20000);
    EXPECT_EQ(log.Count(GST_LEVEL_WARNING, "GstOrvanePlayer::SetFrameSize",
                  "20000 x 20000 is larger than a Direct3D 11 texture can be: 16384 x 16384 is used"),
        1u);
    Load(handle, sensor.Url().c_str());
    Play(handle);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (largeFrames < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(largeFrames.load(), 2);

    auto pad = ov::adoptGRef(gst_element_get_static_pad(AsPlayer(handle)->sinkElement, "sink"));
    auto caps = ov::adoptGRef(gst_pad_get_current_caps(pad.get()));
    ASSERT_TRUE(caps);
    GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
    int width = 0, height = 0;
    ASSERT_TRUE(gst_structure_get_int(structure, "width", &width) && gst_structure_get_int(structure, "height", &height));
    EXPECT_EQ(width, 16384);
    EXPECT_EQ(height, 16384);

    // The texture shows the middle of the picture: the sensor's red.
    HostDevice host(*luid);
    ASSERT_TRUE(host.Valid());
    ov::test::SharedTexture target = host.CreateSharedTexture(64, 64);
    RenderFrame(handle, target.handle);
    Stop(handle);
    uint32_t centre = host.ReadBack(target)[32 * 64 + 32];
    EXPECT_GT((centre >> 16) & 0xFF, 170u) << std::hex << centre;
    EXPECT_LT((centre >> 8) & 0xFF, 90u) << std::hex << centre;
    DisposePlayer(handle);
}
#endif

} // namespace
