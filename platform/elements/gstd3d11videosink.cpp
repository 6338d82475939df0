/**
 * SECTION:element-d3d11videosink
 *
 * Shows Direct3D 11 video (or system-memory video) in a window: the application's when it
 * gives one through GstVideoOverlay, else an X11 window of the sink's own, titled with the
 * element's name. Pictures are scaled to the window, keeping their display aspect ratio
 * ("force-aspect-ratio"), and redrawn on expose.
 *
 * The sink shares its Direct3D 11 device: it answers "gst.d3d11.device.handle" context queries
 * from upstream with it, so decoders and converters before it work on the same device.
 *
 * Without a reachable X display the NULL -> READY state change fails with an error on the bus.
 *
 * ## Example launch line
 * ```
 * gst-launch-1.0 videotestsrc ! d3d11upload ! d3d11videosink
 * ```
 */
#include "gstd3d11videosink.h"

#include "frameconverter.h"
#include "gstd3d11deviceframe.h"
#include "gstd3d11pluginutils.h"
#include "x11window.h"

#include "GstMapped.h"
#include "LockGuards.h"

#include <algorithm>
#include <memory>
#include <string>

using namespace ov;
using namespace ov::elements;

GST_DEBUG_CATEGORY_STATIC(gst_d3d11_video_sink_debug);
#define GST_CAT_DEFAULT gst_d3d11_video_sink_debug

#define DEFAULT_ADAPTER -1
#define DEFAULT_FORCE_ASPECT_RATIO TRUE

// GObject reserves property id 0, so PROP_0 only fills that place.
enum {
    PROP_0,
    PROP_ADAPTER,
    PROP_DISPLAY,
    PROP_FORCE_ASPECT_RATIO,
};

struct _GstD3D11VideoSink {
    GstVideoSink parent;

    /* From NULL -> READY on; a reference of our own. */
    GstD3D11Device* device;

    /* Properties; guarded by the object lock. */
    gint adapter;
    // Our own copy of the string; null selects the default display.
    gchar* display_name;
    gboolean force_aspect_ratio;
    // 0 while the application has given no window; set_caps then has the window code create one.
    guintptr window_handle;

    /* From NULL -> READY to READY -> NULL. */
    X11Window* window;

    /* Streaming thread only. */
    GstVideoInfo info;
    // Fits one input format, one window size and one aspect setting; null makes the next frame
    // build a new one. It is a plain owning pointer, deleted by hand, because GObject runs no C++
    // destructors for instance fields.
    FrameConverter* converter;
    // Describes window_picture: BGRx at the window size that was last prepared.
    GstVideoInfo window_info;
    gboolean converter_aspect;
    // Reused from frame to frame until the window size or the aspect setting changes, or the sink
    // stops.
    GstBuffer* window_picture;
};

// Direct3D 11 memory is listed first and so preferred in negotiation; system memory remains for
// upstream elements that have no device.
static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(OV_D3D11_CAPS_STR(OV_D3D11_FORMATS) "; " GST_VIDEO_CAPS_MAKE(OV_D3D11_FORMATS)));

static void gst_d3d11_video_sink_overlay_init(GstVideoOverlayInterface* iface);

#define gst_d3d11_video_sink_parent_class parent_class
G_DEFINE_TYPE_WITH_CODE(GstD3D11VideoSink, gst_d3d11_video_sink, GST_TYPE_VIDEO_SINK,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_VIDEO_OVERLAY, gst_d3d11_video_sink_overlay_init);
                        GST_DEBUG_CATEGORY_INIT(gst_d3d11_video_sink_debug, "d3d11videosink", 0, "d3d11videosink element"));

static void gst_d3d11_video_sink_finalize(GObject*);
static void gst_d3d11_video_sink_set_property(GObject*, guint, const GValue*, GParamSpec*);
static void gst_d3d11_video_sink_get_property(GObject*, guint, GValue*, GParamSpec*);
static void gst_d3d11_video_sink_set_context(GstElement*, GstContext*);
static GstStateChangeReturn gst_d3d11_video_sink_change_state(GstElement*, GstStateChange);
static gboolean gst_d3d11_video_sink_set_caps(GstBaseSink*, GstCaps*);
static gboolean gst_d3d11_video_sink_propose_allocation(GstBaseSink*, GstQuery*);
static gboolean gst_d3d11_video_sink_query(GstBaseSink*, GstQuery*);
static gboolean gst_d3d11_video_sink_stop(GstBaseSink*);
static GstFlowReturn gst_d3d11_video_sink_show_frame(GstVideoSink*, GstBuffer*);

static void gst_d3d11_video_sink_class_init(GstD3D11VideoSinkClass* klass)
{
    GObjectClass* gobjectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseSinkClass* baseSinkClass = GST_BASE_SINK_CLASS(klass);
    GstVideoSinkClass* videoSinkClass = GST_VIDEO_SINK_CLASS(klass);

    gobjectClass->finalize = gst_d3d11_video_sink_finalize;
    gobjectClass->set_property = gst_d3d11_video_sink_set_property;
    gobjectClass->get_property = gst_d3d11_video_sink_get_property;

    g_object_class_install_property(gobjectClass, PROP_ADAPTER,
        g_param_spec_int("adapter", "Adapter",
            "Index of the adapter the Direct3D 11 device must be on (-1: any adapter)", -1, G_MAXINT32,
            DEFAULT_ADAPTER, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(gobjectClass, PROP_DISPLAY,
        g_param_spec_string("display", "Display", "X display name (NULL: the DISPLAY environment variable)", nullptr,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    // Can change while playing because show_frame reads it for each frame it draws, and
    // prepareWindowPicture rebuilds the converter when it differs. The display name, in contrast,
    // is read only when the display is opened on NULL -> READY.
    g_object_class_install_property(gobjectClass, PROP_FORCE_ASPECT_RATIO,
        g_param_spec_boolean("force-aspect-ratio", "Force aspect ratio",
            "Keep the display aspect ratio in the window, with black borders (else stretch)",
            DEFAULT_FORCE_ASPECT_RATIO,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_set_static_metadata(elementClass, "Direct3D 11 video sink", "Sink/Video",
        "Shows Direct3D 11 video in a window", "Orvane player developers");
    elementClass->set_context = GST_DEBUG_FUNCPTR(gst_d3d11_video_sink_set_context);
    elementClass->change_state = GST_DEBUG_FUNCPTR(gst_d3d11_video_sink_change_state);

    baseSinkClass->set_caps = GST_DEBUG_FUNCPTR(gst_d3d11_video_sink_set_caps);
    baseSinkClass->propose_allocation = GST_DEBUG_FUNCPTR(gst_d3d11_video_sink_propose_allocation);
    baseSinkClass->query = GST_DEBUG_FUNCPTR(gst_d3d11_video_sink_query);
    baseSinkClass->stop = GST_DEBUG_FUNCPTR(gst_d3d11_video_sink_stop);

    videoSinkClass->show_frame = GST_DEBUG_FUNCPTR(gst_d3d11_video_sink_show_frame);
}

// GObject zero-fills the instance, so the pointers start as null and the window handle as 0; what
// is set here are the values that need more than that.
static void gst_d3d11_video_sink_init(GstD3D11VideoSink* self)
{
    self->adapter = DEFAULT_ADAPTER;
    self->force_aspect_ratio = DEFAULT_FORCE_ASPECT_RATIO;
    gst_video_info_init(&self->info);
    gst_video_info_init(&self->window_info);
}

// Stop and READY -> NULL normally have emptied most of these fields already; delete and the clear
// functions accept null, so releasing them again does no harm. The parent's finalize comes last
// because it ends the life of the instance.
static void gst_d3d11_video_sink_finalize(GObject* object)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(object);
    delete self->converter;
    delete self->window;
    gst_clear_buffer(&self->window_picture);
    gst_clear_object(&self->device);
    g_free(self->display_name);
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void gst_d3d11_video_sink_set_property(GObject* object, guint propId, const GValue* value, GParamSpec* pspec)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(object);
    GstObjectLocker locker(self);
    switch (propId) {
    case PROP_ADAPTER:
        self->adapter = g_value_get_int(value);
        break;
    case PROP_DISPLAY:
        // Replaced under the object lock: openWindow copies the string under the same lock and so
        // cannot read it while it is being freed.
        g_free(self->display_name);
        self->display_name = g_value_dup_string(value);
        break;
    case PROP_FORCE_ASPECT_RATIO:
        self->force_aspect_ratio = g_value_get_boolean(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        break;
    }
}

static void gst_d3d11_video_sink_get_property(GObject* object, guint propId, GValue* value, GParamSpec* pspec)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(object);
    GstObjectLocker locker(self);
    switch (propId) {
    case PROP_ADAPTER:
        g_value_set_int(value, self->adapter);
        break;
    case PROP_DISPLAY:
        // The value receives its own copy, so the caller holds no pointer into the field once the
        // lock is released.
        g_value_set_string(value, self->display_name);
        break;
    case PROP_FORCE_ASPECT_RATIO:
        g_value_set_boolean(value, self->force_aspect_ratio);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        break;
    }
}

// Lets the device helper look at the context first, so that a device shared by the application or
// another element can become ours, then passes the context on for the base class to record.
static void gst_d3d11_video_sink_set_context(GstElement* element, GstContext* context)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(element);
    gst_d3d11_handle_set_context(element, context, self->adapter, &self->device);
    GST_ELEMENT_CLASS(parent_class)->set_context(element, context);
}

// Copies the display name under the object lock and connects without it, since connecting can take
// long and would block property access meanwhile. On failure the error is already on the bus when
// this returns, so the caller only has to fail the state change.
static gboolean openWindow(GstD3D11VideoSink* self)
{
    GUniqueString displayName;
    {
        GstObjectLocker locker(self);
        displayName.reset(g_strdup(self->display_name));
    }
    std::string error;
    auto window = X11Window::open(displayName.get(), error);
    if (!window) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE, ("%s", error.c_str()),
            ("d3d11videosink needs an X display to show its window; set DISPLAY or the \"display\" property"));
        return FALSE;
    }
    // From here on the element owns the window through a raw pointer; change_state or finalize
    // deletes it.
    self->window = window.release();
    return TRUE;
}

// Opens the window and gets the device before the parent's change on the way up, and releases them
// after it on the way down, so that both exist throughout READY, PAUSED and PLAYING.
static GstStateChangeReturn gst_d3d11_video_sink_change_state(GstElement* element, GstStateChange transition)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        if (!openWindow(self))
            return GST_STATE_CHANGE_FAILURE;
        if (!gst_d3d11_ensure_element_data(element, self->adapter, &self->device)) {
            GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Could not get a Direct3D 11 device"), (nullptr));
            // The window goes again when no device is found, because the next attempt stores a new
            // window in the same field.
            delete self->window;
            self->window = nullptr;
            return GST_STATE_CHANGE_FAILURE;
        }
    }

    const GstStateChangeReturn ret = GST_ELEMENT_CLASS(parent_class)->change_state(element, transition);

    // Comes after the parent's change. Streaming already ended on PAUSED -> READY, so show_frame
    // no longer uses the window or the device.
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        delete self->window;
        self->window = nullptr;
        gst_clear_object(&self->device);
    }
    return ret;
}

// Takes over a new format, then makes sure that there is a window for it. The window is asked for
// at display size: 720x576 with a pixel aspect ratio of 16:15 gives 720 * 16 / 15 = 768, so
// 768x576. A zero ratio term counts as 1, and the 64-bit product keeps large widths from
// overflowing.
static gboolean gst_d3d11_video_sink_set_caps(GstBaseSink* sink, GstCaps* caps)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(sink);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) {
        GST_ERROR_OBJECT(self, "Invalid caps %" GST_PTR_FORMAT, caps);
        return FALSE;
    }
    self->info = info;
    GST_VIDEO_SINK_WIDTH(self) = info.width;
    GST_VIDEO_SINK_HEIGHT(self) = info.height;
    // prepareWindowPicture compares the window size and the aspect setting but not the input
    // format. If the stream went from 640x480 to 1280x720 in an unchanged window, the old
    // converter would be used on the new frames without this.
    delete self->converter;
    self->converter = nullptr;

    // Holds the object lock for the read alone. A synchronous handler of the message below may
    // call set_window_handle on this very thread, and that takes the same non-recursive lock;
    // holding it across the message would deadlock. The handle is read again afterwards to pick up
    // what the handler set.
    auto windowHandle = [self] {
        GstObjectLocker locker(self);
        return self->window_handle;
    };
    // The application may set its window from the "prepare-window-handle" message.
    guintptr handle = windowHandle();
    if (!handle) {
        gst_video_overlay_prepare_window_handle(GST_VIDEO_OVERLAY(self));
        handle = windowHandle();
    }
    // The window's first size is the picture's display size.
    const int width = std::max(1, static_cast<int>(gint64(info.width) * std::max(info.par_n, 1) / std::max(info.par_d, 1)));
    // The getter returns a copy, which GUniqueString frees.
    GUniqueString name(gst_object_get_name(GST_OBJECT(self)));
    if (!self->window || !self->window->ensureWindow(name.get(), width, info.height, handle)) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE, ("Could not create the output window"), (nullptr));
        return FALSE;
    }
    // Announces a window of our own, so that the application learns its id; a handle that came
    // from the application needs no announcement.
    if (!handle)
        gst_video_overlay_got_window_handle(GST_VIDEO_OVERLAY(self), self->window->windowId());
    return TRUE;
}

// Refuses a query without caps. For system memory it offers no pool and only accepts GstVideoMeta,
// so upstream keeps its own buffers and can describe their strides. For Direct3D 11 caps it offers
// a pool on the sink's device.
static gboolean gst_d3d11_video_sink_propose_allocation(GstBaseSink* sink, GstQuery* query)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(sink);
    GstCaps* caps = nullptr;
    gboolean needPool = FALSE;
    gst_query_parse_allocation(query, &caps, &needPool);
    if (!caps)
        return FALSE;
    if (!capsHaveD3D11Memory(caps)) {
        gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
        return TRUE;
    }
    // Textures of our device: upstream then draws where we read.
    return proposeD3D11Pool(GST_ELEMENT(self), self->device, query, caps);
}

// The helper answers context queries that ask for the Direct3D 11 device. Other context queries,
// like the remaining query types, go on to the base sink.
static gboolean gst_d3d11_video_sink_query(GstBaseSink* sink, GstQuery* query)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(sink);
    if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT && gst_d3d11_handle_context_query(GST_ELEMENT(self), query, self->device))
        return TRUE;
    return GST_BASE_SINK_CLASS(parent_class)->query(sink, query);
}

// Streaming has ended when the base sink calls this, so the streaming thread's fields can be
// released without a lock. The window and the device stay until READY -> NULL; a restart builds
// the converter and the picture again at its first drawn frame.
static gboolean gst_d3d11_video_sink_stop(GstBaseSink* sink)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(sink);
    delete self->converter;
    self->converter = nullptr;
    gst_clear_buffer(&self->window_picture);
    return TRUE;
}

// Converter and BGRx picture for the window's current size.
static bool prepareWindowPicture(GstD3D11VideoSink* self, int width, int height, gboolean keepAspect)
{
    if (self->converter && self->window_info.width == width && self->window_info.height == height
        && self->converter_aspect == keepAspect)
        return true;
    gst_video_info_set_format(&self->window_info, GST_VIDEO_FORMAT_BGRx, width, height);
    delete self->converter;
    self->converter = new FrameConverter(self->info, self->window_info, placeInWindow(self->info, width, height, keepAspect));
    self->converter_aspect = keepAspect;
    gst_clear_buffer(&self->window_picture);
    self->window_picture = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&self->window_info), nullptr);
    return self->window_picture;
}

static GstFlowReturn gst_d3d11_video_sink_show_frame(GstVideoSink* videoSink, GstBuffer* buffer)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(videoSink);
    if (!self->window)
        return GST_FLOW_ERROR;
    if (self->window->closed()) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Output window was closed"), (nullptr));
        return GST_FLOW_ERROR;
    }
    if (postIfDevicesRemoved(GST_ELEMENT(self), self->device, bufferDevice(buffer)))
        return GST_FLOW_ERROR;

    int width = 0, height = 0;
    self->window->size(width, height);
    if (width <= 0 || height <= 0)
        return GST_FLOW_OK;
    gboolean keepAspect;
    {
        GstObjectLocker locker(self);
        keepAspect = self->force_aspect_ratio;
    }
    if (!prepareWindowPicture(self, width, height, keepAspect)) {
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Could not allocate the window picture"), (nullptr));
        return GST_FLOW_ERROR;
    }

    // The window picture is system memory: shown from the same mapping it was drawn into.
    GstMappedFrame dst(self->window_picture, &self->window_info, GST_MAP_READWRITE);
    bool converted;
    {
        // Presenting a texture is GPU work: the device's own access, under its lock.
        DeviceLocks lock(bufferDevice(buffer));
        DeviceFrame src(buffer, self->info, GST_MAP_READ);
        converted = src && dst && self->converter->convert(src.get(), dst.get());
    }
    if (!converted) {
        if (postIfDevicesRemoved(GST_ELEMENT(self), self->device, bufferDevice(buffer)))
            return GST_FLOW_ERROR;
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not draw the picture"), (nullptr));
        return GST_FLOW_ERROR;
    }
    self->window->show(dst.plane(0), dst.stride(0), width, height);
    return GST_FLOW_OK;
}

// May be called from an application thread, or from within set_caps while that asks for a handle.
// It only stores the handle; set_caps reads it when it sets up the window.
static void gst_d3d11_video_sink_set_window_handle(GstVideoOverlay* overlay, guintptr handle)
{
    GstD3D11VideoSink* self = GST_D3D11_VIDEO_SINK(overlay);
    GST_DEBUG_OBJECT(self, "window handle %" G_GUINTPTR_FORMAT, handle);
    GstObjectLocker locker(self);
    self->window_handle = handle;
}

static void gst_d3d11_video_sink_expose(GstVideoOverlay*)
{
    // The window's event thread redraws on Expose by itself.
}

// Event handling and the render rectangle are left unset, which GstVideoOverlay permits.
static void gst_d3d11_video_sink_overlay_init(GstVideoOverlayInterface* iface)
{
    iface->set_window_handle = gst_d3d11_video_sink_set_window_handle;
    iface->expose = gst_d3d11_video_sink_expose;
}
