// A shared-texture player through the exports: its pipeline, the frame callback, and RenderFrame
// drawing the newest picture into the host's texture.
#include "GstOrvanePlayer.h"
#include "GstSharedTextureRenderer.h"
#include "RendererTestSupport.h"

#include <Factories.h>
#include <HostDevice.h>
#include <LogCapture.h>
#if defined(OV_HAVE_TEST_SERVERS)
#include <TestServers.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ov::test;

namespace {

std::atomic<int> frameNotifications { 0 };

GstOrvanePlayer* AsPlayer(PlayerHandle handle)
{
    return reinterpret_cast<GstOrvanePlayer*>(handle);
}

// A shared-texture player on the first adapter, disposed after the test; the log captured from
// before its creation.
class SharedTexturePlayer : public testing::Test {
protected:
    void SetUp() override
    {
        std::optional<int64_t> adapter = AdapterLuid(0);
        ASSERT_TRUE(adapter);
        luid = *adapter;
        handle = CreatePlayer(::SharedTexture, luid);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override { DisposePlayer(handle); }

    LogCapture log;
    int64_t luid { 0 };
    PlayerHandle handle { nullptr };
};

TEST_F(SharedTexturePlayer, PipelineHoldsOnlyTheAppSinkAndRenderFrameDraws)
{
    GstOrvanePlayer* player = AsPlayer(handle);
    auto* renderer = dynamic_cast<GstSharedTextureRenderer*>(player->renderer.get());
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(renderer->device);

    std::vector<std::string> children;
    for (GList* child = GST_BIN_CHILDREN(player->pipeline.get()); child; child = child->next)
        children.push_back(ObjectName(child->data));
    EXPECT_EQ(children, std::vector<std::string> { "player_0_appsink" });
    EXPECT_EQ(player->sinkElement, renderer->sinkElement.get());

    HostDevice host(luid);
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
}

#if defined(OV_HAVE_TEST_SERVERS)
std::atomic<int> streamedFrames { 0 };

bool IsRed(uint32_t pixel)
{
    return ((pixel >> 16) & 0xFF) > 170 && ((pixel >> 8) & 0xFF) < 90;
}

// Plays a sensor with those options (decorations on or off) until three pictures have been
// announced, runs `whilePlaying`, renders into a new texture of that size and stops. The
// texture's pixels; none when the pictures did not come.
std::vector<uint32_t> PlaySensor(
    PlayerHandle handle, int64_t luid, const std::vector<std::string>& sensorOptions,
    bool decorations, int frameWidth, int frameHeight, int textureWidth, int textureHeight,
    const std::function<void()>& whilePlaying = [] {})
{
    SensorSimulator sensor(sensorOptions);
    EXPECT_TRUE(sensor.Running()) << sensor.Error();
    HostDevice host(luid);
    EXPECT_TRUE(host.Valid());
    if (!sensor.Running() || !host.Valid())
        return {};
    streamedFrames = 0;
    SetFrameNotify(handle, [] { ++streamedFrames; });
    SetFrameSize(handle, frameWidth, frameHeight);
    Load(handle, sensor.Url().c_str());
    EnableDecorations(handle, decorations);
    Play(handle);

    ov::test::SharedTexture target = host.CreateSharedTexture(textureWidth, textureHeight);
    EXPECT_TRUE(host.Fill(target, 0xFF00FF00));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (streamedFrames < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(streamedFrames.load(), 3);
    if (streamedFrames < 3) {
        Stop(handle);
        return {};
    }
    whilePlaying();
    RenderFrame(handle, target.handle);
    Stop(handle);
    return host.ReadBack(target);
}

// A sensor that sends red pictures.
std::vector<uint32_t> PlayRedSensor(
    PlayerHandle handle, int64_t luid, int frameWidth, int frameHeight, int textureWidth, int textureHeight,
    const std::function<void()>& whilePlaying = [] {})
{
    return PlaySensor(handle, luid, { "--color=0xff0000" }, false, frameWidth, frameHeight, textureWidth, textureHeight,
        whilePlaying);
}

// What a sensor player is made of; the tests that play one skip where it is not built.
#define OV_REQUIRE_SENSOR_FACTORIES() \
    OV_REQUIRE_FACTORIES("tcpclientsrc", "jpegparse", "jpegdec", "d3d11upload", "convertbin", "orvanemetaparse", "d3d11decorationsoverlay")

// The whole road of a picture: the sensor's JPEG is decoded and converted on the renderer's own
// device (handed upstream through the context query), announced, and copied into the host's
// texture.
TEST_F(SharedTexturePlayer, StreamedPicturesAreAnnouncedAndDrawn)
{
    OV_REQUIRE_SENSOR_FACTORIES();
    std::vector<uint32_t> pixels = PlayRedSensor(handle, luid, 320, 240, 320, 240);
    ASSERT_EQ(pixels.size(), 320u * 240u);
    EXPECT_TRUE(IsRed(pixels[120 * 320 + 160])) << std::hex << pixels[120 * 320 + 160];
    EXPECT_EQ(log.Lines([](const LogLine& line) { return line.function.rfind("GstSharedTextureRenderer::", 0) == 0 && line.level <= GST_LEVEL_WARNING; }).size(), 0u);
}

// The decorations are drawn on the CPU into the picture's staging copy; what reaches the host's
// texture is what a Direct3D 11 reader of the picture sees. With every bar full, the default
// layout's accelerometer bars (blue) and "pir" bars (red over the sensor's colour) show in the
// texture; without decorations, none of their colours does.
TEST_F(SharedTexturePlayer, DecorationsReachTheHostsTexture)
{
    OV_REQUIRE_SENSOR_FACTORIES();
    const std::vector<std::string> options { "--color=0x204080",
        "--fixed-values={\"pir-left\":1.0,\"pir-right\":1.0,\"accel-x\":1.0,\"accel-y\":1.0,\"accel-z\":1.0}" };
    auto inBox = [](uint32_t pixel, int rMin, int rMax, int gMin, int gMax, int bMin, int bMax) {
        const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        return r >= rMin && r <= rMax && g >= gMin && g <= gMax && b >= bMin && b <= bMax;
    };
    struct Shares {
        size_t accelerometer = 0, pir = 0;
    };
    auto count = [&](const std::vector<uint32_t>& pixels) {
        Shares shares;
        for (uint32_t pixel : pixels) {
            shares.accelerometer += inBox(pixel, 0, 40, 0, 120, 190, 255);
            shares.pir += inBox(pixel, 110, 170, 0, 60, 20, 80);
        }
        return shares;
    };

    std::vector<uint32_t> decorated = PlaySensor(handle, luid, options, true, 320, 240, 320, 240);
    ASSERT_EQ(decorated.size(), 320u * 240u);
    Shares with = count(decorated);
    std::vector<uint32_t> plain = PlaySensor(handle, luid, options, false, 320, 240, 320, 240);
    ASSERT_EQ(plain.size(), 320u * 240u);
    Shares without = count(plain);

    EXPECT_GE(with.accelerometer, 500u) << "accelerometer bar pixels with decorations";
    EXPECT_GE(with.pir, 100u) << "pir bar pixels with decorations";
    EXPECT_EQ(without.accelerometer, 0u);
    EXPECT_EQ(without.pir, 0u);
    EXPECT_EQ(log.Lines([](const LogLine& line) { return line.function.rfind("GstSharedTextureRenderer::", 0) == 0 && line.level <= GST_LEVEL_WARNING; }).size(), 0u);
}

// A frame size past the largest Direct3D 11 texture side is clamped to it (with a WARNING), and
// the pictures still come: they are the largest the device can make.
TEST_F(SharedTexturePlayer, FrameSizeBeyondTheLargestTextureIsClamped)
{
    OV_REQUIRE_SENSOR_FACTORIES();
    int width = 0, height = 0;
    // The texture shows the middle of the picture: the sensor's red.
    std::vector<uint32_t> pixels = PlayRedSensor(handle, luid, 20000, 20000, 64, 64, [&] {
        auto pad = ov::adoptGRef(gst_element_get_static_pad(AsPlayer(handle)->sinkElement, "sink"));
        auto caps = ov::adoptGRef(gst_pad_get_current_caps(pad.get()));
        ASSERT_TRUE(caps);
        GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
        EXPECT_TRUE(gst_structure_get_int(structure, "width", &width) && gst_structure_get_int(structure, "height", &height));
    });
    EXPECT_EQ(log.Count(GST_LEVEL_WARNING, "GstOrvanePlayer::SetFrameSize",
                  "20000 x 20000 is larger than a Direct3D 11 texture can be: 16384 x 16384 is used"),
        1u);
    EXPECT_EQ(width, 16384);
    EXPECT_EQ(height, 16384);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    EXPECT_TRUE(IsRed(pixels[32 * 64 + 32])) << std::hex << pixels[32 * 64 + 32];
}
#endif

} // namespace
