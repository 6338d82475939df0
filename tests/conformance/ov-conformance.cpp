// ov-conformance: holds the platform stand-in's d3d11* elements to GStreamer's own Direct3D 11
// plug-in. The same program is built natively (on the stand-in) and for Windows (on the real
// plug-in, run under Wine); ConformanceCases.cpp is the one table of cases.
//
//   ov-conformance generate DIR         writes the input pictures to DIR/inputs/ (native only:
//                                       x264enc, avdec_h264 and jpegenc make some of them)
//   ov-conformance run DIR SIDE [CASE...]
//                                       pushes every case's input (or the named cases') through
//                                       this platform's elements, results to DIR/SIDE/
//   ov-conformance compare DIR TABLE    DIR/standin/ against DIR/real/: PSNR per channel and the
//                                       largest difference of each case, as a Markdown table in
//                                       TABLE; exit status 1 when a case misses its bound
//
// Window cases ask whoever runs the program for screenshots: a line
// "screenshot FILE X Y WIDTH HEIGHT" on stdout (the window's client area in screen coordinates;
// FILE relative to DIR, raw 8-bit RGB), answered by a line "taken" on stdin.
#include "ConformanceCases.h"
#include "GRefPtr.h"
#include "PictureFiles.h"
#include "SinkWindow.h"
#ifndef _WIN32
#include "SensorSegment.h"
#endif

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace ov;
using namespace ov::conformance;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 120s;
// The bounds of a picture against the real plug-in's.
constexpr double kMinPsnr = 50.0;
constexpr int kMaxDifference = 2;
// The sensor values of the overlay cases: every bar full, the alarm on.
constexpr char kSensorValues[] = R"({"pir-left":1.0,"pir-right":0.5,"accel-x":1.0,"accel-y":0.25,"accel-z":0.75,"alarm":true})";

std::string InputPath(const std::string& dir, const InputPicture& input)
{
    return dir + "/inputs/" + input.name + ".in";
}

std::string ResultPath(const std::string& dir, const std::string& side, const std::string& name)
{
    return dir + "/" + side + "/" + name + ".out";
}

bool IsJpeg(const InputPicture& input)
{
    return g_str_has_prefix(input.caps, "image/jpeg");
}

GRefPtr<GstElement> Parse(const std::string& description)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        std::fprintf(stderr, "cannot build \"%s\": %s\n", description.c_str(), error->message);
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    return GRefPtr<GstElement>(pipeline);
}

GstElement* ByName(GstElement* pipeline, const char* name)
{
    GRefPtr<GstElement> element = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline), name));
    return element.get(); // the pipeline keeps it
}

// The first error on the bus, if there is one now.
std::string PendingError(GstElement* pipeline)
{
    GRefPtr<GstBus> bus = adoptGRef(gst_element_get_bus(pipeline));
    GRefPtr<GstMessage> message = adoptGRef(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    if (!message)
        return {};
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message.get(), &error, &debug);
    std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message.get()))) + ": " + error->message + " (" + (debug ? debug : "") + ")";
    g_error_free(error);
    g_free(debug);
    return text;
}

// The buffer an input file holds, for the input's caps.
GstBuffer* LoadInput(const std::string& dir, const InputPicture& input, GstCaps* caps)
{
    std::optional<Bytes> bytes = ReadFile(InputPath(dir, input));
    if (!bytes) {
        std::fprintf(stderr, "%s: cannot read %s\n", input.name, InputPath(dir, input).c_str());
        return nullptr;
    }
    if (IsJpeg(input))
        return gst_buffer_new_memdup(bytes->data(), bytes->size());
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) {
        std::fprintf(stderr, "%s: caps %s are not raw video\n", input.name, input.caps);
        return nullptr;
    }
    GstBuffer* buffer = UnpackFrame(info, *bytes);
    if (!buffer)
        std::fprintf(stderr, "%s: %zu bytes, not a %s picture\n", input.name, bytes->size(), input.caps);
    return buffer;
}

// One picture through "appsrc ! <chain> ! appsink"; its packed bytes.
std::optional<Bytes> RunPicture(const std::string& chain, GstCaps* caps, GstBuffer* picture, const char* name)
{
    auto pipeline = Parse("appsrc name=src format=time ! " + chain + " ! appsink name=sink sync=false");
    if (!pipeline)
        return std::nullopt;
    GstElement* src = ByName(pipeline.get(), "src");
    GstElement* sink = ByName(pipeline.get(), "sink");
    g_object_set(src, "caps", caps, nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstBuffer* buffer = gst_buffer_copy(picture);
    GST_BUFFER_PTS(buffer) = 0;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GRefPtr<GstSample> sample = adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_TIME_AS_NSECONDS(kDeadline.count() * GST_SECOND)));
    std::string error = PendingError(pipeline.get());
    std::optional<Bytes> bytes;
    if (sample)
        bytes = SampleBytes(sample.get());
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (!bytes)
        std::fprintf(stderr, "%s: no picture from \"%s\"%s%s\n", name, chain.c_str(), error.empty() ? "" : ": ", error.c_str());
    return bytes;
}

std::string ConvertChain(const ConformanceCase& c, const InputPicture& input)
{
    std::string chain = IsJpeg(input) ? "jpegparse ! orvanemetaparse ! jpegdec ! " : "";
    chain += std::string("d3d11upload ! d3d11convert add-borders=true ! video/x-raw(memory:D3D11Memory),format=") + c.format
        + ",width=" + std::to_string(c.size.width) + ",height=" + std::to_string(c.size.height) + ",pixel-aspect-ratio=1/1 ! ";
    if (c.overlay)
        chain += "d3d11decorationsoverlay enable-orvane-decorations=true ! ";
    return chain + "d3d11download ! video/x-raw,format=" + c.format;
}

std::string RoundTripChain(GstCaps* caps)
{
    GstVideoInfo info;
    gst_video_info_from_caps(&info, caps);
    return std::string("d3d11upload ! d3d11download ! video/x-raw,format=") + gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
}

// Asks for a screenshot of the window's client area and waits for the answer.
bool Screenshot(const SinkWindow& window, const std::string& file)
{
    const ScreenRect area = window.ClientArea();
    std::printf("screenshot %s %d %d %d %d\n", file.c_str(), area.x, area.y, area.width, area.height);
    std::fflush(stdout);
    char answer[256];
    return std::fgets(answer, sizeof(answer), stdin) && !std::strncmp(answer, "taken", 5);
}

// The window case: d3d11videosink shows the picture in a window of its own, which is resized to
// each size in turn.
bool RunWindowCase(const std::string& side, const ConformanceCase& c, GstCaps* caps, GstBuffer* picture)
{
    auto pipeline = Parse("appsrc name=src format=time is-live=true ! d3d11upload ! d3d11videosink name=sink sync=false");
    if (!pipeline)
        return false;
    GstElement* src = ByName(pipeline.get(), "src");
    GstElement* sink = ByName(pipeline.get(), "sink");
    g_object_set(src, "caps", caps, nullptr);
    std::atomic<uint64_t> shown { 0 };
    GRefPtr<GstPad> sinkPad = adoptGRef(gst_element_get_static_pad(sink, "sink"));
    gst_pad_add_probe(
        sinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            ++*static_cast<std::atomic<uint64_t>*>(data);
            return GST_PAD_PROBE_OK;
        },
        &shown, nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

    uint64_t pushed = 0;
    std::unique_ptr<SinkWindow> window;
    std::string error;
    // Pushes the picture again every 40 ms until `until` pictures reached the sink (and its
    // window exists), then 300 ms more for the last one to be presented.
    auto showUntil = [&](uint64_t until) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        std::chrono::steady_clock::time_point settled {};
        while (std::chrono::steady_clock::now() < deadline && (error = PendingError(pipeline.get())).empty()) {
            GstBuffer* buffer = gst_buffer_copy(picture);
            GST_BUFFER_PTS(buffer) = pushed * GST_SECOND / 25;
            GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
            ++pushed;
            gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
            std::this_thread::sleep_for(40ms);
            if (!window)
                window = SinkWindow::Find(GST_OBJECT_NAME(sink));
            if (shown < until || !window)
                continue;
            if (settled == std::chrono::steady_clock::time_point {})
                settled = std::chrono::steady_clock::now() + 300ms;
            if (std::chrono::steady_clock::now() >= settled)
                return true;
        }
        return false;
    };
    bool ok = true;
    const std::vector<std::string> names = ResultNames(c);
    for (size_t i = 0; i < c.windowSizes.size() && ok; ++i) {
        if (window)
            window->Resize(c.windowSizes[i].width, c.windowSizes[i].height);
        ok = showUntil(shown + 10);
        if (ok && i == 0) {
            // The first size, now that the window exists.
            window->Resize(c.windowSizes[i].width, c.windowSizes[i].height);
            ok = showUntil(shown + 10);
        }
        if (!ok) {
            std::fprintf(stderr, "%s: the sink showed no pictures at %dx%d %s\n", c.name, c.windowSizes[i].width, c.windowSizes[i].height,
                error.c_str());
            break;
        }
        ok = Screenshot(*window, side + "/" + names[i] + ".out");
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return ok;
}

int Run(const std::string& dir, const std::string& side, const std::vector<std::string>& only)
{
    g_mkdir_with_parents((dir + "/" + side).c_str(), 0755);
    int failures = 0;
    for (const ConformanceCase& c : Cases()) {
        if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end())
            continue;
        const InputPicture* input = FindInput(c.input);
        GRefPtr<GstCaps> caps = adoptGRef(gst_caps_from_string(input->caps));
        GRefPtr<GstBuffer> picture = adoptGRef(LoadInput(dir, *input, caps.get()));
        if (!picture) {
            ++failures;
            continue;
        }
        if (c.kind == CaseKind::WindowResize) {
            failures += !RunWindowCase(side, c, caps.get(), picture.get());
            continue;
        }
        const std::string chain = c.kind == CaseKind::Convert ? ConvertChain(c, *input) : RoundTripChain(caps.get());
        std::optional<Bytes> result = RunPicture(chain, caps.get(), picture.get(), c.name);
        if (!result || !WriteFile(ResultPath(dir, side, c.name), *result)) {
            ++failures;
            continue;
        }
        std::printf("%s: %s\n", side.c_str(), c.name);
    }
    return failures ? 1 : 0;
}

#ifndef _WIN32
int Generate(const std::string& dir)
{
    g_mkdir_with_parents((dir + "/inputs").c_str(), 0755);
    int failures = 0;
    for (const InputPicture& input : Inputs()) {
        auto pipeline = Parse(std::string(input.pipeline) + " ! appsink name=sink sync=false");
        GRefPtr<GstSample> sample;
        if (pipeline) {
            gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
            sample = adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(ByName(pipeline.get(), "sink")), kDeadline.count() * GST_SECOND));
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        }
        std::optional<Bytes> bytes = sample ? SampleBytes(sample.get()) : std::nullopt;
        if (bytes && input.sensorValues) {
            std::optional<size_t> offset = sim::SegmentOffset(*bytes, sim::SegmentPosition::AfterApp0);
            bytes = offset ? std::optional(sim::WithSegment(*bytes, *offset, sim::SensorPayload(kSensorValues))) : std::nullopt;
        }
        // A raw picture must be what its caps declare.
        GRefPtr<GstCaps> caps = adoptGRef(gst_caps_from_string(input.caps));
        GstVideoInfo info;
        if (bytes && !IsJpeg(input) && (!gst_video_info_from_caps(&info, caps.get()) || PackedSize(info) != bytes->size()))
            bytes = std::nullopt;
        if (!bytes || !WriteFile(InputPath(dir, input), *bytes)) {
            std::fprintf(stderr, "input %s: no picture from \"%s\" as %s\n", input.name, input.pipeline, input.caps);
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
#endif

// PSNR and the largest difference of each channel of two pictures of `channels` interleaved
// bytes per pixel (one channel for byte-wise comparison).
struct Comparison {
    std::vector<double> psnr;
    int maxDifference { 0 };
    size_t worstPixel { 0 };
};

Comparison Compare(const Bytes& a, const Bytes& b, int channels)
{
    std::vector<double> squares(channels, 0.0);
    Comparison result;
    for (size_t i = 0; i < a.size(); ++i) {
        const int difference = std::abs(int(a[i]) - int(b[i]));
        squares[i % channels] += double(difference) * difference;
        if (difference > result.maxDifference) {
            result.maxDifference = difference;
            result.worstPixel = i / channels;
        }
    }
    const double samples = double(a.size() / channels);
    for (double sum : squares)
        result.psnr.push_back(sum ? 10 * std::log10(255.0 * 255.0 * samples / sum) : INFINITY);
    return result;
}

std::string Decibels(double value)
{
    if (std::isinf(value))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// How a result is compared: interleaved channels of packed pixels (window shots: RGB), or the
// bytes of planar pictures and round trips as one channel.
struct ResultLayout {
    int channels { 1 };
    std::string channelNames { "bytes" };
    // Pixels per row, to say where the largest difference is (0: a byte offset).
    int width { 0 };
};

ResultLayout LayoutOf(const ConformanceCase& c, size_t result)
{
    if (c.kind == CaseKind::WindowResize)
        return { 3, "R G B", c.windowSizes[result].width };
    const GstVideoFormatInfo* finfo = gst_video_format_get_info(gst_video_format_from_string(c.format));
    if (c.kind == CaseKind::RoundTrip || GST_VIDEO_FORMAT_INFO_N_PLANES(finfo) != 1 || GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, 0) != 4)
        return {};
    std::string names(7, ' ');
    for (int i = 0; i < 4; ++i)
        names[2 * i] = "RGBA"[i];
    // The padding byte of BGRx and RGBx is the alpha the converter wrote.
    for (int i = 0; i < 4; ++i)
        names[2 * (i < 3 ? GST_VIDEO_FORMAT_INFO_POFFSET(finfo, i) : 6 - GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 0) - GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 1) - GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 2))]
            = "RGBA"[i];
    return { 4, names, c.size.width };
}

int CompareResults(const std::string& dir, const std::string& tablePath)
{
    std::string table = "| case | channels | PSNR per channel (dB) | max difference | at pixel | bound | result |\n|---|---|---|---|---|---|---|\n";
    int failures = 0;
    for (const ConformanceCase& c : Cases()) {
        const std::vector<std::string> names = ResultNames(c);
        for (size_t i = 0; i < names.size(); ++i) {
            std::optional<Bytes> standin = ReadFile(ResultPath(dir, "standin", names[i]));
            std::optional<Bytes> real = ReadFile(ResultPath(dir, "real", names[i]));
            const ResultLayout layout = LayoutOf(c, i);
            const std::string row = "| " + names[i] + " | " + layout.channelNames + " | ";
            const std::string bound = c.kind == CaseKind::RoundTrip ? "identical" : ">= 50 dB, <= 2";
            if (!standin || !real || standin->size() != real->size() || standin->empty()) {
                table += row + " | | | " + bound + " | FAIL: "
                    + (!standin ? "no stand-in result" : !real ? "no result of the real plug-in"
                                                               : "sizes differ")
                    + " |\n";
                ++failures;
                continue;
            }
            const Comparison comparison = Compare(*standin, *real, layout.channels);
            std::string decibels;
            for (double value : comparison.psnr)
                decibels += (decibels.empty() ? "" : " / ") + Decibels(value);
            const std::string at = layout.width ? std::to_string(comparison.worstPixel % layout.width) + "," + std::to_string(comparison.worstPixel / layout.width)
                                                : "byte " + std::to_string(comparison.worstPixel);
            const bool passed = c.kind == CaseKind::RoundTrip
                ? comparison.maxDifference == 0
                : comparison.maxDifference <= kMaxDifference && std::all_of(comparison.psnr.begin(), comparison.psnr.end(), [](double value) { return value >= kMinPsnr; });
            failures += !passed;
            table += row + decibels + " | " + std::to_string(comparison.maxDifference) + " | " + (comparison.maxDifference ? at : "") + " | " + bound + " | "
                + (passed ? "ok" : "FAIL") + " |\n";
        }
    }
    std::fputs(table.c_str(), stdout);
    FILE* file = std::fopen(tablePath.c_str(), "w");
    if (!file || std::fputs(table.c_str(), file) < 0 || std::fclose(file)) {
        std::fprintf(stderr, "cannot write %s\n", tablePath.c_str());
        return 1;
    }
    return failures ? 1 : 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: ov-conformance generate DIR | run DIR SIDE [CASE...] | compare DIR TABLE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    if (argc < 3)
        return Usage();
    const std::string mode = argv[1], dir = argv[2];
#ifndef _WIN32
    if (mode == "generate")
        return Generate(dir);
#endif
    if (mode == "run" && argc >= 4)
        return Run(dir, argv[3], std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "compare" && argc == 4)
        return CompareResults(dir, argv[3]);
    return Usage();
}
