/*
 * Registers a GStreamer log function that copies each accepted line into a vector under a mutex
 * and wakes the waiters. The queries filter that vector under the same mutex and return copies,
 * which stay valid after Clear or further logging. The constructor changes process-wide debug
 * settings, and the destructor undoes them.
 */
#include "LogCapture.h"

#include <algorithm>

namespace ov::test {

LogCapture::LogCapture(GstDebugLevel threshold, std::string categories)
    : m_categories(std::move(categories))
{
    // The raised threshold would flood stderr through GStreamer's own printer; it stays only
    // when the developer asked for output with GST_DEBUG.
    if (!g_getenv("GST_DEBUG"))
        m_removedDefaultLog = gst_debug_remove_log_function(gst_debug_log_default) > 0;
    gst_debug_add_log_function(&LogCapture::LogFunction, this, nullptr);
    gst_debug_set_threshold_for_name(m_categories.c_str(), threshold);
}

LogCapture::~LogCapture()
{
    // Matching by user data removes this capture's registration alone, so another live capture
    // keeps its own.
    gst_debug_remove_log_function_by_data(this);
    gst_debug_unset_threshold_for_name(m_categories.c_str());
    if (m_removedDefaultLog)
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
}

void LogCapture::LogFunction(GstDebugCategory* category, GstDebugLevel level, const gchar* file,
    const gchar* function, gint line, GObject* object, GstDebugMessage* message, gpointer userData)
{
    auto* self = static_cast<LogCapture*>(userData);
    // Higher levels are more verbose. GStreamer leaves this check to the log function; without it,
    // lines beyond their own category's threshold would be kept.
    if (level > gst_debug_category_get_threshold(category))
        return;

    LogLine entry {
        level,
        gst_debug_category_get_name(category),
        file ? file : "",
        function ? function : "",
        line,
        object,
        {},
        gst_debug_message_get(message) ? gst_debug_message_get(message) : "",
    };
    if (object && GST_IS_OBJECT(object)) {
        // Read under the object's lock: the name may change on another thread.
        GST_OBJECT_LOCK(object);
        if (const char* name = GST_OBJECT_NAME(object))
            entry.objectName = name;
        GST_OBJECT_UNLOCK(object);
    }

    {
        // The object lock is released before m_mutex is taken, so the two are never nested here.
        std::lock_guard lock(self->m_mutex);
        self->m_lines.push_back(std::move(entry));
    }
    self->m_condition.notify_all();
}

std::vector<LogLine> LogCapture::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<LogLine> LogCapture::Lines(const Predicate& predicate) const
{
    std::lock_guard lock(m_mutex);
    std::vector<LogLine> result;
    std::copy_if(m_lines.begin(), m_lines.end(), std::back_inserter(result), predicate);
    return result;
}

std::vector<LogLine> LogCapture::Lines(GstDebugLevel level, std::string_view function, std::string_view message) const
{
    // Must not lock here: the predicate overload takes m_mutex itself, and that mutex is not
    // recursive.
    return Lines([&](const LogLine& line) {
        return line.level == level && line.function == function && (message.empty() || line.message == message);
    });
}

size_t LogCapture::Count(GstDebugLevel level, std::string_view function, std::string_view message) const
{
    return Lines(level, function, message).size();
}

size_t LogCapture::CountLevel(GstDebugLevel level) const
{
    return Lines([&](const LogLine& line) { return line.level == level; }).size();
}

bool LogCapture::WaitFor(const Predicate& predicate, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate runs with m_mutex held, so it must not call back into this capture.
    return m_condition.wait_for(lock, timeout, [&] { return std::any_of(m_lines.begin(), m_lines.end(), predicate); });
}

void LogCapture::Clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

} // namespace ov::test
