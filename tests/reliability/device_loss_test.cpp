// The library when a Direct3D 11 device goes away (driver update, timeout detection and
// recovery, adapter reset) and when a host hands RenderFrame textures it should not: real
// streams from the test servers, through the exports, with the platform stand-in's removal hook.
//
// - The player's own device removed while it plays: the host hears of it through the error
//   callback, RenderFrame only logs, every control call returns, and a new player on the same
//   adapter plays again.
// - The host's device removed (and its texture with it): RenderFrame logs and returns without
//   touching the texture, the player keeps decoding, and a texture of a new host device works.
// - Handles of another adapter, of a destroyed texture and of a texture of the wrong format, at
//   120 Hz from two threads while the control calls run: no crash, no texture left open, no two
//   threads in one immediate context.
#include "PipelineState.h"
#include "ReliabilityHost.h"

#include <LogCapture.h>
#include <SinkDevice.h>

#include <d3d11_standin.h>
#include <gst/d3d11/gstd3d11.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;
using namespace ov::reliability;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRemovedMessage = "The Direct3D 11 device was removed";
constexpr const char* kSkippedFrame = "Failed to create render surfaces from shared handles. ";
constexpr const char* kRenderFrame = "GstSharedTextureRenderer::RenderFrame";

// The Direct3D 11 device a player's pipeline runs on: its sink element's answer to the device
// context query, the answer every Direct3D 11 element upstream got.
ComPtr<ID3D11Device> PlayerDevice(PlayerHandle handle)
{
    auto* player = reinterpret_cast<GstOrvanePlayer*>(handle);
    if (!player->sinkElement)
        return nullptr;
    ov::GRefPtr<GstD3D11Device> device = ov::test::SinkPadDevice(player->sinkElement);
    return device ? gst_d3d11_device_get_device_handle(device.get()) : nullptr;
}

// A host texture as another device sees it: opened from the handle (while its maker still
// works), so that its pixels stay readable after the maker is removed.
ov::test::SharedTexture OpenOn(ov::test::HostDevice& device, const ov::test::SharedTexture& texture)
{
    ov::test::SharedTexture opened = texture;
    opened.texture.Reset();
    opened.keyedMutex.Reset();
    if (FAILED(device.Device()->OpenSharedResource(texture.handle, IID_PPV_ARGS(&opened.texture))))
        return {};
    opened.texture.As(&opened.keyedMutex);
    return opened;
}

bool OnlyMarker(const std::vector<uint32_t>& pixels, const ov::test::SharedTexture& texture)
{
    if (pixels.size() != size_t(texture.width) * texture.height)
        return false;
    for (uint32_t pixel : pixels) {
        if (pixel != kHostMarker)
            return false;
    }
    return true;
}

class DeviceLossTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A second adapter for the host that hands over a texture of the wrong one.
        ASSERT_EQ(D3D11StandinSetAdapterCount(2), S_OK);
        D3D11StandinResetContextOverlapCount();
        D3D11StandinResetKeyedMutexMisuseCount();
        host = std::make_unique<ReliabilityHost>();
        ASSERT_EQ(host->Problem(), "");
        texture = host->NewTexture();
        ASSERT_TRUE(texture.texture);
        log = std::make_unique<ov::test::LogCapture>(GST_LEVEL_INFO);
    }

    void TearDown() override
    {
        // Players a test left open (it stopped early): disposed and marked, so that a late
        // callback of theirs is seen too.
        while (!players.empty())
            Dispose(players.back().first, *players.back().second);
        for (const std::string& message : probe.ErrorMessages())
            std::fprintf(stderr, "error callback: %s\n", message.c_str());
        EXPECT_EQ(D3D11StandinGetContextOverlapCount(), 0u) << "two threads were inside one immediate context";
        EXPECT_EQ(D3D11StandinGetKeyedMutexMisuseCount(), 0u) << "a keyed-mutex texture was used without its mutex";
        EXPECT_EQ(LateCallbackCount(), 0u);
    }

    // A playing player of that kind on the host's adapter, its callbacks on `observer`, disposed
    // at the end of the test unless the test does it first.
    PlayerHandle StartPlayer(RendererType renderer, Source source, PlayerProbe& observer)
    {
        PlayerHandle player = CreatePlayer(renderer, host->Luid());
        if (!player)
            return nullptr;
        players.emplace_back(player, &observer);
        SetFrameNotify(player, observer.FrameCallback());
        SetErrorNotify(player, observer.ErrorCallback());
        SetFrameSize(player, kFrameWidth, kFrameHeight);
        Load(player, host->Url(source).c_str());
        Play(player);
        return player;
    }

    void Dispose(PlayerHandle player, PlayerProbe& observer)
    {
        std::erase_if(players, [&](const auto& entry) { return entry.first == player; });
        DisposePlayer(player);
        observer.MarkDisposed();
    }

    // Pictures reach the host: frames announced and drawn (texture renderer), or the pipeline
    // playing, so that a picture reached the window (video sink).
    void ExpectShowsPictures(PlayerHandle player, RendererType renderer, PlayerProbe& observer)
    {
        if (renderer == VideoSink) {
            EXPECT_TRUE(PipelineReachedPlaying(player, ov::test::kDeadline)) << "the video-sink player does not play";
            return;
        }
        ASSERT_TRUE(observer.WaitForFrames(observer.Frames() + 3)) << "no frames announced";
        std::string why;
        EXPECT_TRUE(RenderAndCheck(player, host->Host(), texture, &why)) << why;
    }

    std::unique_ptr<ReliabilityHost> host;
    ov::test::SharedTexture texture;
    std::unique_ptr<ov::test::LogCapture> log;
    PlayerProbe probe;
    std::vector<std::pair<PlayerHandle, PlayerProbe*>> players;
};

// ---- The player's device removed while it plays ------------------------------------------

struct PlayerCase {
    RendererType renderer;
    Source source;
};

void PrintTo(const PlayerCase& c, std::ostream* out)
{
    *out << RendererName(c.renderer) << ", " << SourceName(c.source);
}

class PlayerDeviceRemovedTest : public DeviceLossTest, public ::testing::WithParamInterface<PlayerCase> { };

TEST_P(PlayerDeviceRemovedTest, ErrorReachesTheHostAndANewPlayerPlaysAgain)
{
    const auto [renderer, source] = GetParam();
    PlayerHandle player = StartPlayer(renderer, source, probe);
    ASSERT_NE(player, nullptr);
    ExpectShowsPictures(player, renderer, probe);
    ComPtr<ID3D11Device> device = PlayerDevice(player);
    ASSERT_TRUE(device) << "the player's sink shares no device";
    ASSERT_NE(device.Get(), host->Host().Device()) << "the player has a device of its own";

    ASSERT_EQ(D3D11StandinRemoveDevice(device.Get(), DXGI_ERROR_DEVICE_HUNG), S_OK);
    ASSERT_TRUE(probe.WaitForErrors(1)) << "the host was not told";
    EXPECT_EQ(probe.ErrorMessages().front(), kRemovedMessage);
    EXPECT_GE(log->Count(GST_LEVEL_ERROR, "GstOrvanePlayer::BusMessageCallback"), 1u) << "the debug text is logged";

    // RenderFrame only logs: the texture keeps what the host put there.
    ASSERT_TRUE(host->Host().Fill(texture, kHostMarker));
    log->Clear();
    RenderFrame(player, texture.handle);
    if (renderer == SharedTexture) {
        EXPECT_EQ(log->Count(GST_LEVEL_ERROR, kRenderFrame, kSkippedFrame), 1u);
        EXPECT_FALSE(log->Lines([](const ov::test::LogLine& line) {
                            return line.message.find("D3D11 device was removed: 0x887a0006") != std::string::npos;
                        })
                         .empty())
            << "the result check names the removal and its reason";
    }
    EXPECT_TRUE(OnlyMarker(host->Host().ReadBack(texture), texture)) << "RenderFrame touched the texture";
    const int frames = probe.Frames();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(probe.Frames(), frames) << "pictures still flow on a removed device";

    // Every control call returns; playing again meets the removed device again and says so.
    const int errors = probe.Errors();
    Stop(player);
    SetFrameSize(player, kFrameWidth * 2, kFrameHeight * 2);
    Load(player, host->Url(source == Source::Sensor ? Source::Rtsp : Source::Sensor).c_str());
    Load(player, host->Url(source).c_str());
    EnableDecorations(player, 1);
    Play(player);
    EXPECT_TRUE(probe.WaitForErrors(errors + 1)) << "Play on the removed device did not report it";
    RenderFrame(player, texture.handle);
    Stop(player);
    Dispose(player, probe);

    // The adapter itself is fine: a new player makes a new device on it.
    PlayerProbe again;
    PlayerHandle fresh = StartPlayer(renderer, source, again);
    ASSERT_NE(fresh, nullptr);
    ExpectShowsPictures(fresh, renderer, again);
    EXPECT_EQ(again.Errors(), 0);
    Dispose(fresh, again);
}

// RenderFrame waits without a time limit for the keyed mutex that the host holds; a removal of
// the player's device during that wait ends it (logged), rather than leaving the host's render
// thread stuck for ever.
TEST_F(DeviceLossTest, RemovalEndsARenderFrameThatWaitsForTheKeyedMutex)
{
    PlayerHandle player = StartPlayer(SharedTexture, Source::Sensor, probe);
    ASSERT_NE(player, nullptr);
    ExpectShowsPictures(player, SharedTexture, probe);
    ComPtr<ID3D11Device> device = PlayerDevice(player);
    ASSERT_TRUE(device);
    ASSERT_TRUE(host->Host().Fill(texture, kHostMarker));

    ov::test::KeyedMutexHolder holder(texture.keyedMutex.Get());
    ASSERT_TRUE(holder.Held());
    log->Clear();
    std::future<void> render = std::async(std::launch::async, [&] { RenderFrame(player, texture.handle); });
    EXPECT_EQ(render.wait_for(200ms), std::future_status::timeout) << "RenderFrame did not wait for the host's keyed mutex";
    ASSERT_EQ(D3D11StandinRemoveDevice(device.Get(), DXGI_ERROR_DEVICE_REMOVED), S_OK);
    const bool returned = render.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "RenderFrame still waits after the removal";
    if (!returned)
        holder.Release(); // lets it return, so that the test ends
    render.get();
    EXPECT_EQ(log->Count(GST_LEVEL_ERROR, "GstSharedTextureRenderer::RenderBufferToTexture",
                  "Failed to lock shared texture keyed mutex"),
        1u);
    EXPECT_EQ(holder.Release(), S_OK) << "the host's hold is untouched";
    EXPECT_TRUE(OnlyMarker(host->Host().ReadBack(texture), texture)) << "RenderFrame drew without the mutex";
}

INSTANTIATE_TEST_SUITE_P(DeviceLoss, PlayerDeviceRemovedTest,
    ::testing::Values(PlayerCase { SharedTexture, Source::Sensor }, PlayerCase { SharedTexture, Source::Rtsp },
        PlayerCase { VideoSink, Source::Sensor }, PlayerCase { VideoSink, Source::Rtsp }),
    [](const auto& info) {
        std::string name = std::string(RendererName(info.param.renderer)) + "_" + SourceName(info.param.source);
        std::erase(name, '-');
        return name;
    });

// ---- The host's device removed -----------------------------------------------------------

class HostDeviceRemovedTest : public DeviceLossTest, public ::testing::WithParamInterface<Source> { };

TEST_P(HostDeviceRemovedTest, RenderFrameLogsThePlayerDecodesOnAndANewHostTextureWorks)
{
    PlayerHandle player = StartPlayer(SharedTexture, GetParam(), probe);
    ASSERT_NE(player, nullptr);
    ExpectShowsPictures(player, SharedTexture, probe);

    // A witness device of the host's adapter keeps the texture's memory in view.
    ov::test::HostDevice witness(host->Luid());
    ASSERT_TRUE(witness.Valid());
    ov::test::SharedTexture seen = OpenOn(witness, texture);
    ASSERT_TRUE(seen.texture);
    ASSERT_TRUE(host->Host().Fill(texture, kHostMarker));

    ASSERT_EQ(D3D11StandinRemoveDevice(host->Host().Device(), DXGI_ERROR_DEVICE_RESET), S_OK);
    log->Clear();
    for (int i = 0; i < 10; ++i)
        RenderFrame(player, texture.handle);
    EXPECT_EQ(log->Count(GST_LEVEL_ERROR, kRenderFrame, kSkippedFrame), 10u) << "each call logs its skipped frame";
    EXPECT_TRUE(OnlyMarker(witness.ReadBack(seen), seen)) << "RenderFrame touched the removed host's texture";

    EXPECT_TRUE(probe.WaitForFrames(probe.Frames() + 5)) << "the player stopped decoding";
    EXPECT_EQ(probe.Errors(), 0) << "a fault of the host's texture is no error of the player";

    // The host makes a new device and texture, as a real host recovers; the same player draws.
    ov::test::HostDevice newHost(host->Luid());
    ASSERT_TRUE(newHost.Valid());
    ov::test::SharedTexture newTexture = newHost.CreateSharedTexture(kTextureWidth, kTextureHeight);
    ASSERT_TRUE(newTexture.texture);
    std::string why;
    EXPECT_TRUE(RenderAndCheck(player, newHost, newTexture, &why)) << why;
    Dispose(player, probe);
}

INSTANTIATE_TEST_SUITE_P(DeviceLoss, HostDeviceRemovedTest, ::testing::Values(Source::Sensor, Source::Rtsp),
    [](const auto& info) { return std::string(SourceName(info.param)); });

// ---- A host that hands over the wrong textures -------------------------------------------

class MisbehavingHostTest : public DeviceLossTest, public ::testing::WithParamInterface<RendererType> { };

TEST_P(MisbehavingHostTest, BadHandlesAt120HzFromTwoThreadsDuringControlCalls)
{
    const RendererType renderer = GetParam();
    std::optional<int64_t> otherLuid = ov::test::AdapterLuid(1);
    ASSERT_TRUE(otherLuid);
    ov::test::HostDevice otherAdapter(*otherLuid);
    ASSERT_TRUE(otherAdapter.Valid());
    ov::test::SharedTexture elsewhere = otherAdapter.CreateSharedTexture(kTextureWidth, kTextureHeight);
    ov::test::SharedTexture wrongFormat
        = host->Host().CreateSharedTexture(kTextureWidth, kTextureHeight, DXGI_FORMAT_R8G8B8A8_UNORM);
    HANDLE destroyed = host->NewTexture().handle; // the texture goes at the end of the statement
    ASSERT_TRUE(elsewhere.texture && wrongFormat.texture && destroyed);
    ASSERT_TRUE(otherAdapter.Fill(elsewhere, kHostMarker));
    ASSERT_TRUE(host->Host().Fill(wrongFormat, kHostMarker));

    PlayerHandle player = StartPlayer(renderer, Source::Sensor, probe);
    ASSERT_NE(player, nullptr);
    ExpectShowsPictures(player, renderer, probe);

    // Each render thread goes round the handles, the good one among them, 120 times a second.
    const HANDLE handles[] = { elsewhere.handle, destroyed, wrongFormat.handle, texture.handle };
    std::atomic<bool> stop { false };
    std::atomic<int> renders { 0 };
    auto renderLoop = [&](size_t first) {
        auto next = std::chrono::steady_clock::now();
        for (size_t i = first; !stop; ++i) {
            RenderFrame(player, handles[i % std::size(handles)]);
            ++renders;
            next += std::chrono::microseconds(1000000 / 120);
            std::this_thread::sleep_until(next);
        }
    };
    std::thread renderA(renderLoop, 0), renderB(renderLoop, 1);

    // The control thread meanwhile: both kinds of source, sizes, decorations, stop and play.
    const auto end = std::chrono::steady_clock::now() + 4s;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        Stop(player);
        SetFrameSize(player, kFrameWidth + 16 * (round % 3), kFrameHeight + 8 * (round % 2));
        Load(player, host->Url(round % 2 ? Source::Rtsp : Source::Sensor).c_str());
        EnableDecorations(player, round % 2);
        Play(player);
        std::this_thread::sleep_for(150ms);
    }
    stop = true;
    renderA.join();
    renderB.join();
    std::printf("reliability: %d RenderFrame calls with bad and good handles during control calls\n", renders.load());
    EXPECT_GT(renders.load(), 600);

    // The player is whole: it plays and draws into the good texture again.
    Stop(player);
    SetFrameSize(player, kFrameWidth, kFrameHeight);
    Load(player, host->Url(Source::Sensor).c_str());
    EnableDecorations(player, 0);
    Play(player);
    // (Errors may have come meanwhile from sources stopped mid-handshake; bad handles only log.)
    ExpectShowsPictures(player, renderer, probe);

    // The textures that could not be drawn into were not touched.
    EXPECT_TRUE(OnlyMarker(otherAdapter.ReadBack(elsewhere), elsewhere));
    std::vector<uint32_t> wrong = host->Host().ReadBack(wrongFormat);
    EXPECT_TRUE(OnlyMarker(wrong, wrongFormat)) << "the wrong-format texture was written";

    // Nothing of the host's textures stays open in the library: once the host lets them go,
    // their handles name nothing.
    Dispose(player, probe);
    const HANDLE handlesToGo[] = { texture.handle, wrongFormat.handle };
    texture = {};
    wrongFormat = {};
    for (HANDLE handle : handlesToGo) {
        ComPtr<ID3D11Texture2D> reopened;
        EXPECT_EQ(host->Host().Device()->OpenSharedResource(handle, IID_PPV_ARGS(&reopened)), E_INVALIDARG)
            << "the library still holds a texture it opened";
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceLoss, MisbehavingHostTest, ::testing::Values(SharedTexture, VideoSink),
    [](const auto& info) {
        std::string name = RendererName(info.param);
        std::erase(name, '-');
        return name;
    });

} // namespace
