// Records the GStreamer log lines of one debug category while it lives.
#pragma once

#include <gst/gst.h>

#include <mutex>
#include <string>
#include <vector>

namespace ov::test {

class LogCapture {
public:
    struct Line {
        GstDebugLevel level;
        std::string function;
        std::string message;
    };

    LogCapture(const char* category, GstDebugLevel threshold)
        : m_category(category)
    {
        gst_debug_set_threshold_for_name(category, threshold);
        gst_debug_add_log_function(&LogCapture::Log, this, nullptr);
    }
    ~LogCapture() { gst_debug_remove_log_function_by_data(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines(GstDebugLevel level) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Line> result;
        for (const Line& line : m_lines) {
            if (line.level == level)
                result.push_back(line);
        }
        return result;
    }

private:
    static void Log(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar* function, gint, GObject*,
        GstDebugMessage* message, gpointer data)
    {
        auto* self = static_cast<LogCapture*>(data);
        if (self->m_category != gst_debug_category_get_name(category))
            return;
        std::lock_guard lock(self->m_mutex);
        self->m_lines.push_back({ level, function, gst_debug_message_get(message) });
    }

    std::string m_category;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

} // namespace ov::test
