// ov-rtsp-test-server: an RTSP server on 127.0.0.1 for tests and benchmarks, built on
// gst-rtsp-server. It serves H.264 from x264enc (zero-latency tuning, ultrafast, a key frame every
// --key-int pictures), or H.265 from x265enc or VP8 from vp8enc (--codec), over RTP interleaved in
// the RTSP connection (TCP), optionally with an audio track (PCMA), a second video track, and the
// sender's wall-clock time painted into each picture.
//
// By default each client gets its own media (pipeline, encoder, timeline), so a test can kill
// and restart clients freely; --shared serves one media to every client (benchmarks with many
// players, where one encoder must feed them all).
//
// The first line on stdout is the address, "rtsp://127.0.0.1:PORT/test"; the rest goes to stderr.
//
//   ov-rtsp-test-server --port=0 --width=1920 --height=1080 --rate=30 --embed-time
//   ov-rtsp-test-server --audio --second-video --duration=30
//   ov-rtsp-test-server --codec=h265 --second-video --second-codec=h264
//   ov-rtsp-test-server --no-video --audio
//   ov-rtsp-test-server --key-int=1 --damage=30:15
//   ov-rtsp-test-server --request-log=requests.txt   (one line per request: "client 1: TEARDOWN")

#include "AccessUnitDamage.h"
#include "GRefPtr.h"
#include "TimeStamper.h"

#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <string>

OV_DEFINE_GOBJECT_REF(GstRTSPServer)
OV_DEFINE_GOBJECT_REF(GstRTSPSessionPool)
OV_DEFINE_GOBJECT_REF(GstRTSPMountPoints)

using namespace ov;

namespace {

struct ServerOptions {
    int port { 0 };
    std::string mount { "/test" };
    int width { 1280 };
    int height { 720 };
    int rate { 30 };
    int keyInterval { 0 }; // pictures; 0 = one a second
    int bitrate { 0 }; // kbit/s; 0 = the encoder's default
    std::string pattern { "smpte" };
    std::string codec { "h264" }; // of the first video track
    std::string format { "I420" }; // the first video track's pictures before encoding
    std::string secondCodec; // of the second; empty: the first's
    bool video { true };
    bool audio { false };
    bool secondVideo { false };
    bool embedTime { false };
    int damageFirst { 0 }; // access units of the first video track to damage
    int damageCount { 0 };
    bool shared { false };
    bool udp { false };
    int duration { 0 }; // seconds; 0 = until stopped
    std::string requestLog; // file that gets a line per request; empty = none
};

// The encodings a video track can have: zero latency, a key frame first and then every --key-int
// pictures, the parameter sets before each key frame (for a client that joins late).
struct VideoEncoding {
    const char* name; // as --codec takes it
    const char* encoder; // followed by the key-frame interval
    const char* bitrateProperty;
    int bitrateScale; // from kbit/s to the property's unit
    const char* payloader; // followed by its name and payload type
};

constexpr VideoEncoding kVideoEncodings[] = {
    { "h264", "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=", "bitrate", 1, "rtph264pay config-interval=-1" },
    { "h265", "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=", "bitrate", 1, "rtph265pay config-interval=-1" },
    { "vp8", "vp8enc deadline=1 cpu-used=8 lag-in-frames=0 keyframe-max-dist=", "target-bitrate", 1000, "rtpvp8pay" },
};

const VideoEncoding* FindVideoEncoding(const std::string& name)
{
    for (const VideoEncoding& encoding : kVideoEncodings) {
        if (name == encoding.name)
            return &encoding;
    }
    return nullptr;
}

std::optional<ServerOptions> ParseOptions(int argc, char** argv)
{
    ServerOptions options;
    gchar* mount = nullptr;
    gchar* pattern = nullptr;
    gchar* codec = nullptr;
    gchar* format = nullptr;
    gchar* secondCodec = nullptr;
    gchar* damage = nullptr;
    gchar* requestLog = nullptr;
    gboolean noVideo = FALSE, audio = FALSE, secondVideo = FALSE, embedTime = FALSE, shared = FALSE, udp = FALSE;
    GOptionEntry entries[] = {
        { "port", 'p', 0, G_OPTION_ARG_INT, &options.port, "RTSP port on 127.0.0.1; 0 picks a free one (default 0)", "PORT" },
        { "mount", 0, 0, G_OPTION_ARG_STRING, &mount, "Mount point (default /test)", "PATH" },
        { "width", 0, 0, G_OPTION_ARG_INT, &options.width, "Video width (default 1280)", "W" },
        { "height", 0, 0, G_OPTION_ARG_INT, &options.height, "Video height (default 720)", "H" },
        { "rate", 0, 0, G_OPTION_ARG_INT, &options.rate, "Pictures per second (default 30)", "R" },
        { "key-int", 0, 0, G_OPTION_ARG_INT, &options.keyInterval, "Pictures between key frames (default: one second's worth)", "N" },
        { "bitrate", 0, 0, G_OPTION_ARG_INT, &options.bitrate, "Video bit rate in kbit/s (default: the encoder's)", "KBPS" },
        { "codec", 0, 0, G_OPTION_ARG_STRING, &codec, "Encoding of the first video track: h264, h265 or vp8 (default h264)", "NAME" },
        { "format", 0, 0, G_OPTION_ARG_STRING, &format, "Picture format the first video track is encoded from, which sets its profile: I420_10LE gives H.265 Main 10, Y444 Main 4:4:4 (default I420)", "FORMAT" },
        { "second-codec", 0, 0, G_OPTION_ARG_STRING, &secondCodec, "Encoding of the second video track (default: --codec's)", "NAME" },
        { "no-video", 0, 0, G_OPTION_ARG_NONE, &noVideo, "No first video track (a session of the other tracks only)", nullptr },
        { "pattern", 0, 0, G_OPTION_ARG_STRING, &pattern, "videotestsrc pattern of the video (default smpte, moving)", "NAME" },
        { "audio", 0, 0, G_OPTION_ARG_NONE, &audio, "Add an audio track (PCMA, 8 kHz)", nullptr },
        { "second-video", 0, 0, G_OPTION_ARG_NONE, &secondVideo, "Add a second video track (half size)", nullptr },
        { "embed-time", 0, 0, G_OPTION_ARG_NONE, &embedTime, "Paint the sender's wall-clock time into each picture of the first video track", nullptr },
        { "damage", 0, 0, G_OPTION_ARG_STRING, &damage, "Damage COUNT access units of the first video track (H.264 or H.265) from the FIRST on (counted per media)", "FIRST:COUNT" },
        { "shared", 0, 0, G_OPTION_ARG_NONE, &shared, "Serve one media to all clients instead of one per client", nullptr },
        { "udp", 0, 0, G_OPTION_ARG_NONE, &udp, "Also offer RTP over UDP to the (loopback) client; default TCP only", nullptr },
        { "duration", 0, 0, G_OPTION_ARG_INT, &options.duration, "Exit after S seconds (default 0: run until stopped)", "S" },
        { "request-log", 0, 0, G_OPTION_ARG_FILENAME, &requestLog, "Append a line per RTSP request received (\"client N: METHOD\") to FILE", "FILE" },
        {},
    };
    std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
        g_option_context_new("- loopback RTSP server sending H.264, H.265 or VP8 test video"), g_option_context_free);
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    GError* rawError = nullptr;
    bool parsed = g_option_context_parse(context.get(), &argc, &argv, &rawError);
    GUniquePtr<GError> error(rawError);
    GUniqueString mountOwner(mount), patternOwner(pattern), codecOwner(codec), formatOwner(format), secondCodecOwner(secondCodec), damageOwner(damage),
        requestLogOwner(requestLog);
    if (!parsed) {
        g_printerr("%s\n", error->message);
        return std::nullopt;
    }
    auto fail = [](const char* message) -> std::optional<ServerOptions> {
        g_printerr("%s\n", message);
        return std::nullopt;
    };
    if (argc > 1)
        return fail("unexpected argument");
    if (options.port < 0 || options.port > 65535)
        return fail("--port must be 0..65535");
    if (options.width < 16 || options.height < 16 || options.width > 7680 || options.height > 4320 || options.width % 2 || options.height % 2)
        return fail("--width and --height must be even, 16..7680 x 16..4320");
    if (options.rate < 1 || options.rate > 240)
        return fail("--rate must be 1..240");
    if (options.keyInterval < 0 || options.bitrate < 0 || options.duration < 0)
        return fail("--key-int, --bitrate and --duration must not be negative");
    if (mount) {
        options.mount = mount;
        if (!options.mount.starts_with("/"))
            return fail("--mount must start with /");
    }
    if (pattern)
        options.pattern = pattern;
    if (codec)
        options.codec = codec;
    if (format)
        options.format = format;
    options.secondCodec = secondCodec ? secondCodec : options.codec;
    if (!FindVideoEncoding(options.codec) || !FindVideoEncoding(options.secondCodec))
        return fail("--codec and --second-codec must be h264, h265 or vp8");
    options.video = !noVideo;
    if (!options.video && !secondVideo && !audio)
        return fail("--no-video needs --second-video or --audio");
    if (requestLog)
        options.requestLog = requestLog;
    options.audio = audio;
    options.secondVideo = secondVideo;
    options.embedTime = embedTime;
    if (damage) {
        char end = 0;
        if (std::sscanf(damage, "%d:%d%c", &options.damageFirst, &options.damageCount, &end) != 2 || options.damageFirst < 0
            || options.damageCount < 1)
            return fail("--damage must be FIRST:COUNT, FIRST from 0, COUNT from 1");
        if (!options.video || options.codec == "vp8")
            return fail("--damage needs a first video track of H.264 or H.265");
    }
    options.shared = shared;
    options.udp = udp;
    if (!options.keyInterval)
        options.keyInterval = options.rate;
    return options;
}

std::string VideoEncoder(const ServerOptions& options, const std::string& codec, int payloader)
{
    const VideoEncoding& encoding = *FindVideoEncoding(codec);
    std::string description = encoding.encoder + std::to_string(options.keyInterval);
    if (options.bitrate)
        description += std::string(" ") + encoding.bitrateProperty + "=" + std::to_string(options.bitrate * encoding.bitrateScale);
    return description + " ! " + encoding.payloader + " name=pay" + std::to_string(payloader) + " pt=" + std::to_string(96 + payloader) + " ";
}

std::string VideoBranch(const ServerOptions& options, int index, const std::string& codec, const std::string& pattern, int width,
    int height, int payloader)
{
    return "videotestsrc name=video" + std::to_string(index) + " is-live=true pattern=" + pattern + " horizontal-speed=2"
        + " ! video/x-raw,format=" + (index == 0 ? options.format : std::string("I420")) + ",width=" + std::to_string(width) + ",height=" + std::to_string(height)
        + ",framerate=" + std::to_string(options.rate) + "/1,pixel-aspect-ratio=1/1"
        + " ! " + VideoEncoder(options, codec, payloader);
}

// Payloaders pay0, pay1, ... in this order: video, second video, audio.
std::string LaunchDescription(const ServerOptions& options)
{
    int payloader = 0;
    std::string description = "( ";
    if (options.video)
        description += VideoBranch(options, 0, options.codec, options.pattern, options.width, options.height, payloader++);
    if (options.secondVideo)
        description += VideoBranch(options, 1, options.secondCodec, "ball", options.width / 2 & ~1, options.height / 2 & ~1, payloader++);
    if (options.audio)
        description += "audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay"
            + std::to_string(payloader++) + " pt=8 ";
    return description + ")";
}

void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data)
{
    const auto& options = *static_cast<const ServerOptions*>(data);
    GRefPtr<GstElement> element = adoptGRef(gst_rtsp_media_get_element(media));
    if (options.embedTime) {
        if (GRefPtr<GstElement> source = adoptGRef(gst_bin_get_by_name(GST_BIN(element.get()), "video0"))) {
            GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(source.get(), "src"));
            rtsp::AddTimeStamper(pad.get());
        }
    }
    if (options.damageCount) {
        if (GRefPtr<GstElement> payloader = adoptGRef(gst_bin_get_by_name(GST_BIN(element.get()), "pay0"))) {
            GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(payloader.get(), "sink"));
            rtsp::AddAccessUnitDamage(pad.get(), options.codec == "h265", options.damageFirst, options.damageCount);
        }
    }
}

// --request-log: every request of every client, one line each, written at once, so that a test
// can tell which requests a client made (a TEARDOWN after Stop) while the server runs on.
struct RequestRecorder {
    FILE* file { nullptr };
    unsigned clients { 0 };
};

struct RecordedRequest {
    FILE* file;
    unsigned client;
    const char* method;
};

constexpr std::pair<const char*, const char*> kRecordedRequests[] = {
    { "options-request", "OPTIONS" },
    { "describe-request", "DESCRIBE" },
    { "setup-request", "SETUP" },
    { "play-request", "PLAY" },
    { "pause-request", "PAUSE" },
    { "teardown-request", "TEARDOWN" },
    { "get-parameter-request", "GET_PARAMETER" },
    { "set-parameter-request", "SET_PARAMETER" },
};

void WriteRequest(GstRTSPClient*, GstRTSPContext*, gpointer data)
{
    auto* request = static_cast<RecordedRequest*>(data);
    std::fprintf(request->file, "client %u: %s\n", request->client, request->method);
    std::fflush(request->file);
}

void OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data)
{
    auto* recorder = static_cast<RequestRecorder*>(data);
    const unsigned number = ++recorder->clients;
    for (const auto& [signal, method] : kRecordedRequests) {
        g_signal_connect_data(
            client, signal, G_CALLBACK(WriteRequest), new RecordedRequest { recorder->file, number, method },
            [](gpointer request, GClosure*) { delete static_cast<RecordedRequest*>(request); }, GConnectFlags(0));
    }
}

bool RecordRequests(GstRTSPServer* server, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return false;
    // For the life of the process, as the server.
    auto* recorder = new RequestRecorder { file, 0 };
    g_signal_connect(server, "client-connected", G_CALLBACK(OnClientConnected), recorder);
    return true;
}

gboolean Quit(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

gboolean CleanUpSessions(gpointer server)
{
    GRefPtr<GstRTSPSessionPool> pool = adoptGRef(gst_rtsp_server_get_session_pool(GST_RTSP_SERVER(server)));
    gst_rtsp_session_pool_cleanup(pool.get());
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    std::optional<ServerOptions> options = ParseOptions(argc, argv);
    if (!options)
        return 2;
    std::signal(SIGPIPE, SIG_IGN);

    const std::string description = LaunchDescription(*options);
    {
        // Fail at start, not at the first client, when the media cannot be built.
        GError* rawError = nullptr;
        GstElement* probe = gst_parse_launch(description.c_str(), &rawError);
        GUniquePtr<GError> error(rawError);
        GRefPtr<GstElement> owner(probe);
        if (!probe || error) {
            g_printerr("rtsp-test-server: cannot build \"%s\": %s\n", description.c_str(), error ? error->message : "unknown error");
            return 2;
        }
    }

    GRefPtr<GMainLoop> loop = adoptGRef(g_main_loop_new(nullptr, FALSE));
    GRefPtr<GstRTSPServer> server = adoptGRef(gst_rtsp_server_new());
    gst_rtsp_server_set_address(server.get(), "127.0.0.1");
    gst_rtsp_server_set_service(server.get(), std::to_string(options->port).c_str());

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, description.c_str());
    gst_rtsp_media_factory_set_shared(factory, options->shared);
    // TCP interleaved always; UDP only on request, and then only unicast to the loopback client.
    GstRTSPLowerTrans protocols = GST_RTSP_LOWER_TRANS_TCP;
    if (options->udp)
        protocols = static_cast<GstRTSPLowerTrans>(protocols | GST_RTSP_LOWER_TRANS_UDP);
    gst_rtsp_media_factory_set_protocols(factory, protocols);
    if (options->embedTime || options->damageCount)
        g_signal_connect(factory, "media-configure", G_CALLBACK(OnMediaConfigure), &*options);
    {
        GRefPtr<GstRTSPMountPoints> mounts = adoptGRef(gst_rtsp_server_get_mount_points(server.get()));
        gst_rtsp_mount_points_add_factory(mounts.get(), options->mount.c_str(), factory); // takes the factory
    }

    if (!options->requestLog.empty() && !RecordRequests(server.get(), options->requestLog)) {
        g_printerr("rtsp-test-server: cannot open the request log %s\n", options->requestLog.c_str());
        return 2;
    }

    if (!gst_rtsp_server_attach(server.get(), nullptr)) {
        g_printerr("rtsp-test-server: cannot listen on 127.0.0.1:%d\n", options->port);
        return 1;
    }
    g_timeout_add_seconds(2, CleanUpSessions, server.get());
    g_unix_signal_add(SIGINT, Quit, loop.get());
    g_unix_signal_add(SIGTERM, Quit, loop.get());
    if (options->duration)
        g_timeout_add_seconds(static_cast<guint>(options->duration), Quit, loop.get());

    std::printf("rtsp://127.0.0.1:%d%s\n", gst_rtsp_server_get_bound_port(server.get()), options->mount.c_str());
    std::fflush(stdout);
    g_printerr("rtsp-test-server: serving %s\n", description.c_str());

    g_main_loop_run(loop.get());
    return 0;
}
