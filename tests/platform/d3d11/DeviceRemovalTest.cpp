// Device removal (driver fault, TDR, adapter reset): what a removed device still does, what it
// refuses, and what the devices around it keep.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "StandinTest.h"

namespace d3d11test {
namespace {

constexpr UINT kKeyed = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;

// A failed lookup is recorded without stopping the test, and the zeroed LUID is returned. Index 1
// is valid here because SetUp asks for two adapters.
LUID AdapterLuid(UINT index)
{
    LUID luid {};
    EXPECT_EQ(D3D11StandinGetAdapterLuid(index, &luid), S_OK);
    return luid;
}

// Hands back the HRESULT instead of asserting, since many callers expect a particular failure.
// When `out` is given it is assigned on failure too, so whatever texture it held before is
// released.
HRESULT Open(const TestDevice& d, HANDLE handle, ComPtr<ID3D11Texture2D>* out = nullptr)
{
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT hr = d.device->OpenSharedResource(handle, IID_PPV_ARGS(&texture));
    if (out)
        *out = texture;
    return hr;
}

// The interface comes from the texture object passed in, so it acts for the device which owns that
// object. Two devices' views of one shared texture therefore give two separate sides of the same
// mutex.
ComPtr<IDXGIKeyedMutex> KeyedMutex(ID3D11Texture2D* texture)
{
    ComPtr<IDXGIKeyedMutex> mutex;
    EXPECT_EQ(texture->QueryInterface(IID_PPV_ARGS(&mutex)), S_OK);
    return mutex;
}

// The 16 by 8 size matches PatternPixels(16, 8), whose 128 pixels WritePixels checks against the
// description. Tests that read or write without locking pass D3D11_RESOURCE_MISC_SHARED instead of
// the default, because unlocked use of a keyed-mutex texture is counted and fails the teardown.
D3D11_TEXTURE2D_DESC SharedDesc(UINT misc = kKeyed)
{
    return TextureDesc(16, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
        D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, misc);
}

class D3D11DeviceRemovalTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        // Has to come before MakeDevice(1): without a second adapter the enumeration fails and
        // `other` stays empty.
        ASSERT_EQ(D3D11StandinSetAdapterCount(2), S_OK);
        removed = MakeDevice(0);
        sibling = MakeDevice(0);
        other = MakeDevice(1);
        ASSERT_TRUE(removed && sibling && other);
    }
    // `removed` and `sibling` are on adapter 0 and can share textures; `other`, on adapter 1,
    // shows whether a removal stays within its adapter.
    TestDevice removed, sibling, other;
};

TEST_F(D3D11DeviceRemovalTest, HooksRefuseBadArguments)
{
    struct Case {
        const char* name;
        ID3D11Device* device;
        HRESULT reason;
    };
    // A removal reason must be a failure code. S_FALSE (1) and WAIT_TIMEOUT (0x102) are positive
    // and so count as success, which is why they are refused just like S_OK.
    const Case cases[] = {
        { "null device", nullptr, DXGI_ERROR_DEVICE_HUNG },
        { "S_OK is no fault", removed.device.Get(), S_OK },
        { "S_FALSE is no fault", removed.device.Get(), S_FALSE },
        { "a wait result is no fault", removed.device.Get(), WAIT_TIMEOUT },
    };
    for (const Case& c : cases)
        EXPECT_EQ(D3D11StandinRemoveDevice(c.device, c.reason), E_INVALIDARG) << c.name;
    EXPECT_EQ(removed.device->GetDeviceRemovedReason(), S_OK) << "nothing was removed";

    LUID unknown = AdapterLuid(0);
    // The XOR changes low bits, so the value cannot equal adapter 0's LUID, while HighPart stays
    // as it was.
    unknown.LowPart ^= 0x5A5A;
    EXPECT_EQ(D3D11StandinRemoveAdapterDevices(unknown, DXGI_ERROR_DEVICE_RESET), E_INVALIDARG);
    EXPECT_EQ(D3D11StandinRemoveAdapterDevices(AdapterLuid(0), S_OK), E_INVALIDARG);
    EXPECT_EQ(removed.device->GetDeviceRemovedReason(), S_OK);
}

TEST_F(D3D11DeviceRemovalTest, RemovedDeviceReportsItAndNeverComesBack)
{
    ComPtr<ID3D11Texture2D> target = MakeTexture(removed.device.Get(), TextureDesc(16, 8));
    ComPtr<ID3D11Texture2D> staging = MakeTexture(removed.device.Get(), StagingDesc(16, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_CPU_ACCESS_READ));
    // Made by the healthy sibling, so that opening it below fails because of the calling device. A
    // texture of the removed device would have a dead handle, which gives E_INVALIDARG instead.
    ComPtr<ID3D11Texture2D> shareable = MakeTexture(sibling.device.Get(), SharedDesc(D3D11_RESOURCE_MISC_SHARED));
    ASSERT_TRUE(target && staging && shareable);

    ASSERT_EQ(D3D11StandinRemoveDevice(removed.device.Get(), DXGI_ERROR_DEVICE_HUNG), S_OK);
    EXPECT_EQ(removed.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
    // Removing a device twice succeeds but changes nothing.
    EXPECT_EQ(D3D11StandinRemoveDevice(removed.device.Get(), DXGI_ERROR_DRIVER_INTERNAL_ERROR), S_OK);
    EXPECT_EQ(removed.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG) << "the first reason stays";

    const D3D11_TEXTURE2D_DESC desc = TextureDesc(16, 8);
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11RenderTargetView> rtv;
    ComPtr<ID3D11ShaderResourceView> srv;
    D3D11_MAPPED_SUBRESOURCE mapped {};
    D3D11_STANDIN_SUBRESOURCE_LAYOUT layout {};
    struct Case {
        const char* call;
        HRESULT result;
    };
    // The calls run while this array is being filled, in the order written, and the loop below
    // compares their results. They return the general DXGI_ERROR_DEVICE_REMOVED although the
    // device was removed with DXGI_ERROR_DEVICE_HUNG; the specific cause is available from
    // GetDeviceRemovedReason.
    const Case cases[] = {
        { "CreateTexture2D", removed.device->CreateTexture2D(&desc, nullptr, &texture) },
        { "CreateRenderTargetView", removed.device->CreateRenderTargetView(target.Get(), nullptr, &rtv) },
        { "CreateShaderResourceView", removed.device->CreateShaderResourceView(target.Get(), nullptr, &srv) },
        { "OpenSharedResource", Open(removed, SharedHandle(shareable.Get())) },
        { "Map", removed.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped) },
        { "D3D11StandinGetSubresourceLayout", D3D11StandinGetSubresourceLayout(target.Get(), 0, &layout) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, DXGI_ERROR_DEVICE_REMOVED) << c.call;
    EXPECT_FALSE(texture || rtv || srv);
    // `mapped` and `layout` were zeroed before the calls, so null here means that the failed calls
    // left no pointer behind.
    EXPECT_EQ(mapped.pData, nullptr);
    EXPECT_EQ(layout.pData, nullptr);

    // What has no result still answers.
    ComPtr<ID3D11Device> owner;
    target->GetDevice(&owner);
    EXPECT_EQ(owner.Get(), removed.device.Get());
    EXPECT_EQ(removed.device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
    ComPtr<IDXGIDevice> dxgi;
    ComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(removed.device.As(&dxgi), S_OK);
    EXPECT_EQ(dxgi->GetAdapter(&adapter), S_OK);

    // The other devices of the adapter, and new ones, are untouched.
    EXPECT_EQ(sibling.device->GetDeviceRemovedReason(), S_OK);
    EXPECT_TRUE(MakeTexture(sibling.device.Get(), desc));
    TestDevice fresh = MakeDevice(0);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh.device->GetDeviceRemovedReason(), S_OK);
}

// The void context calls of a removed device do nothing: seen through a healthy device that
// shares the texture.
TEST_F(D3D11DeviceRemovalTest, VoidContextCallsOfARemovedDeviceDoNothing)
{
    ComPtr<ID3D11Texture2D> shared = MakeTexture(sibling.device.Get(), SharedDesc(D3D11_RESOURCE_MISC_SHARED));
    ASSERT_TRUE(shared);
    WritePixels(sibling, shared.Get(), PatternPixels(16, 8));
    ComPtr<ID3D11Texture2D> opened;
    // Opened before the removal, as are the source and the view, so the calls below get valid
    // arguments and the device state is what stops them.
    ASSERT_EQ(Open(removed, SharedHandle(shared.Get()), &opened), S_OK);
    ComPtr<ID3D11Texture2D> source = MakeTexture(removed.device.Get(), TextureDesc(16, 8));
    ComPtr<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(removed.device->CreateRenderTargetView(opened.Get(), nullptr, &rtv), S_OK);

    ASSERT_EQ(D3D11StandinRemoveDevice(removed.device.Get(), DXGI_ERROR_DEVICE_RESET), S_OK);
    // Neither this red nor the white below occurs in the pattern, whose 16 by 8 pixels run from
    // 0xFF000000 to 0xFF00F007, so one write getting through would show in the comparison.
    const FLOAT red[4] = { 1, 0, 0, 1 };
    removed.context->ClearRenderTargetView(rtv.Get(), red);
    removed.context->CopyResource(opened.Get(), source.Get());
    removed.context->CopySubresourceRegion(opened.Get(), 0, 0, 0, 0, source.Get(), 0, nullptr);
    const std::vector<uint32_t> white(16 * 8, 0xFFFFFFFF);
    removed.context->UpdateSubresource(opened.Get(), 0, nullptr, white.data(), 16 * 4, 0);
    removed.context->Flush();

    // The read goes through the sibling because the removed device could not do it: its copy would
    // be ignored and its Map would fail.
    EXPECT_EQ(ReadPixels(sibling, shared.Get()), PatternPixels(16, 8));
}

TEST_F(D3D11DeviceRemovalTest, OverlapDetectorKeepsCountingOnARemovedDevice)
{
    ComPtr<ID3D11Texture2D> a = MakeTexture(removed.device.Get(), TextureDesc(16, 8));
    ASSERT_TRUE(a);
    ASSERT_EQ(D3D11StandinRemoveDevice(removed.device.Get(), DXGI_ERROR_DEVICE_HUNG), S_OK);
    // Set before the threads start and put back to 0 after both have joined, so it covers both
    // copies and does not carry over into later calls.
    D3D11StandinSetContextDwell(20000);
    // Copying the texture onto itself is enough, since what counts is that two threads enter the
    // context, not what the copy does.
    auto copy = [&] { removed.context->CopyResource(a.Get(), a.Get()); };
    std::thread first(copy), second(copy);
    first.join();
    second.join();
    D3D11StandinSetContextDwell(0);
    EXPECT_GE(D3D11StandinGetContextOverlapCount(), 1u) << "a missing device lock shows after removal too";
    // Must follow the check above and precede TearDown, which fails the test on any overlap count
    // other than zero.
    D3D11StandinResetContextOverlapCount();
}

TEST_F(D3D11DeviceRemovalTest, AdapterRemovalTakesEveryDeviceOfThatAdapterOnly)
{
    ASSERT_EQ(D3D11StandinRemoveAdapterDevices(AdapterLuid(0), DXGI_ERROR_DEVICE_REMOVED), S_OK);
    EXPECT_EQ(removed.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(sibling.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(other.device->GetDeviceRemovedReason(), S_OK) << "another adapter";
    EXPECT_TRUE(MakeTexture(other.device.Get(), TextureDesc(8, 8)));

    // A device made on the adapter afterwards works, through an adapter or the default one.
    TestDevice after = MakeDevice(0);
    ASSERT_TRUE(after);
    EXPECT_EQ(after.device->GetDeviceRemovedReason(), S_OK);
    EXPECT_TRUE(MakeTexture(after.device.Get(), TextureDesc(8, 8)));
    ComPtr<ID3D11Device> byDefault;
    // A null adapter goes with D3D_DRIVER_TYPE_HARDWARE, while MakeDevice names an adapter and
    // must pass D3D_DRIVER_TYPE_UNKNOWN. Both ways of creating a device have to work after the
    // removal.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                  &byDefault, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(byDefault->GetDeviceRemovedReason(), S_OK);

    // A second adapter's LUID (non-zero HighPart) names that adapter.
    ASSERT_EQ(D3D11StandinRemoveAdapterDevices(AdapterLuid(1), DXGI_ERROR_DEVICE_RESET), S_OK);
    EXPECT_EQ(other.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_RESET);
    EXPECT_EQ(after.device->GetDeviceRemovedReason(), S_OK);
}

TEST_F(D3D11DeviceRemovalTest, HandlesOfARemovedDevicesTexturesNoLongerOpen)
{
    ComPtr<ID3D11Texture2D> mine = MakeTexture(removed.device.Get(), SharedDesc(D3D11_RESOURCE_MISC_SHARED));
    ComPtr<ID3D11Texture2D> theirs = MakeTexture(sibling.device.Get(), SharedDesc(D3D11_RESOURCE_MISC_SHARED));
    ASSERT_TRUE(mine && theirs);
    WritePixels(removed, mine.Get(), PatternPixels(16, 8));
    ComPtr<ID3D11Texture2D> openedBefore, theirsOpenedByRemoved;
    // Each side opens the other's texture before the removal, so that existing openings can be
    // told apart from later attempts with the same handles.
    ASSERT_EQ(Open(sibling, SharedHandle(mine.Get()), &openedBefore), S_OK);
    ASSERT_EQ(Open(removed, SharedHandle(theirs.Get()), &theirsOpenedByRemoved), S_OK);

    ASSERT_EQ(D3D11StandinRemoveDevice(removed.device.Get(), DXGI_ERROR_DEVICE_HUNG), S_OK);
    // The caller is healthy, so the error is about the handle: E_INVALIDARG, not
    // DXGI_ERROR_DEVICE_REMOVED. The next line shows that a brand-new device is refused in the
    // same way.
    EXPECT_EQ(Open(sibling, SharedHandle(mine.Get())), E_INVALIDARG);
    EXPECT_EQ(Open(MakeDevice(0), SharedHandle(mine.Get())), E_INVALIDARG);
    EXPECT_EQ(ReadPixels(sibling, openedBefore.Get()), PatternPixels(16, 8))
        << "what another device opened before keeps its memory";
    EXPECT_EQ(Open(sibling, SharedHandle(theirs.Get())), S_OK)
        << "a texture the removed device only opened belongs to a healthy device";
}

// A keyed-mutex texture of a healthy device, opened by the device that will be removed.
class D3D11RemovedKeyedMutexTest : public D3D11DeviceRemovalTest {
protected:
    void SetUp() override
    {
        D3D11DeviceRemovalTest::SetUp();
        hostTexture = MakeTexture(sibling.device.Get(), SharedDesc());
        ASSERT_TRUE(hostTexture);
        ASSERT_EQ(Open(removed, SharedHandle(hostTexture.Get()), &opened), S_OK);
        healthy = KeyedMutex(hostTexture.Get());
        lost = KeyedMutex(opened.Get());
    }
    ComPtr<ID3D11Texture2D> hostTexture, opened;
    ComPtr<IDXGIKeyedMutex> healthy, lost;
};

TEST_F(D3D11RemovedKeyedMutexTest, KeyedMutexHeldByTheRemovedSideIsAbandoned)
{
    ASSERT_EQ(lost->AcquireSync(0, 0), S_OK);
    // std::launch::async forces a real thread; a deferred call would not start until get() and
    // could not be blocked during the removal.
    std::future<HRESULT> waiter = std::async(std::launch::async, [&] { return healthy->AcquireSync(0, INFINITE); });
    // The timeout shows that the waiter has not got the mutex while the other side holds it, so
    // the removal is what lets it through.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_EQ(D3D11StandinRemoveDevice(removed.device.Get(), DXGI_ERROR_DEVICE_HUNG), S_OK);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the holder is gone";
    // WAIT_ABANDONED still grants ownership, so the healthy side now holds the mutex and has to
    // release it.
    EXPECT_EQ(waiter.get(), WAIT_ABANDONED);

    EXPECT_EQ(lost->ReleaseSync(0), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(lost->AcquireSync(0, 0), DXGI_ERROR_DEVICE_REMOVED);
    // The healthy side keeps working with what is left.
    EXPECT_EQ(healthy->ReleaseSync(1), S_OK);
    EXPECT_EQ(healthy->AcquireSync(1, 0), S_OK);
    EXPECT_EQ(healthy->ReleaseSync(0), S_OK);
    EXPECT_EQ(healthy->AcquireSync(0, 0), S_OK);
    EXPECT_EQ(healthy->ReleaseSync(0), S_OK);
}

TEST_F(D3D11RemovedKeyedMutexTest, WaitOnTheRemovedSideEndsWithTheRemoval)
{
    // The roles are swapped here: the healthy side holds, and the device about to be removed
    // waits.
    ASSERT_EQ(healthy->AcquireSync(0, 0), S_OK);
    std::future<HRESULT> waiter = std::async(std::launch::async, [&] { return lost->AcquireSync(0, INFINITE); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_EQ(D3D11StandinRemoveDevice(removed.device.Get(), DXGI_ERROR_DEVICE_RESET), S_OK);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "no endless wait";
    EXPECT_EQ(waiter.get(), DXGI_ERROR_DEVICE_REMOVED);
    // Success proves that the removal of a waiter did not take the mutex from its holder.
    EXPECT_EQ(healthy->ReleaseSync(0), S_OK);
    EXPECT_EQ(healthy->AcquireSync(0, 0), S_OK) << "nobody took it";
    EXPECT_EQ(healthy->ReleaseSync(0), S_OK);
}

} // namespace
} // namespace d3d11test
