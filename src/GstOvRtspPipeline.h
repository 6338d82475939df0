// The source pipeline of "rtsp://" addresses: RTP over the RTSP connection, the session's first
// video track that can be played, H.264 or H.265 decoded on the GPU, then the base's converter.
// A session whose tracks hold no such video says so on the bus, naming what the camera offers.
//
// Each session has an "rtspsrc" of its own. Stop hands the playing one to the session worker,
// which sends its TEARDOWN and frees it off the host's thread, and a fresh one takes its place,
// so that a close that runs late never meets the session manager of the next Play.
#pragma once

#include "GstOvPipeline.h"
#include "GstOvSessionWorker.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class GstOvRtspPipeline final : public GstOvPipeline {
public:
    explicit GstOvRtspPipeline(std::string name);
    ~GstOvRtspPipeline() override;

    bool Load(const char* url) override;
    bool IsRtsp() override;
    void EnableDecorations(bool enable) override;
    void StartSession() override;
    void EndSession() override;
    void RenewSource() override;

    // Children of bin; no references of their own. `source` is the element of the current
    // session; it changes when a session ends. The H.264 elements are linked into the converter
    // from the start.
    GstElement* source { nullptr };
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
    // What the "pad-added" handler reaches the pipeline through. rtspsrc announces each track's
    // pad on that track's streaming thread, at any time until its session is closed, and a
    // handler already running is not stopped by its disconnection: each connection holds a
    // reference to this block, and `mutex` orders the announcements against each other (two
    // pads must not link to one sink pad at once), against the end of a session (`source`
    // changes under it) and against the destructor, which clears `pipeline` under it.
    struct PadHandler {
        explicit PadHandler(GstOvRtspPipeline* owner)
            : pipeline(owner)
        {
        }
        std::mutex mutex;
        GstOvRtspPipeline* pipeline;
    };

    // A track of the current session, as rtspsrc describes it before it sets the track up.
    struct Track {
        guint id;
        std::string media; // "video", "audio", ...
        std::string encoding; // the RTP encoding name, "H264"
    };

    // A new "rtspsrc" with the handlers, the properties of every session and the address.
    GstElement* CreateSource();
    // True while `source` is past READY or on its way there: its session has begun.
    bool SessionBegun() const;
    // Hands `source` to the session worker and clears it.
    void RetireSource();
    static gboolean OnSelectStream(GstElement* element, guint id, GstCaps* caps, gpointer userData);
    static void OnSourcePadAdded(GstElement* element, GstPad* pad, gpointer userData);
    // Links a pad of the current session's `source`, under the handler's mutex.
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

    std::shared_ptr<PadHandler> padHandler;
    gulong padAddedHandler { 0 };
    gulong selectStreamHandler { 0 };
    // The current session's tracks, and whether its first pad was seen; under padHandler's mutex,
    // cleared when the session's element retires.
    std::vector<Track> tracks;
    bool firstPadSeen { false };
    std::shared_ptr<GstOvSessionWorker::Session> sourceSession;
    // The address of the last Load, given to every new source element.
    std::string location;
};
