// The RTSP test server as a client sees it: RTP interleaved over TCP into an H.264 decoder (H.265
// and VP8 into theirs), the tracks each option adds, the embedded sender time read back after H.264 and scaling, per-client
// and shared media, and the helper's kill and restart.
#include "EmbeddedTime.h"
#include "GstMapped.h"
#include "TestServers.h"
#include "ToolStreams.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace ov;
using namespace ov::test;
using namespace std::chrono_literals;

namespace {

// Each test starts a server with the options under study, builds a client pipeline from its URL
// with the descriptions made here, and pulls samples from the app sink. The helpers below turn a
// sample into its size or its embedded time.
class RtspTestServerTest : public testing::Test {
protected:
    // GStreamer has to be initialised before any element is made or launch line parsed. Once for
    // the suite is enough.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // The tail goes between the decoder and the sink, so a tail that is not empty must begin with
    // its own "!".
    static std::string DecodingPipeline(const std::string& url, const std::string& tail = "")
    {
        // protocols=tcp carries RTP inside the RTSP connection, so no packet is lost on the way.
        // latency=0 and sync=false hand pictures over as they are decoded instead of holding them
        // for the clock. PulledPipeline expects the app sink to be named "sink".
        return "rtspsrc location=" + url + " protocols=tcp latency=0 ! rtph264depay ! h264parse ! avdec_h264 " + tail
            + " ! appsink name=sink sync=false";
    }

    // BGRA at 1280 x 720 whatever the sent size, as a host's texture would hold it.
    static std::string BgraPipeline(const std::string& url)
    {
        return DecodingPipeline(url, "! videoconvert ! videoscale ! video/x-raw,format=BGRA,width=1280,height=720");
    }

    // Caps that do not describe raw video give 0 x 0, which fails the caller's comparison instead
    // of stopping the test here.
    static std::pair<int, int> SizeOf(GstSample* sample)
    {
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
            return { 0, 0 };
        return { GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info) };
    }

    // Plane 0 holds the whole picture only in a packed format, so samples must come from
    // BgraPipeline. An empty result stands alike for unreadable caps, a buffer that does not map
    // and a picture without the code.
    static std::optional<int64_t> EmbeddedTimeOf(GstSample* sample)
    {
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
            return std::nullopt;
        // The decoder reads the mapped memory in place, so the mapping has to last through the
        // call. The stride is taken from the frame because rows may be padded beyond 4 * width.
        GstMappedFrame frame(gst_sample_get_buffer(sample), &info, GST_MAP_READ);
        if (!frame)
            return std::nullopt;
        return DecodeEmbeddedTime(frame.plane(0), frame.width(), frame.height(), frame.stride(0));
    }
};

TEST_F(RtspTestServerTest, PlaysH264OverTcpAtTheChosenSize)
{
    struct Case {
        std::vector<std::string> options;
        int width, height;
    } cases[] = {
        { {}, 1280, 720 },
        { { "--width=320", "--height=240", "--rate=15" }, 320, 240 },
    };
    for (const auto& c : cases) {
        RtspTestServer server(c.options);
        ASSERT_TRUE(server.Running()) << server.Error();
        EXPECT_EQ(server.Url(), "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/test");
        // Declared after the server, so the client is torn down before the server at the end of
        // each round.
        PulledPipeline pipeline(DecodingPipeline(server.Url()));
        ASSERT_TRUE(pipeline.Play());
        // Several pictures show that the stream keeps running after the first one. Ten at 15 a
        // second take well under a second, so the long timeout is there mainly for start-up.
        for (int n = 0; n < 10; ++n) {
            GRefPtr<GstSample> sample = pipeline.Pull(10s);
            ASSERT_TRUE(sample) << pipeline.Error().value_or("no picture");
            EXPECT_EQ(SizeOf(sample.get()), std::make_pair(c.width, c.height));
        }
    }
}

TEST_F(RtspTestServerTest, MountOptionChangesThePath)
{
    RtspTestServer server({ "--mount=/cam/1", "--width=320", "--height=240" });
    ASSERT_TRUE(server.Running()) << server.Error();
    EXPECT_EQ(server.Url(), "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/cam/1");
    PulledPipeline pipeline(DecodingPipeline(server.Url()));
    ASSERT_TRUE(pipeline.Play());
    EXPECT_TRUE(pipeline.Pull(10s)) << pipeline.Error().value_or("no picture");

    PulledPipeline wrongPath(DecodingPipeline("rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/test"));
    // The result is not checked, because a refused path may show up here or only later as a
    // message on the bus. The test rests on getting no sample and on the error that was posted.
    wrongPath.Play();
    EXPECT_FALSE(wrongPath.Pull(3s));
    EXPECT_TRUE(wrongPath.Error());
}

// The "media" of every pad rtspsrc adds, in the order added.
class TrackCollector {
public:
    explicit TrackCollector(const std::string& url)
        : m_pipeline(gst_pipeline_new(nullptr))
    {
        GstElement* source = gst_element_factory_make("rtspsrc", nullptr);
        g_object_set(source, "location", url.c_str(), "latency", 0, nullptr);
        // protocols is a flags property, so its value is parsed from text instead of being passed
        // as a string through g_object_set.
        gst_util_set_object_arg(G_OBJECT(source), "protocols", "tcp");
        gst_bin_add(GST_BIN(m_pipeline.get()), source);
        // Connected before the pipeline starts, since rtspsrc adds its pads only once it has
        // learnt the tracks from the server. The handler gets a plain pointer to this object,
        // which therefore must not go away while the source runs.
        g_signal_connect(source, "pad-added", G_CALLBACK(OnPadAdded), this);
    }
    // Going to NULL stops the streaming threads before the mutex and the list used by OnPadAdded
    // are destroyed.
    ~TrackCollector() { gst_element_set_state(m_pipeline.get(), GST_STATE_NULL); }

    // Returns whatever has arrived, also when the time runs out with too few tracks. The caller's
    // comparison of the lists then reports the shortage.
    std::vector<std::string> Collect(size_t expected, std::chrono::milliseconds timeout)
    {
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
        std::unique_lock lock(m_mutex);
        // The condition is tested before sleeping, so a track added before the lock was taken is
        // not missed. With 2 expected, this wait ends at the second track, while the next one ends
        // early only at a third; a correct server thus costs the full 500 ms.
        m_added.wait_for(lock, timeout, [&] { return m_media.size() >= expected; });
        // Give a track beyond the expected ones the chance to show up.
        m_added.wait_for(lock, 500ms, [&] { return m_media.size() > expected; });
        return m_media;
    }

private:
    // Called on a thread of the source, not the test's, so the list is touched only under the
    // mutex.
    static void OnPadAdded(GstElement*, GstPad* pad, TrackCollector* self)
    {
        // The query returns a new reference, which is adopted. The strings read below belong to
        // the caps and stay valid only while these are held; they are copied into the list at the
        // end.
        GRefPtr<GstCaps> caps = adoptGRef(gst_pad_query_caps(pad, nullptr));
        const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
        const char* media = gst_structure_get_string(structure, "media");
        const char* encoding = gst_structure_get_string(structure, "encoding-name");
        // Each track ends in a fakesink, so that the session runs.
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        // Without async=FALSE the late sink would wait for a first buffer and could hold back the
        // pipeline's change to PLAYING.
        g_object_set(sink, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(self->m_pipeline.get()), sink);
        // An element added to a running pipeline starts in NULL. It has to reach the parent's
        // state before the link, or the first buffers would meet an inactive pad and be refused.
        gst_element_sync_state_with_parent(sink);
        GRefPtr<GstPad> sinkPad = adoptGRef(gst_element_get_static_pad(sink, "sink"));
        gst_pad_link(pad, sinkPad.get());
        {
            std::lock_guard lock(self->m_mutex);
            // A missing field becomes "?", so the track still counts and the failed comparison
            // shows what was absent.
            self->m_media.push_back(std::string(media ? media : "?") + "/" + (encoding ? encoding : "?"));
        }
        self->m_added.notify_all();
    }

    GRefPtr<GstElement> m_pipeline;
    std::mutex m_mutex;
    std::condition_variable m_added;
    // Guarded by m_mutex: filled by OnPadAdded, read by Collect.
    std::vector<std::string> m_media;
};

TEST_F(RtspTestServerTest, TrackOptionsAddTheirStreams)
{
    // The expected tracks must be listed in sorted order, as in "audio/PCMA" before "video/H264"
    // before "video/H265", because the collected ones are sorted before the comparison. Repeated
    // entries count: two "video/H264" ask for two tracks.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> tracks;
    } cases[] = {
        { {}, { "video/H264" } },
        { { "--audio" }, { "audio/PCMA", "video/H264" } },
        { { "--second-video" }, { "video/H264", "video/H264" } },
        { { "--audio", "--second-video" }, { "audio/PCMA", "video/H264", "video/H264" } },
        { { "--codec=h265" }, { "video/H265" } },
        { { "--codec=vp8", "--second-video" }, { "video/VP8", "video/VP8" } },
        { { "--codec=h265", "--second-video", "--second-codec=h264" }, { "video/H264", "video/H265" } },
        { { "--no-video", "--audio" }, { "audio/PCMA" } },
    };
    for (const auto& c : cases) {
        std::vector<std::string> options = c.options;
        // Added to a copy, so that c.options[0] still names the option under test in the failure
        // message.
        options.insert(options.end(), { "--width=320", "--height=240" });
        RtspTestServer server(options);
        ASSERT_TRUE(server.Running()) << server.Error();
        TrackCollector collector(server.Url());
        // The expected count only decides how long to wait. An extra track is returned too and
        // makes the lists differ.
        std::vector<std::string> tracks = collector.Collect(c.tracks.size(), 10s);
        std::sort(tracks.begin(), tracks.end());
        EXPECT_EQ(tracks, c.tracks) << (c.options.empty() ? "no option" : c.options[0]);
    }
}

// The other encodings decode with GStreamer's own decoders at the chosen size.
TEST_F(RtspTestServerTest, OtherEncodingsPlayWithGStreamersOwnDecoders)
{
    struct Case {
        const char* codec;
        const char* decoding;
    } cases[] = {
        { "--codec=h265", "rtph265depay ! h265parse ! avdec_h265" },
        { "--codec=vp8", "rtpvp8depay ! vp8dec" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        RtspTestServer server({ c.codec, "--width=320", "--height=240" });
        ASSERT_TRUE(server.Running()) << server.Error();
        PulledPipeline pipeline("rtspsrc location=" + server.Url() + " protocols=tcp latency=0 ! " + c.decoding
            + " ! appsink name=sink sync=false");
        ASSERT_TRUE(pipeline.Play());
        for (int n = 0; n < 10; ++n) {
            GRefPtr<GstSample> sample = pipeline.Pull(10s);
            ASSERT_TRUE(sample) << pipeline.Error().value_or("no picture");
            EXPECT_EQ(SizeOf(sample.get()), std::make_pair(320, 240));
        }
    }
}

// --damage overwrites the second half of each slice of the chosen access units with 0xa5 bytes
// and leaves every other access unit as it was encoded.
TEST_F(RtspTestServerTest, DamageSpoilsTheChosenAccessUnitsOnly)
{
    // The name is used as option value, in the caps and in the depayloader's element name, so a
    // codec added here has to fit all three.
    for (const char* codec : { "h264", "h265" }) {
        SCOPED_TRACE(codec);
        RtspTestServer server({ std::string("--codec=") + codec, "--width=320", "--height=240", "--key-int=10", "--damage=5:3" });
        ASSERT_TRUE(server.Running()) << server.Error();
        // These caps make the depayloader deliver one whole access unit per buffer. Nothing is
        // decoded, since a decoder would conceal or drop the damage that is looked for in the
        // bytes.
        const std::string caps = std::string("video/x-") + codec + ",stream-format=byte-stream,alignment=au";
        PulledPipeline pipeline("rtspsrc location=" + server.Url() + " protocols=tcp latency=0 ! rtp" + codec + "depay ! " + caps
            + " ! appsink name=sink sync=false");
        ASSERT_TRUE(pipeline.Play());
        std::vector<bool> damaged;
        // A run of 64 equal bytes practically does not occur in encoded data, so finding it marks
        // the unit as damaged. The overwritten half of a slice has to be at least that long to be
        // recognised.
        const std::vector<uint8_t> run(64, 0xa5);
        for (int n = 0; n < 20; ++n) {
            GRefPtr<GstSample> sample = pipeline.Pull(10s);
            ASSERT_TRUE(sample) << pipeline.Error().value_or("no access unit");
            GstMappedBuffer map(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
            ASSERT_TRUE(map);
            damaged.push_back(std::search(map.data(), map.data() + map.size(), run.begin(), run.end()) != map.data() + map.size());
        }
        // The client counts the parameter sets the depayloader sends ahead as buffers of their own,
        // and may join after the media's first access units; the damaged ones come in a row.
        const auto first = std::find(damaged.begin(), damaged.end(), true);
        // Has to stop the test when nothing is found, because first is dereferenced below.
        ASSERT_NE(first, damaged.end()) << "no access unit damaged";
        EXPECT_LT(first - damaged.begin(), 10);
        // Exactly three in total, together with the two units right after the first, means one
        // unbroken run and no damage elsewhere. A first index below 10 keeps first[2] at index 11
        // or less of the 20.
        EXPECT_EQ(std::count(damaged.begin(), damaged.end(), true), 3);
        EXPECT_TRUE(first[1] && first[2]);
    }
}

TEST_F(RtspTestServerTest, EmbeddedTimeSurvivesH264AndScalingTo1280x720)
{
    // One size above, one equal to and one below the 1280 x 720 of the pipeline, so the code is
    // read after shrinking, without scaling and after enlarging.
    const std::pair<int, int> sizes[] = { { 1920, 1080 }, { 1280, 720 }, { 640, 360 } };
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        RtspTestServer server({ "--embed-time", "--width=" + std::to_string(width), "--height=" + std::to_string(height) });
        ASSERT_TRUE(server.Running()) << server.Error();
        PulledPipeline pipeline(BgraPipeline(server.Url()));
        ASSERT_TRUE(pipeline.Play());
        std::optional<int64_t> previous;
        for (int n = 0; n < 15; ++n) {
            GRefPtr<GstSample> sample = pipeline.Pull(10s);
            ASSERT_TRUE(sample) << pipeline.Error().value_or("no picture");
            // Read after the pull, so a correct stamp cannot be later. Both ends run on one
            // machine and share its clock, in microseconds; the bound of 3'000'000 below allows 3
            // s from painting to reading.
            const int64_t now = g_get_real_time();
            ASSERT_EQ(SizeOf(sample.get()), std::make_pair(1280, 720));
            std::optional<int64_t> sent = EmbeddedTimeOf(sample.get());
            ASSERT_TRUE(sent) << "picture " << n;
            EXPECT_LE(*sent, now);
            EXPECT_GT(*sent, now - 3'000'000);
            if (previous) {
                // 30 pictures a second: about 33 ms apart, each later than the one before.
                EXPECT_GT(*sent, *previous);
                // Fifteen times the nominal 33 ms, which leaves room for a slow machine but still
                // catches a stamp with wrong bits in its upper part.
                EXPECT_LT(*sent - *previous, 500'000);
            }
            previous = sent;
        }
    }
}

// The counterpart of the test above: ordinary pictures through the same conversion must not be
// mistaken for the code.
TEST_F(RtspTestServerTest, WithoutEmbedTimeNoTimeIsRead)
{
    RtspTestServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    PulledPipeline pipeline(BgraPipeline(server.Url()));
    ASSERT_TRUE(pipeline.Play());
    for (int n = 0; n < 3; ++n) {
        GRefPtr<GstSample> sample = pipeline.Pull(10s);
        ASSERT_TRUE(sample) << pipeline.Error().value_or("no picture");
        EXPECT_FALSE(EmbeddedTimeOf(sample.get()));
    }
}

TEST_F(RtspTestServerTest, TwoClientsPlayFromPerClientAndSharedMedia)
{
    // Both clients stay connected and are pulled in turn, so each has to be served while the other
    // plays. Their times are checked for presence only, not against each other.
    for (bool shared : { false, true }) {
        SCOPED_TRACE(shared ? "shared" : "per client");
        std::vector<std::string> options { "--width=320", "--height=240", "--embed-time" };
        if (shared)
            options.push_back("--shared");
        RtspTestServer server(options);
        ASSERT_TRUE(server.Running()) << server.Error();
        PulledPipeline first(BgraPipeline(server.Url()));
        PulledPipeline second(BgraPipeline(server.Url()));
        ASSERT_TRUE(first.Play());
        ASSERT_TRUE(second.Play());
        for (int n = 0; n < 5; ++n) {
            GRefPtr<GstSample> a = first.Pull(10s);
            GRefPtr<GstSample> b = second.Pull(10s);
            ASSERT_TRUE(a && b);
            EXPECT_TRUE(EmbeddedTimeOf(a.get()));
            EXPECT_TRUE(EmbeddedTimeOf(b.get()));
        }
    }
}

TEST_F(RtspTestServerTest, KillEndsThePlaybackAndRestartServesTheSameAddress)
{
    RtspTestServer server({ "--width=320", "--height=240" });
    ASSERT_TRUE(server.Running()) << server.Error();
    // Copied before the kill, so that the address after the restart is compared with the first
    // one.
    const std::string url = server.Url();
    {
        PulledPipeline pipeline(DecodingPipeline(url));
        ASSERT_TRUE(pipeline.Play());
        ASSERT_TRUE(pipeline.Pull(10s));
        server.Kill();
        EXPECT_FALSE(server.Running());
        // Pictures already received may still come out after the kill. The loop also ends on a
        // mere timeout, hence the check that follows for a real end or an error.
        while (pipeline.Pull(3s)) { }
        EXPECT_TRUE(pipeline.AtEos() || pipeline.Error());
    }
    ASSERT_TRUE(server.Restart()) << server.Error();
    EXPECT_EQ(server.Url(), url);
    PulledPipeline pipeline(DecodingPipeline(url));
    ASSERT_TRUE(pipeline.Play());
    EXPECT_TRUE(pipeline.Pull(10s)) << pipeline.Error().value_or("no picture");
}

TEST_F(RtspTestServerTest, DurationEndsTheServerAndStopEndsItCleanly)
{
    RtspTestServer timed({ "--duration=1" });
    ASSERT_TRUE(timed.Running()) << timed.Error();
    // Must succeed before the exit code is looked at, since the server has none while it runs.
    ASSERT_TRUE(timed.WaitForExit(5s));
    EXPECT_EQ(timed.ExitCode(), 0);

    RtspTestServer stopped;
    ASSERT_TRUE(stopped.Running()) << stopped.Error();
    EXPECT_TRUE(stopped.Stop());
    EXPECT_EQ(stopped.ExitCode(), 0);
}

TEST_F(RtspTestServerTest, BadOptionsAreRefusedAtStart)
{
    // Some of these differ little from what other tests use: "test" lacks the leading slash of
    // "/cam/1", "H264" is the upper-case form of an accepted name, and --no-video is accepted
    // together with --audio but leaves no track alone.
    const std::vector<std::string> cases[] = {
        { "--width=15" },
        { "--width=641" },
        { "--rate=0" },
        { "--mount=test" },
        { "--pattern=no-such-pattern" },
        { "--port=70000" },
        { "--codec=h263" },
        { "--second-video", "--second-codec=H264" },
        { "--no-video" },
        { "--damage=3" },
        { "--codec=vp8", "--damage=0:1" },
    };
    for (const auto& options : cases) {
        RtspTestServer server(options);
        EXPECT_FALSE(server.Running()) << options[0];
        // The code 2 tells a refused option from a crash or another failure to start.
        EXPECT_EQ(server.ExitCode(), 2) << options[0] << ": " << server.Error();
    }
}

} // namespace
