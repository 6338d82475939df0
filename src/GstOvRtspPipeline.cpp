#include "GstOvRtspPipeline.h"

#include "Logging.h"

#include <GRefPtr.h>

#include <cstring>
#include <utility>

namespace {
// rtspsrc's "buffer-mode": sender and receiver clocks are treated as synchronised.
constexpr int kBufferModeSynced = 4;
// GstRTSPLowerTrans flags: RTP interleaved in the RTSP TCP connection only.
constexpr int kLowerTransportTcp = 4;
// How long a stop waits for the session's close (TEARDOWN and cleanup) on rtspsrc's own thread.
// rtspsrc's default of 100 ms lets a close that runs late overlap the next Play, whose
// PAUSED -> PLAYING re-applies "buffer-mode" to the session manager that the late close is
// freeing (a use after free in GStreamer 1.22's rtspsrc, seen when players are stopped and played
// again under load). A server that does not answer holds a stop up to this long.
constexpr guint64 kTeardownTimeout = GST_SECOND;
} // namespace

GstOvRtspPipeline::GstOvRtspPipeline(std::string ownerName)
    : GstOvPipeline(std::move(ownerName))
{
    source = CreateElement("rtspsrc");
    depayloader = CreateElement("rtph264depay");
    parser = CreateElement("h264parse");
    decoder = CreateElement("d3d11h264dec");

    if (!missingFactories.empty() || !converter) {
        // The player reports what is missing once the bin is in its pipeline.
        DiscardElements({ &source, &depayloader, &parser, &decoder });
        return;
    }

    g_signal_connect_data(source, "pad-added", G_CALLBACK(OnSourcePadAdded), this, nullptr, GConnectFlags(0));
    g_object_set(source, "latency", 0u, "buffer-mode", kBufferModeSynced, "protocols", kLowerTransportTcp,
        "teardown-timeout", kTeardownTimeout, nullptr);

    gst_bin_add_many(bin.get(), source, depayloader, parser, decoder, nullptr);
    gst_element_link_many(depayloader, parser, decoder, converter, nullptr);
    ExposeSourcePad(converter);
}

GstOvRtspPipeline::~GstOvRtspPipeline() = default;

bool GstOvRtspPipeline::Load(const char* url)
{
    if (!source)
        return false;
    g_object_set(source, "location", url, nullptr);
    return true;
}

bool GstOvRtspPipeline::IsRtsp()
{
    return true;
}

void GstOvRtspPipeline::EnableDecorations(bool)
{
}

void GstOvRtspPipeline::OnSourcePadAdded(GstElement*, GstPad* pad, gpointer userData)
{
    auto* self = static_cast<GstOvRtspPipeline*>(userData);
    constexpr const char* function = "GstOvRtspPipeline::OnSourcePadAdded";

    auto caps = ov::adoptGRef(gst_pad_get_current_caps(pad));
    if (!caps) {
        OV_LOG_OBJECT(GST_LEVEL_ERROR, pad, function, "Pad has no caps");
        return;
    }

    const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
    const char* mediaType = structure ? gst_structure_get_name(structure) : "";
    const char* media = structure ? gst_structure_get_string(structure, "media") : nullptr;

    OV_LOG_OBJECT(GST_LEVEL_DEBUG, self->bin.get(), function, "Source pad added: type %s", mediaType);

    if (std::strcmp(mediaType, "application/x-rtp")) {
        OV_LOG_OBJECT(GST_LEVEL_WARNING, pad, function, "Unknown pad type %s", mediaType);
        return;
    }

    if (media && !std::strcmp(media, "video")) {
        auto sinkPad = ov::adoptGRef(gst_element_get_static_pad(self->depayloader, "sink"));
        std::lock_guard<std::mutex> lock(self->padLinkMutex);
        if (sinkPad)
            gst_pad_link(pad, sinkPad.get());
    }
}
