// RTSP cameras played on PCs of several GPUs: the decoder is the one of the renderer's adapter,
// or software where that adapter decodes nothing (or not the camera's codec), and every picture
// lies in memory of the renderer's device from the decoder on, checked on each buffer that any
// element pushes, with pixels read back. Run with three emulated adapters, of which adapter 0
// decodes H.264 and H.265, adapter 1 H.264 only and adapter 2 nothing (tests/sources/CMakeLists.txt).
#include "GstOrvanePlayer.h"
#include "GstOvRtspPipeline.h"
#include "GstOvSessionWorker.h"

#include "Factories.h"
#include "HostDevice.h"
#include "RtspPlayerTest.h"
#include "SinkDevice.h"
#include "TestServers.h"

#include <GRefPtr.h>
#include <d3d11_standin.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using ov::adoptGRef;
using ov::GRefPtr;
using namespace std::chrono_literals;
using ov::test::kBlack;
using ov::test::kBlue;
using ov::test::kRed;
using ov::test::Near;
using ov::test::WaitUntil;

namespace {

// Every buffer in Direct3D 11 memory that an element pushes, by element factory, and those whose
// memory is not of the expected device: a probe on each source pad of the player's elements.
class BufferDevices {
public:
    explicit BufferDevices(GstD3D11Device* expected)
        : m_expected(expected)
    {
    }
    ~BufferDevices()
    {
        for (auto& [pad, id] : m_probes)
            gst_pad_remove_probe(pad.get(), id);
    }

    // Watches every source pad of the elements inside `bin`, at any depth.
    void Watch(GstBin* bin)
    {
        GstIterator* it = gst_bin_iterate_recurse(bin);
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GST_OBJECT_LOCK(element);
            for (GList* pad = element->srcpads; pad; pad = pad->next)
                m_pads.emplace_back(GST_PAD(pad->data));
            GST_OBJECT_UNLOCK(element);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        for (auto& pad : m_pads)
            m_probes.emplace_back(pad, gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, this, nullptr));
    }

    std::map<std::string, int> Pushed()
    {
        std::lock_guard lock(m_mutex);
        return m_pushed;
    }
    int Foreign()
    {
        std::lock_guard lock(m_mutex);
        return m_foreign;
    }

private:
    static GstPadProbeReturn OnBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<BufferDevices*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!gst_buffer_n_memory(buffer) || !gst_is_d3d11_memory(gst_buffer_peek_memory(buffer, 0)))
            return GST_PAD_PROBE_OK;
        bool foreign = false;
        for (guint i = 0; i < gst_buffer_n_memory(buffer); ++i) {
            GstMemory* memory = gst_buffer_peek_memory(buffer, i);
            foreign = foreign || !gst_is_d3d11_memory(memory) || reinterpret_cast<GstD3D11Memory*>(memory)->device != self->m_expected;
        }
        auto element = adoptGRef(gst_pad_get_parent_element(pad));
        GstElementFactory* factory = element ? gst_element_get_factory(element.get()) : nullptr;
        std::lock_guard lock(self->m_mutex);
        ++self->m_pushed[factory ? GST_OBJECT_NAME(factory) : "?"];
        self->m_foreign += foreign;
        return GST_PAD_PROBE_OK;
    }

    GstD3D11Device* m_expected;
    std::vector<GRefPtr<GstPad>> m_pads;
    std::vector<std::pair<GRefPtr<GstPad>, gulong>> m_probes;
    std::mutex m_mutex;
    std::map<std::string, int> m_pushed;
    int m_foreign { 0 };
};

struct AdapterCase {
    const char* name;
    std::optional<UINT> hostAdapter; // nullopt: a VideoSink player
    const char* codec;
    const char* decoder; // the factory that decodes
};

void PrintTo(const AdapterCase& c, std::ostream* os)
{
    *os << c.name;
}

class RtspAdaptersTest : public ov::test::RtspPlayerTest, public ::testing::WithParamInterface<AdapterCase> {
protected:
    void SetUp() override
    {
        constexpr UINT kBoth = D3D11_STANDIN_VIDEO_H264 | D3D11_STANDIN_VIDEO_H265;
        if (D3D11StandinGetAdapterCount() != 3 || D3D11StandinGetAdapterVideoDecoding(0) != kBoth
            || D3D11StandinGetAdapterVideoDecoding(1) != D3D11_STANDIN_VIDEO_H264 || D3D11StandinGetAdapterVideoDecoding(2) != 0)
            GTEST_SKIP() << "needs D3D11_STANDIN_ADAPTERS=3 D3D11_STANDIN_VIDEO_DECODING=0,1:h264";
        OV_REQUIRE_FACTORIES("rtspsrc", "rtph264depay", "h264parse", "rtph265depay", "h265parse", "avdec_h264", "avdec_h265",
            "d3d11upload", "convertbin", "appsink", "d3d11videosink");
    }
};

} // namespace

TEST_P(RtspAdaptersTest, DecodedOnTheRenderersDeviceOrInSoftware)
{
    const AdapterCase& c = GetParam();
    std::optional<ov::test::HostDevice> host;
    if (c.hostAdapter) {
        std::optional<int64_t> luid = ov::test::AdapterLuid(*c.hostAdapter);
        ASSERT_TRUE(luid);
        host.emplace(*luid);
        ASSERT_TRUE(host->Valid());
        handle = CreatePlayer(SharedTexture, *luid);
    } else {
        handle = CreatePlayer(VideoSink, 0);
    }
    ASSERT_NE(handle, nullptr);
    Listen();
    const uint32_t colour = std::string(c.codec) == "h264" ? kRed : kBlue;
    ov::test::RtspTestServer server({ std::string("--codec=") + c.codec, "--width=320", "--height=240",
        colour == kRed ? "--pattern=red" : "--pattern=blue" });
    ASSERT_TRUE(server.Running()) << server.Error();
    SetFrameSize(handle, 320, 240);
    Load(handle, server.Url().c_str());
    Play(handle);

    // The renderer's device, as the sink hands it upstream.
    GRefPtr<GstD3D11Device> device = ov::test::SinkPadDevice(Player().sinkElement);
    ASSERT_TRUE(device);
    if (c.hostAdapter) {
        gint64 luid = 0;
        g_object_get(device.get(), "adapter-luid", &luid, nullptr);
        EXPECT_EQ(luid, *ov::test::AdapterLuid(*c.hostAdapter));
    }
    if (!c.hostAdapter) {
        // A VideoSink player sees no pictures through the frame callback: the decoder's count.
        ASSERT_TRUE(WaitUntil([&] { return Source().decoder != nullptr; })) << FirstError("no decoder, no error");
    } else {
        ASSERT_TRUE(MorePictures(2)) << FirstError();
    }
    ASSERT_TRUE(Source().decoder);
    EXPECT_EQ(GST_OBJECT_NAME(gst_element_get_factory(Source().decoder)), std::string(c.decoder));
    const bool software = std::string(c.decoder).starts_with("avdec_");
    EXPECT_EQ(Source().uploader != nullptr, software);

    // From here on every buffer of Direct3D 11 memory, of every element of the player.
    BufferDevices devices(device.get());
    devices.Watch(GST_BIN(Player().pipeline.get()));
    const std::string first = software ? "d3d11upload" : c.decoder;
    ASSERT_TRUE(WaitUntil([&] { return devices.Pushed()[first] >= 10 && devices.Pushed()["d3d11convert"] >= 10; }))
        << FirstError("too few pictures");
    EXPECT_EQ(devices.Foreign(), 0) << "pictures of another device in the player";
    if (!software) {
        EXPECT_EQ(devices.Pushed().count("avdec_h264") + devices.Pushed().count("avdec_h265"), 0u);
    }

    if (host) {
        ov::test::SharedTexture target = host->CreateSharedTexture(320, 240);
        ASSERT_TRUE(host->Fill(target, 0xFF00FF00));
        RenderFrame(handle, target.handle);
        std::vector<uint32_t> pixels = host->ReadBack(target);
        ASSERT_EQ(pixels.size(), 320u * 240u);
        EXPECT_TRUE(Near(pixels[120 * 320 + 160], colour)) << std::hex << pixels[120 * 320 + 160];
    }
    EXPECT_TRUE(Errors().empty()) << FirstError();
    Stop(handle);
}

INSTANTIATE_TEST_SUITE_P(Hosts, RtspAdaptersTest,
    ::testing::Values(AdapterCase { "H264OnAdapter0", 0u, "h264", "d3d11h264dec" },
        AdapterCase { "H265OnAdapter0", 0u, "h265", "d3d11h265dec" },
        AdapterCase { "H264OnAdapter1", 1u, "h264", "d3d11h264device1dec" },
        // Adapter 1 decodes no H.265.
        AdapterCase { "H265OnAdapter1", 1u, "h265", "avdec_h265" },
        AdapterCase { "H264OnAdapter2", 2u, "h264", "avdec_h264" },
        // The window's device is on the first adapter.
        AdapterCase { "H264InAWindow", std::nullopt, "h264", "d3d11h264dec" }),
    [](const auto& info) { return std::string(info.param.name); });
