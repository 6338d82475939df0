// The source pipeline of "rtsp://" addresses: RTP over the RTSP connection, the session's first
// video track that can be played, H.264 or H.265 decoded on the GPU, then the base's converter.
// A session whose tracks hold no such video says so on the bus, naming what the camera offers.
//
// Each session has an "rtspsrc" of its own (the base's `source`), opened by Play's state change
// as every child of the bin. Stop hands the playing one to the session worker, which sends its
// TEARDOWN and frees it off the host's thread, and a fresh one takes its place, so that a close
// that runs late never meets the session manager of the next Play.
#pragma once

#include "GstOvPipeline.h"

#include <Revocable.h>

#include <optional>
#include <string>
#include <vector>

class GstOvRtspPipeline final : public GstOvPipeline {
public:
    explicit GstOvRtspPipeline(std::string name);

    bool Load(const char* url) override;
    bool IsRtsp() override;
    void EnableDecorations(bool enable) override;

    // Children of bin; no references of their own. The H.264 elements are linked into the
    // converter from the start.
    GstElement* depayloader { nullptr };
    GstElement* parser { nullptr };
    GstElement* decoder { nullptr };
    // The H.265 elements, made with the bin when their plug-ins are there (null otherwise) and
    // held here: they are in bin, and feed the converter, from the first pad of an H.265 session
    // until the first pad of an H.264 one.
    ov::GRefPtr<GstElement> h265Depayloader;
    ov::GRefPtr<GstElement> h265Parser;
    ov::GRefPtr<GstElement> h265Decoder;

private:
    // A track of the current session, as rtspsrc describes it before it sets the track up.
    struct Track {
        guint id;
        std::string media; // "video", "audio", ...
        std::string encoding; // the RTP encoding name, "H264"
    };

    // A new "rtspsrc" with the properties of every session and the address.
    GstElement* CreateSource() override;
    // Connects the "select-stream" and "pad-added" handlers of `source`; its pads are linked as
    // they come.
    void LinkSource() override;
    // Revokes those handlers and forgets the session's tracks.
    void UnlinkSource() override;
    static gboolean OnSelectStream(GstElement* element, guint id, GstCaps* caps, gpointer userData);
    static void OnSourcePadAdded(GstElement* element, GstPad* pad, gpointer userData);
    // Links a pad of the current session's `source`; inside the handlers' block.
    void LinkSourcePad(GstPad* pad);
    // Whether this bin has the elements for video of that RTP encoding.
    bool Plays(const std::string& encoding) const;
    // The track that plays: the first video track whose encoding this bin plays, if any.
    std::optional<guint> PlayedTrack() const;
    // Puts the elements for `encoding` between the pads and the converter (H.265 in, or back out
    // for H.264); their depayloader, or null.
    GstElement* UseDecodingFor(const std::string& encoding);
    // Tells the host, through an error on the bus, that no track of the session can be played.
    void ReportNothingToPlay();

    // The current session's tracks, and whether its first pad was seen; touched only inside the
    // handlers' block, cleared when the session's element is unlinked.
    std::vector<Track> tracks;
    bool firstPadSeen { false };
    // The address of the last Load, given to every new source element.
    std::string location;
    // What the handlers of `source` reach this pipeline through, one block per source element.
    // rtspsrc describes each track and announces its pad on that track's streaming thread, at any
    // time until its session is closed, and a handler already running is not stopped by a
    // disconnection: the block is revoked when the element is unlinked, and with this pipeline.
    // Inside it the announcements run one at a time (two pads must not link to one sink pad at
    // once). The last member, so that it is revoked before anything a handler uses goes.
    std::optional<ov::Revocable<GstOvRtspPipeline>> sourceHandlers;
};
