// The source pipeline of "rtsp://" addresses: RTP over the RTSP connection, first video track,
// H.264 decoded on the GPU, then the base's converter.
#pragma once

#include "GstOvPipeline.h"

#include <mutex>

class GstOvRtspPipeline final : public GstOvPipeline {
public:
    explicit GstOvRtspPipeline(std::string name);
    ~GstOvRtspPipeline() override;

    bool Load(const char* url) override;
    bool IsRtsp() override;
    void EnableDecorations(bool enable) override;

    // Children of bin; no references of their own.
    GstElement* source { nullptr };
    GstElement* depayloader { nullptr };
    GstElement* parser { nullptr };
    GstElement* decoder { nullptr };

private:
    static void OnSourcePadAdded(GstElement* element, GstPad* pad, gpointer userData);

    // rtspsrc announces each track's pad on that track's streaming thread, and gst_pad_link
    // does not keep two pads from linking to one sink pad at once: links are made one at a time.
    std::mutex padLinkMutex;
};
