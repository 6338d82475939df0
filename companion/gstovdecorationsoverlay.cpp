/**
 * SECTION:element-d3d11decorationsoverlay
 *
 * Draws decorations in place on BGRA video, as the JSON layout document in
 * "decoration-layout" places them (by default the built-in layout, default-layout.json of the
 * plug-in's data directory): the sensor widgets (bars, the alarm bitmap, radar targets,
 * tracks) from the sensor values that "orvanemetaparse" attached to each picture, a line of
 * stream figures, and a debug overlay of the layout's widgets and anchors. Each part has a flag
 * of its own, all off by default; with every flag off (or no usable layout) the element is in
 * passthrough and does not touch the pictures at all.
 *
 * The decorations are drawn on the CPU (Cairo): pictures in Direct3D 11 memory are mapped for
 * writing as CPU memory, which GStreamer's Direct3D 11 memory keeps in a staging copy of the
 * texture until a Direct3D 11 reader maps it with GST_MAP_D3D11 (the shared-texture renderer,
 * the window sink). The element takes its device through the "gst.d3d11.device.handle" context,
 * so that upstream elements allocate on the device downstream uses.
 *
 * Example launch lines, the built-in layout and a layout of one's own:
 * |[
 * gst-launch-1.0 tcpclientsrc host=127.0.0.1 port=5000 ! jpegparse ! orvanemetaparse ! jpegdec ! \
 *     d3d11upload ! convertbin ! d3d11decorationsoverlay enable-orvane-decorations=true ! d3d11videosink
 * gst-launch-1.0 tcpclientsrc host=127.0.0.1 port=5000 ! jpegparse ! orvanemetaparse ! jpegdec ! \
 *     d3d11upload ! convertbin ! d3d11decorationsoverlay enable-orvane-decorations=true \
 *     decoration-layout="$(cat layout.json)" ! d3d11videosink
 * ]|
 */
#include "gstovdecorationsoverlay.h"

#include "assets.h"
#include "drawer.h"
#include "picturearea.h"
#include "layout.h"
#include "sensormeta.h"

#include "GRefPtr.h"
#include "GstMapped.h"
#include "LockGuards.h"

#include <gst/d3d11/gstd3d11.h>
#include <gst/video/video.h>

#include <memory>
#include <mutex>
#include <string>

GST_DEBUG_CATEGORY_STATIC(gst_ov_decorations_overlay_debug);
#define GST_CAT_DEFAULT gst_ov_decorations_overlay_debug

namespace {

// In the plug-in's data directory, beside alarm.png.
constexpr const char* kDefaultLayoutFile = "default-layout.json";

// What the properties say; read by the streaming thread under the object lock.
struct Settings {
    bool orvaneDecorations { false };
    bool streamDecorations { false };
    bool debugOverlay { false };
    std::string layoutText;
    std::shared_ptr<const ov::decorations::Layout> layout; // null: nothing to draw

    ov::decorations::DrawFlags flags() const { return { orvaneDecorations, streamDecorations, debugOverlay }; }
    bool drawsNothing() const { return !layout || !(orvaneDecorations || streamDecorations || debugOverlay); }
};

struct Private {
    Settings settings; // guarded by the object lock
    // Serialises property changes, so that the passthrough decision follows the last one.
    std::mutex propertyMutex;

    // Streaming thread only.
    GstVideoInfo info;
    std::unique_ptr<ov::decorations::Drawer> drawer;
    uint64_t pictureNumber { 0 };
    bool mapFailureLogged { false };
};

// The default "decoration-layout": default-layout.json of the plug-in's data directory, the same
// text the library sets, read and parsed once per process. Empty when the file is missing.
struct DefaultLayout {
    std::string text;
    std::shared_ptr<const ov::decorations::Layout> layout;
};

const DefaultLayout& LoadDefaultLayout()
{
    static const DefaultLayout defaults = [] {
        DefaultLayout loaded;
        const std::string path = ov::decorations::ResolveAssetPath(kDefaultLayoutFile);
        gchar* contents = nullptr;
        GError* rawError = nullptr;
        if (!g_file_get_contents(path.c_str(), &contents, nullptr, &rawError)) {
            ov::GUniquePtr<GError> error(rawError);
            GST_WARNING("No default decoration layout (%s): %s", path.c_str(), error ? error->message : "");
            return loaded;
        }
        ov::GUniqueString owner(contents);
        ov::decorations::ParseResult parsed = ov::decorations::ParseLayout(contents);
        if (!parsed.layout) {
            GST_ERROR("The default decoration layout %s cannot be used: %s", path.c_str(), parsed.error.c_str());
            return loaded;
        }
        loaded.text = contents;
        loaded.layout = std::move(parsed.layout);
        return loaded;
    }();
    return defaults;
}

} // namespace

struct _GstOvDecorationsOverlay {
    GstBaseTransform parent;

    GstD3D11Device* device; // from READY on; a reference of our own
    Private* priv;
};

enum {
    PROP_0,
    PROP_ENABLE_ORVANE_DECORATIONS,
    PROP_ENABLE_STREAM_DECORATIONS,
    PROP_ENABLE_DEBUG_OVERLAY,
    PROP_DECORATION_LAYOUT,
};

#define DEFAULT_ENABLE_ORVANE_DECORATIONS FALSE
#define DEFAULT_ENABLE_STREAM_DECORATIONS FALSE
#define DEFAULT_ENABLE_DEBUG_OVERLAY FALSE
// The param spec's default stays NULL; the element's value at creation is the data file's text.
#define DEFAULT_DECORATION_LAYOUT nullptr

#define OVERLAY_CAPS                                                                \
    GST_VIDEO_CAPS_MAKE_WITH_FEATURES(GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY, "BGRA") \
    "; " GST_VIDEO_CAPS_MAKE("BGRA")

static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(OVERLAY_CAPS));
static GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(OVERLAY_CAPS));

#define gst_ov_decorations_overlay_parent_class parent_class
G_DEFINE_TYPE_WITH_CODE(GstOvDecorationsOverlay, gst_ov_decorations_overlay, GST_TYPE_BASE_TRANSFORM,
    GST_DEBUG_CATEGORY_INIT(gst_ov_decorations_overlay_debug, "d3d11decorationsoverlay", 0,
        "Decoration overlay on Direct3D 11 video"));

static void gst_ov_decorations_overlay_finalize(GObject* object);
static void gst_ov_decorations_overlay_set_property(GObject*, guint, const GValue*, GParamSpec*);
static void gst_ov_decorations_overlay_get_property(GObject*, guint, GValue*, GParamSpec*);
static void gst_ov_decorations_overlay_set_context(GstElement* element, GstContext* context);
static GstStateChangeReturn gst_ov_decorations_overlay_change_state(GstElement* element, GstStateChange transition);
static gboolean gst_ov_decorations_overlay_start(GstBaseTransform* trans);
static gboolean gst_ov_decorations_overlay_stop(GstBaseTransform* trans);
static gboolean gst_ov_decorations_overlay_set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* outcaps);
static gboolean gst_ov_decorations_overlay_query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query);
static void gst_ov_decorations_overlay_before_transform(GstBaseTransform* trans, GstBuffer* buffer);
static GstFlowReturn gst_ov_decorations_overlay_transform_ip(GstBaseTransform* trans, GstBuffer* buffer);

static void gst_ov_decorations_overlay_class_init(GstOvDecorationsOverlayClass* klass)
{
    GObjectClass* gobjectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);

    gobjectClass->finalize = gst_ov_decorations_overlay_finalize;
    gobjectClass->set_property = gst_ov_decorations_overlay_set_property;
    gobjectClass->get_property = gst_ov_decorations_overlay_get_property;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(gobjectClass, PROP_ENABLE_ORVANE_DECORATIONS,
        g_param_spec_boolean("enable-orvane-decorations", "Sensor decorations",
            "Draw the layout's sensor widgets (bars, alarm, radar targets, tracks) from each picture's "
            "sensor values; takes effect on the next picture",
            DEFAULT_ENABLE_ORVANE_DECORATIONS, flags));
    g_object_class_install_property(gobjectClass, PROP_ENABLE_STREAM_DECORATIONS,
        g_param_spec_boolean("enable-stream-decorations", "Stream decorations",
            "Draw a line of stream figures: picture number, size, stream time, and the sensor's frame "
            "counter and time when known",
            DEFAULT_ENABLE_STREAM_DECORATIONS, flags));
    g_object_class_install_property(gobjectClass, PROP_ENABLE_DEBUG_OVERLAY, g_param_spec_boolean("enable-debug-overlay", "Debug overlay", "Draw the outlines of the layout's widgets and contents and its anchors, as its \"debug\" section says", DEFAULT_ENABLE_DEBUG_OVERLAY, flags));
    g_object_class_install_property(gobjectClass, PROP_DECORATION_LAYOUT,
        g_param_spec_string("decoration-layout", "Decoration layout",
            "The JSON layout document that places the decorations; read again whenever it is set. A "
            "document that cannot be read draws nothing (logged as an error). Default: the built-in "
            "layout, default-layout.json of the plug-in's data directory",
            DEFAULT_DECORATION_LAYOUT, flags));

    gst_element_class_set_static_metadata(elementClass, "Direct3D 11 decorations overlay", "Filter/Effect/Video",
        "Draws sensor decorations placed by a JSON layout on BGRA Direct3D 11 video", "Orvane player developers");
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    elementClass->set_context = GST_DEBUG_FUNCPTR(gst_ov_decorations_overlay_set_context);
    elementClass->change_state = GST_DEBUG_FUNCPTR(gst_ov_decorations_overlay_change_state);

    transClass->passthrough_on_same_caps = FALSE;
    // Passthrough means every flag is off: nothing to do, not even a call per picture.
    transClass->transform_ip_on_passthrough = FALSE;
    transClass->start = GST_DEBUG_FUNCPTR(gst_ov_decorations_overlay_start);
    transClass->stop = GST_DEBUG_FUNCPTR(gst_ov_decorations_overlay_stop);
    transClass->set_caps = GST_DEBUG_FUNCPTR(gst_ov_decorations_overlay_set_caps);
    transClass->query = GST_DEBUG_FUNCPTR(gst_ov_decorations_overlay_query);
    transClass->before_transform = GST_DEBUG_FUNCPTR(gst_ov_decorations_overlay_before_transform);
    transClass->transform_ip = GST_DEBUG_FUNCPTR(gst_ov_decorations_overlay_transform_ip);
}

static void gst_ov_decorations_overlay_init(GstOvDecorationsOverlay* self)
{
    self->priv = new Private;
    gst_video_info_init(&self->priv->info);
    const DefaultLayout& defaults = LoadDefaultLayout();
    self->priv->settings.layoutText = defaults.text;
    self->priv->settings.layout = defaults.layout;
    // All flags start off.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

static void gst_ov_decorations_overlay_finalize(GObject* object)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(object);
    gst_clear_object(&self->device);
    delete self->priv;
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

// Passthrough exactly when nothing would be drawn. Called with propertyMutex held and the
// object lock not held (gst_base_transform_set_passthrough takes it).
static void updatePassthrough(GstOvDecorationsOverlay* self)
{
    bool passthrough;
    {
        ov::GstObjectLocker lock(self);
        passthrough = self->priv->settings.drawsNothing();
    }
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), passthrough);
}

static void setLayout(GstOvDecorationsOverlay* self, const gchar* text)
{
    std::shared_ptr<const ov::decorations::Layout> layout;
    if (text && *text) {
        ov::decorations::ParseResult parsed = ov::decorations::ParseLayout(text);
        if (!parsed.layout) {
            GST_ERROR_OBJECT(self, "Cannot use the decoration layout, nothing will be drawn: %s", parsed.error.c_str());
        } else {
            for (const std::string& warning : parsed.warnings)
                GST_WARNING_OBJECT(self, "Decoration layout: %s; left out", warning.c_str());
            layout = std::move(parsed.layout);
        }
    }
    ov::GstObjectLocker lock(self);
    self->priv->settings.layoutText = text ? text : "";
    self->priv->settings.layout = std::move(layout);
}

static void gst_ov_decorations_overlay_set_property(GObject* object, guint propId, const GValue* value, GParamSpec* pspec)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(object);
    std::lock_guard propertyLock(self->priv->propertyMutex);
    switch (propId) {
    case PROP_ENABLE_ORVANE_DECORATIONS: {
        ov::GstObjectLocker lock(self);
        self->priv->settings.orvaneDecorations = g_value_get_boolean(value);
        break;
    }
    case PROP_ENABLE_STREAM_DECORATIONS: {
        ov::GstObjectLocker lock(self);
        self->priv->settings.streamDecorations = g_value_get_boolean(value);
        break;
    }
    case PROP_ENABLE_DEBUG_OVERLAY: {
        ov::GstObjectLocker lock(self);
        self->priv->settings.debugOverlay = g_value_get_boolean(value);
        break;
    }
    case PROP_DECORATION_LAYOUT:
        setLayout(self, g_value_get_string(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        return;
    }
    updatePassthrough(self);
}

static void gst_ov_decorations_overlay_get_property(GObject* object, guint propId, GValue* value, GParamSpec* pspec)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(object);
    ov::GstObjectLocker lock(self);
    const Settings& settings = self->priv->settings;
    switch (propId) {
    case PROP_ENABLE_ORVANE_DECORATIONS:
        g_value_set_boolean(value, settings.orvaneDecorations);
        break;
    case PROP_ENABLE_STREAM_DECORATIONS:
        g_value_set_boolean(value, settings.streamDecorations);
        break;
    case PROP_ENABLE_DEBUG_OVERLAY:
        g_value_set_boolean(value, settings.debugOverlay);
        break;
    case PROP_DECORATION_LAYOUT:
        g_value_set_string(value, settings.layoutText.empty() ? nullptr : settings.layoutText.c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        break;
    }
}

static void gst_ov_decorations_overlay_set_context(GstElement* element, GstContext* context)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(element);
    gst_d3d11_handle_set_context(element, context, -1, &self->device);
    GST_ELEMENT_CLASS(parent_class)->set_context(element, context);
}

static GstStateChangeReturn gst_ov_decorations_overlay_change_state(GstElement* element, GstStateChange transition)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(element);
    // The device is what we share with neighbours; drawing itself uses the device of each
    // picture's memory. System-memory video needs none, so not finding one is no failure.
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !gst_d3d11_ensure_element_data(element, -1, &self->device))
        GST_WARNING_OBJECT(self, "No Direct3D 11 device; only system-memory video can be decorated");

    const GstStateChangeReturn ret = GST_ELEMENT_CLASS(parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL)
        gst_clear_object(&self->device);
    return ret;
}

static gboolean gst_ov_decorations_overlay_start(GstBaseTransform* trans)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(trans);
    self->priv->pictureNumber = 0;
    self->priv->mapFailureLogged = false;
    return TRUE;
}

static gboolean gst_ov_decorations_overlay_stop(GstBaseTransform* trans)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(trans);
    self->priv->drawer.reset();
    return TRUE;
}

static gboolean gst_ov_decorations_overlay_set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps*)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(trans);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, incaps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA) {
        GST_ERROR_OBJECT(self, "Cannot draw on %" GST_PTR_FORMAT, incaps);
        return FALSE;
    }
    self->priv->info = info;
    self->priv->mapFailureLogged = false;
    return TRUE;
}

static gboolean gst_ov_decorations_overlay_query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(trans);
    if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT && gst_d3d11_handle_context_query(GST_ELEMENT(self), query, self->device))
        return TRUE;
    return GST_BASE_TRANSFORM_CLASS(parent_class)->query(trans, direction, query);
}

static void gst_ov_decorations_overlay_before_transform(GstBaseTransform* trans, GstBuffer*)
{
    // Counts every picture, drawn on or passed through, for the stream figures.
    GST_OV_DECORATIONS_OVERLAY(trans)->priv->pictureNumber++;
}

// Maps the picture for the CPU's writing and draws on it. The map of Direct3D 11 memory takes
// the device lock for its own copy only: Cairo draws on the staging copy, which no other user of
// the device touches.
static bool drawOnPicture(Private& priv, GstBuffer* buffer, const OvSensorValues* values,
    const ov::decorations::StreamInfo& stream, ov::decorations::DrawFlags flags)
{
    ov::GstMappedFrame frame(buffer, &priv.info, GST_MAP_WRITE);
    if (!frame)
        return false;
    const ov::decorations::Picture picture { frame.plane(0), frame.width(), frame.height(), frame.stride(0) };
    return priv.drawer->Draw(picture, values, stream, flags);
}

// The device of a picture in Direct3D 11 memory; null for system memory.
static GstD3D11Device* pictureDevice(GstBuffer* buffer)
{
    GstMemory* memory = gst_buffer_n_memory(buffer) ? gst_buffer_peek_memory(buffer, 0) : nullptr;
    return memory && gst_is_d3d11_memory(memory) ? reinterpret_cast<GstD3D11Memory*>(memory)->device : nullptr;
}

// As GStreamer's Direct3D 11 elements do for a failed device: a RESOURCE error that ends the
// stream, with the removal reason in the debug text. True when `device` (null: none) was removed.
static bool postIfDeviceRemoved(GstOvDecorationsOverlay* self, GstD3D11Device* device)
{
    ID3D11Device* handle = device ? gst_d3d11_device_get_device_handle(device) : nullptr;
    const HRESULT reason = handle ? handle->GetDeviceRemovedReason() : S_OK;
    if (SUCCEEDED(reason))
        return false;
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("The Direct3D 11 device was removed"),
        ("GetDeviceRemovedReason: 0x%08x", static_cast<guint>(reason)));
    return true;
}

static GstFlowReturn gst_ov_decorations_overlay_transform_ip(GstBaseTransform* trans, GstBuffer* buffer)
{
    GstOvDecorationsOverlay* self = GST_OV_DECORATIONS_OVERLAY(trans);
    Private& priv = *self->priv;

    ov::decorations::DrawFlags flags;
    std::shared_ptr<const ov::decorations::Layout> layout;
    {
        ov::GstObjectLocker lock(self);
        // Passthrough may lag a property change by one picture; nothing to draw then.
        if (priv.settings.drawsNothing())
            return GST_FLOW_OK;
        flags = priv.settings.flags();
        layout = priv.settings.layout;
    }
    if (!priv.drawer || &priv.drawer->layout() != layout.get())
        priv.drawer = std::make_unique<ov::decorations::Drawer>(layout);

    ov::decorations::StreamInfo stream;
    stream.pictureNumber = priv.pictureNumber;
    const GstClockTime streamTime = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (GST_CLOCK_TIME_IS_VALID(streamTime))
        stream.timeNs = streamTime;
    if (std::optional<ov::PictureArea> area = ov::GetPictureArea(buffer))
        stream.pictureArea = ov::decorations::Rect { double(area->x), double(area->y), double(area->width), double(area->height) };
    const OvSensorValues* values = ov::GetSensorValues(buffer);

    if (postIfDeviceRemoved(self, pictureDevice(buffer)))
        return GST_FLOW_ERROR;
    const bool drawn = drawOnPicture(priv, buffer, values, stream, flags);
    if (!drawn && !priv.mapFailureLogged) {
        priv.mapFailureLogged = true;
        GST_WARNING_OBJECT(self, "Cannot draw on the pictures of %" GST_PTR_FORMAT "; passing them on undecorated",
            trans->sinkpad);
    }
    for (const std::string& warning : priv.drawer->TakeWarnings())
        GST_WARNING_OBJECT(self, "%s", warning.c_str());
    return GST_FLOW_OK;
}
