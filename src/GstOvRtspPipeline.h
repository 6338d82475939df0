// The source pipeline of "rtsp://" addresses: RTP over the RTSP connection, first video track,
// H.264 decoded on the GPU, then the base's converter.
//
// Each session has an "rtspsrc" of its own. Stop hands the playing one to the session worker,
// which sends its TEARDOWN and frees it off the host's thread, and puts a fresh one in its place,
// so that a close that runs late never meets the session manager of the next Play.
#pragma once

#include "GstOvPipeline.h"
#include "GstOvSessionWorker.h"

#include <memory>
#include <mutex>
#include <string>

class GstOvRtspPipeline final : public GstOvPipeline {
public:
    explicit GstOvRtspPipeline(std::string name);
    ~GstOvRtspPipeline() override;

    bool Load(const char* url) override;
    bool IsRtsp() override;
    void EnableDecorations(bool enable) override;
    void StartSession() override;
    void EndSession() override;

    // Children of bin; no references of their own. `source` is the element of the current
    // session; it changes when a session ends.
    GstElement* source { nullptr };
    GstElement* depayloader { nullptr };
    GstElement* parser { nullptr };
    GstElement* decoder { nullptr };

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

    // A new "rtspsrc" with the handler and the properties of every session, and the address.
    GstElement* CreateSource();
    // True while `source` is past READY or on its way there: its session has begun.
    bool SessionBegun() const;
    // Hands `source` to the session worker and clears it.
    void RetireSource();
    static void OnSourcePadAdded(GstElement* element, GstPad* pad, gpointer userData);
    // Links a pad of the current session's `source`, under the handler's mutex.
    void LinkSourcePad(GstPad* pad);

    std::shared_ptr<PadHandler> padHandler;
    gulong padAddedHandler { 0 };
    std::shared_ptr<GstOvSessionWorker::Session> sourceSession;
    // The address of the last Load, given to every new source element.
    std::string location;
};
