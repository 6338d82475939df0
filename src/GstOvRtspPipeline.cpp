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
// How long the close of a session waits for the camera to answer its TEARDOWN. The close runs
// on the session worker, not on the host's thread, so a camera on a slow link gets a generous
// second; a frozen one costs a worker thread that second, then the connection is closed.
constexpr guint64 kTeardownTimeout = GST_SECOND;
} // namespace

GstOvRtspPipeline::GstOvRtspPipeline(std::string ownerName)
    : GstOvPipeline(std::move(ownerName))
    , padHandler(std::make_shared<PadHandler>(this))
{
    source = CreateSource();
    depayloader = CreateElement("rtph264depay");
    parser = CreateElement("h264parse");
    decoder = CreateElement("d3d11h264dec");

    if (!missingFactories.empty() || !converter) {
        // The player reports what is missing once the bin is in its pipeline.
        DiscardElements({ &source, &depayloader, &parser, &decoder });
        return;
    }

    gst_bin_add_many(bin.get(), source, depayloader, parser, decoder, nullptr);
    gst_element_link_many(depayloader, parser, decoder, converter, nullptr);
    ExposeSourcePad(converter);
}

GstOvRtspPipeline::~GstOvRtspPipeline()
{
    // From here on no announcement reaches this object, and none is in progress.
    {
        std::lock_guard lock(padHandler->mutex);
        padHandler->pipeline = nullptr;
    }
    if (source && SessionBegun())
        RetireSource();
    else if (source)
        g_signal_handler_disconnect(source, padAddedHandler);
    // The base's destructor brings the bin to NULL.
}

GstElement* GstOvRtspPipeline::CreateSource()
{
    GstElement* element = CreateElement("rtspsrc");
    if (!element)
        return nullptr;
    // The connection owns one reference to the handler block, dropped when the handler is
    // disconnected or the element is freed, whichever comes first, and never while it runs.
    padAddedHandler = g_signal_connect_data(
        element, "pad-added", G_CALLBACK(OnSourcePadAdded),
        new std::shared_ptr<PadHandler>(padHandler),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PadHandler>*>(data); }, GConnectFlags(0));
    g_object_set(element, "latency", 0u, "buffer-mode", kBufferModeSynced, "protocols", kLowerTransportTcp,
        "teardown-timeout", kTeardownTimeout, nullptr);
    if (!location.empty())
        g_object_set(element, "location", location.c_str(), nullptr);
    sourceSession = std::make_shared<GstOvSessionWorker::Session>();
    return element;
}

bool GstOvRtspPipeline::Load(const char* url)
{
    if (!source)
        return false;
    location = url ? url : "";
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

void GstOvRtspPipeline::StartSession()
{
    // rtspsrc opens its session on a thread of its own once the bin plays: nothing waits here.
}

void GstOvRtspPipeline::EndSession()
{
    if (!source || !SessionBegun())
        return;
    RetireSource();
    // The pads of the next session link to the same depayloader; the fresh element follows the
    // bin's state from the player's next state change on.
    source = CreateSource();
    if (source)
        gst_bin_add(bin.get(), source);
}

bool GstOvRtspPipeline::SessionBegun() const
{
    GstState state = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(source, &state, &pending, 0);
    return state > GST_STATE_READY || pending > GST_STATE_READY;
}

void GstOvRtspPipeline::RetireSource()
{
    GstElement* retired = nullptr;
    {
        // An announcement of the retired element that waits for the lock finds another source
        // and leaves its pad alone.
        std::lock_guard lock(padHandler->mutex);
        g_signal_handler_disconnect(source, padAddedHandler);
        retired = std::exchange(source, nullptr);
    }
    GstOvSessionWorker::Retire(bin.get(), retired, sourceSession);
}

void GstOvRtspPipeline::OnSourcePadAdded(GstElement* element, GstPad* pad, gpointer userData)
{
    PadHandler& handler = **static_cast<std::shared_ptr<PadHandler>*>(userData);
    std::lock_guard lock(handler.mutex);
    // The pipeline is gone, or this pad belongs to a session that has ended.
    if (!handler.pipeline || element != handler.pipeline->source)
        return;
    handler.pipeline->LinkSourcePad(pad);
}

void GstOvRtspPipeline::LinkSourcePad(GstPad* pad)
{
    constexpr const char* function = "GstOvRtspPipeline::OnSourcePadAdded";

    auto caps = ov::adoptGRef(gst_pad_get_current_caps(pad));
    if (!caps) {
        OV_LOG_OBJECT(GST_LEVEL_ERROR, pad, function, "Pad has no caps");
        return;
    }

    const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
    const char* mediaType = structure ? gst_structure_get_name(structure) : "";
    const char* media = structure ? gst_structure_get_string(structure, "media") : nullptr;

    OV_LOG_OBJECT(GST_LEVEL_DEBUG, bin.get(), function, "Source pad added: type %s", mediaType);

    if (std::strcmp(mediaType, "application/x-rtp")) {
        OV_LOG_OBJECT(GST_LEVEL_WARNING, pad, function, "Unknown pad type %s", mediaType);
        return;
    }

    if (media && !std::strcmp(media, "video")) {
        auto sinkPad = ov::adoptGRef(gst_element_get_static_pad(depayloader, "sink"));
        if (sinkPad)
            gst_pad_link(pad, sinkPad.get());
    }
}
