// The project's keyed-mutex guard against the stand-in's keyed mutex: which results count as
// acquired, and that only an acquired mutex is released, with the release key.
#include <LockGuards.h>

#include <d3d11_1.h>
#include <d3d11_standin.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;

// Returns null when creation fails, after recording the failure; SetUp checks for that before it
// uses either device.
ComPtr<ID3D11Device> MakeDevice()
{
    ComPtr<ID3D11Device> device;
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                  nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, nullptr),
        S_OK);
    return device;
}

// One keyed-mutex texture seen from two devices: "ours" (the guard's) and "theirs".
class KeyedMutexLockerTest : public ::testing::Test {
protected:
    // "Theirs" creates the texture and "ours" opens it through its shared handle. Both keyed-mutex
    // interfaces then refer to one mutex through different devices, which lets a single thread
    // play both sides of a contention.
    void SetUp() override
    {
        ourDevice = MakeDevice();
        theirDevice = MakeDevice();
        ASSERT_TRUE(ourDevice && theirDevice);
        // A 16x16 texture with one array slice, one mip level and one sample. The keyed-mutex flag
        // is what makes it both shareable and queryable for IDXGIKeyedMutex.
        CD3D11_TEXTURE2D_DESC description(DXGI_FORMAT_B8G8R8A8_UNORM, 16, 16, 1, 1,
            D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, 0,
            D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX);
        ASSERT_EQ(theirDevice->CreateTexture2D(&description, nullptr, &theirTexture), S_OK);
        ComPtr<IDXGIResource> resource;
        HANDLE handle = nullptr;
        ASSERT_EQ(theirTexture.As(&resource), S_OK);
        // This kind of shared handle is not an NT handle and must not be passed to CloseHandle, so
        // nothing here closes it.
        ASSERT_EQ(resource->GetSharedHandle(&handle), S_OK);
        ASSERT_EQ(ourDevice->OpenSharedResource(handle, IID_PPV_ARGS(&ourTexture)), S_OK);
        ASSERT_EQ(ourTexture.As(&ours), S_OK);
        ASSERT_EQ(theirTexture.As(&theirs), S_OK);
    }

    ComPtr<ID3D11Device> ourDevice, theirDevice;
    ComPtr<ID3D11Texture2D> ourTexture, theirTexture;
    ComPtr<IDXGIKeyedMutex> ours, theirs;
};

TEST_F(KeyedMutexLockerTest, FreeMutexIsHeldForTheScopeAndReleasedWithTheReleaseKey)
{
    {
        // Acquires with key 0 and a timeout of 0, and hands the mutex on with key 3.
        ov::KeyedMutexLocker lock(ours.Get(), 0, 0, 3);
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock.result(), S_OK);
        // A timeout of 0 makes this a poll. A longer wait would only delay the test, because the
        // holder is on the same thread.
        EXPECT_EQ(theirs->AcquireSync(0, 0), WAIT_TIMEOUT) << "held by the guard";
    }
    EXPECT_EQ(theirs->AcquireSync(0, 0), WAIT_TIMEOUT) << "released with key 3, not 0";
    // Key 3 works where key 0 has just timed out, which shows both that the guard released and
    // which key it used.
    EXPECT_EQ(theirs->AcquireSync(3, 0), S_OK);
    theirs->ReleaseSync(0);
}

TEST_F(KeyedMutexLockerTest, TimeoutIsNotAcquiredAndReleasesNothing)
{
    ASSERT_EQ(theirs->AcquireSync(0, 0), S_OK);
    {
        ov::KeyedMutexLocker lock(ours.Get(), 0, 20);
        EXPECT_FALSE(lock) << "WAIT_TIMEOUT is a success code, but the mutex is not ours";
        EXPECT_EQ(lock.result(), WAIT_TIMEOUT);
    }
    // ReleaseSync succeeds only for the device that holds the mutex, so S_OK proves that the guard
    // did not release it on its way out.
    EXPECT_EQ(theirs->ReleaseSync(0), S_OK) << "still theirs after the guard";
}

TEST_F(KeyedMutexLockerTest, AbandonedMutexIsAcquired)
{
    ASSERT_EQ(theirs->AcquireSync(0, 0), S_OK);
    // Both references have to go: the mutex interface and the texture belong to the same object,
    // and either would keep it alive. Dropping them without ReleaseSync abandons the mutex, while
    // ourTexture keeps the surface.
    theirs.Reset();
    theirTexture.Reset();
    {
        ov::KeyedMutexLocker lock(ours.Get(), 0, 100);
        EXPECT_TRUE(lock);
        EXPECT_EQ(lock.result(), HRESULT(WAIT_ABANDONED));
    }
    // S_OK, and not WAIT_ABANDONED again, shows that the guard's release also ended the abandoned
    // state.
    ov::KeyedMutexLocker again(ours.Get(), 0, 0);
    EXPECT_TRUE(again) << "the guard released what it had acquired";
    EXPECT_EQ(again.result(), S_OK);
}

TEST_F(KeyedMutexLockerTest, ResultRule)
{
    struct Case {
        HRESULT result;
        bool acquired;
    };
    // SUCCEEDED cannot decide this: WAIT_ABANDONED (0x80) and WAIT_TIMEOUT (0x102) are both
    // non-negative, yet only the first means ownership.
    for (const Case& c : { Case { S_OK, true }, Case { HRESULT(WAIT_ABANDONED), true }, Case { WAIT_TIMEOUT, false },
             Case { E_FAIL, false }, Case { DXGI_ERROR_DEVICE_REMOVED, false }, Case { DXGI_ERROR_INVALID_CALL, false } })
        EXPECT_EQ(ov::KeyedMutexLocker::IsAcquired(c.result), c.acquired) << std::hex << c.result;

    // A null mutex is a valid argument: the guard reports E_POINTER, counts as not acquired and
    // has nothing to release.
    ov::KeyedMutexLocker none(nullptr, 0);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.result(), E_POINTER);
}

} // namespace
