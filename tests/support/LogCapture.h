// Captures GStreamer log lines for assertions: level, category, function, file, line, object and
// the formatted message of every line that passes the thresholds set here.
//
//   ov::test::LogCapture log;                       // "default" category at DEBUG while it lives
//   ... run the code ...
//   EXPECT_EQ(log.Count(GST_LEVEL_ERROR, "GstOrvanePlayer::CreateSink"), 1u);
//   ASSERT_TRUE(log.WaitFor([](const auto& line) { return line.message == "Received EOS"; }));
//
// The capture may be created before gst_init(); lines logged before it exist are not seen.
// Lines are kept in the order GStreamer delivers them, from any thread. Unless GST_DEBUG is set,
// GStreamer's own printing to stderr is off while a capture lives.
#pragma once

#include "Waiting.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ov::test {

struct LogLine {
    GstDebugLevel level;
    std::string category;
    std::string file;
    std::string function;
    int line;
    // The object's pointer and its GStreamer name (empty when there is none or it is no GstObject).
    const void* object;
    std::string objectName;
    std::string message;
};

class LogCapture {
public:
    using Predicate = std::function<bool(const LogLine&)>;

    // Raises the threshold of the categories matching `categories` (a GST_DEBUG-style name
    // pattern) to `threshold` for the capture's lifetime.
    explicit LogCapture(GstDebugLevel threshold = GST_LEVEL_DEBUG, std::string categories = "default");
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    std::vector<LogLine> Lines(const Predicate& predicate) const;
    // Lines of that level and function; an empty message matches every message, otherwise the
    // message must be equal.
    std::vector<LogLine> Lines(GstDebugLevel level, std::string_view function, std::string_view message = {}) const;
    size_t Count(GstDebugLevel level, std::string_view function, std::string_view message = {}) const;
    // Lines at exactly that level, from any function.
    size_t CountLevel(GstDebugLevel level) const;

    // Waits until a captured line (also one captured before the call) matches; false at the
    // deadline.
    bool WaitFor(const Predicate& predicate, std::chrono::milliseconds timeout = kDeadline) const;

    void Clear();

private:
    static void LogFunction(GstDebugCategory*, GstDebugLevel, const gchar* file, const gchar* function,
        gint line, GObject* object, GstDebugMessage*, gpointer userData);

    std::string m_categories;
    bool m_removedDefaultLog { false };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_condition;
    std::vector<LogLine> m_lines;
};

} // namespace ov::test
