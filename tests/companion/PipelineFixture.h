// A pipeline from an appsrc to an appsink, built from a launch description, with blocking
// push and pull: one picture in, one picture out, so that a test knows which picture it sees.
#pragma once

#include "Factories.h"
#include "GRefPtr.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace ov::test {

class AppPipeline {
public:
    // @description names its ends "src" (appsrc) and "sink" (appsink).
    explicit AppPipeline(const std::string& description)
    {
        GError* error = nullptr;
        m_pipeline = GRefPtr<GstElement>(gst_parse_launch(description.c_str(), &error));
        if (error) {
            ADD_FAILURE() << "cannot build \"" << description << "\": " << error->message;
            g_error_free(error);
            m_pipeline = nullptr;
            return;
        }
        m_src = adoptGRef(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "src"));
        m_sink = adoptGRef(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "sink"));
        if (m_src)
            g_object_set(m_src.get(), "format", GST_FORMAT_TIME, "block", TRUE, "max-buffers", guint64(2), nullptr);
        if (m_sink)
            g_object_set(m_sink.get(), "sync", FALSE, "max-buffers", 2u, nullptr);
    }
    ~AppPipeline()
    {
        if (m_pipeline)
            gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }

    explicit operator bool() const { return m_pipeline && m_src && m_sink; }
    GstElement* pipeline() const { return m_pipeline.get(); }
    GstElement* element(const char* name) const
    {
        GRefPtr<GstElement> found = adoptGRef(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), name));
        return found.get(); // the pipeline keeps it alive
    }

    void SetSrcCaps(const char* caps)
    {
        GRefPtr<GstCaps> parsed = adoptGRef(gst_caps_from_string(caps));
        g_object_set(m_src.get(), "caps", parsed.get(), nullptr);
    }

    bool Play() { return gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

    // Pushes a picture (the pipeline takes it) stamped with the next timestamp.
    bool Push(GstBuffer* buffer)
    {
        GST_BUFFER_PTS(buffer) = m_next;
        GST_BUFFER_DURATION(buffer) = GST_SECOND / 5;
        m_next += GST_SECOND / 5;
        return gst_app_src_push_buffer(GST_APP_SRC(m_src.get()), buffer) == GST_FLOW_OK;
    }

    // The next picture at the sink, or null after the timeout (the bus's error is reported).
    GRefPtr<GstSample> Pull(GstClockTime timeout = 10 * GST_SECOND)
    {
        GRefPtr<GstSample> sample = adoptGRef(gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink.get()), timeout));
        if (!sample)
            ReportBusError();
        return sample;
    }

    void ReportBusError()
    {
        GRefPtr<GstBus> bus = adoptGRef(gst_element_get_bus(m_pipeline.get()));
        while (GstMessage* raw = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
            GRefPtr<GstMessage> message = adoptGRef(raw);
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message.get(), &error, &debug);
            ADD_FAILURE() << "pipeline error: " << error->message << " (" << (debug ? debug : "") << ")";
            g_error_free(error);
            g_free(debug);
        }
    }

private:
    GRefPtr<GstElement> m_pipeline;
    GRefPtr<GstElement> m_src;
    GRefPtr<GstElement> m_sink;
    GstClockTime m_next { 0 };
};

} // namespace ov::test
