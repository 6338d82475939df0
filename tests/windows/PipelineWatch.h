// PipelineWatch: what the pictures of each player's pipeline did, seen from inside GStreamer (the
// same GStreamer the library runs on: the check program loads dist/bin's DLLs). A tracer hook on
// every buffer push records, per pipeline, which element pushed pictures in which Direct3D 11
// device's memory, and what reached the player's sink element (count, picture sizes). The
// renderer's device is asked for the way the elements ask for it: a Direct3D 11 context query on
// the sink element's pad (the app sink's or d3d11videosink's).
//
// Also LogWatch: GStreamer's warnings and errors, as the library and the elements log them, and
// the library's INFO lines (which decoder plays a camera).
#pragma once

#include "GRefPtr.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ov::check {

using PictureSize = std::pair<int, int>;

struct ElementOutput {
    std::string factory;
    GRefPtr<GstElement> element;
    uint64_t buffers { 0 };
    // The devices of the Direct3D 11 memory it pushed; compared, never used.
    std::set<const GstD3D11Device*> devices;
};

struct PipelineRecord {
    std::map<std::string, ElementOutput> elements; // by the element's path in the pipeline
    std::string sinkFactory; // "appsink" or "d3d11videosink"
    GRefPtr<GstPad> sinkPad;
    uint64_t sinkBuffers { 0 }; // pictures that reached the sink element
    std::map<PictureSize, uint64_t> sinkSizes;
    PictureSize lastSinkSize { 0, 0 };
};

class PipelineWatch {
public:
    // Registers the tracer hook. GStreamer must be initialised (the first CreatePlayer does it).
    static PipelineWatch& Install();

    // A copy of what the pipeline of that name (the player's name) has done so far.
    PipelineRecord Snapshot(const std::string& pipeline) const;
    bool WaitFor(const std::string& pipeline, std::chrono::milliseconds timeout, const std::function<bool(const PipelineRecord&)>& done) const;

    // The device that the pipeline's sink element hands upstream, or null.
    GRefPtr<GstD3D11Device> SinkDevice(const std::string& pipeline) const;

private:
    PipelineWatch() = default;
    static void OnPadPushPre(GstTracer*, guint64 timestamp, GstPad*, GstBuffer*);
    void Record(GstPad*, GstBuffer*);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, PipelineRecord> m_pipelines;
};

// The device a Direct3D 11 context of the element carries ("gst.d3d11.device.handle"), or null.
GRefPtr<GstD3D11Device> ContextDevice(GstElement*);
std::string DeviceDescription(GstD3D11Device*);

class LogWatch {
public:
    // Also turns the INFO lines of GStreamer's default category, the library's, on.
    static LogWatch& Install();
    // The lines logged since the given mark ("LEVEL function: message"), and the next mark.
    std::vector<std::string> LinesSince(size_t mark) const;
    size_t Mark() const;

private:
    LogWatch() = default;
    static void OnLog(GstDebugCategory*, GstDebugLevel, const gchar* file, const gchar* function, gint line,
        GObject*, GstDebugMessage*, gpointer);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace ov::check
