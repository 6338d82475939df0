// Command-line options of ov-host-player.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::host {

enum class RendererChoice {
    Window, // the player shows the video in a window of its own
    Texture, // the player copies its newest picture into our shared texture
};

struct Size {
    int32_t width { 0 };
    int32_t height { 0 };
};

struct HostPlayerOptions {
    std::vector<std::string> addresses; // one player each
    std::string library; // empty: the default search (see PlayerLibrary)
    RendererChoice renderer { RendererChoice::Texture };
    Size frameSize { 640, 360 };
    Size textureSize { 0, 0 }; // 0 x 0: the frame size
    bool decorations { false };
    double duration { 0 }; // seconds; 0 = until SIGINT / SIGTERM
    std::string snapshotDir; // empty: no snapshots
    double snapshotInterval { 1.0 }; // seconds; 0 = only the final snapshot
    unsigned adapter { 0 }; // DXGI adapter index
    int64_t expectFrames { -1 }; // each player must render at least this many pictures; -1 = no check
    bool quiet { false }; // no per-second figures, only errors and the summary
    bool quitOnError { false }; // the first error callback ends the run (exit 1)
    double stall { 0 }; // seconds without a picture that count as a failure; 0 = no check
    bool version { false }; // print the versions and exit
};

// Parses argv; on a bad option prints the reason to stderr and returns nothing. --help prints
// the usage and exits. With --version no address is needed.
std::optional<HostPlayerOptions> ParseHostPlayerOptions(int argc, char** argv);

// "640x360" -> { 640, 360 }; nothing for anything else, or for sizes outside 1..16384.
std::optional<Size> ParseSize(const char* text);

} // namespace ov::host
