// ov-bench-control: how long the host's thread waits in the control calls, against cameras and
// sensors that misbehave, and how long the first picture takes. The servers are started here, on
// loopback, as child processes (one per run, so that a run can kill or freeze its own).
//
//   --mode=control --host=library|gst|ffmpeg --kind=rtsp|sensor
//       --camera=healthy|silent|killed|frozen|unreachable --players=N --trials=T
//     N players per trial are created, loaded and played one after the other; once they play
//     (healthy: a first picture each; killed, frozen: a first picture, then the fault; silent,
//     unreachable: a moment after Play) they are stopped one after the other, played again and
//     disposed one after the other while playing. Every Load, Play, Stop and DisposePlayer is
//     timed on the calling thread (the by-hand GStreamer host: gst_element_set_state to PLAYING,
//     READY and NULL plus the unref; FFmpeg: avformat_open_input for Play and
//     avformat_close_input for Stop and DisposePlayer, RTSP only).
//   --mode=first-picture --host=library|bare|both --kind=rtsp|sensor --trials=T [--size=WxH]
//     From Play to the first picture at the host: the library (frame notification), or the
//     library's own elements in a pipeline of their own ("bare": the same source, depayloader,
//     parser, decoder and converter, then an app sink), or both trial by trial ("both", the
//     bare figures under keys that start with bare_). --size is the RTSP camera's (1920x1080).
//
// Prints one "RESULT key=value ..." line: for each call load_, play_, stop_ and dispose_ with
// samples, p50, p99, min and max in milliseconds, and trials_with_pictures; first_p50 and first_p90 for the first picture.
#include "BenchCommon.h"
#include "GRefPtr.h"
#include "host-player/PlayerLibrary.h"
#include <LoopbackListeners.h>
#include <TestServers.h>
#include <ovhost/HostDevice.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#ifdef OV_BENCH_WITH_FFMPEG
extern "C" {
#include <libavformat/avformat.h>
}
#endif

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace ov::bench;

namespace {

constexpr size_t kMaxPlayers = 32;

// Frame notifications per player slot, and a condition to wait for them.
std::mutex g_mutex;
std::condition_variable g_changed;
std::array<int, kMaxPlayers> g_frames {};
std::array<double, kMaxPlayers> g_firstFrameAt {};

template <size_t Slot>
void ORVANEPLAYER_CALL OnFrame()
{
    std::lock_guard lock(g_mutex);
    if (!g_frames[Slot]++)
        g_firstFrameAt[Slot] = MonotonicSeconds();
    g_changed.notify_all();
}

void ORVANEPLAYER_CALL OnError(const char*)
{
}

template <size_t... Slots>
constexpr std::array<FrameNotifyCallback, sizeof...(Slots)> NotifyTable(std::index_sequence<Slots...>)
{
    return { &OnFrame<Slots>... };
}
constexpr auto kNotify = NotifyTable(std::make_index_sequence<kMaxPlayers>());

void ResetFrames()
{
    std::lock_guard lock(g_mutex);
    g_frames.fill(0);
}

// True once every one of the first `players` slots has a picture, within `seconds`.
bool WaitForFrames(size_t players, double seconds)
{
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        for (size_t i = 0; i < players; ++i) {
            if (!g_frames[i])
                return false;
        }
        return true;
    });
}

// The device or server of one run, and the address to play.
class Camera {
public:
    // `size` and `shared` shape the RTSP server: one encoder for many players, or one per session
    // (each session then begins with a key frame).
    Camera(const std::string& kind, const std::string& fault, const std::string& size = "320x240", bool shared = true)
        : m_kind(kind)
        , m_fault(fault)
    {
        if (fault == "silent") {
            m_silent = std::make_unique<ov::test::SilentListener>();
            m_url = Address(m_silent->Port());
        } else if (fault == "unreachable") {
            m_dropping = std::make_unique<ov::test::DroppingListener>();
            m_url = Address(m_dropping->Port());
        } else if (kind == "rtsp") {
            int width = 320, height = 240;
            std::sscanf(size.c_str(), "%dx%d", &width, &height);
            std::vector<std::string> options { "--width=" + std::to_string(width), "--height=" + std::to_string(height), "--rate=30", "--key-int=10" };
            if (shared)
                options.push_back("--shared");
            auto server = std::make_unique<ov::test::RtspTestServer>(options);
            m_url = server->Url();
            m_server = std::move(server);
        } else {
            auto sensor = std::make_unique<ov::test::SensorSimulator>(std::vector<std::string> { "--rate=30" });
            m_url = sensor->Url();
            m_server = std::move(sensor);
        }
    }

    bool Ready() { return !m_url.empty() && (!m_server || m_server->Running()); }
    const std::string& Url() const { return m_url; }
    // Whether the players see a picture before the fault.
    bool Streams() const { return m_server != nullptr; }

    // After the first pictures: the camera dies, or freezes with its connections open.
    void Fault()
    {
        if (m_fault == "killed")
            m_server->Kill();
        else if (m_fault == "frozen")
            m_server->Pause();
    }
    // Back for the next trial.
    void Mend()
    {
        if (m_fault == "killed")
            m_server->Restart();
        else if (m_fault == "frozen")
            m_server->Resume();
    }

private:
    std::string Address(int port) const
    {
        return m_kind == "rtsp" ? "rtsp://127.0.0.1:" + std::to_string(port) + "/test" : "tcp://127.0.0.1:" + std::to_string(port);
    }

    std::string m_kind;
    std::string m_fault;
    std::string m_url;
    std::unique_ptr<ov::test::TestServerProcess> m_server;
    std::unique_ptr<ov::test::SilentListener> m_silent;
    std::unique_ptr<ov::test::DroppingListener> m_dropping;
};

// A pipeline from its description; a benchmark whose pipeline cannot be built ends here.
ov::GRefPtr<GstElement> ParsePipelineOrExit(const std::string& description)
{
    GError* rawError = nullptr;
    // gst_parse_launch returns a floating reference: sunk here.
    ov::GRefPtr<GstElement> pipeline(gst_parse_launch(description.c_str(), &rawError));
    ov::GUniquePtr<GError> error(rawError);
    if (!pipeline || error) {
        std::fprintf(stderr, "ov-bench-control: %s\n", error ? error->message : "cannot build the pipeline");
        std::exit(1);
    }
    return pipeline;
}

// One way of playing a stream, driven through the four timed calls.
class Client {
public:
    virtual ~Client() = default;
    virtual void Load(const std::string& url) = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void Dispose() = 0;
};

class LibraryClient final : public Client {
public:
    LibraryClient(const ov::host::PlayerLibrary& library, int64_t luid, size_t slot, int width = 320, int height = 240)
        : m_library(library)
    {
        m_player = m_library.CreatePlayer(SharedTexture, luid);
        // Calls on a NULL player return at once: figures of one would be no figures.
        if (!m_player) {
            std::fprintf(stderr, "ov-bench-control: CreatePlayer returned NULL\n");
            std::exit(1);
        }
        m_library.SetFrameNotify(m_player, kNotify[slot]);
        m_library.SetErrorNotify(m_player, OnError);
        m_library.SetFrameSize(m_player, width, height);
    }
    ~LibraryClient() override
    {
        if (m_player)
            Dispose();
    }
    void Load(const std::string& url) override { m_library.Load(m_player, url.c_str()); }
    void Play() override { m_library.Play(m_player); }
    void Stop() override { m_library.Stop(m_player); }
    void Dispose() override
    {
        m_library.DisposePlayer(m_player);
        m_player = nullptr;
    }

private:
    const ov::host::PlayerLibrary& m_library;
    PlayerHandle m_player { nullptr };
};

// What a user writes by hand with GStreamer: the source, its depayloader and parser, a software
// decoder, a sink whose new-sample callback announces each picture.
class GstClient final : public Client {
public:
    GstClient(const std::string& kind, size_t slot)
        : m_kind(kind)
        , m_slot(slot)
    {
    }
    ~GstClient() override
    {
        if (m_pipeline)
            Dispose();
    }
    void Load(const std::string& url) override
    {
        std::string description;
        if (m_kind == "rtsp") {
            description = "rtspsrc latency=0 protocols=tcp location=" + url + " ! rtph264depay ! h264parse ! avdec_h264 ! appsink name=sink sync=false";
        } else {
            std::string host;
            int port = 0;
            ParseTcpUrl(url, host, port);
            description = "tcpclientsrc timeout=10 do-timestamp=true host=" + host + " port=" + std::to_string(port)
                + " ! jpegparse ! jpegdec ! appsink name=sink sync=false";
        }
        m_pipeline = ParsePipelineOrExit(description);
        auto sink = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "sink"));
        GstAppSinkCallbacks callbacks {};
        callbacks.new_sample = [](GstAppSink* appSink, gpointer slot) {
            if (GstSample* sample = gst_app_sink_pull_sample(appSink))
                gst_sample_unref(sample);
            kNotify[GPOINTER_TO_SIZE(slot)]();
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, GSIZE_TO_POINTER(m_slot), nullptr);
    }
    void Play() override { gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING); }
    void Stop() override { gst_element_set_state(m_pipeline.get(), GST_STATE_READY); }
    void Dispose() override
    {
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        m_pipeline = nullptr;
    }

private:
    std::string m_kind;
    size_t m_slot;
    ov::GRefPtr<GstElement> m_pipeline;
};

#ifdef OV_BENCH_WITH_FFMPEG
// FFmpeg's RTSP client: opening the input is the whole session set-up, closing it the TEARDOWN.
// Its socket timeout (5 s) bounds an open that gets no answer.
class FfmpegClient final : public Client {
public:
    void Load(const std::string& url) override { m_url = url; }
    void Play() override
    {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
        av_dict_set(&options, "timeout", "5000000", 0);
        if (avformat_open_input(&m_context, m_url.c_str(), nullptr, &options) < 0)
            m_context = nullptr;
        av_dict_free(&options);
    }
    void Stop() override { Close(); }
    void Dispose() override { Close(); }

private:
    void Close()
    {
        if (m_context)
            avformat_close_input(&m_context);
    }

    std::string m_url;
    AVFormatContext* m_context { nullptr };
};
#endif

struct Timings {
    std::map<std::string, std::vector<double>> ms;

    void Time(const char* call, const std::function<void()>& work)
    {
        const double start = MonotonicSeconds();
        work();
        ms[call].push_back((MonotonicSeconds() - start) * 1000.0);
    }
};

int RunControl(const Options& options, const ov::host::PlayerLibrary* library, int64_t luid)
{
    const std::string host = options.Get("host", "library");
    const std::string kind = options.Get("kind", "rtsp");
    const std::string fault = options.Get("camera", "healthy");
    const size_t players = std::min<size_t>(static_cast<size_t>(options.Number("players", 1)), kMaxPlayers);
    const int trials = static_cast<int>(options.Number("trials", 10));

    Camera camera(kind, fault);
    if (!camera.Ready()) {
        std::fprintf(stderr, "ov-bench-control: the %s %s camera did not start\n", fault.c_str(), kind.c_str());
        return 1;
    }
    auto makeClient = [&](size_t slot) -> std::unique_ptr<Client> {
        if (host == "gst")
            return std::make_unique<GstClient>(kind, slot);
#ifdef OV_BENCH_WITH_FFMPEG
        if (host == "ffmpeg")
            return std::make_unique<FfmpegClient>();
#endif
        return std::make_unique<LibraryClient>(*library, luid, slot);
    };

    // Untimed: the first source of a process loads its plug-ins from disk, once.
    makeClient(0)->Load(camera.Url());

    Timings timings;
    int trialsWithPictures = 0;
    for (int trial = 0; trial < trials; ++trial) {
        ResetFrames();
        std::vector<std::unique_ptr<Client>> clients;
        for (size_t i = 0; i < players; ++i)
            clients.push_back(makeClient(i));
        for (auto& client : clients)
            timings.Time("load", [&] { client->Load(camera.Url()); });
        for (auto& client : clients)
            timings.Time("play", [&] { client->Play(); });
        if (camera.Streams() && host != "ffmpeg")
            trialsWithPictures += WaitForFrames(players, 10);
        else
            SleepSeconds(0.5);
        camera.Fault();
        if (fault == "killed" || fault == "frozen")
            SleepSeconds(0.3);
        for (auto& client : clients)
            timings.Time("stop", [&] { client->Stop(); });
        // Played again: DisposePlayer is timed on playing players (FFmpeg: opened again).
        for (auto& client : clients)
            client->Play();
        SleepSeconds(0.3);
        for (auto& client : clients)
            timings.Time("dispose", [&] { client->Dispose(); });
        camera.Mend();
    }

    Result result;
    result.Add("trials", trials).Add("players", static_cast<double>(players)).Add("trials_with_pictures", trialsWithPictures);
    for (const char* call : { "load", "play", "stop", "dispose" })
        result.AddLatencies(timings.ms[call], std::string(call) + "_");
    result.Print();
    return 0;
}

// The library's own elements for the kind, in a pipeline of their own, ending in an app sink.
ov::GRefPtr<GstElement> BarePipeline(const std::string& kind, const std::string& url)
{
    std::string description;
    if (kind == "rtsp") {
        description = "rtspsrc latency=0 buffer-mode=4 protocols=tcp location=" + url
            + " ! rtph264depay ! h264parse ! d3d11h264dec ! convertbin name=convert ! appsink name=sink sync=true";
        // As the library's RTSP sink: sync to the clock, the live source's latency 0.
    } else {
        std::string host;
        int port = 0;
        ParseTcpUrl(url, host, port);
        description = "tcpclientsrc timeout=10 do-timestamp=true host=" + host + " port=" + std::to_string(port)
            + " ! image/jpeg,width=320,height=240,framerate=5/1 ! jpegparse ! orvanemetaparse ! jpegdec ! d3d11upload"
              " ! convertbin name=convert ! d3d11decorationsoverlay ! appsink name=sink sync=false";
    }
    ov::GRefPtr<GstElement> pipeline = ParsePipelineOrExit(description);
    auto convert = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "convert"));
    auto caps = ov::adoptGRef(gst_caps_from_string("video/x-raw(memory:D3D11Memory),format=BGRA,width=1280,height=720,pixel-aspect-ratio=1/1"));
    g_object_set(convert.get(), "videocaps", caps.get(), nullptr);
    auto sink = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    GstAppSinkCallbacks callbacks {};
    callbacks.new_sample = [](GstAppSink* appSink, gpointer) {
        if (GstSample* sample = gst_app_sink_pull_sample(appSink))
            gst_sample_unref(sample);
        kNotify[0]();
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, nullptr, nullptr);
    return pipeline;
}

// Play to the first frame notification of one session; nothing when no picture came within 10 s.
std::optional<double> FirstPictureMs(bool bare, const std::string& kind, const std::string& url, const ov::host::PlayerLibrary* library, int64_t luid)
{
    ResetFrames();
    std::optional<double> ms;
    if (bare) {
        ov::GRefPtr<GstElement> pipeline = BarePipeline(kind, url);
        const double start = MonotonicSeconds();
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        if (WaitForFrames(1, 10))
            ms = (g_firstFrameAt[0] - start) * 1000.0;
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    } else {
        LibraryClient client(*library, luid, 0, 1280, 720);
        client.Load(url);
        const double start = MonotonicSeconds();
        client.Play();
        if (WaitForFrames(1, 10))
            ms = (g_firstFrameAt[0] - start) * 1000.0;
        client.Dispose();
    }
    // The camera's previous session is closed before the next one starts.
    SleepSeconds(0.2);
    return ms;
}

// --host=both alternates the library and the bare elements trial by trial (which goes first
// alternates too), so that both meet the same camera and the same moments of the machine.
int RunFirstPicture(const Options& options, const ov::host::PlayerLibrary* library, int64_t luid)
{
    const std::string host = options.Get("host", "library");
    const std::string kind = options.Get("kind", "rtsp");
    const int trials = static_cast<int>(options.Number("trials", 20));
    Camera camera(kind, "healthy", options.Get("size", "1920x1080"), false);
    if (!camera.Ready())
        return 1;

    std::vector<double> libraryMs, bareMs;
    auto measure = [&](bool bare) {
        if (std::optional<double> ms = FirstPictureMs(bare, kind, camera.Url(), library, luid))
            (bare ? bareMs : libraryMs).push_back(*ms);
    };
    for (int trial = 0; trial < trials; ++trial) {
        if (host == "both") {
            const bool bareFirst = trial % 2;
            measure(bareFirst);
            measure(!bareFirst);
        } else {
            measure(host == "bare");
        }
    }
    Result result;
    result.Add("trials", trials);
    auto add = [&](const std::string& prefix, const std::vector<double>& ms) {
        result.Add(prefix + "first_samples", static_cast<double>(ms.size()))
            .Add(prefix + "first_p50_ms", Quantile(ms, 0.5))
            .Add(prefix + "first_p90_ms", Quantile(ms, 0.9));
    };
    if (host == "both") {
        add("", libraryMs);
        add("bare_", bareMs);
    } else {
        add("", host == "bare" ? bareMs : libraryMs);
    }
    result.Print();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options(argc, argv);
    const std::string mode = options.Get("mode", "control");
    const std::string host = options.Get("host", "library");

    ov::host::PlayerLibrary library;
    std::optional<int64_t> luid = ov::host::AdapterLuid(0);
    // The library initialises GStreamer itself at its first player, as in a host of its own; with
    // --host=both the bare pipelines come after that.
    if (host == "library" || host == "both") {
        std::string error;
        library = ov::host::PlayerLibrary::Open(options.Get("library"), error);
        if (!library.IsLoaded() || !luid) {
            std::fprintf(stderr, "ov-bench-control: %s\n", library.IsLoaded() ? "no emulated adapter" : error.c_str());
            return 1;
        }
    } else {
        gst_init(&argc, &argv);
    }
    if (mode == "first-picture")
        return RunFirstPicture(options, &library, luid.value_or(0));
    return RunControl(options, &library, luid.value_or(0));
}
