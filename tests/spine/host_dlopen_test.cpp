// A host as it is written for the library: it loads the shared library at run time, resolves
// the ten exports by name and drives players through them alone.
#include "orvaneplayer.h"

#include <HostDevice.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The pointer types are taken from the header's declarations, so a changed signature is caught
// when this test compiles. The leading :: is needed because each member has the name of its
// function.
struct PlayerApi {
    decltype(&::CreatePlayer) CreatePlayer;
    decltype(&::DisposePlayer) DisposePlayer;
    decltype(&::Load) Load;
    decltype(&::Play) Play;
    decltype(&::Stop) Stop;
    decltype(&::SetFrameSize) SetFrameSize;
    decltype(&::SetFrameNotify) SetFrameNotify;
    decltype(&::SetErrorNotify) SetErrorNotify;
    decltype(&::RenderFrame) RenderFrame;
    decltype(&::EnableDecorations) EnableDecorations;
};

class Host : public testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW makes an unresolved function fail here rather than at its first call;
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached
        // through dlsym.
        library = dlopen(OV_PLAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        ASSERT_TRUE(Resolve(api.CreatePlayer, "CreatePlayer"));
        ASSERT_TRUE(Resolve(api.DisposePlayer, "DisposePlayer"));
        ASSERT_TRUE(Resolve(api.Load, "Load"));
        ASSERT_TRUE(Resolve(api.Play, "Play"));
        ASSERT_TRUE(Resolve(api.Stop, "Stop"));
        ASSERT_TRUE(Resolve(api.SetFrameSize, "SetFrameSize"));
        ASSERT_TRUE(Resolve(api.SetFrameNotify, "SetFrameNotify"));
        ASSERT_TRUE(Resolve(api.SetErrorNotify, "SetErrorNotify"));
        ASSERT_TRUE(Resolve(api.RenderFrame, "RenderFrame"));
        ASSERT_TRUE(Resolve(api.EnableDecorations, "EnableDecorations"));
    }
    void TearDown() override
    {
        // The library stays loaded, as GStreamer does once initialised.
    }

    // The function type is deduced from the field passed in. A name that is not exported leaves
    // the field null and gives false, which stops SetUp.
    template <typename Function>
    bool Resolve(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(dlsym(library, name));
        return function;
    }

    void* library { nullptr };
    PlayerApi api {};
};

TEST_F(Host, InternalNamesAreNotVisible)
{
    // Mangled C++ names of two GstOrvanePlayer members and a GstVideoSinkRenderer constructor:
    // dlsym finds only what the dynamic symbol table exports.
    for (const char* name : { "_ZN15GstOrvanePlayerD0Ev", "_ZN15GstOrvanePlayer4LoadEPKc", "_ZN20GstVideoSinkRendererC1ENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE" })
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
}

TEST_F(Host, CreatesPlaysStopsAndDisposesPlayers)
{
    // The host's own device and texture on the first adapter, whose LUID the player gets.
    std::optional<int64_t> luid = ov::test::AdapterLuid(0);
    ASSERT_TRUE(luid);
    ov::test::HostDevice device(*luid);
    ASSERT_TRUE(device.Valid());
    ov::test::SharedTexture texture = device.CreateSharedTexture(64, 64);
    ASSERT_TRUE(device.Fill(texture, 0xFF00FF00));

    // The casts give both entries one type, and :: picks the enumerator.
    for (RendererType type : { RendererType(VideoSink), RendererType(::SharedTexture) }) {
        PlayerHandle player = api.CreatePlayer(type, *luid);
        ASSERT_NE(player, nullptr) << "renderer type " << int(type);
        api.SetErrorNotify(player, [](const char*) {});
        api.SetFrameNotify(player, [] {});
        api.SetFrameSize(player, 320, 240);
        api.EnableDecorations(player, 0);
        // No address was loaded, so the player goes through Play and Stop without a source to
        // show.
        api.Play(player);
        api.RenderFrame(player, nullptr);
        api.Stop(player);
        // No picture has arrived: the texture stays as the host left it.
        api.RenderFrame(player, texture.handle);
        api.DisposePlayer(player);
    }
    api.DisposePlayer(nullptr);
    // Read back after both players are gone, so a write by either of them, even during disposal,
    // would show.
    std::vector<uint32_t> pixels = device.ReadBack(texture);
    // Must stop the test on a wrong size, since pixels[0] is read next.
    ASSERT_EQ(pixels.size(), 64u * 64u);
    EXPECT_EQ(pixels[0], 0xFF00FF00u);
}

TEST_F(Host, SeveralPlayersAtOnce)
{
    PlayerHandle players[3];
    for (PlayerHandle& player : players) {
        player = api.CreatePlayer(VideoSink, 0);
        ASSERT_NE(player, nullptr);
    }
    // Separate loops keep the lives overlapping: all three have been played before the first is
    // stopped, and all are stopped before the first is disposed.
    for (PlayerHandle player : players)
        api.Play(player);
    for (PlayerHandle player : players)
        api.Stop(player);
    for (PlayerHandle player : players)
        api.DisposePlayer(player);
}

} // namespace
