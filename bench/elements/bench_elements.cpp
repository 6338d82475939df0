// CPU cost per 1080p frame of the d3d11* elements against the plain GStreamer elements, in one
// run side by side: upload, convert (1080p NV12 to 720p BGRA; the sensor's 320x240 I420 grown
// into 1280x720 between borders; 720p I420 to BGRA at the same size) and H.264 decoding.
//
// Every pipeline starts at an appsrc that pushes prepared frames (one picture shared by all
// buffers, or a prepared H.264 stream) into the element under test and ends in a fakesink.
// The process's user + system CPU time (getrusage, all threads) from PAUSED to EOS, minus
// that of the same appsrc ! fakesink, is the element's cost.
//
//   bench_elements [frames] [report.md]
#include "GRefPtr.h"
#include "GRefPtr.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/d3d11/gstd3d11.h>
#include <gst/gst.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace ov;

namespace {

struct Input {
    GRefPtr<GstCaps> caps;
    std::vector<GRefPtr<GstBuffer>> buffers; // pushed in order, cycling
};

struct Cost {
    double cpuMs { 0 };
    double wallMs { 0 };
};

double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

GRefPtr<GstElement> Parse(const std::string& description)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        fprintf(stderr, "cannot build \"%s\": %s\n", description.c_str(), error->message);
        g_error_free(error);
        exit(1);
    }
    return GRefPtr<GstElement>(pipeline);
}

bool WaitForEos(GstElement* pipeline)
{
    GRefPtr<GstBus> bus = adoptGRef(gst_element_get_bus(pipeline));
    GRefPtr<GstMessage> message = adoptGRef(gst_bus_timed_pop_filtered(bus.get(), 300 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message.get(), &error, nullptr);
        fprintf(stderr, "error: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    return message != nullptr;
}

// Runs "appsrc name=src ! <chain> ! fakesink" over `frames` buffers of the input.
Cost Run(const std::string& chain, const Input& input, int frames, GstContext* context = nullptr)
{
    auto pipeline = Parse("appsrc name=src format=time ! " + chain + " ! fakesink sync=false");
    if (context)
        gst_element_set_context(pipeline.get(), context);
    GRefPtr<GstElement> src = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    g_object_set(src.get(), "caps", input.caps.get(), "max-bytes", guint64(0), "block", FALSE, nullptr);
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    // The appsrc queue holds everything; pushing only takes references.
    // The same buffers again and again: a copy would copy textures (their memory is not
    // shareable), and the sink does not sync on timestamps.
    for (int i = 0; i < frames; ++i)
        gst_app_src_push_buffer(GST_APP_SRC(src.get()), gst_buffer_ref(input.buffers[i % input.buffers.size()].get()));
    gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    const bool ok = WaitForEos(pipeline.get());
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (!ok) {
        fprintf(stderr, "pipeline \"%s\" failed\n", chain.c_str());
        exit(1);
    }
    return { cpu * 1000 / frames, wall * 1000 / frames };
}

// Pulls every buffer a "... ! appsink name=sink" pipeline produces.
Input Capture(const std::string& description, GstContext* context = nullptr)
{
    auto pipeline = Parse(description + " ! appsink name=sink sync=false max-buffers=0");
    if (context)
        gst_element_set_context(pipeline.get(), context);
    GRefPtr<GstElement> sink = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    Input input;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink.get()))) {
        if (!input.caps)
            input.caps = GRefPtr<GstCaps>(gst_sample_get_caps(sample));
        input.buffers.push_back(GRefPtr<GstBuffer>(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (input.buffers.empty()) {
        fprintf(stderr, "nothing captured from \"%s\"\n", description.c_str());
        exit(1);
    }
    return input;
}

struct Row {
    std::string what;
    std::string ours;
    Cost oursCost;
    std::string plain;
    Cost plainCost;
};

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const int frames = argc > 1 ? std::max(10, atoi(argv[1])) : 120;
    const char* reportPath = argc > 2 ? argv[2] : nullptr;

    // One device for all d3d11 pipelines, as a player shares one.
    GRefPtr<GstD3D11Device> device = adoptGRef(gst_d3d11_device_new(0, D3D11_CREATE_DEVICE_BGRA_SUPPORT));
    GRefPtr<GstContext> context = adoptGRef(gst_d3d11_context_new(device.get()));

    const std::string raw1080 = "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=NV12,width=1920,height=1080,framerate=30/1";
    Input nv12 = Capture(raw1080);
    Input nv12Textures = Capture(raw1080 + " ! d3d11upload", context.get());
    // The sensor's pictures (320x240 I420 from jpegdec) and a 720p camera's.
    const std::string rawSensor = "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=320,height=240,framerate=30/1";
    const std::string raw720 = "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1";
    Input sensor = Capture(rawSensor), sensorTextures = Capture(rawSensor + " ! d3d11upload", context.get());
    Input i420720 = Capture(raw720), i420720Textures = Capture(raw720 + " ! d3d11upload", context.get());
    Input h264 = Capture("videotestsrc num-buffers=" + std::to_string(frames) + " pattern=smpte horizontal-speed=8 ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 "
                                                                                "! x264enc speed-preset=veryfast key-int-max=30 bframes=0 ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au");

    const Cost baseline = Run("identity", nv12, frames);
    const Cost baselineTextures = Run("identity", nv12Textures, frames, context.get());
    const Cost baselineH264 = Run("identity", h264, frames);
    auto net = [](Cost c, Cost base) { return Cost { std::max(0.0, c.cpuMs - base.cpuMs), c.wallMs }; };

    const std::string to720 = "video/x-raw,format=BGRA,width=1280,height=720";
    std::vector<Row> rows;
    rows.push_back({ "upload (1080p NV12, system memory -> textures)", "d3d11upload",
        net(Run("d3d11upload", nv12, frames, context.get()), baseline), "videoconvert (NV12 -> I420, one rewrite of the frame)",
        net(Run("videoconvert ! video/x-raw,format=I420", nv12, frames), baseline) });
    rows.push_back({ "convert (1080p NV12 -> 720p BGRA)", "d3d11convert",
        net(Run("d3d11convert ! video/x-raw(memory:D3D11Memory),format=BGRA,width=1280,height=720", nv12Textures, frames, context.get()), baselineTextures),
        "videoconvert ! videoscale", net(Run("videoconvert ! videoscale ! " + to720, nv12, frames), baseline) });
    rows.push_back({ "convert (1080p NV12 -> 720p BGRA)", "d3d11convert",
        rows.back().oursCost, "videoscale ! videoconvert", net(Run("videoscale ! videoconvert ! " + to720, nv12, frames), baseline) });
    const std::string d3d11To720 = "d3d11convert ! video/x-raw(memory:D3D11Memory),format=BGRA,width=1280,height=720";
    rows.push_back({ "convert (320x240 I420 -> 1280x720 BGRA, the sensor's: 960x720 between borders)", "d3d11convert",
        net(Run(d3d11To720, sensorTextures, frames, context.get()), baselineTextures), "videoconvert ! videoscale (stretched, no borders)",
        net(Run("videoconvert ! videoscale ! " + to720, sensor, frames), baseline) });
    rows.push_back({ "convert (720p I420 -> 720p BGRA, colour only)", "d3d11convert", net(Run(d3d11To720, i420720Textures, frames, context.get()), baselineTextures),
        "videoconvert", net(Run("videoconvert ! " + to720, i420720, frames), baseline) });
    rows.push_back({ "decode (1080p H.264, moving bars, veryfast, no B-frames)", "d3d11h264dec",
        net(Run("d3d11h264dec", h264, frames, context.get()), baselineH264), "avdec_h264",
        net(Run("avdec_h264", h264, frames), baselineH264) });

    std::ostringstream report;
    report << "| work | ours | CPU ms/frame | wall ms/frame | plain GStreamer | CPU ms/frame | wall ms/frame | CPU ratio ours/plain |\n"
           << "|---|---|---|---|---|---|---|---|\n";
    char line[512];
    for (const Row& r : rows) {
        snprintf(line, sizeof(line), "| %s | %s | %.2f | %.2f | %s | %.2f | %.2f | %.2f |\n", r.what.c_str(), r.ours.c_str(), r.oursCost.cpuMs,
            r.oursCost.wallMs, r.plain.c_str(), r.plainCost.cpuMs, r.plainCost.wallMs,
            r.plainCost.cpuMs > 0 ? r.oursCost.cpuMs / r.plainCost.cpuMs : 0.0);
        report << line;
    }
    snprintf(line, sizeof(line), "\n%d frames per run; appsrc ! identity ! fakesink costs %.2f ms/frame (raw), %.2f (textures), %.2f (H.264), subtracted.\n",
        frames, baseline.cpuMs, baselineTextures.cpuMs, baselineH264.cpuMs);
    report << line;
    fputs(report.str().c_str(), stdout);
    if (reportPath) {
        std::ofstream(reportPath) << report.str();
        printf("written to %s\n", reportPath);
    }
    return 0;
}
