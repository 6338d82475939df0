// GstD3D11Device: creation for an adapter index or LUID, its properties and handles, and the
// recursive, exclusive device lock.
#include "GstD3D11TestUtils.h"

#include <GRefPtr.h>
#include <LockGuards.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using Microsoft::WRL::ComPtr;
using ov::adoptGRef;
using ov::GRefPtr;
using ov::GUniqueString;

namespace {

// Checks how a GstD3D11Device is created, what its properties and D3D11 handles report, and how
// its lock behaves between threads, on a fixture with two adapters. The creation tests compare
// what the object says with what DXGI says about the same adapter. The lock tests use short waits
// to show that a thread stays blocked, and count GLib criticals to see a refused unlock. Code that
// uses the shared immediate context is expected to hold the device lock around each call.
class DeviceTest : public ov::test::D3D11Test {
protected:
    DeviceTest()
        : D3D11Test(2)
    {
    }
};

// Holds copies, so the values stay valid without the device they were read from.
struct DeviceFacts {
    guint adapter;
    gint64 luid;
    std::string description;
};

DeviceFacts factsOf(GstD3D11Device* device)
{
    guint adapter = 0;
    gint64 luid = 0;
    gchar* description = nullptr;
    g_object_get(device, "adapter", &adapter, "adapter-luid", &luid, "description", &description, nullptr);
    // Frees the string that g_object_get allocated. The return value is built before owned is
    // destroyed, so the copy is made in time.
    GUniqueString owned(description);
    return { adapter, luid, description ? description : "" };
}

TEST_F(DeviceTest, CreatedForEachAdapterByIndexAndByLuid)
{
    for (guint index = 0; index < 2; index++) {
        SCOPED_TRACE(index);
        const gint64 luid = ov::test::adapterLuid(index);

        auto byIndex = adoptGRef(gst_d3d11_device_new(index, D3D11_CREATE_DEVICE_BGRA_SUPPORT));
        auto byLuid = adoptGRef(gst_d3d11_device_new_for_adapter_luid(luid, D3D11_CREATE_DEVICE_BGRA_SUPPORT));
        ASSERT_TRUE(byIndex);
        ASSERT_TRUE(byLuid);
        // GstObject instances start out floating. The constructor must have sunk that reference,
        // because adoptGRef takes it over as a normal one.
        EXPECT_FALSE(g_object_is_floating(byIndex.get()));
        // Two calls make two devices, as in GStreamer.
        EXPECT_NE(byIndex.get(), byLuid.get());

        for (GstD3D11Device* device : { GST_D3D11_DEVICE(byIndex.get()), GST_D3D11_DEVICE(byLuid.get()) }) {
            const DeviceFacts facts = factsOf(device);
            EXPECT_EQ(facts.adapter, index);
            EXPECT_EQ(facts.luid, luid);
            EXPECT_NE(facts.description.find(std::to_string(index)), std::string::npos) << facts.description;
        }
        // The D3D11 devices differ as well: these are not two wrappers around one device.
        EXPECT_NE(gst_d3d11_device_get_device_handle(byIndex.get()), gst_d3d11_device_get_device_handle(byLuid.get()));
    }
}

TEST_F(DeviceTest, HandlesBelongTogether)
{
    auto device = adoptGRef(gst_d3d11_device_new(1, D3D11_CREATE_DEVICE_BGRA_SUPPORT));
    ASSERT_TRUE(device);

    ID3D11Device* handle = gst_d3d11_device_get_device_handle(device.get());
    ID3D11DeviceContext* context = gst_d3d11_device_get_device_context_handle(device.get());
    IDXGIFactory1* factory = gst_d3d11_device_get_dxgi_factory_handle(device.get());
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(factory, nullptr);

    ComPtr<ID3D11DeviceContext> immediate;
    handle->GetImmediateContext(&immediate);
    EXPECT_EQ(immediate.Get(), context);
    // Masked because the device may carry other creation flags besides this one.
    EXPECT_EQ(handle->GetCreationFlags() & D3D11_CREATE_DEVICE_BGRA_SUPPORT, static_cast<UINT>(D3D11_CREATE_DEVICE_BGRA_SUPPORT));

    // The device sits on the adapter the GstD3D11Device reports.
    ComPtr<IDXGIDevice> dxgiDevice;
    // Goes from the D3D11 device through DXGI to its adapter, so the LUID is found without the
    // wrapper's own properties.
    ASSERT_EQ(handle->QueryInterface(IID_PPV_ARGS(&dxgiDevice)), S_OK);
    ComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(dxgiDevice->GetAdapter(&adapter), S_OK);
    DXGI_ADAPTER_DESC desc {};
    ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
    EXPECT_EQ(gst_d3d11_luid_to_int64(&desc.AdapterLuid), ov::test::adapterLuid(1));
}

TEST_F(DeviceTest, WrapsADeviceMadeElsewhere)
{
    // A host's own device on adapter 1, made the usual Windows way.
    ComPtr<IDXGIFactory1> factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    ComPtr<IDXGIAdapter1> adapter;
    ASSERT_EQ(factory->EnumAdapters1(1, &adapter), S_OK);
    ComPtr<ID3D11Device> hostDevice;
    // With an explicit adapter, D3D11CreateDevice demands D3D_DRIVER_TYPE_UNKNOWN; another driver
    // type would make the call fail.
    ASSERT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                  nullptr, 0, D3D11_SDK_VERSION, &hostDevice, nullptr, nullptr),
        S_OK);

    auto device = adoptGRef(gst_d3d11_device_new_wrapped(hostDevice.Get()));
    ASSERT_TRUE(device);
    EXPECT_EQ(gst_d3d11_device_get_device_handle(device.get()), hostDevice.Get());
    ComPtr<ID3D11DeviceContext> immediate;
    hostDevice->GetImmediateContext(&immediate);
    // The wrapper has to use the device's one immediate context, since the host works with the
    // same one.
    EXPECT_EQ(gst_d3d11_device_get_device_context_handle(device.get()), immediate.Get());
    const DeviceFacts facts = factsOf(device.get());
    EXPECT_EQ(facts.adapter, 1u);
    EXPECT_EQ(facts.luid, ov::test::adapterLuid(1));

    // The wrapper keeps the device alive after the host lets go of it.
    ID3D11Device* raw = hostDevice.Get();
    hostDevice = nullptr;
    // The context pointer goes too, so that neither of the host's pointers can keep the device
    // alive.
    immediate = nullptr;
    EXPECT_EQ(gst_d3d11_device_get_device_handle(device.get()), raw);
    EXPECT_NE(gst_d3d11_device_get_device_context_handle(device.get()), nullptr);
}

TEST_F(DeviceTest, NoAdapterGivesNull)
{
    // Adapters 0 and 1 exist, so 2 is the first index without one. G_MAXUINT would turn into -1 in
    // a signed conversion, and it must not be taken for a wildcard.
    EXPECT_FALSE(adoptGRef(gst_d3d11_device_new(2, 0)));
    EXPECT_FALSE(adoptGRef(gst_d3d11_device_new(G_MAXUINT, 0)));
    EXPECT_FALSE(adoptGRef(gst_d3d11_device_new_for_adapter_luid(ov::test::unknownLuid(), 0)));

    // The LUID of adapter 1 without its upper half names no adapter: both halves count.
    const gint64 luid1 = ov::test::adapterLuid(1);
    const gint64 lowHalf = luid1 & 0xffffffff;
    // These two asserts secure the premise: adapter 1 has a non-zero upper half, and its lower
    // half alone is not the LUID of adapter 0.
    ASSERT_NE(luid1, lowHalf);
    ASSERT_NE(lowHalf, ov::test::adapterLuid(0));
    EXPECT_FALSE(adoptGRef(gst_d3d11_device_new_for_adapter_luid(lowHalf, 0)));
}

TEST_F(DeviceTest, LuidToInt64KeepsBothHalves)
{
    // The low part comes first, then the high part. The top bit of each is set, so sign-extending
    // the low part would overwrite the upper half with ones.
    LUID luid { 0x89abcdef, static_cast<LONG>(0x81234567) };
    EXPECT_EQ(static_cast<guint64>(gst_d3d11_luid_to_int64(&luid)), 0x8123456789abcdefull);
    EXPECT_EQ(gst_d3d11_luid_to_int64(nullptr), 0);
}

TEST_F(DeviceTest, FormatsOfTheDevice)
{
    auto device = adoptGRef(gst_d3d11_device_new(0, 0));
    ASSERT_TRUE(device);

    GstD3D11Format format {};
    ASSERT_TRUE(gst_d3d11_device_get_format(device.get(), GST_VIDEO_FORMAT_BGRA, &format));
    EXPECT_EQ(format.dxgi_format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_NE(format.format_support[0] & D3D11_FORMAT_SUPPORT_RENDER_TARGET, 0u);
    ASSERT_TRUE(gst_d3d11_device_get_format(device.get(), GST_VIDEO_FORMAT_NV12, &format));
    EXPECT_EQ(format.dxgi_format, DXGI_FORMAT_NV12);
    // The chroma plane of NV12 is seen as a two-channel format, one U/V pair per element.
    EXPECT_EQ(format.resource_format[1], DXGI_FORMAT_R8G8_UNORM);
    ASSERT_TRUE(gst_d3d11_device_get_format(device.get(), GST_VIDEO_FORMAT_I420, &format));
    // I420 has no single DXGI format; its three planes are described one by one, and index 2 is
    // the last of them.
    EXPECT_EQ(format.dxgi_format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(format.resource_format[2], DXGI_FORMAT_R8_UNORM);
    EXPECT_FALSE(gst_d3d11_device_get_format(device.get(), GST_VIDEO_FORMAT_v210, &format));
    EXPECT_FALSE(gst_d3d11_device_get_format(device.get(), GST_VIDEO_FORMAT_UNKNOWN, &format));

    EXPECT_EQ(gst_d3d11_dxgi_format_to_gst(DXGI_FORMAT_R8G8B8A8_UNORM), GST_VIDEO_FORMAT_RGBA);
    EXPECT_EQ(gst_d3d11_dxgi_format_to_gst(DXGI_FORMAT_UNKNOWN), GST_VIDEO_FORMAT_UNKNOWN);
    EXPECT_EQ(gst_d3d11_video_format_to_dxgi_format(GST_VIDEO_FORMAT_GRAY8), DXGI_FORMAT_R8_UNORM);
    EXPECT_EQ(gst_d3d11_video_format_to_dxgi_format(GST_VIDEO_FORMAT_Y444), DXGI_FORMAT_UNKNOWN);
}

TEST_F(DeviceTest, LockIsRecursiveAndExclusive)
{
    auto device = adoptGRef(gst_d3d11_device_new(0, 0));
    ASSERT_TRUE(device);

    std::atomic<bool> otherInside { false };
    std::promise<void> started;
    // Declared outside both scopes so that it can be joined after the locks are released.
    std::thread other;
    {
        ov::D3D11DeviceLocker outer(device.get());
        {
            ov::D3D11DeviceLocker inner(device.get()); // the same thread takes it again
            other = std::thread([&] {
                // Signals before trying the lock, so the wait below begins when the thread is
                // about to block.
                started.set_value();
                ov::D3D11DeviceLocker lock(device.get());
                otherInside = true;
            });
            started.get_future().wait();
            // If the lock works, the flag stays false however slow the machine is. A wait that is
            // too short could only miss an error, not report a false one.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(otherInside);
        }
        // One level still held: the other thread still waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(otherInside);
    }
    // Must follow the end of the outer scope: joining while the lock is held would wait forever.
    other.join();
    EXPECT_TRUE(otherInside);
}

TEST_F(DeviceTest, LockSerialisesTheImmediateContext)
{
    auto device = adoptGRef(gst_d3d11_device_new(0, 0));
    ASSERT_TRUE(device);
    ID3D11DeviceContext* context = gst_d3d11_device_get_device_context_handle(device.get());

    // Each context call dwells, so that two unlocked threads would surely overlap.
    D3D11StandinSetContextDwell(500);
    // Both threads share one context and take the lock anew for each Flush, which gives 40 chances
    // for an overlap.
    auto work = [&] {
        for (int i = 0; i < 20; i++) {
            ov::D3D11DeviceLocker lock(device.get());
            context->Flush();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // The dwell is not tied to a device, so it is reset to keep it from slowing later calls.
    D3D11StandinSetContextDwell(0);
    // TearDown checks that the overlap detector stayed silent.
}

TEST_F(DeviceTest, UnlockByAnotherThreadIsRefused)
{
    auto device = adoptGRef(gst_d3d11_device_new(0, 0));
    ASSERT_TRUE(device);

    // Locked by hand instead of with D3D11DeviceLocker, because the test decides itself when and
    // from which thread the unlock comes.
    gst_d3d11_device_lock(device.get());
    {
        ov::test::GLibCriticalCounter criticals;
        // Joined at once, so the unlock attempt is over before the criticals are counted.
        std::thread([&] { gst_d3d11_device_unlock(device.get()); }).join();
        EXPECT_EQ(criticals.count(), 1);
    }

    // Still held by this thread: another thread cannot take it until it is released here.
    auto other = std::async(std::launch::async, [&] {
        ov::D3D11DeviceLocker lock(device.get());
        return true;
    });
    // A timeout shows that the refused unlock did not release the lock.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Has to come before get(), which waits for a thread that is itself waiting for this lock.
    gst_d3d11_device_unlock(device.get());
    EXPECT_TRUE(other.get());
}

} // namespace
