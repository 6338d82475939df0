#include "GstOvRtspPipeline.h"

#include "Logging.h"

#include <GRefPtr.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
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

bool SameEncoding(const std::string& encoding, const char* name)
{
    // RTP encoding names are case-insensitive.
    return !g_ascii_strcasecmp(encoding.c_str(), name);
}

// An element this bin can do without: no ERROR line and no missing plug-in when it cannot be made.
ov::GRefPtr<GstElement> CreateOptionalElement(const std::string& ownerName, const char* factory)
{
    return ov::GRefPtr<GstElement>(gst_element_factory_make(factory, (ownerName + "_" + factory).c_str()));
}
} // namespace

GstOvRtspPipeline::GstOvRtspPipeline(std::string ownerName)
    : GstOvPipeline(std::move(ownerName), SessionOpener::Bin)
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

    gst_bin_add_many(bin.get(), depayloader, parser, decoder, nullptr);
    gst_element_link_many(depayloader, parser, decoder, converter, nullptr);
    ExposeSourcePad(converter);
    AddSource();

    // H.265 plays where its plug-ins are there (on Windows, "d3d11h265dec" needs a GPU that
    // decodes it); without them an H.265 camera is one this bin cannot play, not a missing plug-in.
    // A registry cache can still list a decoder that the GPU of today cannot make: all three are
    // made, or the bin has none of them.
    auto h265 = std::array { CreateOptionalElement(name, "rtph265depay"), CreateOptionalElement(name, "h265parse"),
        CreateOptionalElement(name, "d3d11h265dec") };
    if (h265[0] && h265[1] && h265[2]) {
        h265Depayloader = std::move(h265[0]);
        h265Parser = std::move(h265[1]);
        h265Decoder = std::move(h265[2]);
    }
}

GstElement* GstOvRtspPipeline::CreateSource()
{
    GstElement* element = CreateElement("rtspsrc");
    if (!element)
        return nullptr;
    g_object_set(element, "latency", 0u, "buffer-mode", kBufferModeSynced, "protocols", kLowerTransportTcp,
        "teardown-timeout", kTeardownTimeout, nullptr);
    if (!location.empty())
        g_object_set(element, "location", location.c_str(), nullptr);
    return element;
}

void GstOvRtspPipeline::LinkSource()
{
    sourceHandlers.emplace(*this);
    sourceHandlers->ConnectSignal(source, "select-stream", G_CALLBACK(OnSelectStream));
    sourceHandlers->ConnectSignal(source, "pad-added", G_CALLBACK(OnSourcePadAdded));
}

void GstOvRtspPipeline::UnlinkSource()
{
    // Waits for an announcement in progress; the element's later ones reach nothing.
    sourceHandlers.reset();
    // The next session describes its own tracks.
    tracks.clear();
    firstPadSeen = false;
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

gboolean GstOvRtspPipeline::OnSelectStream(GstElement*, guint id, GstCaps* caps, gpointer userData)
{
    if (caps && gst_caps_get_size(caps)) {
        ov::Revocable<GstOvRtspPipeline>::Reach(userData, [&](GstOvRtspPipeline& pipeline) {
            const GstStructure* structure = gst_caps_get_structure(caps, 0);
            const char* media = gst_structure_get_string(structure, "media");
            const char* encoding = gst_structure_get_string(structure, "encoding-name");
            pipeline.tracks.push_back({ id, media ? media : "", encoding ? encoding : "" });
        });
    }
    // Every track is set up, as without this handler.
    return TRUE;
}

void GstOvRtspPipeline::OnSourcePadAdded(GstElement*, GstPad* pad, gpointer userData)
{
    // Not reached once the pipeline is gone or this pad's session has ended.
    ov::Revocable<GstOvRtspPipeline>::Reach(userData, [pad](GstOvRtspPipeline& pipeline) { pipeline.LinkSourcePad(pad); });
}

void GstOvRtspPipeline::LinkSourcePad(GstPad* pad)
{
    constexpr const char* function = "GstOvRtspPipeline::OnSourcePadAdded";

    // rtspsrc sets up every track it described before it plays, and a pad comes with a track's
    // first data: at the session's first pad all tracks are known, and no data has yet met an
    // unlinked pad (which ends the session with GStreamer's generic "Internal data stream error.").
    if (!std::exchange(firstPadSeen, true) && !tracks.empty() && !PlayedTrack())
        ReportNothingToPlay();

    auto caps = ov::adoptGRef(gst_pad_get_current_caps(pad));
    if (!caps) {
        OV_LOG_OBJECT(GST_LEVEL_ERROR, pad, function, "Pad has no caps");
        return;
    }

    const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
    const char* mediaType = structure ? gst_structure_get_name(structure) : "";
    const char* media = structure ? gst_structure_get_string(structure, "media") : nullptr;
    const char* encoding = structure ? gst_structure_get_string(structure, "encoding-name") : nullptr;

    OV_LOG_OBJECT(GST_LEVEL_DEBUG, bin.get(), function, "Source pad added: type %s", mediaType);

    if (std::strcmp(mediaType, "application/x-rtp")) {
        OV_LOG_OBJECT(GST_LEVEL_WARNING, pad, function, "Unknown pad type %s", mediaType);
        return;
    }

    // Audio, data and video this bin does not play stay unlinked, without a word.
    if (!media || std::strcmp(media, "video") || !encoding || !Plays(encoding))
        return;
    // Of several video tracks the first one that plays is linked, whichever sends first.
    guint id = 0, ssrc = 0, payloadType = 0;
    const std::optional<guint> played = PlayedTrack();
    if (played && std::sscanf(GST_PAD_NAME(pad), "recv_rtp_src_%u_%u_%u", &id, &ssrc, &payloadType) == 3 && id != *played)
        return;
    // A track of this session plays already.
    const bool h265InBin = h265Depayloader && GST_OBJECT_PARENT(h265Depayloader.get()) == GST_OBJECT_CAST(bin.get());
    auto playing = ov::adoptGRef(gst_element_get_static_pad(h265InBin ? h265Depayloader.get() : depayloader, "sink"));
    if (!playing || gst_pad_is_linked(playing.get()))
        return;

    GstElement* target = UseDecodingFor(encoding);
    auto sinkPad = ov::adoptGRef(target ? gst_element_get_static_pad(target, "sink") : nullptr);
    if (sinkPad)
        gst_pad_link(pad, sinkPad.get());
}

bool GstOvRtspPipeline::Plays(const std::string& encoding) const
{
    return (depayloader && SameEncoding(encoding, "H264")) || (h265Depayloader && SameEncoding(encoding, "H265"));
}

std::optional<guint> GstOvRtspPipeline::PlayedTrack() const
{
    for (const Track& track : tracks) {
        if (track.media == "video" && Plays(track.encoding))
            return track.id;
    }
    return std::nullopt;
}

GstElement* GstOvRtspPipeline::UseDecodingFor(const std::string& encoding)
{
    const bool h265InBin = h265Depayloader && GST_OBJECT_PARENT(h265Depayloader.get()) == GST_OBJECT_CAST(bin.get());
    const bool h265 = SameEncoding(encoding, "H265");
    if (h265 == h265InBin)
        return h265 ? h265Depayloader.get() : depayloader;

    auto converterSink = ov::adoptGRef(gst_element_get_static_pad(converter, "sink"));
    if (auto feeding = ov::adoptGRef(gst_pad_get_peer(converterSink.get())))
        gst_pad_unlink(feeding.get(), converterSink.get());
    GstElement* h265Elements[] = { h265Depayloader.get(), h265Parser.get(), h265Decoder.get() };
    if (h265) {
        gst_bin_add_many(bin.get(), h265Depayloader.get(), h265Parser.get(), h265Decoder.get(), nullptr);
        gst_element_link_many(h265Depayloader.get(), h265Parser.get(), h265Decoder.get(), converter, nullptr);
        // Downstream first: the decoder finds the sink's device through the converter, and each
        // element is ready before the one in front of it passes data on.
        for (GstElement* element : { h265Decoder.get(), h265Parser.get(), h265Depayloader.get() })
            gst_element_sync_state_with_parent(element);
        return h265Depayloader.get();
    }
    // Back to the bin of an H.264 session as it was made: the H.265 elements leave it, idle since
    // the session that used them ended.
    gst_element_link(decoder, converter);
    for (GstElement* element : h265Elements) {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(bin.get(), element);
    }
    return depayloader;
}

void GstOvRtspPipeline::ReportNothingToPlay()
{
    std::string offered;
    for (const Track& track : tracks)
        offered += (offered.empty() ? "" : ", ") + (track.media.empty() ? "?" : track.media) + " " + (track.encoding.empty() ? "?" : track.encoding);
    const std::string text = "No video of the RTSP session can be played: the camera offers " + offered + "; this player plays "
        + (h265Depayloader ? "H.264 and H.265" : "H.264") + " video";
    // Takes both texts.
    gst_element_message_full(GST_ELEMENT_CAST(bin.get()), GST_MESSAGE_ERROR, GST_STREAM_ERROR,
        GST_STREAM_ERROR_CODEC_NOT_FOUND, g_strdup(text.c_str()),
        g_strdup_printf("%s: %zu track(s) described, none of them video of an encoding this bin decodes", name.c_str(), tracks.size()),
        __FILE__, "GstOvRtspPipeline::OnSourcePadAdded", __LINE__);
}
