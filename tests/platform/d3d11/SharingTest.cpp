// Shared handles between devices and adapters, and the keyed mutex between threads.
#include <atomic>
#include <chrono>
#include <thread>

#include "StandinTest.h"

namespace d3d11test {
namespace {

// Shares textures between a host and a player device on adapter 0, with a device on adapter 1 as
// the one that must be refused. The handle tests pass a handle from one device to another, compare
// pixels and descriptions on both sides, and follow the texture's lifetime until its last
// reference goes. The mutex fixture builds on the same devices and opens one texture on both,
// giving each side its own mutex interface. Control then passes by key: a side acquires with the
// key last released, uses the texture, and releases with the key the next user must ask for.
// Access outside that sequence is counted, and the base fixture fails a test that leaves the count
// above zero.
constexpr UINT kShared = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;

// The returned pointer holds the reference, so a result used just inside an expectation is
// released at the end of that statement and does not prolong the texture's life. `result` is
// optional, for callers that check the failure code.
ComPtr<ID3D11Texture2D> Open(const TestDevice& d, HANDLE handle, HRESULT* result = nullptr)
{
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT hr = d.device->OpenSharedResource(handle, IID_PPV_ARGS(&texture));
    if (result)
        *result = hr;
    return texture;
}

class D3D11SharedHandleTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        // Needed before the devices are made, since `other` lives on the second adapter.
        ASSERT_EQ(D3D11StandinSetAdapterCount(2), S_OK);
        host = MakeDevice(0);
        player = MakeDevice(0);
        other = MakeDevice(1);
        ASSERT_TRUE(host && player && other);
    }
    TestDevice host, player, other;
};

TEST_F(D3D11SharedHandleTest, SecondDeviceOfTheAdapterSeesTheSamePixels)
{
    ComPtr<ID3D11Texture2D> hostTexture = MakeTexture(
        host.device.Get(), TextureDesc(32, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_SHARED));
    const HANDLE handle = SharedHandle(hostTexture.Get());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(SharedHandle(hostTexture.Get()), handle) << "the handle is stable";
    WritePixels(host, hostTexture.Get(), PatternPixels(32, 16));

    ComPtr<ID3D11Texture2D> opened = Open(player, handle);
    ASSERT_TRUE(opened);
    // Each device has its own texture object, so comparing the pointers would not show that both
    // stand for the same memory.
    EXPECT_TRUE(D3D11StandinIsSameTexture(opened.Get(), hostTexture.Get()));
    EXPECT_EQ(ReadPixels(player, opened.Get()), PatternPixels(32, 16));
    D3D11_TEXTURE2D_DESC a {}, b {};
    hostTexture->GetDesc(&a);
    opened->GetDesc(&b);
    // A byte comparison works because the description consists of 4-byte fields without padding.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    ComPtr<ID3D11Device> owner;
    opened->GetDevice(&owner);
    EXPECT_EQ(owner.Get(), player.device.Get()) << "the opened texture belongs to the device that opened it";
    EXPECT_EQ(SharedHandle(opened.Get()), handle);

    // Writes through the opened texture are seen by the host.
    const std::vector<uint32_t> red(32 * 16, 0xFFFF0000);
    // Tests the opposite direction: 512 pixels of opaque red, written by the player and read by
    // the host.
    WritePixels(player, opened.Get(), red);
    EXPECT_EQ(ReadPixels(host, hostTexture.Get()), red);

    // The same device may open it as the resource interface too.
    ComPtr<ID3D11Resource> resource;
    EXPECT_EQ(host.device->OpenSharedResource(handle, IID_PPV_ARGS(&resource)), S_OK);

    // A texture stays alive while an opened one exists.
    hostTexture.Reset();
    EXPECT_TRUE(Open(player, handle)) << "still alive through the opened texture";
    opened.Reset();
    // This reference also keeps the texture alive; without the reset, the open below would still
    // succeed.
    resource.Reset();
    HRESULT hr = S_OK;
    EXPECT_FALSE(Open(player, handle, &hr)) << "destroyed";
    EXPECT_TRUE(FAILED(hr));
}

TEST_F(D3D11SharedHandleTest, RefusedAcrossAdaptersAndForHandlesThatNameNothing)
{
    ComPtr<ID3D11Texture2D> texture = MakeTexture(
        host.device.Get(), TextureDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, D3D11_RESOURCE_MISC_SHARED));
    const HANDLE handle = SharedHandle(texture.Get());
    ASSERT_NE(handle, nullptr);
    struct Case {
        const char* name;
        // A reference suffices because the devices are fixture members and outlive the table.
        const TestDevice& device;
        HANDLE handle;
    };
    // The first case uses a valid handle on the wrong adapter, the others use the right adapter
    // with a handle that names nothing. The last is one above the real handle, so a near match
    // must not be accepted.
    const Case cases[] = {
        { "another adapter", other, handle },
        { "null handle", player, nullptr },
        { "never made", player, reinterpret_cast<HANDLE>(uintptr_t(0x1234)) },
        { "next to a real one", player, reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(handle) + 1) },
    };
    for (const Case& c : cases) {
        // Starts as success so that the failure checked below must come from this call.
        HRESULT hr = S_OK;
        EXPECT_FALSE(Open(c.device, c.handle, &hr)) << c.name;
        EXPECT_TRUE(FAILED(hr)) << c.name;
    }
    // Begins as a non-null marker, so finding null after the E_NOINTERFACE call proves that the
    // call cleared it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_TRUE(FAILED(player.device->OpenSharedResource(handle, __uuidof(ID3D11Texture2D), nullptr)));
    EXPECT_EQ(player.device->OpenSharedResource(handle, __uuidof(IDXGIFactory), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ComPtr<ID3D11Device1> device1;
    ASSERT_EQ(player.device.As(&device1), S_OK);
    // OpenSharedResource1 takes NT handles, while GetSharedHandle returns the older kind, so a
    // valid handle is still refused here.
    EXPECT_TRUE(FAILED(device1->OpenSharedResource1(handle, __uuidof(ID3D11Texture2D), &out))) << "not an NT handle";
}

TEST_F(D3D11SharedHandleTest, OnlyShareableTexturesHaveHandles)
{
    ComPtr<ID3D11Texture2D> plain = MakeTexture(host.device.Get(), TextureDesc(8, 8));
    ComPtr<IDXGIResource> resource;
    // An unshared texture still offers IDXGIResource; the refusal comes from GetSharedHandle.
    ASSERT_EQ(plain.As(&resource), S_OK);
    HANDLE handle = reinterpret_cast<HANDLE>(0x1);
    EXPECT_EQ(resource->GetSharedHandle(&handle), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(resource->GetSharedHandle(nullptr), E_INVALIDARG);
    ComPtr<IDXGIKeyedMutex> mutex;
    EXPECT_EQ(plain.As(&mutex), E_NOINTERFACE);

    ComPtr<ID3D11Texture2D> sharedNoMutex = MakeTexture(
        host.device.Get(), TextureDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, D3D11_RESOURCE_MISC_SHARED));
    EXPECT_EQ(sharedNoMutex.As(&mutex), E_NOINTERFACE) << "MISC_SHARED has no keyed mutex";

    // IDXGIResource and ID3D11Texture2D are one object.
    ComPtr<IUnknown> a, b;
    plain.As(&a);
    resource.As(&b);
    EXPECT_EQ(a.Get(), b.Get());
    ComPtr<ID3D11Device> device;
    EXPECT_EQ(resource->GetDevice(IID_PPV_ARGS(&device)), S_OK);
    EXPECT_EQ(device.Get(), host.device.Get());
}

class D3D11KeyedMutexTest : public D3D11SharedHandleTest {
protected:
    void SetUp() override
    {
        D3D11SharedHandleTest::SetUp();
        hostTexture = MakeTexture(host.device.Get(),
            TextureDesc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, kShared));
        // Opening comes before the mutex queries because each interface is taken from its own
        // device's texture, which makes host and player separate holders.
        playerTexture = Open(player, SharedHandle(hostTexture.Get()));
        ASSERT_TRUE(playerTexture);
        ASSERT_EQ(hostTexture.As(&hostMutex), S_OK);
        ASSERT_EQ(playerTexture.As(&playerMutex), S_OK);
    }
    ComPtr<ID3D11Texture2D> hostTexture, playerTexture;
    ComPtr<IDXGIKeyedMutex> hostMutex, playerMutex;
};

TEST_F(D3D11KeyedMutexTest, NewTextureIsReleasedWithKeyZero)
{
    // A timeout of 0 tries once without waiting. The mutex is free, but a key that does not match
    // gives the same WAIT_TIMEOUT as a mutex that is held.
    EXPECT_EQ(playerMutex->AcquireSync(1, 0), WAIT_TIMEOUT) << "key 1 was never released";
    EXPECT_EQ(playerMutex->AcquireSync(0, 0), S_OK);
    EXPECT_EQ(playerMutex->ReleaseSync(0), S_OK);
}

TEST_F(D3D11KeyedMutexTest, WaitRunsOutWithWaitTimeout)
{
    ASSERT_EQ(hostMutex->AcquireSync(0, 0), S_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(playerMutex->AcquireSync(0, 50), WAIT_TIMEOUT) << "held by the host";
    // Five milliseconds less than the requested wait, which leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45)) << "it waited";
    // WAIT_TIMEOUT is 0x102, a positive value, so FAILED() does not catch it. Callers have to
    // compare with S_OK to know that they hold the mutex.
    EXPECT_TRUE(SUCCEEDED(WAIT_TIMEOUT)) << "a success code, as DXGI returns it";
    ASSERT_EQ(hostMutex->ReleaseSync(3), S_OK);
    EXPECT_EQ(playerMutex->AcquireSync(0, 20), WAIT_TIMEOUT) << "free, but released with key 3";
    EXPECT_EQ(playerMutex->AcquireSync(3, 0), S_OK);
    EXPECT_EQ(playerMutex->ReleaseSync(0), S_OK);
}

TEST_F(D3D11KeyedMutexTest, HandOverBetweenTwoThreads)
{
    // The host draws a picture with key 0 and hands over with key 1; the player reads it, writes its
    // own mark and hands back with key 0; several rounds, each side blocked while the other holds.
    constexpr int kRounds = 20;
    // Checks exclusion independently of the mutex: each side swaps in its own number on entry and
    // expects to find 0, meaning that nobody else is inside.
    std::atomic<int> holder { 0 }; // 1: host inside, 2: player inside
    std::atomic<int> faults { 0 };
    std::thread playerThread([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (playerMutex->AcquireSync(1, 5000) != S_OK) {
                ++faults;
                return;
            }
            if (holder.exchange(2) != 0)
                ++faults;
            std::vector<uint32_t> pixels = ReadPixels(player, playerTexture.Get());
            // The round number sits in the low bits. In round 3 the host writes 0xFF000003, the
            // player expects exactly that and answers 0xFF800003, and the host looks for this
            // answer in round 4 as round - 1.
            if (pixels != std::vector<uint32_t>(16 * 16, 0xFF000000u | round))
                ++faults;
            WritePixels(player, playerTexture.Get(), std::vector<uint32_t>(16 * 16, 0xFF800000u | round));
            // Must be cleared before the release: otherwise the host could acquire at once, still
            // find 2 and report a false clash.
            holder = 0;
            playerMutex->ReleaseSync(0);
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(hostMutex->AcquireSync(0, 5000), S_OK) << round;
        EXPECT_EQ(holder.exchange(1), 0);
        // In round 0 the player has not written yet, so there is no answer to check.
        if (round > 0) {
            EXPECT_EQ(ReadPixels(host, hostTexture.Get()), std::vector<uint32_t>(16 * 16, 0xFF800000u | (round - 1)));
        }
        WritePixels(host, hostTexture.Get(), std::vector<uint32_t>(16 * 16, 0xFF000000u | round));
        // Keeps the host inside a little longer, so a player not properly blocked has time to
        // enter and be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        holder = 0;
        ASSERT_EQ(hostMutex->ReleaseSync(1), S_OK);
    }
    playerThread.join();
    EXPECT_EQ(faults, 0);
    // After the last round the mutex must be free with key 0, which shows that both sides ran the
    // same number of turns.
    EXPECT_EQ(hostMutex->AcquireSync(0, 1000), S_OK) << "the player handed back with key 0";
    hostMutex->ReleaseSync(0);
}

TEST_F(D3D11KeyedMutexTest, InfiniteWaitEndsWhenTheHolderReleases)
{
    ASSERT_EQ(hostMutex->AcquireSync(0, 0), S_OK);
    std::atomic<bool> released { false };
    std::atomic<bool> acquiredEarly { false };
    std::thread waiter([&] {
        const HRESULT hr = playerMutex->AcquireSync(0, INFINITE);
        // Reads the flag right after the wait ends; false at this point would mean that the wait
        // ended before the host began to release.
        acquiredEarly = !released;
        EXPECT_EQ(hr, S_OK);
        playerMutex->ReleaseSync(0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Set before ReleaseSync on purpose: set afterwards, the waiter could wake first and wrongly
    // look early.
    released = true;
    ASSERT_EQ(hostMutex->ReleaseSync(0), S_OK);
    waiter.join();
    EXPECT_FALSE(acquiredEarly);
}

TEST_F(D3D11KeyedMutexTest, WrongUseFailsWithoutHarm)
{
    EXPECT_EQ(playerMutex->ReleaseSync(0), DXGI_ERROR_INVALID_CALL) << "release without holding";
    ASSERT_EQ(hostMutex->AcquireSync(0, 0), S_OK);
    // Acquiring is not recursive. The second call fails at once instead of waiting for itself, and
    // the first hold stays intact.
    EXPECT_EQ(hostMutex->AcquireSync(0, 0), DXGI_ERROR_INVALID_CALL) << "acquire twice through one interface";
    EXPECT_EQ(playerMutex->ReleaseSync(0), DXGI_ERROR_INVALID_CALL) << "release by another device's interface";
    // Succeeds because the player's failed release above did not free the host's hold.
    EXPECT_EQ(hostMutex->ReleaseSync(0), S_OK);
    EXPECT_EQ(hostMutex->ReleaseSync(0), DXGI_ERROR_INVALID_CALL) << "double release";
    EXPECT_EQ(playerMutex->AcquireSync(0, 0), S_OK) << "still usable";
    EXPECT_EQ(playerMutex->ReleaseSync(0), S_OK);
}

TEST_F(D3D11KeyedMutexTest, UseWithoutTheMutexIsReported)
{
    // Held by the host: the player's device copying into the texture is a misuse.
    ASSERT_EQ(hostMutex->AcquireSync(0, 0), S_OK);
    ComPtr<ID3D11Texture2D> picture = MakeTexture(player.device.Get(), TextureDesc(16, 16));
    player.context->CopySubresourceRegion(playerTexture.Get(), 0, 0, 0, 0, picture.Get(), 0, nullptr);
    // One copy into the locked texture counts as one misuse. `picture` has no keyed mutex and adds
    // nothing.
    EXPECT_EQ(D3D11StandinGetKeyedMutexMisuseCount(), 1u);
    ASSERT_EQ(hostMutex->ReleaseSync(0), S_OK);

    // Held through the player's own texture: fine.
    ASSERT_EQ(playerMutex->AcquireSync(0, 0), S_OK);
    player.context->CopySubresourceRegion(playerTexture.Get(), 0, 0, 0, 0, picture.Get(), 0, nullptr);
    ASSERT_EQ(playerMutex->ReleaseSync(0), S_OK);
    // Still 1, so the copy made while the player held the mutex was not counted.
    EXPECT_EQ(D3D11StandinGetKeyedMutexMisuseCount(), 1u);
    D3D11StandinResetKeyedMutexMisuseCount(); // expected here; the fixture checks for none
}

TEST_F(D3D11KeyedMutexTest, DestroyedHolderAbandonsTheMutex)
{
    ASSERT_EQ(playerMutex->AcquireSync(0, 0), S_OK);
    playerMutex.Reset();
    // Both references have to go: the mutex interface and the texture pointer belong to one
    // object, and either would keep the holder alive.
    playerTexture.Reset();
    // Key 7 was never released, yet the call takes the mutex, because abandonment overrides the
    // key. The host then owns it, and its release with key 0 restores normal key matching.
    EXPECT_EQ(hostMutex->AcquireSync(7, 100), HRESULT(WAIT_ABANDONED)) << "taken, whatever the key";
    EXPECT_EQ(hostMutex->ReleaseSync(0), S_OK);
    EXPECT_EQ(hostMutex->AcquireSync(0, 0), S_OK) << "normal again";
    hostMutex->ReleaseSync(0);
}

} // namespace
} // namespace d3d11test
