// ov-bench-gst: the plain-GStreamer host a user would write instead of using the player library.
// It plays the same stream with GStreamer's stock elements into an app sink with BGRA caps at the
// wanted size and copies every sample into a buffer of its own:
//
//   rtsp://  rtspsrc latency=0 protocols=tcp ! rtph264depay ! h264parse ! avdec_h264
//            ! videoconvert ! videoscale ! appsink (video/x-raw,format=BGRA,width=W,height=H)
//            (--codec=h265: rtph265depay ! h265parse ! avdec_h265; --decodebin: rtspsrc ! decodebin,
//            whatever GStreamer picks for the stream)
//   tcp://   tcpclientsrc ! jpegparse ! jpegdec ! videoconvert ! videoscale ! appsink (same caps)
//
// Modes: cpu (process CPU per copied picture after a warm-up) and latency (RTSP: sender time
// read from the copy to the end of the copy; sensor: "timestamp-us" to the new-sample callback).
// Prints one "RESULT key=value ..." line.
#include "BenchCommon.h"
#include "EmbeddedTime.h"

#include <GRefPtr.h>
#include <GstMapped.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using namespace ov::bench;

namespace {

// One instance lives in main and is shared with the streaming thread through the callback's data
// pointer. The mode flags are set before the pipeline plays and only read afterwards. The atomics
// are polled by main while samples arrive, and the two vectors need the mutex as long as the
// pipeline runs.
struct Host {
    bool rtsp { true };
    bool readTime { false };
    bool notifyTimes { false };
    std::atomic<bool> measuring { false };
    std::atomic<uint64_t> copied { 0 };
    std::atomic<uint64_t> unreadable { 0 };
    // Reused for every picture: resize allocates only when a picture needs more room than any
    // before it, so a steady stream costs a copy and no allocation.
    std::vector<uint8_t> buffer;
    std::mutex mutex;
    std::vector<double> latencies; // ms
    std::vector<int64_t> arrivals; // us, when notifyTimes
};

GstFlowReturn OnNewSample(GstAppSink* sink, gpointer data)
{
    auto* host = static_cast<Host*>(data);
    // Taken before the pull, so neither pulling, mapping nor copying the sample counts towards the
    // sensor latency.
    const int64_t arrived = host->notifyTimes ? RealTimeUs() : 0;
    GstSample* raw = gst_app_sink_pull_sample(sink);
    // A null sample means the sink has stopped or reached the end of the stream.
    if (!raw)
        return GST_FLOW_ERROR;
    auto sample = ov::adoptGRef(raw);
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstVideoInfo info;
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())))
        return GST_FLOW_ERROR;
    {
        // The inner scope unmaps the frame before the end time is read, so the cost of unmapping
        // belongs to the measured latency.
        ov::GstMappedFrame frame(buffer, &info, GST_MAP_READ);
        if (!frame)
            return GST_FLOW_ERROR;
        const size_t rowBytes = static_cast<size_t>(GST_VIDEO_INFO_WIDTH(&info)) * 4;
        const int rows = GST_VIDEO_INFO_HEIGHT(&info);
        host->buffer.resize(rowBytes * rows);
        const int stride = frame.stride(0);
        const uint8_t* pixels = frame.plane(0);
        // With equal strides the picture is one block: 1280x720 gives rows of 5120 bytes and a
        // single copy of 3,686,400 bytes. Padded rows are copied one by one, which leaves the
        // padding out, so the copy is tightly packed and the decoder below can be given width * 4
        // as its stride.
        if (static_cast<size_t>(stride) == rowBytes)
            std::memcpy(host->buffer.data(), pixels, rowBytes * rows);
        else
            for (int row = 0; row < rows; ++row)
                std::memcpy(host->buffer.data() + row * rowBytes, pixels + static_cast<size_t>(row) * stride, rowBytes);
    }
    // Read before the embedded time is decoded, so that decoding is not charged to the picture.
    const int64_t end = RealTimeUs();
    ++host->copied;
    if (host->readTime) {
        std::optional<int64_t> sent = ov::test::DecodeEmbeddedTime(host->buffer.data(), GST_VIDEO_INFO_WIDTH(&info),
            GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_INFO_WIDTH(&info) * 4);
        std::lock_guard<std::mutex> lock(host->mutex);
        // An unreadable picture is counted in the warm-up too, while a latency is kept only inside
        // the measuring window. Times are in microseconds: an end 1500 after the sender time is
        // stored as 1.5 ms.
        if (!sent)
            ++host->unreadable;
        else if (host->measuring)
            host->latencies.push_back((end - *sent) / 1000.0);
    }
    if (host->notifyTimes) {
        std::lock_guard<std::mutex> lock(host->mutex);
        host->arrivals.push_back(arrived);
    }
    return GST_FLOW_OK;
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    Options options(argc, argv);
    std::string url = options.Get("url");
    int width = 1280, height = 720;
    options.Size("frame", width, height);
    const std::string mode = options.Get("mode", "cpu");
    const double warmup = options.Number("warmup", 3);
    const double seconds = options.Number("seconds", 10);
    const std::string codec = options.Get("codec", "h264");
    if (url.empty() || (codec != "h264" && codec != "h265")) {
        std::fprintf(stderr, "usage: ov-bench-gst --url=rtsp://...|tcp://... [--codec=h264|h265 | --decodebin] [--mode=cpu|latency] "
                             "[--frame=WxH] [--warmup=S] [--seconds=S]\n");
        return 2;
    }

    Host host;
    host.rtsp = url.rfind("rtsp://", 0) == 0;
    std::unique_ptr<SensorTap> tap;
    if (mode == "latency" && !host.rtsp) {
        std::string error;
        tap = StartSensorTap(url, error);
        if (!tap) {
            std::fprintf(stderr, "ov-bench-gst: %s\n", error.c_str());
            return 1;
        }
        url = tap->Url();
        host.notifyTimes = true;
    } else if (mode == "latency") {
        host.readTime = true;
    }

    const std::string caps = "video/x-raw,format=BGRA,width=" + std::to_string(width) + ",height=" + std::to_string(height);
    std::string description;
    if (host.rtsp && options.Has("decodebin")) {
        // What GStreamer picks by itself for the stream: depayloader, parser and decoder.
        description = "rtspsrc location=" + url + " latency=0 protocols=tcp ! decodebin ! videoconvert ! videoscale ! appsink name=sink caps=" + caps;
    } else if (host.rtsp) {
        description = "rtspsrc location=" + url + " latency=0 protocols=tcp ! rtp" + codec + "depay ! " + codec + "parse ! avdec_"
            + codec + " ! videoconvert ! videoscale ! appsink name=sink caps=" + caps;
    } else {
        std::string tcpHost;
        int tcpPort = 0;
        if (!ParseTcpUrl(url, tcpHost, tcpPort))
            return 2;
        // The sensor stream is not synchronised to a clock: the library plays it with sync=false too.
        description = "tcpclientsrc host=" + tcpHost + " port=" + std::to_string(tcpPort) + " ! jpegparse ! jpegdec ! videoconvert ! videoscale ! appsink name=sink sync=false caps=" + caps;
    }
    GError* rawError = nullptr;
    // gst_parse_launch returns a floating reference: sunk here.
    ov::GRefPtr<GstElement> pipeline(gst_parse_launch(description.c_str(), &rawError));
    ov::GUniquePtr<GError> parseError(rawError);
    if (!pipeline || parseError) {
        std::fprintf(stderr, "ov-bench-gst: %s\n", parseError ? parseError->message : "cannot build the pipeline");
        return 1;
    }
    auto sink = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    GstAppSinkCallbacks callbacks {};
    callbacks.new_sample = OnNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, &host, nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

    auto bus = ov::adoptGRef(gst_element_get_bus(pipeline.get()));
    auto failed = [&]() {
        while (GstMessage* raw = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
            auto message = ov::adoptGRef(raw);
            GError* error = nullptr;
            gst_message_parse_error(message.get(), &error, nullptr);
            ov::GUniquePtr<GError> owned(error);
            std::fprintf(stderr, "ov-bench-gst: %s\n", error ? error->message : "error");
            return true;
        }
        return false;
    };

    const double until = MonotonicSeconds() + 30;
    while (host.copied < 5 && MonotonicSeconds() < until && !failed())
        SleepSeconds(0.05);
    if (host.copied < 5) {
        std::fprintf(stderr, "ov-bench-gst: no picture within 30 s\n");
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return 1;
    }
    SleepSeconds(warmup);
    size_t skip = 0;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        skip = host.arrivals.size();
    }
    const uint64_t before = host.copied;
    const double cpu0 = ProcessCpuMs();
    const double t0 = MonotonicSeconds();
    host.measuring = true;
    SleepSeconds(seconds);
    host.measuring = false;
    const double cpu1 = ProcessCpuMs();
    const double t1 = MonotonicSeconds();
    const uint64_t frames = host.copied - before;
    const int64_t rss = RssKiB();
    const int threads = ThreadCount();
    const bool error = failed();
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);

    Result result;
    if (mode == "latency") {
        std::vector<double> latencies;
        double unmatched = 0;
        if (host.rtsp) {
            latencies = host.latencies;
        } else {
            std::vector<int64_t> sent = tap->Timestamps();
            latencies = SensorLatencies(sent, host.arrivals, skip);
            unmatched = static_cast<double>(sent.size()) - static_cast<double>(host.arrivals.size());
        }
        result.AddLatencies(latencies)
            .Add("unreadable", static_cast<double>(host.unreadable))
            .Add("sent_minus_notified", unmatched);
    } else {
        result.Add("frames", static_cast<double>(frames))
            .Add("cpu_ms", cpu1 - cpu0)
            .Add("cpu_ms_per_frame", frames ? (cpu1 - cpu0) / frames : 0)
            .Add("fps_mean", frames / (t1 - t0))
            .Add("rss_kib", static_cast<double>(rss))
            .Add("threads", threads);
    }
    result.Add("errors", error ? 1.0 : 0.0).Print();
    return 0;
}
