// The test host helper does what a host does: a device by adapter LUID, a shared keyed-mutex
// texture opened by the player's device, pixels written and read back, the mutex held elsewhere.
#include <HostDevice.h>

#include <chrono>
#include <optional>
#include <string>

#include "StandinTest.h"

namespace d3d11test {
namespace {

class D3D11HostDeviceTest : public StandinTest { };

TEST_F(D3D11HostDeviceTest, SharesPixelsWithAPlayerDeviceOfTheSameAdapter)
{
    ASSERT_EQ(D3D11StandinSetAdapterCount(2), S_OK);
    const std::optional<int64_t> luid = ov::test::AdapterLuid(1);
    ASSERT_TRUE(luid);
    EXPECT_FALSE(ov::test::AdapterLuid(2));
    ov::test::HostDevice host(*luid);
    ASSERT_TRUE(host.Valid());
    EXPECT_FALSE(ov::test::HostDevice(12345).Valid()) << "no adapter has that LUID";

    ov::test::SharedTexture target = host.CreateSharedTexture(30, 20);
    ASSERT_TRUE(target.texture && target.keyedMutex && target.handle);
    ASSERT_TRUE(host.Fill(target, 0xFF00FF00));
    EXPECT_EQ(host.ReadBack(target), std::vector<uint32_t>(30 * 20, 0xFF00FF00));

    // The player's side: another device of adapter 1 opens the handle and writes.
    TestDevice player = MakeDevice(1);
    ComPtr<ID3D11Texture2D> opened;
    ASSERT_EQ(player.device->OpenSharedResource(target.handle, IID_PPV_ARGS(&opened)), S_OK);
    ComPtr<IDXGIKeyedMutex> playerMutex;
    ASSERT_EQ(opened.As(&playerMutex), S_OK);
    ASSERT_EQ(playerMutex->AcquireSync(0, 1000), S_OK);
    WritePixels(player, opened.Get(), PatternPixels(30, 20));
    ASSERT_EQ(playerMutex->ReleaseSync(0), S_OK);
    EXPECT_EQ(host.ReadBack(target), PatternPixels(30, 20));

    // While a host thread holds the mutex, the player's device waits for it; afterwards it has it.
    ov::test::KeyedMutexHolder holder(target.keyedMutex.Get());
    ASSERT_TRUE(holder.Held());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(playerMutex->AcquireSync(0, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    EXPECT_TRUE(host.ReadBack(target, 0).empty()) << "nor can the host's other calls take it";
    EXPECT_EQ(holder.Release(), S_OK);
    EXPECT_EQ(playerMutex->AcquireSync(0, 1000), S_OK);
    EXPECT_EQ(playerMutex->ReleaseSync(0), S_OK);
    EXPECT_EQ(host.ReadBack(target), PatternPixels(30, 20));

    ov::test::SharedTexture plain = host.CreateSharedTexture(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, false);
    EXPECT_TRUE(plain.texture && plain.handle && !plain.keyedMutex);
    EXPECT_FALSE(host.CreateSharedTexture(0, 8).texture);
}

// An NT-handle texture: the player's device opens its handle with OpenSharedResource1, and the
// handle is closed once, when the texture's last copy goes.
TEST_F(D3D11HostDeviceTest, NtHandleOpensForThePlayerAndClosesWithTheLastCopy)
{
    const std::optional<int64_t> luid = ov::test::AdapterLuid(0);
    ASSERT_TRUE(luid);
    ov::test::HostDevice host(*luid);
    ASSERT_TRUE(host.Valid());
    ov::host::SharedTextureOptions options;
    options.handleKind = ov::host::SharedHandleKind::Nt;
    std::string error;
    auto target = std::make_optional(host.CreateSharedTexture(16, 8, options, &error));
    ASSERT_TRUE(target->texture && target->keyedMutex && target->handle) << error;
    EXPECT_EQ(target->handleKind, ov::host::SharedHandleKind::Nt);
    ASSERT_TRUE(host.Fill(*target, 0xFF0000FF));

    TestDevice player = MakeDevice(0);
    ComPtr<ID3D11Device1> player1;
    ASSERT_EQ(player.device.As(&player1), S_OK);
    ComPtr<ID3D11Texture2D> opened;
    ASSERT_EQ(player1->OpenSharedResource1(target->handle, IID_PPV_ARGS(&opened)), S_OK);
    EXPECT_TRUE(D3D11StandinIsSameTexture(opened.Get(), target->texture.Get()));
    opened.Reset();

    const HANDLE handle = target->handle;
    auto copy = std::make_optional(*target);
    target.reset();
    EXPECT_EQ(player1->OpenSharedResource1(handle, IID_PPV_ARGS(&opened)), S_OK) << "a copy still holds the handle";
    opened.Reset();
    copy.reset();
    EXPECT_EQ(player1->OpenSharedResource1(handle, IID_PPV_ARGS(&opened)), E_INVALIDARG);
    EXPECT_FALSE(CloseHandle(handle)) << "closed already";
}

} // namespace
} // namespace d3d11test
