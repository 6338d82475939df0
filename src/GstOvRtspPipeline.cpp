#include "GstOvRtspPipeline.h"

#include "Logging.h"

#include <GRefPtr.h>
#include <gst/d3d11/gstd3d11.h>
#include <gst/pbutils/missing-plugins.h>
#include <gst/rtp/gstrtppayloads.h>

#include <cstdlib>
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
// The tracks a text names at most; a camera may describe thousands.
constexpr size_t kTracksNamed = 16;

// A new floating element of a session's decoding, named as CreateElement names them; the
// decoding table has made sure that its factory is there.
GstElement* CreateDecodingElement(const std::string& owner, const char* factory)
{
    return gst_element_factory_make(factory, (owner + "_" + factory).c_str());
}
} // namespace

GstOvRtspPipeline::GstOvRtspPipeline(std::string ownerName)
    : GstOvPipeline(std::move(ownerName), SessionOpener::Bin)
{
    // The decoding elements join the bin with the session's track, once its encoding is known.
    source = CreateSource();
    if (!missingFactories.empty() || !converter) {
        // The player reports what is missing once the bin is in its pipeline.
        DiscardElements({ &source });
        return;
    }
    ExposeSourcePad(converter);
    AddSource();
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
    sourceHandlers->ConnectSignal(source, "on-sdp", G_CALLBACK(OnSdp));
    sourceHandlers->ConnectSignal(source, "select-stream", G_CALLBACK(OnSelectStream));
    sourceHandlers->ConnectSignal(source, "pad-added", G_CALLBACK(OnSourcePadAdded));
}

void GstOvRtspPipeline::UnlinkSource()
{
    // Waits for a handler in progress; the element's later calls reach nothing.
    sourceHandlers.reset();
    // The next session describes its own tracks.
    tracks.clear();
    described = false;
    played.reset();
    playedRow = nullptr;
    rendererAdapter.reset();
    elementsOfSession = false;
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

void GstOvRtspPipeline::OnSdp(GstElement*, GstSDPMessage* sdp, gpointer userData)
{
    // Each media of the description is one of rtspsrc's tracks, numbered in this order; its
    // caps are the ones rtspsrc makes of it (the first format's).
    std::vector<Track> described;
    const guint count = sdp ? gst_sdp_message_medias_len(sdp) : 0;
    for (guint id = 0; id < count; ++id) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, id);
        const char* format = gst_sdp_media_formats_len(media) ? gst_sdp_media_get_format(media, 0) : nullptr;
        auto caps = ov::adoptGRef(format ? gst_sdp_media_get_caps_from_media(media, atoi(format)) : nullptr);
        const GstStructure* structure = caps && gst_caps_get_size(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
        const char* encoding = structure ? gst_structure_get_string(structure, "encoding-name") : nullptr;
        // A static payload type may come without its rtpmap: the payload type names it.
        const GstRTPPayloadInfo* info = format && !encoding ? gst_rtp_payload_info_for_pt(atoi(format)) : nullptr;
        if (info)
            encoding = info->encoding_name;
        const char* kind = gst_sdp_media_get_media(media);
        described.push_back({ id, kind ? kind : "", encoding ? encoding : "" });
    }
    ov::Revocable<GstOvRtspPipeline>::Reach(userData, [&](GstOvRtspPipeline& pipeline) { pipeline.DescribeSession(std::move(described)); });
}

void GstOvRtspPipeline::DescribeSession(std::vector<Track> sessionTracks)
{
    constexpr const char* function = "GstOvRtspPipeline::OnSdp";
    tracks = std::move(sessionTracks);
    described = true;
    played.reset();
    playedRow = nullptr;
    // The first refusal of a video track whose encoding has a row: why a camera whose video is
    // known cannot be played.
    std::optional<GstOvDecodingTable::Refusal> refusal;
    for (const Track& track : tracks) {
        const GstOvDecodingTable::Row* row = track.media == "video" ? GstOvDecodingTable::Find(track.encoding) : nullptr;
        if (!row)
            continue;
        if (auto why = GstOvDecodingTable::Refuse(*row, RendererAdapter())) {
            OV_LOG_OBJECT(GST_LEVEL_INFO, bin.get(), function, "Track %u (%s video) is not played: %s", track.id, row->codec,
                why->text.c_str());
            if (!refusal)
                refusal = std::move(why);
            continue;
        }
        played = track;
        playedRow = row;
        OV_LOG_OBJECT(GST_LEVEL_DEBUG, bin.get(), function, "Track %u of %zu (%s video) is set up", track.id, tracks.size(), row->codec);
        return;
    }
    ReportNothingToPlay(refusal);
}

gboolean GstOvRtspPipeline::OnSelectStream(GstElement*, guint id, GstCaps* caps, gpointer userData)
{
    // A track of a session that has ended is not set up.
    gboolean selected = FALSE;
    ov::Revocable<GstOvRtspPipeline>::Reach(userData, [&](GstOvRtspPipeline& pipeline) { selected = pipeline.SelectTrack(id, caps); });
    return selected;
}

bool GstOvRtspPipeline::SelectTrack(guint id, const GstCaps* caps)
{
    if (!described) {
        // Without a description (rtspsrc always gives one first), each track's own caps say
        // what it is, and the first one that plays is set up.
        const GstStructure* structure = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        const char* media = structure ? gst_structure_get_string(structure, "media") : nullptr;
        const char* encoding = structure ? gst_structure_get_string(structure, "encoding-name") : nullptr;
        Track track { id, media ? media : "", encoding ? encoding : "" };
        tracks.push_back(track);
        const GstOvDecodingTable::Row* row = track.media == "video" ? GstOvDecodingTable::Find(track.encoding) : nullptr;
        if (!played && row && !GstOvDecodingTable::Refuse(*row, RendererAdapter())) {
            played = track;
            playedRow = row;
        }
    }
    return played && played->id == id;
}

void GstOvRtspPipeline::OnSourcePadAdded(GstElement*, GstPad* pad, gpointer userData)
{
    // Not reached once the pipeline is gone or this pad's session has ended.
    ov::Revocable<GstOvRtspPipeline>::Reach(userData, [pad](GstOvRtspPipeline& pipeline) { pipeline.LinkSourcePad(pad); });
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
    const char* encoding = structure ? gst_structure_get_string(structure, "encoding-name") : nullptr;

    OV_LOG_OBJECT(GST_LEVEL_DEBUG, bin.get(), function, "Source pad added: type %s", mediaType);

    if (std::strcmp(mediaType, "application/x-rtp")) {
        OV_LOG_OBJECT(GST_LEVEL_WARNING, pad, function, "Unknown pad type %s", mediaType);
        return;
    }
    // Only the played track is set up; anything else (audio, data, video this bin does not
    // play) stays unlinked, without a word.
    if (!playedRow || !media || std::strcmp(media, "video") || !encoding || GstOvDecodingTable::Find(encoding) != playedRow)
        return;

    if (!elementsOfSession) {
        RemoveDecodingElements();
        depayloader = CreateDecodingElement(name, playedRow->depayloader);
        parser = CreateDecodingElement(name, playedRow->parser);
        if (!depayloader || !parser) {
            DiscardElements({ &depayloader, &parser });
            return;
        }
        gst_bin_add_many(bin.get(), depayloader, parser, nullptr);
        gst_element_link(depayloader, parser);
        // The decoder is chosen at the parsed stream's first caps.
        auto parsed = ov::adoptGRef(gst_element_get_static_pad(parser, "src"));
        gst_pad_add_probe(parsed.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnParsedEvent, sourceHandlers->UserData(),
            ov::Revocable<GstOvRtspPipeline>::ReleaseUserData);
        // Downstream first: each element is ready before the one in front of it passes data on.
        gst_element_sync_state_with_parent(parser);
        gst_element_sync_state_with_parent(depayloader);
        elementsOfSession = true;
        softwareSize = { 0, 0 };
    }
    // A track's first pad, or the pad of a new sender of it (the old one's is gone by then).
    auto sinkPad = ov::adoptGRef(gst_element_get_static_pad(depayloader, "sink"));
    if (!gst_pad_is_linked(sinkPad.get()))
        gst_pad_link(pad, sinkPad.get());
}

GstPadProbeReturn GstOvRtspPipeline::OnParsedEvent(GstPad*, GstPadProbeInfo* info, gpointer userData)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstPadProbeReturn result = GST_PAD_PROBE_OK;
    ov::Revocable<GstOvRtspPipeline>::Reach(userData, [&](GstOvRtspPipeline& pipeline) { result = pipeline.OnParsedCaps(caps); });
    return result;
}

GstPadProbeReturn GstOvRtspPipeline::OnParsedCaps(GstCaps* caps)
{
    constexpr const char* function = "GstOvRtspPipeline::OnParsedCaps";
    const GstStructure* structure = gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0;
    if (structure) {
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
    }
    // The software decoder takes its number of threads when the caps reach it and it (re)opens.
    auto setThreads = [&] {
        if (!uploader || softwareSize == std::pair { width, height })
            return;
        softwareSize = { width, height };
        g_object_set(decoder, "max-threads", GstOvDecodingTable::SoftwareThreads(width, height), nullptr);
    };
    if (decoder) {
        setThreads();
        return GST_PAD_PROBE_OK;
    }
    if (!playedRow || !converter)
        return GST_PAD_PROBE_OK;

    GstOvDecodingTable::Choice choice = GstOvDecodingTable::Choose(*playedRow, caps, RendererAdapter(), name);
    if (!choice.decoder) {
        // The parser's pictures go nowhere: GStreamer's "Internal data stream error." follows.
        PostError(GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND, choice.text,
            name + ": track " + std::to_string(played->id) + ", caps " + ov::GUniqueString(gst_caps_to_string(caps)).get(), function);
        return GST_PAD_PROBE_OK;
    }

    decoder = choice.decoder.get();
    gst_bin_add(bin.get(), decoder);
    GstElement* last = decoder;
    if (choice.software) {
        uploader = CreateDecodingElement(name, GstOvDecodingTable::kUploader);
        gst_bin_add(bin.get(), uploader);
        gst_element_link(decoder, uploader);
        last = uploader;
        setThreads();
    }
    gst_element_link(last, converter);
    gst_element_link(parser, decoder);
    // Downstream first: the decoder and the uploader find the renderer's device through the
    // converter.
    if (uploader)
        gst_element_sync_state_with_parent(uploader);
    gst_element_sync_state_with_parent(decoder);
    OV_LOG_OBJECT(GST_LEVEL_INFO, bin.get(), function, "Track %u: %s", played->id, choice.text.c_str());
    // Linked while these caps were on their way: dropped here, they go again, after the stream's
    // start and before its segment, with the next event or buffer, as the decoder must see them.
    return GST_PAD_PROBE_DROP;
}

void GstOvRtspPipeline::RemoveDecodingElements()
{
    for (GstElement** element : { &depayloader, &parser, &decoder, &uploader }) {
        if (!*element)
            continue;
        gst_element_set_state(*element, GST_STATE_NULL);
        gst_bin_remove(bin.get(), *element);
        *element = nullptr;
    }
}

std::optional<int64_t> GstOvRtspPipeline::RendererAdapter()
{
    if (rendererAdapter)
        return *rendererAdapter;
    rendererAdapter.emplace();
    auto query = ov::adoptGRef(gst_query_new_context(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE));
    if (!ghostPad || !gst_pad_peer_query(ghostPad, query.get()))
        return std::nullopt;
    GstContext* context = nullptr;
    gst_query_parse_context(query.get(), &context);
    const GstStructure* structure = context ? gst_context_get_structure(context) : nullptr;
    GstD3D11Device* rawDevice = nullptr;
    if (!structure || !gst_structure_get(structure, "device", GST_TYPE_D3D11_DEVICE, &rawDevice, nullptr))
        return std::nullopt;
    auto device = ov::adoptGRef(rawDevice);
    gint64 luid = 0;
    g_object_get(device.get(), "adapter-luid", &luid, nullptr);
    rendererAdapter = std::optional<int64_t>(luid);
    return luid;
}

void GstOvRtspPipeline::PostError(GQuark domain, gint code, const std::string& text, const std::string& debug, const char* function)
{
    // Takes both texts.
    gst_element_message_full(GST_ELEMENT_CAST(bin.get()), GST_MESSAGE_ERROR, domain, code, g_strdup(text.c_str()),
        g_strdup(debug.c_str()), __FILE__, function, __LINE__);
}

void GstOvRtspPipeline::ReportNothingToPlay(const std::optional<GstOvDecodingTable::Refusal>& refusal)
{
    constexpr const char* function = "GstOvRtspPipeline::OnSdp";
    const std::string debug = name + ": " + std::to_string(tracks.size()) + " track(s) described, none of them video that can be played here";
    if (refusal && refusal->missingPlugin) {
        GstElement* element = GST_ELEMENT_CAST(bin.get());
        for (const std::string& factory : refusal->missingFactories)
            gst_element_post_message(element, gst_missing_element_message_new(element, factory.c_str()));
        PostError(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN, refusal->text, debug, function);
        return;
    }
    if (refusal) {
        PostError(GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND, refusal->text, debug, function);
        return;
    }
    std::string offered;
    for (size_t i = 0; i < tracks.size() && i < kTracksNamed; ++i) {
        const Track& track = tracks[i];
        offered += (offered.empty() ? "" : ", ") + (track.media.empty() ? "?" : track.media) + " "
            + (track.encoding.empty() ? "?" : track.encoding);
    }
    if (tracks.size() > kTracksNamed)
        offered += " and " + std::to_string(tracks.size() - kTracksNamed) + " more tracks";
    if (offered.empty())
        offered = "no tracks";
    PostError(GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND,
        "No video of the RTSP session can be played: the camera offers " + offered + "; this player plays "
            + GstOvDecodingTable::Codecs() + " video",
        debug, function);
}
