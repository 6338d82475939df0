#include "PipelineWatch.h"

#include <gst/d3d11/gstd3d11.h>

namespace ov::check {

namespace {

// GstTracer is abstract: the hook needs an instance of a type of our own.
GType CheckTracerType()
{
    // GObject accepts a type name once per process, so the static keeps a second call from
    // registering it again. The class and instance sizes are GstTracer's own, as the type adds no
    // fields.
    static GType type = g_type_register_static_simple(GST_TYPE_TRACER, "OvCheckTracer", sizeof(GstTracerClass), nullptr,
        sizeof(GstTracer), nullptr, GTypeFlags(0));
    return type;
}

std::string FactoryName(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

// Takes over the new reference of gst_pad_get_peer and the like. A pad or element that is still
// floating (linked before its parent took it) is in no pipeline yet: its reference is given back.
template <typename T>
GRefPtr<T> TakeUnlessFloating(T* object)
{
    if (object && g_object_is_floating(object)) {
        gst_object_unref(object);
        return nullptr;
    }
    return adoptGRef(object);
}

// The pipeline the element is in, or null for an element outside one.
GRefPtr<GstObject> TopLevel(GstElement* element)
{
    GRefPtr<GstObject> top(GST_OBJECT(element));
    // Ends at an object with no parent, or with one still floating. In the latter case the top is
    // usually a plain bin or element, so the caller gets null and skips the push.
    while (GRefPtr<GstObject> parent = TakeUnlessFloating(gst_object_get_parent(top.get())))
        top = parent;
    return GST_IS_PIPELINE(top.get()) ? top : nullptr;
}

} // namespace

PipelineWatch& PipelineWatch::Install()
{
    // Never deleted, as streaming threads may still call the hook while the process shuts down. A
    // push on another thread during the initialiser waits in Install() until the object is ready.
    static PipelineWatch* watch = [] {
        auto* created = new PipelineWatch;
        // The tracing framework keeps the tracer for the life of the process.
        GRefPtr<GstObject> tracer(GST_OBJECT(g_object_new(CheckTracerType(), nullptr)));
        gst_tracing_register_hook(GST_TRACER(tracer.get()), "pad-push-pre", G_CALLBACK(&PipelineWatch::OnPadPushPre));
        return created;
    }();
    return *watch;
}

void PipelineWatch::OnPadPushPre(GstTracer*, guint64, GstPad* pad, GstBuffer* buffer)
{
    Install().Record(pad, buffer);
}

void PipelineWatch::Record(GstPad* pad, GstBuffer* buffer)
{
    // Internal pads of ghost pads have no element as their parent.
    GRefPtr<GstElement> element = TakeUnlessFloating(gst_pad_get_parent_element(pad));
    if (!element)
        return;
    GRefPtr<GstObject> pipeline = TopLevel(element.get());
    if (!pipeline)
        return;

    GRefPtr<GstPad> peer = TakeUnlessFloating(gst_pad_get_peer(pad));
    GRefPtr<GstElement> peerElement = peer ? TakeUnlessFloating(gst_pad_get_parent_element(peer.get())) : nullptr;
    std::string peerFactory = peerElement ? FactoryName(peerElement.get()) : "";
    // Stays 0x0 when the pad has no caps or the caps lack a field, since gst_structure_get_int
    // leaves its target alone on failure; such pictures are counted under that size.
    PictureSize size { 0, 0 };
    if (peerFactory == "appsink" || peerFactory == "d3d11videosink") {
        if (GRefPtr<GstCaps> caps = adoptGRef(gst_pad_get_current_caps(pad))) {
            const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
            gst_structure_get_int(structure, "width", &size.first);
            gst_structure_get_int(structure, "height", &size.second);
        }
    }

    std::set<const GstD3D11Device*> devices;
    for (guint i = 0, count = gst_buffer_n_memory(buffer); i < count; ++i) {
        GstMemory* memory = gst_buffer_peek_memory(buffer, i);
        if (gst_is_d3d11_memory(memory))
            devices.insert(GST_D3D11_MEMORY_CAST(memory)->device);
    }
    GUniquePtr<gchar> path(gst_object_get_path_string(GST_OBJECT(element.get())));

    // The GStreamer lookups above run before the lock is taken, so pushing threads hold each other
    // up only for the map update.
    std::lock_guard lock(m_mutex);
    PipelineRecord& record = m_pipelines[GST_OBJECT_NAME(pipeline.get())];
    // Bins push through their ghost pads only what an element inside them pushed first.
    if (!GST_IS_BIN(element.get())) {
        // The full path keeps elements of the same name in different bins apart. The stored
        // reference keeps the element alive as long as the record or a copy of it.
        ElementOutput& output = record.elements[path.get()];
        if (!output.element) {
            output.element = element;
            output.factory = FactoryName(element.get());
        }
        ++output.buffers;
        output.devices.insert(devices.begin(), devices.end());
    }
    if (!peerFactory.empty() && (peerFactory == "appsink" || peerFactory == "d3d11videosink")) {
        if (!record.sinkPad) {
            record.sinkPad = peer;
            record.sinkFactory = peerFactory;
        }
        ++record.sinkBuffers;
        // Three pictures of 320x240 and then one of 640x480 give sinkBuffers 4, sinkSizes 3 and 1,
        // and lastSinkSize 640x480.
        ++record.sinkSizes[size];
        record.lastSinkSize = size;
    }
    // Waiters for different pipelines share this one condition, so all must wake and test their
    // own.
    m_changed.notify_all();
}

PipelineRecord PipelineWatch::Snapshot(const std::string& pipeline) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_pipelines.find(pipeline);
    return found == m_pipelines.end() ? PipelineRecord {} : found->second;
}

bool PipelineWatch::WaitFor(const std::string& pipeline, std::chrono::milliseconds timeout, const std::function<bool(const PipelineRecord&)>& done) const
{
    std::unique_lock lock(m_mutex);
    // The test runs first without waiting, then after each wake-up, always with m_mutex held: done
    // must not call back into Snapshot, WaitFor or SinkDevice. It sees an empty record until the
    // pipeline's first push, and its copy lasts only for that call.
    return m_changed.wait_for(lock, timeout, [&] {
        auto found = m_pipelines.find(pipeline);
        return done(found == m_pipelines.end() ? PipelineRecord {} : found->second);
    });
}

namespace {

// The device a "gst.d3d11.device.handle" context carries, or null.
GRefPtr<GstD3D11Device> DeviceOfContext(GstContext* context)
{
    GstD3D11Device* device = nullptr;
    if (context)
        gst_structure_get(gst_context_get_structure(context), "device", GST_TYPE_D3D11_DEVICE, &device, nullptr);
    // gst_structure_get hands out a new reference, which is adopted here; without a context or a
    // device field the pointer is still null.
    return adoptGRef(device);
}

} // namespace

GRefPtr<GstD3D11Device> PipelineWatch::SinkDevice(const std::string& pipeline) const
{
    // Snapshot has released m_mutex before the query enters GStreamer, and the copied reference
    // keeps the pad alive meanwhile.
    GRefPtr<GstPad> pad = Snapshot(pipeline).sinkPad;
    if (!pad)
        return nullptr;
    GRefPtr<GstQuery> query = adoptGRef(gst_query_new_context(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE));
    GstContext* context = nullptr;
    // The parsed context still belongs to the query, so the query has to outlive the
    // DeviceOfContext call.
    if (gst_pad_query(pad.get(), query.get()))
        gst_query_parse_context(query.get(), &context);
    return DeviceOfContext(context);
}

GRefPtr<GstD3D11Device> ContextDevice(GstElement* element)
{
    GRefPtr<GstContext> context = adoptGRef(gst_element_get_context(element, GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE));
    return DeviceOfContext(context.get());
}

std::string DeviceDescription(GstD3D11Device* device)
{
    gchar* description = nullptr;
    g_object_get(device, "description", &description, nullptr);
    GUniquePtr<gchar> owned(description);
    return description ? description : "";
}

LogWatch& LogWatch::Install()
{
    static LogWatch* watch = [] {
        auto* created = new LogWatch;
        gst_debug_add_log_function(&LogWatch::OnLog, created, nullptr);
        if (gst_debug_category_get_threshold(GST_CAT_DEFAULT) < GST_LEVEL_INFO)
            gst_debug_category_set_threshold(GST_CAT_DEFAULT, GST_LEVEL_INFO);
        return created;
    }();
    return *watch;
}

void LogWatch::OnLog(GstDebugCategory*, GstDebugLevel level, const gchar*, const gchar* function, gint, GObject*,
    GstDebugMessage* message, gpointer userData)
{
    if (level > GST_LEVEL_INFO)
        return;
    auto* watch = static_cast<LogWatch*>(userData);
    std::string line = std::string(gst_debug_level_get_name(level)) + " " + (function ? function : "") + ": "
        + (gst_debug_message_get(message) ? gst_debug_message_get(message) : "");
    std::lock_guard lock(watch->m_mutex);
    watch->m_lines.push_back(std::move(line));
}

std::vector<std::string> LogWatch::LinesSince(size_t mark) const
{
    std::lock_guard lock(m_mutex);
    // With a mark of 3 and five lines stored, the last two are returned; a mark at or past the end
    // gives an empty list.
    return mark < m_lines.size() ? std::vector<std::string>(m_lines.begin() + mark, m_lines.end()) : std::vector<std::string> {};
}

size_t LogWatch::Mark() const
{
    std::lock_guard lock(m_mutex);
    return m_lines.size();
}

} // namespace ov::check
