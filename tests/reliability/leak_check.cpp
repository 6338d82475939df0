// Leak check with GStreamer's leaks tracer: many lives of players (create, load, play, render,
// stop, dispose) for both stream kinds and both renderers, then gst_deinit, at which the tracer
// reports every GstObject and GstMiniObject still alive. The program fails on any.
//
//   ov-leak-check [--cycles=N]      (or OV_LEAK_CYCLES=N; default 200)
//   ov-leak-check --leak-on-purpose=1 --cycles=1   must fail: the check itself works
//
// Each cycle runs four players one after the other: sensor and RTSP stream, each with the
// video-sink renderer (needs an X display) and with the shared-texture renderer (frames announced,
// RenderFrame draws into the host's texture, pixels read back). The program turns the tracer on
// itself (GST_TRACERS=leaks, category GST_TRACER at level 7) unless GST_TRACERS is already set, and keeps it out of
// the test servers' environment.
#include "GstOvSessionWorker.h"
#include "PipelineState.h"
#include "ReliabilityHost.h"

#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace ov::reliability;

namespace {

struct Leak {
    std::string typeName;
    std::string line;
    bool isObject;
};

std::mutex leaksMutex;
std::vector<Leak> leaks;

// The value of "key=(type)value" in a tracer record line.
std::string RecordField(const std::string& line, const std::string& key)
{
    size_t at = line.find(key + "=(");
    if (at == std::string::npos)
        return {};
    size_t close = line.find(')', at);
    if (close == std::string::npos)
        return {};
    size_t end = line.find_first_of(",;", close + 1);
    return line.substr(close + 1, end == std::string::npos ? std::string::npos : end - close - 1);
}

// Takes the place of GStreamer's default log function: the tracer's own lines are collected (only
// the leak records), everything else is printed as usual.
void CollectTracerLines(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function,
    gint line, GObject* object, GstDebugMessage* message, gpointer)
{
    if (g_strcmp0(gst_debug_category_get_name(category), "GST_TRACER")) {
        gst_debug_log_default(category, level, file, function, line, object, message, nullptr);
        return;
    }
    const gchar* text = gst_debug_message_get(message);
    if (!text || !g_str_has_prefix(text, "object-alive"))
        return;
    std::string record(text);
    std::string typeName = RecordField(record, "type-name");
    GType type = g_type_from_name(typeName.c_str());
    std::lock_guard lock(leaksMutex);
    leaks.push_back({ typeName, record, type && g_type_is_a(type, GST_TYPE_OBJECT) });
}

bool LeaksTracerActive()
{
    GList* tracers = gst_tracing_get_active_tracers();
    bool found = false;
    for (GList* item = tracers; item; item = item->next)
        found = found || !g_strcmp0(G_OBJECT_TYPE_NAME(item->data), "GstLeaksTracer");
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    const long cycles = ArgumentOrEnv(argc, argv, "--cycles", "OV_LEAK_CYCLES", 200);

    if (!g_getenv("GST_TRACERS"))
        g_setenv("GST_TRACERS", "leaks", TRUE);
    const std::string tracers = g_getenv("GST_TRACERS");
    gst_init(&argc, &argv);
    // The tracer logs its leak records at TRACE level in its own category.
    gst_debug_set_threshold_for_name("GST_TRACER", GST_LEVEL_TRACE);
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(CollectTracerLines, nullptr, nullptr);
    // The test servers are GStreamer programs too; they must not trace.
    g_unsetenv("GST_TRACERS");
    if (!LeaksTracerActive()) {
        std::fprintf(stderr, "ov-leak-check: the leaks tracer is not active (GST_TRACERS=%s)\n", tracers.c_str());
        return 2;
    }

    long failedCycles = 0;
    long players = 0;
    auto started = std::chrono::steady_clock::now();
    {
        ReliabilityHost host;
        if (std::string problem = host.Problem(); !problem.empty()) {
            std::fprintf(stderr, "ov-leak-check: %s\n", problem.c_str());
            return 2;
        }
        ov::test::SharedTexture texture = host.NewTexture();
        if (!texture.texture) {
            std::fprintf(stderr, "ov-leak-check: cannot create the host's shared texture\n");
            return 2;
        }

        for (long cycle = 0; cycle < cycles; ++cycle) {
            for (Source source : { Source::Sensor, Source::Rtsp }) {
                for (RendererType renderer : { RendererType(VideoSink), RendererType(SharedTexture) }) {
                    std::string problem = RunCycle(host, texture, source, renderer, PipelineReachedPlaying);
                    ++players;
                    if (!problem.empty()) {
                        ++failedCycles;
                        std::fprintf(stderr, "cycle %ld, %s stream, %s: %s\n", cycle, SourceName(source),
                            RendererName(renderer), problem.c_str());
                    }
                }
            }
            if ((cycle + 1) % 50 == 0)
                std::fprintf(stderr, "ov-leak-check: %ld cycles done\n", cycle + 1);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Proves that the check sees a leak: one buffer and one element left alive on purpose.
    if (ArgumentOrEnv(argc, argv, "--leak-on-purpose", "OV_LEAK_ON_PURPOSE", 0) > 0) {
        gst_buffer_new();
        gst_object_ref_sink(gst_element_factory_make("identity", nullptr));
    }

    // Source elements whose sessions ended are closed and released on the library's session
    // worker; all of them must be gone before GStreamer is.
    const bool drained = GstOvSessionWorker::Drain(std::chrono::seconds(30));
    if (!drained)
        std::fprintf(stderr, "ov-leak-check: the session worker still had source elements to close after 30 s\n");

    // The tracer reports what is still alive while GStreamer shuts down.
    gst_deinit();

    long objects = 0, miniObjects = 0;
    for (const Leak& leak : leaks) {
        (leak.isObject ? objects : miniObjects)++;
        std::fprintf(stderr, "leaked: %s\n", leak.line.c_str());
    }
    std::printf("reliability: leak check: %ld cycles, %ld players (sensor and RTSP streams x video-sink and "
                "shared-texture renderers) in %.0f s, %ld failed; leaked GstObjects: %ld, leaked GstMiniObjects: %ld\n",
        cycles, players, seconds, failedCycles, objects, miniObjects);
    return (failedCycles || objects || miniObjects || !drained) ? 1 : 0;
}
