// What the sensor picture guard costs per picture: a stream of JPEG pictures cut into 4096-byte
// buffers (what "tcpclientsrc" reads at a time) pushed into an element in a GstHarness, with and
// without the guard on the element's sink pad. The guard's cost is the difference.
//
// - Guard/*: into "fakesink", so that the guard itself is nearly all that runs.
// - Parser/*: into "jpegparse", as the sensor's pipeline has it: what the parser and the guard
//   together cost, and what the parser alone costs.
//
// Pictures: 320x240 (the sensor's size, 9.4 KB) and 1920x1080 (132 KB), jpegenc at quality 85 of
// videotestsrc's "smpte" pattern.
#include "SensorPictureGuard.h"

#include <GRefPtr.h>

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kReadSize = 4096;

// One JPEG picture of the given size.
ov::GRefPtr<GstBuffer> EncodePicture(int width, int height)
{
    const std::string description = "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=" + std::to_string(width)
        + ",height=" + std::to_string(height) + " ! jpegenc quality=85 ! appsink name=sink sync=false";
    ov::GRefPtr<GstElement> pipeline(gst_parse_launch(description.c_str(), nullptr));
    if (!pipeline)
        std::abort();
    auto sink = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    auto sample = ov::adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (!sample)
        std::abort();
    return ov::GRefPtr<GstBuffer>(gst_sample_get_buffer(sample.get()));
}

// The picture's bytes as the socket delivers them: read-sized pieces of one memory.
std::vector<ov::GRefPtr<GstBuffer>> Reads(GstBuffer* picture)
{
    std::vector<ov::GRefPtr<GstBuffer>> reads;
    const size_t size = gst_buffer_get_size(picture);
    for (size_t offset = 0; offset < size; offset += kReadSize)
        reads.push_back(ov::adoptGRef(gst_buffer_copy_region(picture, GST_BUFFER_COPY_MEMORY, offset, std::min(kReadSize, size - offset))));
    return reads;
}

enum class Guarded {
    No,
    Yes
};

// Pushes the stream picture after picture into `factory`, guarded or not; one iteration is one
// picture.
void PushPictures(benchmark::State& state, const char* factory, int width, int height, Guarded guarded)
{
    static bool initialised = (gst_init(nullptr, nullptr), true);
    (void)initialised;
    ov::GRefPtr<GstBuffer> picture = EncodePicture(width, height);
    std::vector<ov::GRefPtr<GstBuffer>> reads = Reads(picture.get());

    GstHarness* harness = gst_harness_new(factory);
    gst_harness_set_src_caps_str(harness, "image/jpeg,width=320,height=240,framerate=5/1");
    if (guarded == Guarded::Yes)
        ov::SensorPictureGuard::Install(harness->element, nullptr);
    GstClockTime time = 0;
    for (auto _ : state) {
        for (const auto& read : reads) {
            // A new buffer per read, as the source makes one, over the same bytes.
            GstBuffer* buffer = gst_buffer_copy(read.get());
            GST_BUFFER_PTS(buffer) = time;
            if (gst_harness_push(harness, buffer) != GST_FLOW_OK)
                std::abort();
        }
        time += GST_SECOND / 5;
        while (GstBuffer* parsed = gst_harness_try_pull(harness))
            gst_buffer_unref(parsed);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["picture_bytes"] = double(gst_buffer_get_size(picture.get()));
    gst_harness_teardown(harness);
}

void BM_Guard(benchmark::State& state, int width, int height, Guarded guarded)
{
    PushPictures(state, "fakesink", width, height, guarded);
}

void BM_Parser(benchmark::State& state, int width, int height, Guarded guarded)
{
    PushPictures(state, "jpegparse", width, height, guarded);
}

BENCHMARK_CAPTURE(BM_Guard, Unguarded_320x240, 320, 240, Guarded::No);
BENCHMARK_CAPTURE(BM_Guard, Guarded_320x240, 320, 240, Guarded::Yes);
BENCHMARK_CAPTURE(BM_Guard, Unguarded_1920x1080, 1920, 1080, Guarded::No);
BENCHMARK_CAPTURE(BM_Guard, Guarded_1920x1080, 1920, 1080, Guarded::Yes);
BENCHMARK_CAPTURE(BM_Parser, Unguarded_320x240, 320, 240, Guarded::No);
BENCHMARK_CAPTURE(BM_Parser, Guarded_320x240, 320, 240, Guarded::Yes);
BENCHMARK_CAPTURE(BM_Parser, Unguarded_1920x1080, 1920, 1080, Guarded::No);
BENCHMARK_CAPTURE(BM_Parser, Guarded_1920x1080, 1920, 1080, Guarded::Yes);

} // namespace

BENCHMARK_MAIN();
