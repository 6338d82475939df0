// What the RTSP source's tests play rtspsrc with: a session's description ("on-sdp") made from
// track names, its track selection ("select-stream"), pads announced as rtspsrc announces them,
// and element factories hidden from GStreamer's registry for a while (a machine without them).
#pragma once

#include <GRefPtr.h>

#include <gst/gst.h>
#include <gst/sdp/gstsdpmessage.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::test {

// A camera's description of tracks given as "media ENCODING" ("video H264", "audio PCMA"), each
// with a dynamic payload type and its rtpmap; "audio PCMU" keeps PCMU's static payload type
// without one, as cameras send it.
inline std::string SessionDescription(const std::vector<std::string>& tracks)
{
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\na=control:*\r\n";
    for (size_t i = 0; i < tracks.size(); ++i) {
        const std::string media = tracks[i].substr(0, tracks[i].find(' '));
        const std::string encoding = tracks[i].substr(tracks[i].find(' ') + 1);
        const std::string control = "a=control:stream=" + std::to_string(i) + "\r\n";
        if (encoding == "PCMU") {
            sdp += "m=audio 0 RTP/AVP 0\r\n" + control;
            continue;
        }
        const int clockRate = media == "audio" ? 8000 : 90000;
        sdp += "m=" + media + " 0 RTP/AVP 96\r\na=rtpmap:96 " + encoding + "/" + std::to_string(clockRate) + "\r\n" + control;
    }
    return sdp;
}

// rtspsrc's "on-sdp": the session's description, before any track is set up.
inline void DescribeSession(GstElement* source, const std::vector<std::string>& tracks)
{
    GstSDPMessage* sdp = nullptr;
    ASSERT_EQ(gst_sdp_message_new_from_text(SessionDescription(tracks).c_str(), &sdp), GST_SDP_OK);
    g_signal_emit_by_name(source, "on-sdp", sdp);
    gst_sdp_message_free(sdp);
}

// rtspsrc's "select-stream" for each track in turn, with the caps it gives ("video H264"):
// whether the track is set up.
inline std::vector<bool> SelectTracks(GstElement* source, const std::vector<std::string>& tracks)
{
    std::vector<bool> selected;
    for (guint id = 0; id < tracks.size(); ++id) {
        const std::string media = tracks[id].substr(0, tracks[id].find(' '));
        const std::string encoding = tracks[id].substr(tracks[id].find(' ') + 1);
        auto caps = adoptGRef(gst_caps_new_simple("application/x-unknown", "media", G_TYPE_STRING, media.c_str(), "encoding-name",
            G_TYPE_STRING, encoding.c_str(), nullptr));
        gboolean answer = FALSE;
        g_signal_emit_by_name(source, "select-stream", id, caps.get(), &answer);
        selected.push_back(answer);
    }
    return selected;
}

// A source pad with the given caps, as rtspsrc would announce it (its name as rtspsrc gives it:
// track, SSRC, payload type).
inline GRefPtr<GstPad> MakeAnnouncedPad(const char* caps, const char* name = "recv_rtp_src_0_1111_96")
{
    auto pad = GRefPtr<GstPad>(gst_pad_new(name, GST_PAD_SRC));
    gst_pad_set_active(pad.get(), TRUE);
    if (caps) {
        gst_pad_push_event(pad.get(), gst_event_new_stream_start("test"));
        gst_pad_push_event(pad.get(), gst_event_new_caps(adoptGRef(gst_caps_from_string(caps)).get()));
    }
    return pad;
}

// Element factories taken out of GStreamer's registry while this lives: as on a machine without
// them (GStreamer neither finds nor makes them).
class HiddenFactories {
public:
    explicit HiddenFactories(const std::vector<const char*>& names)
    {
        for (const char* name : names) {
            auto feature = adoptGRef(gst_registry_lookup_feature(gst_registry_get(), name));
            // Its plug-in loaded first: loading it later would register the feature again.
            auto loaded = adoptGRef(feature ? gst_plugin_feature_load(feature.get()) : nullptr);
            if (!loaded)
                continue;
            gst_registry_remove_feature(gst_registry_get(), loaded.get());
            m_hidden.push_back(std::move(loaded));
        }
    }
    ~HiddenFactories()
    {
        for (auto& feature : m_hidden)
            gst_registry_add_feature(gst_registry_get(), feature.get());
    }
    HiddenFactories(const HiddenFactories&) = delete;
    HiddenFactories& operator=(const HiddenFactories&) = delete;

private:
    std::vector<GRefPtr<GstPluginFeature>> m_hidden;
};

} // namespace ov::test
