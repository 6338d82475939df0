// The player's side of sources: which address makes which source, when a source stays and when
// it is replaced, "sync" on the sink, and how the frame size and decorations reach the source.
#include "GstOrvanePlayer.h"
#include "GstOvPipeline.h"
#include "GstOvTcpPipeline.h"
#include "GstRenderer.h"

#include "Factories.h"
#include "HostDevice.h"
#include "TestServers.h"

#include <GRefPtr.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

using ov::adoptGRef;
using ov::GRefPtr;
using namespace std::chrono_literals;

namespace {

constexpr RendererType kSharedTexture = 1;

// Builds a new player on adapter 0 for each test and looks straight into its pipeline. Except for
// SourceBin and Sync, the helpers dereference the current source, so a test must have loaded an
// accepted address before it calls them.
class PlayerLoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override
    {
        OV_REQUIRE_FACTORIES("appsink", "convertbin", "d3d11h264dec", "d3d11upload", "orvanemetaparse", "d3d11decorationsoverlay");
        std::optional<int64_t> luid = ov::test::AdapterLuid(0);
        ASSERT_TRUE(luid);
        player = std::make_unique<GstOrvanePlayer>("player_0", kSharedTexture, *luid);
    }
    void TearDown() override { player.reset(); }

    // Borrowed pointer, null until a Load has made a source; a caller that needs the bin beyond
    // the next Load must take its own reference.
    GstBin* SourceBin() const { return player->sourcePipeline ? player->sourcePipeline->bin.get() : nullptr; }

    bool Sync() const
    {
        // g_object_get writes a whole gboolean, which is int-sized, through the pointer; a C++
        // bool here would be overrun.
        gboolean sync = FALSE;
        g_object_get(player->sinkElement, "sync", &sync, nullptr);
        return sync;
    }

    // The sink's peer has to be the source bin's ghost pad itself. An unlinked sink has no peer
    // and gives false. Both pad getters return new references, which adoptGRef takes over without
    // adding another.
    bool SourceLinkedToSink() const
    {
        auto sinkPad = adoptGRef(gst_element_get_static_pad(player->sinkElement, "sink"));
        auto peer = adoptGRef(gst_pad_get_peer(sinkPad.get()));
        return peer && peer.get() == player->sourcePipeline->ghostPad;
    }

    // Reading a caps property hands the caller a reference, so it is adopted; unset caps come back
    // as null.
    GRefPtr<GstCaps> ConverterCaps() const
    {
        GstCaps* raw = nullptr;
        g_object_get(player->sourcePipeline->converter, "videocaps", &raw, nullptr);
        return adoptGRef(raw);
    }

    // Gives -1 x -1 when there are no caps or they hold no structure, which keeps "nothing set"
    // apart from caps that really say 0 x 0.
    std::pair<int, int> ConverterSize() const
    {
        GRefPtr<GstCaps> caps = ConverterCaps();
        int width = -1, height = -1;
        if (caps && gst_caps_get_size(caps.get())) {
            const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
            gst_structure_get_int(structure, "width", &width);
            gst_structure_get_int(structure, "height", &height);
        }
        return { width, height };
    }

    // Call only while the TCP source is current: the cast gives null for any other kind, and its
    // result is used directly.
    bool SensorDecorations() const
    {
        auto* tcp = dynamic_cast<GstOvTcpPipeline*>(player->sourcePipeline.get());
        gboolean on = FALSE;
        g_object_get(tcp->overlay, "enable-orvane-decorations", &on, nullptr);
        return on;
    }

    std::unique_ptr<GstOrvanePlayer> player;
};

} // namespace

TEST_F(PlayerLoadTest, FirstRtspAddressMakesALinkedRtspSource)
{
    player->Load("rtsp://127.0.0.1:1/test");
    ASSERT_TRUE(player->sourcePipeline);
    EXPECT_TRUE(player->sourcePipeline->IsRtsp());
    EXPECT_TRUE(Sync());
    EXPECT_EQ(GST_OBJECT_PARENT(SourceBin()), GST_OBJECT_CAST(player->pipeline.get()));
    EXPECT_STREQ(GST_OBJECT_NAME(SourceBin()), "player_0");
    EXPECT_TRUE(SourceLinkedToSink());
    // No size set yet: 0 x 0 goes to the converter unchanged.
    EXPECT_EQ(ConverterSize(), std::pair(0, 0));
}

TEST_F(PlayerLoadTest, KindChangesReplaceTheSourceAndSyncFollows)
{
    struct Step {
        const char* url;
        bool rtsp;
        bool newBin;
    };
    const Step steps[] = {
        { "tcp://127.0.0.1:1", false, true },
        { "tcp://127.0.0.1:2", false, false },
        { "rtsp://127.0.0.1:1/test", true, true },
        { "rtsp://127.0.0.1:2/other", true, false },
        { "tcp://127.0.0.1:3", false, true },
    };
    // Holds a reference to the last step's bin. Without it a replaced bin could be freed and its
    // address reused by the new one, so the pointer comparison would prove nothing and the parent
    // check would read freed memory.
    GRefPtr<GstBin> previous;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.url);
        player->Load(step.url);
        ASSERT_TRUE(player->sourcePipeline);
        EXPECT_EQ(player->sourcePipeline->IsRtsp(), step.rtsp);
        EXPECT_EQ(Sync(), step.rtsp);
        EXPECT_EQ(SourceBin() != previous.get(), step.newBin);
        EXPECT_TRUE(SourceLinkedToSink());
        // Only one source bin in the pipeline, beside the sink.
        EXPECT_EQ(GST_BIN_NUMCHILDREN(GST_BIN(player->pipeline.get())), 2);
        // The first step has no earlier bin. Later, a replaced bin without a parent shows that it
        // was taken out of the pipeline, not merely unlinked.
        if (previous && step.newBin) {
            EXPECT_EQ(GST_OBJECT_PARENT(previous.get()), nullptr);
        }
        previous = GRefPtr<GstBin>(SourceBin());
    }
}

TEST_F(PlayerLoadTest, SameKindOnlyChangesTheAddress)
{
    player->Load("tcp://sensor-a:5000");
    auto* tcp = dynamic_cast<GstOvTcpPipeline*>(player->sourcePipeline.get());
    ASSERT_TRUE(tcp);
    // Set between the two loads, so the last check shows that changing the address leaves the
    // converter's size alone.
    player->SetFrameSize(640, 480);
    player->Load("tcp://sensor-b:6000");
    EXPECT_EQ(player->sourcePipeline.get(), tcp);
    gchar* host = nullptr;
    int port = 0;
    g_object_get(tcp->source, "host", &host, "port", &port, nullptr);
    // The property getter returns a newly allocated string; this owner frees it when the test
    // ends.
    ov::GUniqueString owned(host);
    EXPECT_STREQ(host, "sensor-b");
    EXPECT_EQ(port, 6000);
    EXPECT_EQ(ConverterSize(), std::pair(640, 480));
}

TEST_F(PlayerLoadTest, AddressesWithoutAnExactPrefixChangeNothing)
{
    // The prefix must match from the first character and in lower case: capitals, a leading space
    // or tab, another scheme, an empty string and a single slash are each ignored.
    for (const char* url : { "TCP://h:1", "RTSP://h/test", " tcp://h:1", "\trtsp://h/test", "http://h/", "", "tcp:/h:1" }) {
        SCOPED_TRACE(url);
        player->Load(url);
        EXPECT_FALSE(player->sourcePipeline);
    }
    player->Load("tcp://h:1");
    // With a source in place, an ignored address must leave that source standing, not clear it.
    auto* before = player->sourcePipeline.get();
    player->Load("RTSP://h/test");
    EXPECT_EQ(player->sourcePipeline.get(), before);
    EXPECT_FALSE(player->sourcePipeline->IsRtsp());
}

TEST_F(PlayerLoadTest, FrameSizeIsClampedStoredAndApplied)
{
    // Each side is clamped on its own to 8..16384, so 100000 x 3 becomes 16384 x 8. The last case
    // clamps to the same size as the one before it.
    struct SizeCase {
        int width, height, expectWidth, expectHeight;
    };
    const SizeCase cases[] = {
        { 0, -5, 8, 8 },
        { 7, 9, 8, 9 },
        { -2147483647 - 1, 100, 8, 100 },
        { 1920, 1080, 1920, 1080 },
        { 100000, 3, 16384, 8 },
        { 16384, 16384, 16384, 16384 },
        { 20000, 16385, 16384, 16384 },
    };
    // Before any source: stored, then applied to the first one.
    player->SetFrameSize(320, 200);
    player->Load("rtsp://127.0.0.1:1/test");
    EXPECT_EQ(ConverterSize(), std::pair(320, 200));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        player->SetFrameSize(c.width, c.height);
        EXPECT_EQ(player->frameWidth, c.expectWidth);
        EXPECT_EQ(player->frameHeight, c.expectHeight);
        EXPECT_EQ(ConverterSize(), std::pair(c.expectWidth, c.expectHeight));
    }
}

TEST_F(PlayerLoadTest, UnchangedFrameSizeNeitherLocksNorTouchesTheCaps)
{
    player->Load("rtsp://127.0.0.1:1/test");
    player->SetFrameSize(1920, 1080);
    auto caps = ConverterCaps();

    // The lock is held here while another thread repeats the same size. A call that needed the
    // mutex would still be blocked when the five seconds run out.
    std::unique_lock held(player->frameSizeMutex);
    auto call = std::async(std::launch::async, [&] { player->SetFrameSize(1920, 1080); });
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready) << "an unchanged size waited for the lock";
    held.unlock();

    // Compares the caps objects, not their contents. The reference in caps keeps the old object
    // alive, so its address cannot turn up again for a new one.
    EXPECT_EQ(ConverterCaps(), caps);
}

TEST_F(PlayerLoadTest, DecorationsReachOnlyTheCurrentTcpSource)
{
    // Before any source: nothing to switch, and nothing remembered.
    player->EnableDecorations(1);
    player->Load("tcp://h:1");
    EXPECT_FALSE(SensorDecorations());

    // Any non-zero value switches decorations on, negative ones too. Switching off before each
    // value keeps an earlier success from hiding a value that did nothing.
    for (int32_t value : { 1, 2, -1, 0x7fffffff }) {
        player->EnableDecorations(0);
        player->EnableDecorations(value);
        EXPECT_TRUE(SensorDecorations()) << value;
    }
    player->EnableDecorations(0);
    EXPECT_FALSE(SensorDecorations());

    // The RTSP source has no decorations; the call is accepted and does nothing.
    player->Load("rtsp://h/test");
    player->EnableDecorations(1);
}

TEST_F(PlayerLoadTest, LoadIsRefusedWhilePlayingAndTakenAfterStop)
{
    ov::test::SensorSimulator sensor({ "--rate=20" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();
    player->SetFrameSize(320, 240);
    player->Load(sensor.Url().c_str());
    // Kept only to compare identity after the refused Load.
    auto* tcp = player->sourcePipeline.get();

    player->Play();
    GstState state = GST_STATE_VOID_PENDING;
    // Waits at most five seconds for the state change. The state reached is what counts: it must
    // be above READY, so PAUSED is enough for the refusal below.
    gst_element_get_state(player->pipeline.get(), &state, nullptr, 5 * GST_SECOND);
    ASSERT_GT(state, GST_STATE_READY);

    player->Load("rtsp://127.0.0.1:1/test");
    EXPECT_EQ(player->sourcePipeline.get(), tcp);
    EXPECT_FALSE(player->sourcePipeline->IsRtsp());

    player->Stop();
    // The same address that was refused before Stop now replaces the TCP source, and the sink's
    // sync follows the new kind.
    player->Load("rtsp://127.0.0.1:1/test");
    ASSERT_TRUE(player->sourcePipeline);
    EXPECT_TRUE(player->sourcePipeline->IsRtsp());
    EXPECT_TRUE(Sync());
}
