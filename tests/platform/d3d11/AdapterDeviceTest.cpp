// Adapters (their number, descriptions and LUIDs) and device creation on them.
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "StandinTest.h"

namespace d3d11test {
namespace {

// This group adds nothing to StandinTest but a suite name, so the adapter tests can be filtered
// apart from the device tests.
class D3D11AdapterTest : public StandinTest { };

// Index 0 works and index 1 ends the list with DXGI_ERROR_NOT_FOUND, the code on which DXGI
// enumeration loops stop.
TEST_F(D3D11AdapterTest, OneAdapterByDefault)
{
    // The default count shows only while the variable is unset; a set variable skips the test
    // whatever its value, even "1".
    if (getenv("D3D11_STANDIN_ADAPTERS"))
        GTEST_SKIP() << "D3D11_STANDIN_ADAPTERS is set in this environment";
    ComPtr<IDXGIFactory1> factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    ComPtr<IDXGIAdapter1> adapter;
    EXPECT_EQ(factory->EnumAdapters1(0, &adapter), S_OK);
    // The pointer still holds adapter 0 here. Taking its address releases that adapter, so the
    // null check that follows shows the failed call left nothing behind.
    EXPECT_EQ(factory->EnumAdapters1(1, &adapter), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(adapter.Get(), nullptr);
    EXPECT_EQ(D3D11StandinGetAdapterCount(), 1u);
}

TEST_F(D3D11AdapterTest, ConfiguredAdaptersHaveDistinctLuidsAndDescriptions)
{
    // Made before the count changes, so that IsCurrent can turn false. The same factory then lists
    // all three adapters below: enumeration follows the present count, not the one at the
    // factory's creation.
    ComPtr<IDXGIFactory1> factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    ASSERT_EQ(D3D11StandinSetAdapterCount(3), S_OK);
    EXPECT_FALSE(factory->IsCurrent()) << "a factory made before the change is not current";

    std::set<int64_t> luids;
    for (UINT i = 0; i < 3; ++i) {
        ComPtr<IDXGIAdapter1> adapter;
        ASSERT_EQ(factory->EnumAdapters1(i, &adapter), S_OK);
        DXGI_ADAPTER_DESC1 desc {};
        ASSERT_EQ(adapter->GetDesc1(&desc), S_OK);
        EXPECT_EQ(std::wstring(desc.Description), L"Stand-in CPU Adapter " + std::to_wstring(i));
        LUID expected {};
        ASSERT_EQ(D3D11StandinGetAdapterLuid(i, &expected), S_OK);
        EXPECT_EQ(desc.AdapterLuid.LowPart, expected.LowPart);
        EXPECT_EQ(desc.AdapterLuid.HighPart, expected.HighPart);
        // Adapter 0 is exempt, so its upper half may be zero. For adapters 1 and 2 a LUID cut to
        // its low 32 bits no longer matches.
        if (i > 0) {
            EXPECT_NE(desc.AdapterLuid.HighPart, 0) << "adapters after the first use the upper half of the LUID";
        }
        // Both halves are packed into one 64-bit key: HighPart 1 and LowPart 5 give 0x100000005.
        // LowPart is unsigned, so widening it cannot spill sign bits into the upper half.
        luids.insert((int64_t(desc.AdapterLuid.HighPart) << 32) | desc.AdapterLuid.LowPart);

        // IDXGIAdapter::GetDesc is the head of GetDesc1.
        DXGI_ADAPTER_DESC plain {};
        ASSERT_EQ(adapter->GetDesc(&plain), S_OK);
        EXPECT_EQ(plain.AdapterLuid.LowPart, desc.AdapterLuid.LowPart);

        ComPtr<IDXGIFactory1> parent;
        EXPECT_EQ(adapter->GetParent(IID_PPV_ARGS(&parent)), S_OK);
        // The adapters have no outputs, so index 0 already ends the list. The pointer can stay raw
        // because a failed call hands out no reference.
        IDXGIOutput* output = nullptr;
        EXPECT_EQ(adapter->EnumOutputs(0, &output), DXGI_ERROR_NOT_FOUND);
    }
    // A set drops duplicates, so a size of three means three different LUIDs.
    EXPECT_EQ(luids.size(), 3u);
    ComPtr<IDXGIAdapter1> none;
    EXPECT_EQ(factory->EnumAdapters1(3, &none), DXGI_ERROR_NOT_FOUND);

    // Shrinking keeps the LUIDs of the adapters that remain.
    ASSERT_EQ(D3D11StandinSetAdapterCount(1), S_OK);
    // Reads the surviving adapter afresh; its LUID must be among those gathered while there were
    // three.
    ComPtr<IDXGIAdapter1> first = Adapter(0);
    DXGI_ADAPTER_DESC1 desc {};
    first->GetDesc1(&desc);
    EXPECT_TRUE(luids.count((int64_t(desc.AdapterLuid.HighPart) << 32) | desc.AdapterLuid.LowPart));
    EXPECT_EQ(Adapter(1), nullptr);
}

// The environment is read at first use; a fresh process of this test shows it.
TEST_F(D3D11AdapterTest, EnvironmentSetsTheAdapterCount)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // statement under check. A plain fork would inherit an adapter count the parent may already
    // have read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the verdict: 0 needs a count of 2, an adapter at index 1 and none at
    // index 2. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            SetEnvironment("D3D11_STANDIN_ADAPTERS", "2");
            exit(D3D11StandinGetAdapterCount() == 2 && Adapter(1) && !Adapter(2) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Text that is no number falls back to one adapter and must also be reported on stderr; exit
    // code and message are both checked.
    EXPECT_EXIT(
        {
            SetEnvironment("D3D11_STANDIN_ADAPTERS", "many");
            exit(D3D11StandinGetAdapterCount() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "not a number");
}

TEST_F(D3D11AdapterTest, BadAdapterArgumentsFail)
{
    EXPECT_EQ(D3D11StandinSetAdapterCount(0), E_INVALIDARG);
    EXPECT_EQ(D3D11StandinSetAdapterCount(D3D11_STANDIN_MAX_ADAPTERS + 1), E_INVALIDARG);
    // Indices start at 0, so the maximum count is itself one past the last possible index. The
    // out-pointer is null as well, so the call has to refuse without writing.
    EXPECT_EQ(D3D11StandinGetAdapterLuid(D3D11_STANDIN_MAX_ADAPTERS, nullptr), E_INVALIDARG);
    EXPECT_EQ(CreateDXGIFactory1(__uuidof(IDXGIFactory1), nullptr), E_INVALIDARG);
    void* wrong = nullptr;
    // ID3D11Device is a valid identifier but not an interface of a factory, hence E_NOINTERFACE
    // instead of E_INVALIDARG.
    EXPECT_EQ(CreateDXGIFactory1(__uuidof(ID3D11Device), &wrong), E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);
    ComPtr<IDXGIAdapter1> adapter = Adapter(0);
    EXPECT_EQ(adapter->GetDesc1(nullptr), E_INVALIDARG);
}

class D3D11DeviceTest : public StandinTest { };

TEST_F(D3D11DeviceTest, DeviceOnAnAdapterReachesItsInterfaces)
{
    // The device goes on the second of two adapters, so one that landed on adapter 0 regardless
    // would fail the LUID comparison below.
    ASSERT_EQ(D3D11StandinSetAdapterCount(2), S_OK);
    ComPtr<IDXGIAdapter1> adapter = Adapter(1);
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    D3D_FEATURE_LEVEL level {};
    // An explicit adapter goes with D3D_DRIVER_TYPE_UNKNOWN. No list of levels is passed, which
    // yields level 11_0 even though 11_1 can be had by asking for it.
    ASSERT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                  nullptr, 0, D3D11_SDK_VERSION, &device, &level, &context),
        S_OK);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(device->GetCreationFlags(), UINT(D3D11_CREATE_DEVICE_BGRA_SUPPORT));

    // The device's adapter is the one it was made on.
    ComPtr<IDXGIDevice> dxgiDevice;
    ASSERT_EQ(device.As(&dxgiDevice), S_OK);
    ComPtr<IDXGIAdapter> deviceAdapter;
    ASSERT_EQ(dxgiDevice->GetAdapter(&deviceAdapter), S_OK);
    DXGI_ADAPTER_DESC a {}, b {};
    deviceAdapter->GetDesc(&a);
    adapter->GetDesc(&b);
    EXPECT_EQ(a.AdapterLuid.LowPart, b.AdapterLuid.LowPart);
    EXPECT_EQ(a.AdapterLuid.HighPart, b.AdapterLuid.HighPart);

    // ID3D11Device1 and ID3D11DeviceContext1 are the same objects.
    ComPtr<ID3D11Device1> device1;
    ASSERT_EQ(device.As(&device1), S_OK);
    ComPtr<ID3D11DeviceContext1> context1;
    device1->GetImmediateContext1(&context1);
    ComPtr<ID3D11DeviceContext> again;
    device->GetImmediateContext(&again);
    EXPECT_EQ(static_cast<ID3D11DeviceContext*>(context1.Get()), again.Get());
    EXPECT_EQ(again.Get(), context.Get());
    EXPECT_EQ(context->GetType(), D3D11_DEVICE_CONTEXT_IMMEDIATE);
    ComPtr<ID3D11Device> contextDevice;
    context->GetDevice(&contextDevice);
    EXPECT_EQ(contextDevice.Get(), device.Get());

    // COM identity: IUnknown from any interface is the same pointer.
    ComPtr<IUnknown> u1, u2;
    device.As(&u1);
    dxgiDevice.As(&u2);
    EXPECT_EQ(u1.Get(), u2.Get());
}

TEST_F(D3D11DeviceTest, ContextKeepsItsDeviceAlive)
{
    ComPtr<ID3D11DeviceContext> context;
    // The device out-pointer is null, so the test gets only the context; whatever keeps the device
    // alive must come through it.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, nullptr,
                  nullptr, &context),
        S_OK);
    ComPtr<ID3D11Device> device;
    context->GetDevice(&device);
    ASSERT_TRUE(device);
    // Creating a texture shows that the device still works, beyond its pointer being non-null.
    ComPtr<ID3D11Texture2D> texture = MakeTexture(device.Get(), TextureDesc(4, 4));
    EXPECT_TRUE(texture);
}

TEST_F(D3D11DeviceTest, FeatureLevelIsTheFirstOffered)
{
    const D3D_FEATURE_LEVEL levels[] = { D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0 };
    D3D_FEATURE_LEVEL level {};
    ComPtr<ID3D11Device> device;
    ASSERT_EQ(D3D11CreateDevice(Adapter(0).Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 3, D3D11_SDK_VERSION,
                  &device, &level, nullptr),
        S_OK);
    // The list is in order of preference: 12_1 is passed over as not offered, 11_1 is the next
    // entry and wins, and 11_0 is not reached.
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_1);
    // Neither device nor context asked for: only the check.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, nullptr,
                  &level, nullptr),
        S_FALSE);
}

TEST_F(D3D11DeviceTest, BadCreationArgumentsFail)
{
    ComPtr<IDXGIAdapter1> adapter = Adapter(0);
    // Level 12_0 stands alone here, so there is no lower entry to fall back to as in the test
    // above.
    const D3D_FEATURE_LEVEL only12[] = { D3D_FEATURE_LEVEL_12_0 };
    struct Case {
        const char* name;
        // Each case takes the out-pointer from the loop, so the same check of its final value
        // covers them all.
        std::function<HRESULT(ID3D11Device**)> create;
    };
    const Case cases[] = {
        { "wrong SDK version",
            [&](ID3D11Device** d) {
                // The 6 takes the place of D3D11_SDK_VERSION, which is 7.
                return D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, 6, d, nullptr,
                    nullptr);
            } },
        { "adapter with a driver type",
            [&](ID3D11Device** d) {
                // An adapter already decides the driver, so naming a driver type beside it is an
                // error.
                return D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                    D3D11_SDK_VERSION, d, nullptr, nullptr);
            } },
        { "no adapter and no driver type",
            [&](ID3D11Device** d) {
                // The reverse mistake: without an adapter, the driver type is the only thing that
                // says which device to make.
                return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, d,
                    nullptr, nullptr);
            } },
        { "unknown flags",
            [&](ID3D11Device** d) {
                return D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0x40000000, nullptr, 0,
                    D3D11_SDK_VERSION, d, nullptr, nullptr);
            } },
        { "no level offered",
            [&](ID3D11Device** d) {
                return D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, only12, 1,
                    D3D11_SDK_VERSION, d, nullptr, nullptr);
            } },
        { "level count without levels",
            [&](ID3D11Device** d) {
                // A null list means the default levels only when its count is 0; a count of 2
                // promises entries that are not there.
                return D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 2,
                    D3D11_SDK_VERSION, d, nullptr, nullptr);
            } },
        { "software without a module",
            [&](ID3D11Device** d) {
                // D3D_DRIVER_TYPE_SOFTWARE needs the module of the rasterizer, which is the null
                // third argument.
                return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_SOFTWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, d,
                    nullptr, nullptr);
            } },
    };
    for (const Case& c : cases) {
        // Starts at a non-null dummy so that null afterwards proves the call wrote it. It must
        // stay a raw pointer: a ComPtr would try to release address 1.
        ID3D11Device* device = reinterpret_cast<ID3D11Device*>(0x1);
        EXPECT_TRUE(FAILED(c.create(&device))) << c.name;
        EXPECT_EQ(device, nullptr) << c.name << ": the out-pointer is cleared";
    }
}

TEST_F(D3D11DeviceTest, PrivateDataRoundTrips)
{
    TestDevice d = MakeDevice();
    static constexpr GUID kName = { 0x12345678, 0x1234, 0x5678, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    const char text[] = "decoder";
    // sizeof counts the terminator: "decoder" is stored as 8 bytes, so the text read back is a
    // complete C string.
    ASSERT_EQ(d.device->SetPrivateData(kName, sizeof text, text), S_OK);
    UINT size = 0;
    // A null buffer asks only for the size.
    EXPECT_EQ(d.device->GetPrivateData(kName, &size, nullptr), S_OK);
    EXPECT_EQ(size, sizeof text);
    char small[2];
    size = sizeof small;
    EXPECT_EQ(d.device->GetPrivateData(kName, &size, small), DXGI_ERROR_MORE_DATA);
    char back[sizeof text] = {};
    // The size goes in as the buffer's capacity and comes out as the data's size, so it is set
    // again before this read.
    size = sizeof back;
    ASSERT_EQ(d.device->GetPrivateData(kName, &size, back), S_OK);
    EXPECT_STREQ(back, text);
    // Size 0 with null data deletes the entry, so the next read finds nothing.
    EXPECT_EQ(d.device->SetPrivateData(kName, 0, nullptr), S_OK);
    EXPECT_EQ(d.device->GetPrivateData(kName, &size, back), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(d.device->GetPrivateData(kName, nullptr, back), E_INVALIDARG);

    // An interface entry holds a reference, hands out one more, and drops its own when replaced.
    ComPtr<ID3D11Texture2D> texture = MakeTexture(d.device.Get(), TextureDesc(4, 4));
    // AddRef followed by Release returns the count as it stood before, so the probe leaves it
    // unchanged.
    auto refs = [&] {
        texture->AddRef();
        return texture->Release();
    };
    // This entry adds a reference to the device, not to the texture. The next one makes the
    // context hold the texture: with the local pointer that is 2.
    ASSERT_EQ(texture->SetPrivateDataInterface(kName, d.device.Get()), S_OK);
    ASSERT_EQ(d.context->SetPrivateDataInterface(kName, texture.Get()), S_OK);
    EXPECT_EQ(refs(), 2u);
    IUnknown* got = nullptr;
    // An interface entry is read like plain data whose content is one pointer, so the buffer size
    // is that of a pointer.
    size = sizeof got;
    ASSERT_EQ(d.context->GetPrivateData(kName, &size, &got), S_OK);
    EXPECT_EQ(got, static_cast<IUnknown*>(texture.Get()));
    EXPECT_EQ(refs(), 3u);
    // The reference handed out by GetPrivateData belongs to the caller. Without this release the
    // last count would be 2 instead of 1.
    got->Release();
    EXPECT_EQ(d.context->SetPrivateData(kName, 0, nullptr), S_OK);
    EXPECT_EQ(refs(), 1u);
}

// Which adapters decode which video: the setting's syntax, and what each adapter then decodes.
TEST_F(D3D11AdapterTest, VideoDecodingSettingNamesAdaptersAndCodecs)
{
    constexpr UINT kH264 = D3D11_STANDIN_VIDEO_H264;
    constexpr UINT kH265 = D3D11_STANDIN_VIDEO_H265;
    constexpr UINT kBoth = kH264 | kH265;
    struct Case {
        const char* setting;
        HRESULT result;
        std::vector<UINT> decoding; // of adapters 0, 1, 2, ...; the rest decode nothing
    } cases[] = {
        { nullptr, S_OK, std::vector<UINT>(D3D11_STANDIN_MAX_ADAPTERS, kBoth) },
        { "", S_OK, std::vector<UINT>(D3D11_STANDIN_MAX_ADAPTERS, kBoth) },
        { "all", S_OK, std::vector<UINT>(D3D11_STANDIN_MAX_ADAPTERS, kBoth) },
        { "none", S_OK, {} },
        { "1", S_OK, { 0, kBoth } },
        { "0:h264,2", S_OK, { kH264, 0, kBoth } },
        { "0:h265+h264,1:h265", S_OK, { kBoth, kH265 } },
        { "7:h264", S_OK, { 0, 0, 0, 0, 0, 0, 0, kH264 } },
        // Refused whole, the setting unchanged.
        { "8", E_INVALIDARG, {} },
        { "0:vp8", E_INVALIDARG, {} },
        { "0:", E_INVALIDARG, {} },
        { "0,", E_INVALIDARG, {} },
        { "a", E_INVALIDARG, {} },
        { "0;1", E_INVALIDARG, {} },
        { "ALL", E_INVALIDARG, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(null)");
        ASSERT_EQ(D3D11StandinSetVideoDecoding("0:h265"), S_OK);
        EXPECT_EQ(D3D11StandinSetVideoDecoding(c.setting), c.result);
        for (UINT adapter = 0; adapter < D3D11_STANDIN_MAX_ADAPTERS; ++adapter) {
            UINT expected = adapter < c.decoding.size() ? c.decoding[adapter] : 0;
            if (FAILED(c.result))
                expected = adapter == 0 ? kH265 : 0;
            EXPECT_EQ(D3D11StandinGetAdapterVideoDecoding(adapter), expected) << "adapter " << adapter;
        }
    }
    EXPECT_EQ(D3D11StandinGetAdapterVideoDecoding(D3D11_STANDIN_MAX_ADAPTERS), 0u);
    D3D11StandinSetVideoDecoding(getenv("D3D11_STANDIN_VIDEO_DECODING"));
}

} // namespace
} // namespace d3d11test
