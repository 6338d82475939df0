// Shared set-up of the GStreamer Direct3D 11 library tests: GStreamer initialisation, emulated
// adapters, and a capture of GStreamer log lines.
#pragma once

#include <gst/d3d11/gstd3d11.h>
#include <gst/gst.h>

#include <d3d11_standin.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ov::test {

// The flag is a static local of an inline function, so every source file that includes this header
// shares the same one and gst_init runs a single time per test process, however many fixtures call
// this.
inline void initGStreamer()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

inline gint64 adapterLuid(UINT index)
{
    LUID luid {};
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. On failure the test is marked failed and the zeroed LUID is converted.
    EXPECT_EQ(D3D11StandinGetAdapterLuid(index, &luid), S_OK);
    return gst_d3d11_luid_to_int64(&luid);
}

// A LUID that no emulated adapter has.
inline gint64 unknownLuid()
{
    // Starts from the highest possible index and not from the count a fixture has set, so the
    // result does not change with the fixture's adapter count.
    return adapterLuid(D3D11_STANDIN_MAX_ADAPTERS - 1) + 0x1234;
}

// Base fixture: GStreamer up, `adapters` emulated adapters, no context overlap at the end.
class D3D11Test : public ::testing::Test {
protected:
    explicit D3D11Test(UINT adapters = 1)
        : m_adapters(adapters)
    {
    }
    // A derived fixture that overrides this must call it before it creates a device, since the
    // adapter count is set here.
    void SetUp() override
    {
        initGStreamer();
        ASSERT_EQ(D3D11StandinSetAdapterCount(m_adapters), S_OK);
        // Clears overlaps left by earlier tests, so that the check in TearDown speaks for this
        // test alone.
        D3D11StandinResetContextOverlapCount();
    }
    // Runs before the fixture's members are destroyed, so context use during their destruction is
    // not covered by this check.
    void TearDown() override { EXPECT_EQ(D3D11StandinGetContextOverlapCount(), 0u); }

private:
    UINT m_adapters;
};

// Records the GStreamer log lines of one category while it lives.
class LogCapture {
public:
    struct Line {
        GstDebugLevel level;
        std::string category;
        std::string file;
        std::string function;
        gint line;
        std::string message;
    };

    // The old threshold is read in the initialiser list, before the body changes it. Nested
    // captures of one category must end in reverse order to restore it properly.
    explicit LogCapture(GstDebugCategory* category, GstDebugLevel threshold = GST_LEVEL_ERROR)
        : m_category(category)
        , m_previous(gst_debug_category_get_threshold(category))
    {
        gst_debug_category_set_threshold(category, threshold);
        gst_debug_add_log_function(&LogCapture::log, this, nullptr);
    }
    ~LogCapture()
    {
        // The user data is this object's address, so only its own registration goes and other
        // captures keep running.
        gst_debug_remove_log_function_by_data(this);
        gst_debug_category_set_threshold(m_category, m_previous);
    }
    // Not copyable, because GStreamer holds the address of this object as callback data.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines()
    {
        // Log lines can arrive from other threads, so callers get a copy made under the lock.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    static void log(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function, gint line,
        GObject*, GstDebugMessage* message, gpointer userData)
    {
        auto* self = static_cast<LogCapture*>(userData);
        // A log function receives the lines of all categories, so the others are dropped here.
        if (category != self->m_category)
            return;
        std::lock_guard lock(self->m_mutex);
        // Everything is copied into strings because the message lives only for the call. Null
        // pointers become empty strings, as std::string cannot be built from null.
        self->m_lines.push_back({ level, gst_debug_category_get_name(category), file ? file : "", function ? function : "",
            line, gst_debug_message_get(message) ? gst_debug_message_get(message) : "" });
    }

    GstDebugCategory* m_category;
    GstDebugLevel m_previous;
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Counts GLib CRITICAL and WARNING messages (GStreamer's among them) while it lives.
class GLibCriticalCounter {
public:
    // While this object lives it replaces the previous default handler, so messages that reach it
    // are counted but not printed.
    GLibCriticalCounter()
        : m_previous(g_log_set_default_handler(&GLibCriticalCounter::handle, this))
    {
    }
    ~GLibCriticalCounter() { g_log_set_default_handler(m_previous, nullptr); }
    GLibCriticalCounter(const GLibCriticalCounter&) = delete;
    GLibCriticalCounter& operator=(const GLibCriticalCounter&) = delete;

    int count() const { return m_count; }

private:
    static void handle(const gchar*, GLogLevelFlags level, const gchar*, gpointer data)
    {
        // The level is a bit mask that can carry extra flags such as the fatal one, hence a bit
        // test and not a comparison.
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
            static_cast<GLibCriticalCounter*>(data)->m_count++;
    }

    GLogFunc m_previous;
    std::atomic<int> m_count { 0 };
};

} // namespace ov::test
