// Resident memory over many player lives: the resident set size after the last cycle must stay
// within 2 MB of the one after the first checkpoint, when every cache and pool has reached its
// size.
//
//   ov-rss-check [--cycles=FIRST:LAST]      (or OV_RSS_CYCLES=FIRST:LAST; default 100:1000)
//
// glibc's malloc makes new arenas lazily, up to eight per core, whenever threads contend; each new
// arena adds a one-off 2 to 3 MB to the resident set at an unforeseeable cycle (streaming threads
// come and go with every player). That is the allocator warming up, not the library keeping memory,
// so the check caps the arenas at two (unless MALLOC_ARENA_MAX is set), which keeps it repeatable.
//
// A cycle is one player's life (create, load, play, render, stop, dispose); cycles rotate through
// sensor and RTSP streams and the video-sink and shared-texture renderers.
#include "GstOvSessionWorker.h"
#include "PipelineState.h"
#include "ReliabilityHost.h"

#include <gst/gst.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace ov::reliability;

namespace {

constexpr int64_t kAllowedGrowth = 2 * 1024 * 1024;

bool ParseRange(const char* text, long& first, long& last)
{
    char* end = nullptr;
    first = std::strtol(text, &end, 10);
    if (!end || *end != ':')
        return false;
    last = std::strtol(end + 1, &end, 10);
    return *end == '\0' && first > 0 && last > first;
}

} // namespace

int main(int argc, char** argv)
{
    // The command line wins over the environment.
    const char* range = "100:1000";
    if (const char* env = std::getenv("OV_RSS_CYCLES"); env && *env)
        range = env;
    for (int i = 1; i < argc; ++i) {
        if (!std::strncmp(argv[i], "--cycles=", 9))
            range = argv[i] + 9;
    }
    long first = 0, last = 0;
    if (!ParseRange(range, first, last)) {
        std::fprintf(stderr, "usage: ov-rss-check [--cycles=FIRST:LAST], FIRST < LAST\n");
        return 2;
    }

    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
    gst_init(&argc, &argv);
    ReliabilityHost host;
    if (std::string problem = host.Problem(); !problem.empty()) {
        std::fprintf(stderr, "ov-rss-check: %s\n", problem.c_str());
        return 2;
    }
    ov::test::SharedTexture texture = host.NewTexture();
    if (!texture.texture) {
        std::fprintf(stderr, "ov-rss-check: cannot create the host's shared texture\n");
        return 2;
    }

    struct Kind {
        Source source;
        RendererType renderer;
    };
    const Kind kinds[] = { { Source::Sensor, SharedTexture }, { Source::Rtsp, SharedTexture },
        { Source::Sensor, VideoSink }, { Source::Rtsp, VideoSink } };

    long failed = 0;
    int64_t atFirst = 0, atLast = 0;
    auto started = std::chrono::steady_clock::now();
    for (long cycle = 1; cycle <= last; ++cycle) {
        const Kind& kind = kinds[(cycle - 1) % 4];
        std::string problem = RunCycle(host, texture, kind.source, kind.renderer, PipelineReachedPlaying);
        if (!problem.empty()) {
            ++failed;
            std::fprintf(stderr, "cycle %ld, %s stream, %s: %s\n", cycle, SourceName(kind.source),
                RendererName(kind.renderer), problem.c_str());
        }
        // Both samples without a session still being closed in the background: such a close
        // holds its source element, and under load one may lag behind the cycles.
        if (cycle == first || cycle == last)
            GstOvSessionWorker::Drain(std::chrono::seconds(10));
        if (cycle == first)
            atFirst = ResidentBytes();
        if (cycle % 100 == 0 || cycle == first)
            std::fprintf(stderr, "ov-rss-check: after %ld cycles RSS %.2f MB, %d open files\n", cycle,
                ResidentBytes() / 1048576.0, OpenFileCount());
    }
    atLast = ResidentBytes();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const int64_t growth = atLast - atFirst;
    std::printf("reliability: RSS check: %ld cycles in %.0f s, %ld failed; RSS after %ld cycles %.2f MB, after %ld "
                "cycles %.2f MB, growth %.2f MB (limit 2 MB)\n",
        last, seconds, failed, first, atFirst / 1048576.0, last, atLast / 1048576.0, growth / 1048576.0);
    return (failed || atFirst <= 0 || growth > kAllowedGrowth) ? 1 : 0;
}
