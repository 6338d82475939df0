#include "GstOvTcpPipeline.h"

#include "DefaultDecorationLayout.h"
#include "Logging.h"
#include "SensorPictureGuard.h"

#include <GRefPtr.h>

#include <cerrno>
#include <string>
#include <utility>

namespace {
constexpr std::string_view kPrefix = "tcp://";
constexpr const char* kSensorCaps = "image/jpeg,width=320,height=240,framerate=5/1";
// Seconds a blocking socket operation may wait before the source fails.
constexpr guint kSocketTimeoutSeconds = 10;
// The range of "tcpclientsrc"'s "port".
constexpr gint64 kHighestPort = 65535;

// The port written after the host's ':': leading blanks, an optional sign and the digits up to
// the first other character ("5000/video" is 5000). Nothing after the ':' gives 0. Text that
// does not start with a number, or a number outside 0..65535, names no port: nothing then.
std::optional<int> ParsePort(std::string_view text)
{
    // The copy gives the parser its terminating NUL.
    std::string port(text);
    const char* begin = port.c_str();
    while (g_ascii_isspace(*begin))
        ++begin;
    if (!*begin)
        return 0;
    char* end = nullptr;
    errno = 0;
    gint64 value = g_ascii_strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < 0 || value > kHighestPort)
        return std::nullopt;
    return static_cast<int>(value);
}

// "tcp://[::1]:5000": an IPv6 literal in brackets, then nothing or ':' and the port. GLib's URI
// parser does not fit the address form here: it would take a '[' for user information and turn
// a non-ASCII host into another name (IDN); GLib's own check says whether the text in the
// brackets is an IP address.
std::optional<GstOvTcpPipeline::Address> ParseBracketedAddress(std::string_view rest)
{
    size_t close = rest.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string host(rest.substr(1, close - 1));
    if (host.find(':') == std::string::npos || host.find('\0') != std::string::npos || !g_hostname_is_ip_address(host.c_str()))
        return std::nullopt;
    std::string_view after = rest.substr(close + 1);
    if (after.empty())
        return GstOvTcpPipeline::Address { std::move(host), 0 };
    if (after.front() != ':')
        return std::nullopt;
    std::optional<int> port = ParsePort(after.substr(1));
    if (!port)
        return std::nullopt;
    return GstOvTcpPipeline::Address { std::move(host), *port };
}
} // namespace

GstOvTcpPipeline::GstOvTcpPipeline(std::string ownerName)
    : GstOvPipeline(std::move(ownerName))
{
    source = CreateElement("tcpclientsrc");
    if (source)
        g_object_set(source, "do-timestamp", TRUE, "timeout", kSocketTimeoutSeconds, nullptr);

    capsFilter = CreateElement("capsfilter");
    if (capsFilter) {
        auto caps = ov::adoptGRef(gst_caps_from_string(kSensorCaps));
        g_object_set(capsFilter, "caps", caps.get(), nullptr);
    }

    jpegParser = CreateElement("jpegparse");
    metaParser = CreateElement("orvanemetaparse");
    jpegDecoder = CreateElement("jpegdec");
    uploader = CreateElement("d3d11upload");
    overlay = CreateElement("d3d11decorationsoverlay");

    if (!missingFactories.empty() || !converter) {
        // The player reports what is missing once the bin is in its pipeline.
        DiscardElements({ &source, &capsFilter, &jpegParser, &metaParser, &jpegDecoder, &uploader, &overlay });
        return;
    }

    gst_bin_add_many(bin.get(), source, capsFilter, jpegParser, metaParser, jpegDecoder, uploader, overlay, nullptr);
    gst_element_link_many(source, capsFilter, jpegParser, metaParser, jpegDecoder, uploader, converter, overlay, nullptr);
    ExposeSourcePad(overlay);
    ov::SensorPictureGuard::Install(jpegParser, jpegDecoder);

    g_object_set(overlay,
        "enable-orvane-decorations", FALSE,
        "enable-stream-decorations", FALSE,
        "enable-debug-overlay", FALSE,
        "decoration-layout", DefaultDecorationLayout,
        nullptr);
}

GstOvTcpPipeline::~GstOvTcpPipeline() = default;

std::optional<GstOvTcpPipeline::Address> GstOvTcpPipeline::ParseAddress(std::string_view url)
{
    if (!url.starts_with(kPrefix))
        return std::nullopt;
    std::string_view rest = url.substr(kPrefix.size());
    if (rest.starts_with('['))
        return ParseBracketedAddress(rest);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return Address { std::string(rest), 0 };
    std::optional<int> port = ParsePort(rest.substr(colon + 1));
    if (!port)
        return std::nullopt;
    return Address { std::string(rest.substr(0, colon)), *port };
}

bool GstOvTcpPipeline::Load(const char* url)
{
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(GST_ELEMENT_CAST(bin.get()), &state, nullptr, 0);
    if (state > GST_STATE_READY)
        return false;

    std::string_view text = url ? url : "";
    if (!text.starts_with(kPrefix))
        return false;
    auto address = ParseAddress(text);
    if (!address) {
        // Half of a wrong address (a new host with the old port) would connect somewhere else.
        OV_LOG_OBJECT(GST_LEVEL_WARNING, bin.get(), "GstOvTcpPipeline::Load",
            "Refusing \"%s\": its port is missing, not a number or outside 0..65535; host and port stay as they were", url);
        return false;
    }
    if (!source)
        return false;

    g_object_set(source, "host", address->host.c_str(), "port", address->port, nullptr);
    return true;
}

bool GstOvTcpPipeline::IsRtsp()
{
    return false;
}

void GstOvTcpPipeline::EnableDecorations(bool enable)
{
    if (overlay)
        g_object_set(overlay, "enable-orvane-decorations", enable ? TRUE : FALSE, nullptr);
}
