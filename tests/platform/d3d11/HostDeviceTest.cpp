// The test host helper does what a host does: a device by adapter LUID, a shared keyed-mutex
// texture opened by the player's device, pixels written and read back, the mutex held elsewhere.
#include <HostDevice.h>

#include <chrono>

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

} // namespace
} // namespace d3d11test
