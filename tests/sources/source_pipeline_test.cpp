#include "GstOvPipeline.h"
#include "GstOvRtspPipeline.h"
#include "GstOvSessionWorker.h"
#include "GstOvTcpPipeline.h"
#include "DefaultDecorationLayout.h"

#include "Factories.h"
#include "LogCapture.h"
#include "RtspTestSupport.h"

#include <GRefPtr.h>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// The GIO types that the IPv6 loopback test holds through adoptGRef, so that the listener,
// addresses and connection are released on each way out of it, the early GTEST_SKIP included.
OV_DEFINE_GOBJECT_REF(GSocketListener)
OV_DEFINE_GOBJECT_REF(GInetAddress)
OV_DEFINE_GOBJECT_REF(GSocketAddress)
OV_DEFINE_GOBJECT_REF(GCancellable)
OV_DEFINE_GOBJECT_REF(GSocketConnection)

using ov::adoptGRef;
using ov::GRefPtr;
using ov::GUniqueString;
using ov::test::DescribeSession;
using ov::test::MakeAnnouncedPad;

namespace {

class SourcePipelineTest : public ::testing::Test {
protected:
    // Elements can be created only after gst_init, and this runs once before the first test of the
    // suite. GStreamer ignores a repeated gst_init, so other suites of the same program may call
    // it too.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // g_object_get hands back a newly allocated copy of the string, which the unique pointer takes
    // over and frees. A null property comes back as "", so callers cannot tell an unset property
    // from an empty one.
    static std::string StringProperty(GstElement* element, const char* property)
    {
        GUniqueString value;
        gchar* raw = nullptr;
        g_object_get(element, property, &raw, nullptr);
        value.reset(raw);
        return value ? value.get() : "";
    }

    // The property must be of type int, because g_object_get writes through an untyped pointer.
    // The start value -1 lies outside the port range, so a property that was not read cannot pass
    // for port 0.
    static int IntProperty(GstElement* element, const char* property)
    {
        int value = -1;
        g_object_get(element, property, &value, nullptr);
        return value;
    }
};

// A kind with no elements of its own, to reach the base's protected helpers.
class BarePipeline final : public GstOvPipeline {
public:
    using GstOvPipeline::CreateElement;
    using GstOvPipeline::ExposeSourcePad;
    explicit BarePipeline(std::string name)
        : GstOvPipeline(std::move(name), SessionOpener::Worker)
    {
    }
    bool Load(const char*) override { return true; }
    bool IsRtsp() override { return false; }
    void EnableDecorations(bool) override { }

private:
    GstElement* CreateSource() override { return nullptr; }
    void LinkSource() override { }
};

// One address and what ParseAddress and Load should make of it. The host and port count only in
// accepted rows; refused rows carry a null host, which must not reach a string comparison.
struct AddressCase {
    const char* url;
    bool accepted;
    const char* host;
    int port;
};

const AddressCase kAddressCases[] = {
    { "tcp://sensor:5000", true, "sensor", 5000 },
    { "tcp://sensor", true, "sensor", 0 },
    { "tcp://sensor:", true, "sensor", 0 },
    { "tcp://:5000", true, "", 5000 },
    { "tcp://sensor:5000/video", true, "sensor", 5000 },
    { "tcp://sensor/video", true, "sensor/video", 0 },
    { "tcp://", true, "", 0 },
    { "tcp://sensor:00080", true, "sensor", 80 },
    { "tcp://sensor:65535", true, "sensor", 65535 },
    { "tcp://sensor:0", true, "sensor", 0 },
    // An IPv6 literal in brackets names the host without them.
    { "tcp://[::1]:5000", true, "::1", 5000 },
    { "tcp://[::1]", true, "::1", 0 },
    { "tcp://[fe80::1]:80/video", true, "fe80::1", 80 },
    // A port that is missing, not a number or outside 0..65535 refuses the whole address.
    { "tcp://sensor:x42", false, nullptr, 0 },
    { "tcp://sensor:/video", false, nullptr, 0 },
    // A port is decimal digits alone: nothing before or after them but a path.
    { "tcp://sensor:36203abc", false, nullptr, 0 },
    { "tcp://sensor:12:34", false, nullptr, 0 },
    { "tcp://sensor: 42", false, nullptr, 0 },
    { "tcp://sensor:42 ", false, nullptr, 0 },
    { "tcp://sensor:+42", false, nullptr, 0 },
    { "tcp://sensor:-0", false, nullptr, 0 },
    { "tcp://sensor:0x10", false, nullptr, 0 },
    { "tcp://sensor:42?x", false, nullptr, 0 },
    { "tcp://sensor:\t42", false, nullptr, 0 },
    { "tcp://b:70000", false, nullptr, 0 },
    { "tcp://b:65536", false, nullptr, 0 },
    { "tcp://b:-5", false, nullptr, 0 },
    { "tcp://b:99999999999999999999", false, nullptr, 0 },
    { "tcp://[::1]:70000", false, nullptr, 0 },
    { "tcp://[::1]:x", false, nullptr, 0 },
    { "tcp://[::1]:+80", false, nullptr, 0 },
    { "tcp://[::1]:80x", false, nullptr, 0 },
    { "tcp://[::1", false, nullptr, 0 },
    { "tcp://[sensor]:5000", false, nullptr, 0 },
    { "tcp://[::1]x", false, nullptr, 0 },
    // Not user information, and no host name that GLib would turn into another (IDN).
    { "tcp://[@\xc6\x90"
      "cp:/0",
        false, nullptr, 0 },
    { "TCP://sensor:5000", false, nullptr, 0 },
    { "Tcp://sensor:5000", false, nullptr, 0 },
    { " tcp://sensor:5000", false, nullptr, 0 },
    { "xtcp://sensor:5000", false, nullptr, 0 },
    { "rtsp://sensor:5000", false, nullptr, 0 },
    { "tcp:/sensor:5000", false, nullptr, 0 },
    { "", false, nullptr, 0 },
};

} // namespace

TEST_F(SourcePipelineTest, TcpAddressesGiveHostAndPort)
{
    for (const auto& c : kAddressCases) {
        SCOPED_TRACE(c.url);
        auto address = GstOvTcpPipeline::ParseAddress(c.url);
        // This has to be an ASSERT: if an address expected to parse came back empty, the lines
        // below would dereference an empty optional.
        ASSERT_EQ(address.has_value(), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
}

TEST_F(SourcePipelineTest, TcpLoadSetsHostAndPortOrLeavesThem)
{
    GstOvTcpPipeline pipeline("player_0");
    ASSERT_TRUE(pipeline.source);
    ASSERT_TRUE(pipeline.Load("tcp://initial:1234"));

    for (const auto& c : kAddressCases) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(pipeline.Load("tcp://initial:1234"));
        EXPECT_EQ(pipeline.Load(c.url), c.accepted);
        EXPECT_EQ(StringProperty(pipeline.source, "host"), c.accepted ? c.host : "initial");
        EXPECT_EQ(IntProperty(pipeline.source, "port"), c.accepted ? c.port : 1234);
    }
}

TEST_F(SourcePipelineTest, RefusedTcpAddressIsLoggedWithoutItsPassword)
{
    // The expected text includes the quotes around the address, so a match also proves that the
    // logged address begins and ends there, with nothing of the user part left outside the masked
    // form. A user name followed by a password stays readable; a user part without a colon is
    // masked whole.
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        { "tcp://b:70000", "\"tcp://b:70000\"" },
        { "tcp://operator:s3cret@b:70000", "\"tcp://operator:***@b:70000\"" },
        { "tcp://t0ken@b:x", "\"tcp://***@b:x\"" },
    };
    GstOvTcpPipeline pipeline("player_0");
    ASSERT_TRUE(pipeline.Load("tcp://a:5000"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ov::test::LogCapture log;
        // A new host with the old port would be a plainly wrong endpoint.
        EXPECT_FALSE(pipeline.Load(c.url));
        EXPECT_EQ(StringProperty(pipeline.source, "host"), "a");
        EXPECT_EQ(IntProperty(pipeline.source, "port"), 5000);
        auto warnings = log.Lines(GST_LEVEL_WARNING, "GstOvTcpPipeline::Load");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].message.find(c.shown), std::string::npos) << warnings[0].message;
        // Finding the masked address does not rule out that the plain one appears elsewhere in the
        // same line, so the secrets are searched for separately. Both searches run for each row,
        // although a given row contains at most one of the two.
        EXPECT_EQ(warnings[0].message.find("s3cret"), std::string::npos) << warnings[0].message;
        EXPECT_EQ(warnings[0].message.find("t0ken"), std::string::npos) << warnings[0].message;
    }
    // Addresses without the prefix are ignored without a word, as before.
    ov::test::LogCapture log;
    EXPECT_FALSE(pipeline.Load("udp://b:1"));
    EXPECT_EQ(log.Count(GST_LEVEL_WARNING, "GstOvTcpPipeline::Load"), 0u);
}

TEST_F(SourcePipelineTest, TcpSourceIsConfiguredForTheSensorStream)
{
    GstOvTcpPipeline pipeline("player_0");
    EXPECT_FALSE(pipeline.IsRtsp());

    // Both variables start with values other than the expected ones, so a property that could not
    // be read fails the check. Bytes from a TCP socket carry no timestamps, which is why the
    // source has to stamp its buffers itself. The timeout is in seconds.
    gboolean doTimestamp = FALSE;
    guint timeout = 0;
    g_object_get(pipeline.source, "do-timestamp", &doTimestamp, "timeout", &timeout, nullptr);
    EXPECT_TRUE(doTimestamp);
    EXPECT_EQ(timeout, 10u);

    // g_object_get returns a reference of the caller's own, which adoptGRef takes over without
    // adding another. The comparison is the strict one: caps that are merely compatible, such as
    // ones lacking the framerate, would not pass.
    GstCaps* raw = nullptr;
    g_object_get(pipeline.capsFilter, "caps", &raw, nullptr);
    auto caps = adoptGRef(raw);
    auto expected = adoptGRef(gst_caps_from_string("image/jpeg,width=320,height=240,framerate=5/1"));
    ASSERT_TRUE(caps);
    EXPECT_TRUE(gst_caps_is_strictly_equal(caps.get(), expected.get()));
}

TEST_F(SourcePipelineTest, ElementsCarryThePlayersName)
{
    struct Kind {
        const char* label;
        std::vector<const char*> factories;
        std::function<std::unique_ptr<GstOvPipeline>()> make;
    };
    const Kind kinds[] = {
        // The decoding elements join with a session's track (rtsp_decoding_test).
        { "rtsp", { "convertbin", "rtspsrc" },
            [] { return std::make_unique<GstOvRtspPipeline>("player_7"); } },
        { "tcp", { "convertbin", "tcpclientsrc", "capsfilter", "jpegparse", "orvanemetaparse", "jpegdec", "d3d11upload", "d3d11decorationsoverlay" },
            [] { return std::make_unique<GstOvTcpPipeline>("player_7"); } },
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.label);
        for (const char* factory : kind.factories) {
            OV_REQUIRE_FACTORIES(factory);
        }
        auto pipeline = kind.make();
        EXPECT_STREQ(GST_OBJECT_NAME(pipeline->bin.get()), "player_7");
        EXPECT_EQ(GST_BIN_NUMCHILDREN(pipeline->bin.get()), static_cast<int>(kind.factories.size()));
        for (const char* factory : kind.factories) {
            std::string name = std::string("player_7_") + factory;
            auto child = adoptGRef(gst_bin_get_by_name(pipeline->bin.get(), name.c_str()));
            ASSERT_TRUE(child) << name;
            auto childFactory = gst_element_get_factory(child.get());
            EXPECT_STREQ(GST_OBJECT_NAME(childFactory), factory);
        }
        EXPECT_EQ(pipeline->converter, adoptGRef(gst_bin_get_by_name(pipeline->bin.get(), "player_7_convertbin")).get());
        ASSERT_TRUE(pipeline->ghostPad);
        EXPECT_STREQ(GST_OBJECT_NAME(pipeline->ghostPad), "src");
    }
}

TEST_F(SourcePipelineTest, RtspSourceIsConfiguredForTcpWithoutJitterBuffering)
{
    GstOvRtspPipeline pipeline("player_0");
    ASSERT_TRUE(pipeline.source);
    EXPECT_TRUE(pipeline.IsRtsp());

    guint latency = 99;
    // Enum and flags properties arrive as plain integers through g_object_get, so they are
    // compared by number. The start values differ from the expected ones, so an unread property is
    // noticed.
    int bufferMode = -1;
    guint protocols = 0;
    g_object_get(pipeline.source, "latency", &latency, "buffer-mode", &bufferMode, "protocols", &protocols, nullptr);
    EXPECT_EQ(latency, 0u);
    EXPECT_EQ(bufferMode, 4);
    EXPECT_EQ(protocols, 4u);
    // How long the close of a session, off the host's thread, waits for the TEARDOWN's answer.
    guint64 teardownTimeout = 0;
    // This property is a 64-bit count of nanoseconds. Reading it into a guint would make
    // g_object_get write past the variable.
    g_object_get(pipeline.source, "teardown-timeout", &teardownTimeout, nullptr);
    EXPECT_EQ(teardownTimeout, GST_SECOND);

    // The address is handed over unchanged.
    for (const char* url : { "rtsp://127.0.0.1:8554/test", "rtsp://camera.local/stream?profile=%d" }) {
        // The second address holds a "%d", which must come back literally: the address may not
        // pass through a printf-style format on its way to the source.
        EXPECT_TRUE(pipeline.Load(url));
        EXPECT_EQ(StringProperty(pipeline.source, "location"), url);
    }
}

TEST_F(SourcePipelineTest, SetFrameSizeGivesBgraD3D11CapsUnchecked)
{
    OV_REQUIRE_FACTORIES("convertbin");
    GstOvTcpPipeline pipeline("player_0");
    // Sizes are passed on as given, without rounding, clamping or refusal: zero, very small and
    // odd sizes such as 3841 x 7 must appear in the caps unchanged.
    for (auto [width, height] : { std::pair { 1280, 720 }, { 0, 0 }, { 8, 8 }, { 3841, 7 } }) {
        pipeline.SetFrameSize(width, height);
        GstCaps* raw = nullptr;
        g_object_get(pipeline.converter, "videocaps", &raw, nullptr);
        auto caps = adoptGRef(raw);
        ASSERT_TRUE(caps);
        ASSERT_EQ(gst_caps_get_size(caps.get()), 1u);
        const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
        EXPECT_STREQ(gst_structure_get_name(s), "video/x-raw");
        // Exactly four fields, in a fixed order. This is an ASSERT because the loop below asks for
        // fields 0 to 3 by index, which is valid only if they exist.
        ASSERT_EQ(gst_structure_n_fields(s), 4);
        const char* order[] = { "format", "width", "height", "pixel-aspect-ratio" };
        for (int i = 0; i < 4; ++i)
            EXPECT_STREQ(gst_structure_nth_field_name(s, i), order[i]);
        EXPECT_STREQ(gst_structure_get_string(s, "format"), "BGRA");
        // A plain int rules out a range or a list, which would leave the size open to negotiation.
        EXPECT_EQ(G_VALUE_TYPE(gst_structure_get_value(s, "width")), G_TYPE_INT);
        // Starting from -1 keeps the 0 x 0 row meaningful: a field that could not be read stays at
        // -1 instead of looking like a correct zero.
        int w = -1, h = -1, n = 0, d = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        gst_structure_get_fraction(s, "pixel-aspect-ratio", &n, &d);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(d, 1);
        GstCapsFeatures* features = gst_caps_get_features(caps.get(), 0);
        ASSERT_TRUE(features);
        // The size check makes the D3D11 memory feature the only one, so the converter cannot
        // settle for a second feature listed beside it.
        EXPECT_EQ(gst_caps_features_get_size(features), 1u);
        EXPECT_TRUE(gst_caps_features_contains(features, "memory:D3D11Memory"));
    }
}

TEST_F(SourcePipelineTest, SetFrameSizeLogsTheSize)
{
    OV_REQUIRE_FACTORIES("convertbin");
    GstOvRtspPipeline pipeline("player_0");
    ov::test::LogCapture logs;
    pipeline.SetFrameSize(1280, 720);
    // Selects by function name alone, at whatever level the line was logged, so a second line from
    // SetFrameSize would show up in the count even if it were a warning. The object check below
    // ties the line to the bin, which tells several players apart in one log.
    auto lines = logs.Lines([](const ov::test::LogLine& line) { return line.function == "GstOvPipeline::SetFrameSize"; });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, GST_LEVEL_DEBUG);
    EXPECT_EQ(lines[0].message, "Resizing video to 1280 x 720");
    EXPECT_EQ(lines[0].object, static_cast<const void*>(pipeline.bin.get()));
}

TEST_F(SourcePipelineTest, ExposeSourcePadReplacesTheEarlierGhostPad)
{
    BarePipeline pipeline("player_0");
    GstElement* first = pipeline.CreateElement("identity");
    GstElement* second = pipeline.CreateElement("queue");
    // Both elements join the bin before either is exposed, because a ghost pad of the bin has to
    // point at a pad of an element inside that bin.
    gst_bin_add_many(pipeline.bin.get(), first, second, nullptr);

    pipeline.ExposeSourcePad(first);
    pipeline.ExposeSourcePad(second);

    // Counts the pads on the bin itself. Looking up "src" alone would not reveal an earlier ghost
    // pad left behind under another name.
    EXPECT_EQ(GST_ELEMENT_CAST(pipeline.bin.get())->numsrcpads, 1u);
    auto pad = adoptGRef(gst_element_get_static_pad(GST_ELEMENT_CAST(pipeline.bin.get()), "src"));
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad.get(), pipeline.ghostPad);
    // The pad could be new and still point at the first element, so its target is followed as
    // well. Both sides hold a reference while they are compared.
    auto target = adoptGRef(gst_ghost_pad_get_target(GST_GHOST_PAD(pad.get())));
    auto secondSrc = adoptGRef(gst_element_get_static_pad(second, "src"));
    EXPECT_EQ(target, secondSrc);
    EXPECT_STREQ(GST_OBJECT_NAME(first), "player_0_identity");
}

TEST_F(SourcePipelineTest, DeletingASourceInsideAPipelineLeavesTheBinToItsParent)
{
    auto parent = GRefPtr<GstElement>(gst_pipeline_new("player_0"));
    auto pipeline = std::make_unique<BarePipeline>("player_0");
    // A reference of the test's own, so the bin can still be examined after the object that
    // created it is gone, whatever that object does with its reference.
    auto bin = GRefPtr<GstBin>(pipeline->bin.get());
    gst_bin_add(GST_BIN(parent.get()), GST_ELEMENT_CAST(pipeline->bin.get()));
    // The state has to differ from NULL beforehand; otherwise the check after the reset would pass
    // even if destroying the source pipeline never shut its bin down.
    gst_element_set_state(parent.get(), GST_STATE_READY);

    pipeline.reset();

    EXPECT_EQ(GST_STATE(bin.get()), GST_STATE_NULL);
    EXPECT_EQ(GST_OBJECT_PARENT(bin.get()), GST_OBJECT_CAST(parent.get()));
    // GStreamer requires an element to be in the NULL state when its last reference goes, so the
    // parent is shut down before the test lets go of it.
    gst_element_set_state(parent.get(), GST_STATE_NULL);
}

TEST_F(SourcePipelineTest, TcpDecorationsToggleOnlyTheSensorFlag)
{
    OV_REQUIRE_FACTORIES("d3d11decorationsoverlay");
    GstOvTcpPipeline pipeline("player_0");
    auto flags = [&] {
        // All three start as TRUE, so the first comparison with false proves that each flag was
        // really read. The other two are read again after each switch to show that they do not
        // move along with the sensor flag.
        gboolean orvane = TRUE, stream = TRUE, debug = TRUE;
        g_object_get(pipeline.overlay, "enable-orvane-decorations", &orvane, "enable-stream-decorations", &stream,
            "enable-debug-overlay", &debug, nullptr);
        return std::tuple { bool(orvane), bool(stream), bool(debug) };
    };
    EXPECT_EQ(flags(), std::tuple(false, false, false));
    EXPECT_EQ(StringProperty(pipeline.overlay, "decoration-layout"), DefaultDecorationLayout);
    pipeline.EnableDecorations(true);
    EXPECT_EQ(flags(), std::tuple(true, false, false));
    pipeline.EnableDecorations(false);
    EXPECT_EQ(flags(), std::tuple(false, false, false));
}

// tcp://[::1]:PORT reaches a real listener on the IPv6 loopback address.
TEST_F(SourcePipelineTest, TcpIpv6LiteralConnectsToTheIpv6Loopback)
{
    OV_REQUIRE_FACTORIES("tcpclientsrc", "convertbin", "orvanemetaparse", "d3d11upload", "d3d11decorationsoverlay");
    auto listener = adoptGRef(g_socket_listener_new());
    auto loopback = adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV6));
    // Port 0 lets the system choose a free port, so the test cannot collide with another program.
    // The chosen port is known only from the bound address that the listener hands back.
    auto wanted = adoptGRef(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* rawBound = nullptr;
    GError* rawError = nullptr;
    if (!g_socket_listener_add_address(listener.get(), wanted.get(), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &rawBound, &rawError)) {
        ov::GUniquePtr<GError> error(rawError);
        GTEST_SKIP() << "this machine has no ::1: " << (error ? error->message : "");
    }
    auto bound = adoptGRef(rawBound);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));

    GstOvTcpPipeline pipeline("player_0");
    const std::string url = "tcp://[::1]:" + std::to_string(port);
    ASSERT_TRUE(pipeline.Load(url.c_str()));
    EXPECT_EQ(StringProperty(pipeline.source, "host"), "::1");

    // The source connects when its session starts; the connection then waits in the listener's
    // backlog. A source that connected elsewhere leaves the accept to time out.
    gst_element_set_state(GST_ELEMENT_CAST(pipeline.bin.get()), GST_STATE_PAUSED);
    pipeline.StartSession();
    auto cancellable = adoptGRef(g_cancellable_new());
    std::atomic<bool> done { false };
    // g_socket_listener_accept would block forever if the source never connected here. This thread
    // cancels it after at most 100 x 50 ms, about five seconds, and looks at the flag at each step
    // so that a quick success does not cost the full wait.
    std::thread timeout([&] {
        for (int i = 0; i < 100 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_cancellable_cancel(cancellable.get());
    });
    auto connection = adoptGRef(g_socket_listener_accept(listener.get(), nullptr, cancellable.get(), nullptr));
    done = true;
    // Joined before any ASSERT can leave the function: destroying a std::thread that is still
    // joinable ends the whole program. The session is closed before the checks below for the same
    // reason, so a failure does not leave the bin running.
    timeout.join();
    pipeline.EndSession();
    gst_element_set_state(GST_ELEMENT_CAST(pipeline.bin.get()), GST_STATE_NULL);
    ASSERT_TRUE(connection);
    auto peer = adoptGRef(g_socket_connection_get_remote_address(connection.get(), nullptr));
    ASSERT_TRUE(peer);
    // The inner address is borrowed from the socket address, which has to stay alive during the
    // call; only the text is newly allocated and has to be freed.
    ov::GUniqueString peerText(g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(peer.get()))));
    EXPECT_STREQ(peerText.get(), "::1");
}

namespace {

// An RTSP source bin as the player's Play leaves it: playing, its session begun (against a port
// where nothing listens, so it fails quietly: the bin has no bus).
void BeginRtspSession(GstOvRtspPipeline& pipeline)
{
    pipeline.Load("rtsp://127.0.0.1:9/test");
    gst_element_set_state(GST_ELEMENT_CAST(pipeline.bin.get()), GST_STATE_PLAYING);
    pipeline.StartSession();
}

} // namespace

// Both kinds begin, end and renew their sessions alike: a session begins once per Play, an
// element whose session never began stays, an ended one leaves the bin for the session worker,
// and after the bin's way down a fresh element takes its place. Only who opens it differs: the
// sensor's element is locked out of the bin's state changes, the camera's takes part in them.
TEST_F(SourcePipelineTest, BothKindsBeginEndAndRenewTheirSessionsAlike)
{
    OV_REQUIRE_FACTORIES("convertbin", "orvanemetaparse", "d3d11upload", "d3d11decorationsoverlay");
    struct Case {
        const char* name;
        std::function<std::unique_ptr<GstOvPipeline>()> make;
        // Nothing listens at either address: the sessions fail quietly (the bin has no bus).
        const char* url; // null: none loaded
        const char* factory;
        bool begins;
        bool lockedOut;
    } cases[] = {
        { "camera", [] { return std::make_unique<GstOvRtspPipeline>("player_0"); }, "rtsp://127.0.0.1:9/test", "rtspsrc", true, false },
        { "sensor", [] { return std::make_unique<GstOvTcpPipeline>("player_0"); }, "tcp://127.0.0.1:9", "tcpclientsrc", true, true },
        // Refused: it would connect to tcpclientsrc's default host.
        { "sensor without an address", [] { return std::make_unique<GstOvTcpPipeline>("player_0"); }, nullptr, "tcpclientsrc", false,
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pipeline = c.make();
        GstElement* bin = GST_ELEMENT_CAST(pipeline->bin.get());
        GRefPtr<GstElement> first(pipeline->source);
        ASSERT_TRUE(first);
        if (c.url) {
            ASSERT_TRUE(pipeline->Load(c.url));
        }
        EXPECT_EQ(bool(gst_element_is_locked_state(first.get())), c.lockedOut);

        // Nothing began: nothing ends, nothing is renewed.
        pipeline->EndSession();
        pipeline->RenewSource();
        EXPECT_EQ(pipeline->source, first.get());
        EXPECT_FALSE(pipeline->SessionBegun());

        gst_element_set_state(bin, GST_STATE_PLAYING);
        pipeline->StartSession();
        pipeline->StartSession();
        EXPECT_EQ(pipeline->SessionBegun(), c.begins);
        pipeline->EndSession();
        gst_element_set_state(bin, GST_STATE_READY);
        pipeline->RenewSource();
        if (!c.begins) {
            EXPECT_EQ(pipeline->source, first.get());
            EXPECT_EQ(GST_STATE(first.get()), GST_STATE_NULL) << "a refused session opened";
            gst_element_set_state(bin, GST_STATE_NULL);
            continue;
        }
        EXPECT_FALSE(pipeline->SessionBegun());
        EXPECT_EQ(GST_OBJECT_PARENT(first.get()), nullptr);
        ASSERT_TRUE(pipeline->source);
        EXPECT_NE(pipeline->source, first.get());
        EXPECT_EQ(GST_OBJECT_PARENT(pipeline->source), GST_OBJECT_CAST(bin));
        EXPECT_EQ(std::string(GST_OBJECT_NAME(pipeline->source)), std::string("player_0_") + c.factory);
        EXPECT_EQ(bool(gst_element_is_locked_state(pipeline->source)), c.lockedOut);
        // Brought to the bin's state by the bin, or left to the worker.
        EXPECT_EQ(GST_STATE(pipeline->source), c.lockedOut ? GST_STATE_NULL : GST_STATE_READY);

        // The session worker closes the ended element and drops its reference.
        ASSERT_TRUE(GstOvSessionWorker::Drain(std::chrono::seconds(10)));
        EXPECT_EQ(GST_STATE(first.get()), GST_STATE_NULL);
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(first.get()), 1);
        gst_element_set_state(bin, GST_STATE_NULL);
    }
}

TEST_F(SourcePipelineTest, RtspEndSessionPutsAFreshSourceInPlace)
{
    GstOvRtspPipeline pipeline("player_0");
    ASSERT_TRUE(pipeline.source);
    // Before a session began there is nothing to end.
    GstElement* unplayed = pipeline.source;
    pipeline.EndSession();
    pipeline.RenewSource();
    EXPECT_EQ(pipeline.source, unplayed);

    BeginRtspSession(pipeline);
    GRefPtr<GstElement> ended(pipeline.source);
    pipeline.EndSession();
    EXPECT_FALSE(pipeline.source);
    // The bin goes down without a source element, then gets the fresh one.
    gst_element_set_state(GST_ELEMENT_CAST(pipeline.bin.get()), GST_STATE_READY);
    pipeline.RenewSource();
    ASSERT_TRUE(pipeline.source);
    EXPECT_EQ(GST_STATE(pipeline.source), GST_STATE_READY);
    EXPECT_NE(pipeline.source, ended.get());
    EXPECT_EQ(GST_OBJECT_PARENT(ended.get()), nullptr);
    EXPECT_EQ(GST_OBJECT_PARENT(pipeline.source), GST_OBJECT_CAST(pipeline.bin.get()));
    EXPECT_EQ(GST_BIN_NUMCHILDREN(pipeline.bin.get()), 2);
    EXPECT_STREQ(GST_OBJECT_NAME(pipeline.source), "player_0_rtspsrc");
    guint latency = 99, protocols = 0;
    int bufferMode = -1;
    guint64 teardownTimeout = 0;
    g_object_get(pipeline.source, "latency", &latency, "buffer-mode", &bufferMode, "protocols", &protocols,
        "teardown-timeout", &teardownTimeout, nullptr);
    EXPECT_EQ(latency, 0u);
    EXPECT_EQ(bufferMode, 4);
    EXPECT_EQ(protocols, 4u);
    EXPECT_EQ(teardownTimeout, GST_SECOND);
    EXPECT_EQ(StringProperty(pipeline.source, "location"), "rtsp://127.0.0.1:9/test");

    // The ended session's description and pads reach nothing; the new session's link as before.
    DescribeSession(ended.get(), { "video H264" });
    auto late = MakeAnnouncedPad("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000");
    g_signal_emit_by_name(ended.get(), "pad-added", late.get());
    EXPECT_FALSE(gst_pad_is_linked(late.get()));
    EXPECT_FALSE(pipeline.depayloader);
    DescribeSession(pipeline.source, { "video H264" });
    auto next = MakeAnnouncedPad("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000");
    g_signal_emit_by_name(pipeline.source, "pad-added", next.get());
    ASSERT_TRUE(pipeline.depayloader);
    auto sink = adoptGRef(gst_element_get_static_pad(pipeline.depayloader, "sink"));
    EXPECT_EQ(adoptGRef(gst_pad_get_peer(sink.get())), next);
    gst_pad_unlink(next.get(), sink.get());

    // The session worker closes the ended element and drops its reference.
    ASSERT_TRUE(GstOvSessionWorker::Drain(std::chrono::seconds(10)));
    EXPECT_EQ(GST_STATE(ended.get()), GST_STATE_NULL);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(ended.get()), 1);
    gst_element_set_state(GST_ELEMENT_CAST(pipeline.bin.get()), GST_STATE_NULL);
}

// rtspsrc announces pads on its own threads at any time of its session: an announcement while the
// session ends or the source pipeline is destroyed must meet neither a destroyed pipeline nor
// the next session's depayloader (the sanitizer build turns a use after free into a failure).
TEST_F(SourcePipelineTest, PadsAnnouncedWhileTheSourceIsReplacedOrDestroyed)
{
    constexpr int kRounds = 30;
    for (bool destroy : { false, true }) {
        SCOPED_TRACE(destroy ? "destroyed" : "session ended");
        for (int round = 0; round < kRounds; ++round) {
            auto pipeline = std::make_unique<GstOvRtspPipeline>("player_0");
            BeginRtspSession(*pipeline);
            GRefPtr<GstElement> announcer(pipeline->source);
            DescribeSession(announcer.get(), { "video H264" });
            std::atomic<bool> stop { false };
            std::atomic<bool> ended { false };
            std::atomic<int> linkedAfterEnd { 0 };
            std::thread thread([&] {
                auto pad = MakeAnnouncedPad("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000");
                while (!stop) {
                    bool after = ended;
                    g_signal_emit_by_name(announcer.get(), "pad-added", pad.get());
                    if (auto peer = adoptGRef(gst_pad_get_peer(pad.get()))) {
                        linkedAfterEnd += after;
                        gst_pad_unlink(pad.get(), peer.get());
                    }
                }
            });
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 10)));
            if (destroy)
                pipeline.reset();
            else
                pipeline->EndSession();
            ended = true;
            if (pipeline)
                pipeline->RenewSource();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            stop = true;
            thread.join();
            // No pad of the ended session reaches the depayloader that the next one uses.
            EXPECT_EQ(linkedAfterEnd, 0) << "round " << round;
            if (pipeline)
                gst_element_set_state(GST_ELEMENT_CAST(pipeline->bin.get()), GST_STATE_NULL);
        }
    }
    EXPECT_TRUE(GstOvSessionWorker::Drain(std::chrono::seconds(30)));
}
