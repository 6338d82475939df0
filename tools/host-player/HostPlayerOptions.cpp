#include "HostPlayerOptions.h"

#include "AddressText.h"
#include "GRefPtr.h"

#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace ov::host {

std::optional<Size> ParseSize(const char* text)
{
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    gint64 width = g_ascii_strtoll(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X'))
        return std::nullopt;
    const char* heightText = end + 1;
    gint64 height = g_ascii_strtoll(heightText, &end, 10);
    if (end == heightText || *end)
        return std::nullopt;
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return std::nullopt;
    return Size { static_cast<int32_t>(width), static_cast<int32_t>(height) };
}

// The library's file is the DLL on Windows (the kit's bin\orvaneplayer.dll), the shared object
// of the major version elsewhere.
#ifdef G_OS_WIN32
constexpr const char* kLibraryHelp = "The player library to load (default: orvaneplayer.dll of the same install or build tree, else the one beside this program, else Windows' DLL search)";
#else
constexpr const char* kLibraryHelp = "The player library to load (default: liborvaneplayer.so of the same install or build tree, else the one beside this program, else the loader's search)";
#endif

std::optional<HostPlayerOptions> ParseHostPlayerOptions(int argc, char** argv)
{
    HostPlayerOptions options;
    gchar* library = nullptr;
    gchar* renderer = nullptr;
    gchar* frameSize = nullptr;
    gchar* textureSize = nullptr;
    gchar* decorations = nullptr;
    gchar* snapshotDir = nullptr;
    gchar** addresses = nullptr;
    double duration = 0, snapshotInterval = options.snapshotInterval, stall = 0;
    gint64 adapter = 0, expectFrames = -1;
    gboolean quiet = FALSE, quitOnError = FALSE, version = FALSE;

    GOptionEntry entries[] = {
        { "library", 0, 0, G_OPTION_ARG_FILENAME, &library, kLibraryHelp, "PATH" },
        { "renderer", 'r', 0, G_OPTION_ARG_STRING, &renderer, "texture (default): copy pictures into a shared texture; window: the player's own window", "KIND" },
        { "frame-size", 0, 0, G_OPTION_ARG_STRING, &frameSize, "Size of the player's pictures (default 640x360)", "WxH" },
        { "texture-size", 0, 0, G_OPTION_ARG_STRING, &textureSize, "Size of the shared texture (default: the frame size)", "WxH" },
        { "decorations", 0, 0, G_OPTION_ARG_STRING, &decorations, "Sensor decorations: on or off (default off)", "on|off" },
        { "duration", 'd', 0, G_OPTION_ARG_DOUBLE, &duration, "Seconds to play; 0 (default) plays until Ctrl-C", "SECONDS" },
        { "snapshot-dir", 0, 0, G_OPTION_ARG_FILENAME, &snapshotDir, "Write PNG snapshots of the shared textures into DIR (created if missing)", "DIR" },
        { "snapshot-interval", 0, 0, G_OPTION_ARG_DOUBLE, &snapshotInterval, "Seconds between snapshots (default 1); 0 writes only the final one", "SECONDS" },
        { "adapter", 0, 0, G_OPTION_ARG_INT64, &adapter, "Index of the DXGI adapter to render on (default 0)", "INDEX" },
        { "expect-frames", 0, 0, G_OPTION_ARG_INT64, &expectFrames, "Fail (exit 1) unless every player rendered at least N pictures (texture renderer)", "N" },
        { "stall", 0, 0, G_OPTION_ARG_DOUBLE, &stall, "Report a player that shows no new picture for SECONDS, and fail the run (exit 1; texture renderer)", "SECONDS" },
        { "quit-on-error", 0, 0, G_OPTION_ARG_NONE, &quitOnError, "End the run at the first error a player reports (exit 1)", nullptr },
        { "quiet", 'q', 0, G_OPTION_ARG_NONE, &quiet, "No per-second figures; errors and the summary only", nullptr },
        { "version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the library's and GStreamer's versions and exit", nullptr },
        { G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &addresses, nullptr, "ADDRESS..." },
        {},
    };

    std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(g_option_context_new("- play rtsp:// and tcp:// streams through the player library, as a host does"), g_option_context_free);
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    g_option_context_set_description(context.get(),
        "One player per address. Every second: pictures notified and rendered, errors, and the\n"
        "notify-to-render time, from a frame notification to the return of the RenderFrame it woke\n"
        "(median, maximum), per player.\n"
        "\n"
        "Snapshots: DIR/playerN-1.png, -2.png, ... every interval, and DIR/playerN-final.png on the way out.\n"
        "\n"
        "Exit status: 0 every player played (texture renderer: rendered pictures) and none reported an\n"
        "error; 1 a player reported an error, rendered nothing, fewer than --expect-frames or stalled\n"
        "(--stall), or the library, adapter, a texture or a player could not be set up; 2 bad options.\n"
        "\n"
        "  ov-host-player --duration=5 --snapshot-dir=out rtsp://127.0.0.1:8554/test tcp://127.0.0.1:5000\n"
        "  ov-host-player --renderer=window --frame-size=1280x720 rtsp://127.0.0.1:8554/test\n");
    GError* rawError = nullptr;
    bool parsed = g_option_context_parse(context.get(), &argc, &argv, &rawError);
    GUniquePtr<GError> error(rawError);
    GUniqueString libraryOwner(library), rendererOwner(renderer), frameOwner(frameSize), textureOwner(textureSize);
    GUniqueString decorationsOwner(decorations), snapshotOwner(snapshotDir);
    std::unique_ptr<gchar*, decltype(&g_strfreev)> addressesOwner(addresses, g_strfreev);
    if (!parsed) {
        g_printerr("%s\n", error->message);
        return std::nullopt;
    }
    if (version) {
        options.version = true;
        if (library)
            options.library = library;
        return options;
    }

    auto fail = [](const char* message) -> std::optional<HostPlayerOptions> {
        g_printerr("%s (see --help)\n", message);
        return std::nullopt;
    };

    for (gchar** address = addresses; address && *address; ++address) {
        std::string_view text(*address);
        if (!text.starts_with("rtsp://") && !text.starts_with("tcp://")) {
            g_printerr("not an rtsp:// or tcp:// address: %s\n", ov::RedactedAddress(*address).c_str());
            return std::nullopt;
        }
        options.addresses.emplace_back(text);
    }
    if (options.addresses.empty())
        return fail("no address given");

    if (library)
        options.library = library;
    if (renderer) {
        std::string_view kind(renderer);
        if (kind == "texture")
            options.renderer = RendererChoice::Texture;
        else if (kind == "window")
            options.renderer = RendererChoice::Window;
        else
            return fail("--renderer must be window or texture");
    }
    if (frameSize) {
        auto size = ParseSize(frameSize);
        if (!size)
            return fail("--frame-size must be WxH, each 1..16384");
        options.frameSize = *size;
    }
    options.textureSize = options.frameSize;
    if (textureSize) {
        auto size = ParseSize(textureSize);
        if (!size)
            return fail("--texture-size must be WxH, each 1..16384");
        options.textureSize = *size;
    }
    if (decorations) {
        std::string_view value(decorations);
        if (value == "on")
            options.decorations = true;
        else if (value == "off")
            options.decorations = false;
        else
            return fail("--decorations must be on or off");
    }
    if (!(duration >= 0) || !std::isfinite(duration))
        return fail("--duration must be 0 or more seconds");
    options.duration = duration;
    if (snapshotDir)
        options.snapshotDir = snapshotDir;
    if (!(snapshotInterval >= 0) || !std::isfinite(snapshotInterval))
        return fail("--snapshot-interval must be 0 or more seconds");
    options.snapshotInterval = snapshotInterval;
    if (adapter < 0 || adapter > 1024)
        return fail("--adapter must be an adapter index");
    options.adapter = static_cast<unsigned>(adapter);
    if (expectFrames < -1)
        return fail("--expect-frames must be 0 or more");
    options.expectFrames = expectFrames;
    if (expectFrames >= 0 && options.renderer == RendererChoice::Window)
        return fail("--expect-frames needs the texture renderer (a window player sends no frame notifications)");
    if (!(stall >= 0) || !std::isfinite(stall))
        return fail("--stall must be 0 or more seconds");
    if (stall > 0 && options.renderer == RendererChoice::Window)
        return fail("--stall needs the texture renderer (a window player sends no frame notifications)");
    options.stall = stall;
    options.quitOnError = quitOnError;
    options.quiet = quiet;
    return options;
}

} // namespace ov::host
