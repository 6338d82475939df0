#include "GstOvTcpPipeline.h"

#include "DefaultDecorationLayout.h"

#include <GRefPtr.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

namespace {
constexpr std::string_view kPrefix = "tcp://";
constexpr const char* kSensorCaps = "image/jpeg,width=320,height=240,framerate=5/1";
// Seconds a blocking socket operation may wait before the source fails.
constexpr guint kSocketTimeoutSeconds = 10;

// The port as strtol reads it: leading blanks, an optional sign, the digits up to the first
// other character; no digits give 0. Values beyond int saturate, and are then refused by the
// source's own range for "port". The copy gives strtol its terminating NUL.
int ParsePort(std::string_view text)
{
    long value = std::strtol(std::string(text).c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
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

    gst_bin_add_many(bin, source, capsFilter, jpegParser, metaParser, jpegDecoder, uploader, overlay, nullptr);
    gst_element_link_many(source, capsFilter, jpegParser, metaParser, jpegDecoder, uploader, converter, overlay, nullptr);
    ExposeSourcePad(overlay);

    if (overlay) {
        g_object_set(overlay,
            "enable-orvane-decorations", FALSE,
            "enable-stream-decorations", FALSE,
            "enable-debug-overlay", FALSE,
            "decoration-layout", DefaultDecorationLayout,
            nullptr);
    }
}

GstOvTcpPipeline::~GstOvTcpPipeline() = default;

std::optional<GstOvTcpPipeline::Address> GstOvTcpPipeline::ParseAddress(std::string_view url)
{
    if (!url.starts_with(kPrefix))
        return std::nullopt;
    std::string_view rest = url.substr(kPrefix.size());
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return Address { std::string(rest), 0 };
    return Address { std::string(rest.substr(0, colon)), ParsePort(rest.substr(colon + 1)) };
}

bool GstOvTcpPipeline::Load(const char* url)
{
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(GST_ELEMENT_CAST(bin), &state, nullptr, 0);
    if (state > GST_STATE_READY)
        return false;

    auto address = ParseAddress(url ? url : "");
    if (!address)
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
    g_object_set(overlay, "enable-orvane-decorations", enable ? TRUE : FALSE, nullptr);
}
