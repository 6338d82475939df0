/*
 * Turns the command line into a checked SimulatorOptions, or prints one message to stderr and
 * returns nothing. GLib's parser fills plain local variables, which are range-checked before being
 * converted into the options' own types. Text options are interpreted last, by small parsers for
 * faults and colours and by the JSON library. Options that were not given keep the defaults of the
 * struct.
 */
#include "SimulatorOptions.h"

#include "GRefPtr.h"

#include <glib.h>

#include <memory>
#include <string_view>

namespace ov::sim {

namespace {

// Combines the listed names into a bit mask. Empty names and "none" add nothing and clear nothing,
// so "garbage,none" still means garbage. An unknown name returns false and leaves the bits read so
// far in faults, so the caller must drop the result.
bool ParseFaults(std::string_view text, unsigned& faults)
{
    faults = FaultNone;
    while (!text.empty()) {
        size_t comma = text.find(',');
        // Without a comma, find gives npos and substr takes the whole rest, which is the last
        // name.
        std::string_view name = text.substr(0, comma);
        if (name == "garbage")
            faults |= FaultGarbage;
        else if (name == "truncated")
            faults |= FaultTruncated;
        else if (name == "lying-length")
            faults |= FaultLongLength | FaultShortLength;
        else if (name == "long-length")
            faults |= FaultLongLength;
        else if (name == "short-length")
            faults |= FaultShortLength;
        else if (name == "bad-json")
            faults |= FaultBadJson;
        else if (name != "none" && !name.empty())
            return false;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return true;
}

// Reads one to six hex digits after an optional prefix as a plain number, so "#ff" gives 0x0000ff.
// The limit of six digits keeps the result within 24 bits, leaving the top byte free for the alpha
// that PictureSource ORs in.
std::optional<uint32_t> ParseColor(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    else if (text.starts_with("#"))
        text.remove_prefix(1);
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        // Gives -1 for a character that is not a hex digit, including a second prefix.
        int digit = g_ascii_xdigit_value(c);
        if (digit < 0)
            return std::nullopt;
        // Each digit moves the earlier ones up by four bits: "1f" goes from 1 to 1 * 16 + 15 = 31.
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

} // namespace

std::optional<SimulatorOptions> ParseSimulatorOptions(int argc, char** argv)
{
    SimulatorOptions options;
    // GLib writes through pointers to these variables, so each type must match the G_OPTION_ARG
    // kind in the table: int, double, gint64, gchar* or gboolean. Their initial values remain when
    // an option is absent; a null string means it was not given.
    int port = 0, width = options.width, height = options.height, quality = options.quality;
    double rate = options.rate, stallSeconds = options.stallSeconds;
    gint64 count = 0, faultEvery = 1, stallAfter = 0, closeAfter = 0, seed = 1;
    gchar* pattern = nullptr;
    gchar* color = nullptr;
    gchar* position = nullptr;
    gchar* fault = nullptr;
    gchar* fixedValues = nullptr;
    gboolean noMetadata = FALSE;

    // The empty last entry ends the table; GLib reads entries until it finds one without a name.
    GOptionEntry entries[] = {
        { "port", 'p', 0, G_OPTION_ARG_INT, &port, "TCP port on 127.0.0.1; 0 picks a free one (default 0)", "PORT" },
        { "width", 0, 0, G_OPTION_ARG_INT, &width, "Picture width (default 320)", "W" },
        { "height", 0, 0, G_OPTION_ARG_INT, &height, "Picture height (default 240)", "H" },
        { "rate", 0, 0, G_OPTION_ARG_DOUBLE, &rate, "Pictures per second (default 5)", "R" },
        { "count", 0, 0, G_OPTION_ARG_INT64, &count, "Exit after sending N pictures in total (default 0: never)", "N" },
        { "quality", 0, 0, G_OPTION_ARG_INT, &quality, "JPEG quality 1..100 (default 85)", "Q" },
        { "pattern", 0, 0, G_OPTION_ARG_STRING, &pattern, "videotestsrc pattern (default ball, a moving picture)", "NAME" },
        { "color", 0, 0, G_OPTION_ARG_STRING, &color, "Colour 0xRRGGBB of the solid-color pattern (implies it)", "RGB" },
        { "segment-position", 0, 0, G_OPTION_ARG_STRING, &position, "Where APP9 goes: after-app0 (default) or after-soi", "POS" },
        { "no-metadata", 0, 0, G_OPTION_ARG_NONE, &noMetadata, "Send pictures without the APP9 segment", nullptr },
        { "fixed-values", 0, 0, G_OPTION_ARG_STRING, &fixedValues, "Send this JSON object instead of animated values", "JSON" },
        { "fault", 0, 0, G_OPTION_ARG_STRING, &fault, "Comma-separated faults: garbage, truncated, lying-length (long-length and short-length), bad-json", "LIST" },
        { "fault-every", 0, 0, G_OPTION_ARG_INT64, &faultEvery, "Make every N-th picture faulty (default 1: all)", "N" },
        { "seed", 0, 0, G_OPTION_ARG_INT64, &seed, "Seed of the random garbage and cut points (default 1)", "S" },
        { "stall-after", 0, 0, G_OPTION_ARG_INT64, &stallAfter, "Stop sending after N pictures of a connection, keeping it open", "N" },
        { "stall-seconds", 0, 0, G_OPTION_ARG_DOUBLE, &stallSeconds, "Length of the stall in seconds (default 15)", "S" },
        { "close-after", 0, 0, G_OPTION_ARG_INT64, &closeAfter, "Close each connection after N pictures", "N" },
        {},
    };

    std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(g_option_context_new("- loopback sensor that sends JPEG pictures with SENSOR metadata"), g_option_context_free);
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    GError* rawError = nullptr;
    // Removes the options it recognises from argv and lowers argc, so only the program name should
    // be left for the check below.
    bool parsed = g_option_context_parse(context.get(), &argc, &argv, &rawError);
    GUniquePtr<GError> error(rawError);
    // The strings are allocated by the parser, so their owners can only be set up after it ran.
    // From here on each return path releases them, while the raw pointers stay usable for reading.
    GUniqueString patternOwner(pattern), colorOwner(color), positionOwner(position), faultOwner(fault), fixedOwner(fixedValues);
    if (!parsed) {
        g_printerr("%s\n", error->message);
        return std::nullopt;
    }
    if (argc > 1) {
        g_printerr("unexpected argument: %s\n", argv[1]);
        return std::nullopt;
    }

    auto fail = [](const char* message) -> std::optional<SimulatorOptions> {
        g_printerr("%s\n", message);
        return std::nullopt;
    };
    // 0 passes, because it asks for a free port.
    if (port < 0 || port > 65535)
        return fail("--port must be 0..65535");
    if (width < 16 || height < 16 || width > 8192 || height > 8192)
        return fail("--width and --height must be 16..8192");
    // Written as a negated range so that NaN, for which both comparisons are false, is rejected
    // too. A rate above 0 also matters to ServeConnection, which divides by it.
    if (!(rate > 0 && rate <= 1000))
        return fail("--rate must be above 0 and at most 1000");
    if (quality < 1 || quality > 100)
        return fail("--quality must be 1..100");
    // Signed values are checked before the casts to uint64_t below; -1 would otherwise become a
    // huge count. The stall length uses the negated form for NaN as well.
    if (count < 0 || stallAfter < 0 || closeAfter < 0 || faultEvery < 1 || !(stallSeconds >= 0))
        return fail("counts must not be negative, --fault-every at least 1");

    options.port = port;
    options.width = width;
    options.height = height;
    options.rate = rate;
    options.count = static_cast<uint64_t>(count);
    options.quality = quality;
    if (pattern)
        options.pattern = pattern;
    // An explicit pattern wins over the implied one, but the colour is still stored and handed to
    // the source.
    if (color) {
        options.color = ParseColor(color);
        if (!options.color)
            return fail("--color must be 0xRRGGBB");
        if (!pattern)
            options.pattern = "solid-color";
    }
    if (position) {
        std::string_view name(position);
        if (name == "after-app0")
            options.segmentPosition = SegmentPosition::AfterApp0;
        else if (name == "after-soi")
            options.segmentPosition = SegmentPosition::AfterSoi;
        else
            return fail("--segment-position must be after-app0 or after-soi");
    }
    options.metadata = !noMetadata;
    // The 65526 bytes are 65535 - 2 for the length field - 7 for the identifier, so the limit of
    // 65000 leaves 526 for the added keys.
    if (fixedValues) {
        // With exceptions turned off, malformed text gives a discarded value instead of throwing.
        auto values = nlohmann::json::parse(fixedValues, nullptr, false);
        if (values.is_discarded() || !values.is_object())
            return fail("--fixed-values must be a JSON object");
        // Room for "frame" and "timestamp-us" besides: the segment holds 65526 bytes of text.
        if (values.dump().size() > 65000)
            return fail("--fixed-values is too long for one APP9 segment");
        options.fixedValues = std::move(values);
    }
    // ParseFaults writes straight into the options; on failure they are abandoned with the return.
    if (fault && !ParseFaults(fault, options.faults))
        return fail("--fault: unknown fault (garbage, truncated, lying-length, long-length, short-length, bad-json)");
    options.faultEvery = static_cast<uint64_t>(faultEvery);
    // Keeps the low 32 bits, so a seed of -1 becomes 4294967295 and 4294967297 acts like 1.
    options.seed = static_cast<uint32_t>(seed);
    options.stallAfter = static_cast<uint64_t>(stallAfter);
    options.stallSeconds = stallSeconds;
    options.closeAfter = static_cast<uint64_t>(closeAfter);
    return options;
}

} // namespace ov::sim
