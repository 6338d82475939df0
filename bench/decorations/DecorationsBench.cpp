// What the decoration overlay costs per 1280 x 720 BGRA picture.
//
// - Drawer/*: the Cairo drawing of the built-in layout on a picture in memory, with typical
//   sensor values (five bars, the alarm, radar targets, tracks), alone and with the stream line
//   and the debug overlay.
// - Element/*: one picture through "d3d11decorationsoverlay" in a GstHarness (chain call on
//   the calling thread), flags off and on, in system and Direct3D 11 memory; "identity" is the
//   cost of handing a picture through any element. The same buffer goes round: pulled back and
//   pushed again, it stays writable, so nothing is copied on the way.
#include "DefaultDecorationLayout.h"
#include "drawer.h"
#include "layout.h"
#include "sensormeta.h"

#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/d3d11/gstd3d11.h>
#include <gst/gst.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kBytes = size_t(kWidth) * kHeight * 4;

ov::SensorValues TypicalValues()
{
    ov::SensorValues values;
    values.numbers = { { "accel-x", 0.5 }, { "accel-y", 0.25 }, { "accel-z", 0.75 }, { "pir-left", 0.3 }, { "pir-right", 0.6 } };
    values.alarm = true;
    for (int i = 0; i < 8; ++i)
        values.radarTargets.push_back({ 0.1 + 0.1 * i, 0.2 + 0.07 * i });
    for (int t = 0; t < 3; ++t) {
        std::vector<OvSensorPoint> track;
        for (int i = 0; i < 20; ++i)
            track.push_back({ 0.05 * i, 0.3 + 0.2 * t + 0.01 * (i % 5) });
        values.tracks.push_back(std::move(track));
    }
    values.frame = 1234;
    values.timestampUs = 1766480000000000;
    return values;
}

void DrawerBench(benchmark::State& state, ov::decorations::DrawFlags flags)
{
    auto parsed = ov::decorations::ParseLayout(DefaultDecorationLayout);
    if (!parsed.layout) {
        state.SkipWithError(parsed.error.c_str());
        return;
    }
    ov::decorations::Drawer drawer(parsed.layout);
    std::vector<uint8_t> pixels(kBytes, 0x80);
    const ov::SensorValues values = TypicalValues();
    ov::decorations::StreamInfo stream;
    for (auto _ : state) {
        ++stream.pictureNumber;
        drawer.Draw({ pixels.data(), kWidth, kHeight, kWidth * 4 }, &values, stream, flags);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(DrawerBench, SensorDecorations, ov::decorations::DrawFlags { true, false, false })->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DrawerBench, AllParts, ov::decorations::DrawFlags { true, true, true })->Unit(benchmark::kMicrosecond);

GstCaps* PictureCaps(bool d3d11)
{
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, kWidth,
        "height", G_TYPE_INT, kHeight, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    if (d3d11)
        gst_caps_set_features(caps, 0, gst_caps_features_new("memory:D3D11Memory", nullptr));
    return caps;
}

GstBuffer* SystemPicture()
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBytes, nullptr);
    gst_buffer_memset(buffer, 0, 0x80, kBytes);
    ov::AddSensorMeta(buffer, TypicalValues());
    return buffer;
}

// A picture in Direct3D 11 memory, made by "d3d11upload".
GstBuffer* D3D11Picture()
{
    GstHarness* upload = gst_harness_new("d3d11upload");
    GstCaps* in = PictureCaps(false);
    GstCaps* out = PictureCaps(true);
    gst_harness_set_caps(upload, in, out);
    GstBuffer* picture = gst_harness_push_and_pull(upload, SystemPicture());
    gst_harness_teardown(upload);
    return picture;
}

enum class Flags {
    Off,
    Sensor,
    All
};

void ElementBench(benchmark::State& state, const char* element, bool d3d11, Flags flags)
{
    GstHarness* harness = gst_harness_new(element);
    if (g_str_equal(element, "d3d11decorationsoverlay")) {
        g_object_set(harness->element, "decoration-layout", DefaultDecorationLayout, "enable-orvane-decorations",
            flags != Flags::Off, "enable-stream-decorations", flags == Flags::All, "enable-debug-overlay", flags == Flags::All,
            nullptr);
    }
    gst_harness_set_caps(harness, PictureCaps(d3d11), PictureCaps(d3d11));
    GstBuffer* picture = d3d11 ? D3D11Picture() : SystemPicture();
    if (!picture || (d3d11 && !gst_is_d3d11_memory(gst_buffer_peek_memory(picture, 0)))) {
        state.SkipWithError("no Direct3D 11 picture");
        gst_harness_teardown(harness);
        return;
    }
    for (auto _ : state) {
        picture = gst_harness_push_and_pull(harness, picture);
        if (!picture) {
            state.SkipWithError("picture lost");
            break;
        }
    }
    if (picture)
        gst_buffer_unref(picture);
    gst_harness_teardown(harness);
}
BENCHMARK_CAPTURE(ElementBench, Identity_System, "identity", false, Flags::Off)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ElementBench, OverlayOff_System, "d3d11decorationsoverlay", false, Flags::Off)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ElementBench, OverlaySensor_System, "d3d11decorationsoverlay", false, Flags::Sensor)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ElementBench, Identity_D3D11, "identity", true, Flags::Off)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ElementBench, OverlayOff_D3D11, "d3d11decorationsoverlay", true, Flags::Off)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ElementBench, OverlaySensor_D3D11, "d3d11decorationsoverlay", true, Flags::Sensor)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ElementBench, OverlayAll_D3D11, "d3d11decorationsoverlay", true, Flags::All)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The build tree's plug-ins and data, unless the caller points elsewhere.
    setenv("GST_PLUGIN_PATH", OV_BENCH_PLUGIN_DIR, 0);
    setenv("GST_REGISTRY", OV_BENCH_REGISTRY, 0);
    setenv("OV_DATA_DIR", OV_BENCH_DATA_DIR, 0);
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
