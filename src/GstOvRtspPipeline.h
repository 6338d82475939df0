// The source pipeline of "rtsp://" addresses: RTP over the RTSP connection, the session's first
// video track that can be played, depayloaded, parsed and decoded as the decoding table says
// (GstOvDecodingTable: on the renderer's GPU, or in software), then the base's converter. A
// session whose tracks hold no such video says so on the bus, naming what the camera offers.
//
// Each session has an "rtspsrc" of its own (the base's `source`), opened by Play's state change
// as every child of the bin. Stop hands the playing one to the session worker, which sends its
// TEARDOWN and frees it off the host's thread, and a fresh one takes its place, so that a close
// that runs late never meets the session manager of the next Play.
//
// A session is decoded in three steps, each on rtspsrc's threads:
// 1. "on-sdp": the camera's description gives every track; the first video track whose encoding
//    has a row that can be played here is the one to play, and a session without one tells the
//    host why, before anything is set up;
// 2. "select-stream": only that track is set up. rtspsrc numbers its tracks in the order of the
//    description. Of a session whose tracks are all refused, rtspsrc sets up none: it posts
//    "No supported stream was found. ..." (stream error CODEC_NOT_FOUND) after the DESCRIBE,
//    without a SETUP, which follows the bin's own text;
// 3. the track's pad: its row's depayloader and parser join the bin; at the parser's first caps,
//    where the stream's profile, chroma format and size are known, the decoder is chosen and
//    linked into the converter (with "d3d11upload" on the software path).
// The elements of one session stay in the bin until the next session's track replaces them.
#pragma once

#include "GstOvDecodingTable.h"
#include "GstOvPipeline.h"

#include <Revocable.h>

#include <gst/sdp/gstsdpmessage.h>

#include <optional>
#include <string>
#include <vector>

class GstOvRtspPipeline final : public GstOvPipeline {
public:
    explicit GstOvRtspPipeline(std::string name);

    bool Load(const char* url) override;
    bool IsRtsp() override;
    void EnableDecorations(bool enable) override;

    // The decoding elements of the last session whose track was linked: children of bin, no
    // references of their own; null before. `uploader` only on the software path.
    GstElement* depayloader { nullptr };
    GstElement* parser { nullptr };
    GstElement* decoder { nullptr };
    GstElement* uploader { nullptr };

private:
    // A track of the current session, as the camera describes it.
    struct Track {
        guint id;
        std::string media; // "video", "audio", ...
        std::string encoding; // the RTP encoding name, "H264"
    };

    // A new "rtspsrc" with the properties of every session and the address.
    GstElement* CreateSource() override;
    // Connects the handlers of `source`: its session's description, its track selection, its
    // pads.
    void LinkSource() override;
    // Revokes those handlers and forgets the session's tracks.
    void UnlinkSource() override;
    static void OnSdp(GstElement* element, GstSDPMessage* sdp, gpointer userData);
    static gboolean OnSelectStream(GstElement* element, guint id, GstCaps* caps, gpointer userData);
    static void OnSourcePadAdded(GstElement* element, GstPad* pad, gpointer userData);
    static GstPadProbeReturn OnParsedEvent(GstPad* pad, GstPadProbeInfo* info, gpointer userData);

    // The handlers' work, inside their block.
    //
    // Takes the session's tracks and chooses the one to play, or tells the host why none.
    void DescribeSession(std::vector<Track> sessionTracks);
    bool SelectTrack(guint id, const GstCaps* caps);
    void LinkSourcePad(GstPad* pad);
    // At each caps of the parsed stream: the first links the decoder, or tells the host why
    // none takes the stream; the software decoder's threads follow the size.
    GstPadProbeReturn OnParsedCaps(GstCaps* caps);
    // Takes the last session's decoding elements out of bin.
    void RemoveDecodingElements();
    // The adapter of the device that the renderer shares, asked downstream once per session.
    std::optional<int64_t> RendererAdapter();
    // Posts an error of the bin on the bus.
    void PostError(GQuark domain, gint code, const std::string& text, const std::string& debug, const char* function);
    // Tells the host that no track of the session can be played.
    void ReportNothingToPlay(const std::optional<GstOvDecodingTable::Refusal>& refusal);

    // The current session's; touched only inside the handlers' block, reset when the session's
    // element is unlinked.
    std::vector<Track> tracks;
    bool described { false };
    std::optional<Track> played;
    const GstOvDecodingTable::Row* playedRow { nullptr };
    std::optional<std::optional<int64_t>> rendererAdapter;
    // The decoding elements belong to the current session (else to an earlier one).
    bool elementsOfSession { false };
    // The software decoder's threads were last set for this size.
    std::pair<int, int> softwareSize { 0, 0 };
    // The address of the last Load, given to every new source element.
    std::string location;
    // What the handlers of `source` reach this pipeline through, one block per source element.
    // rtspsrc describes its session and tracks on its own thread and announces a track's pad and
    // pushes its data on that track's streaming thread, at any time until its session is closed,
    // and a handler already running is not stopped by a disconnection: the block is revoked when
    // the element is unlinked, and with this pipeline. Inside it the handlers run one at a time.
    // The last member, so that it is revoked before anything a handler uses goes.
    std::optional<ov::Revocable<GstOvRtspPipeline>> sourceHandlers;
};
