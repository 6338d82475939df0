/**
 * SECTION:element-convertbin
 *
 * A bin of "d3d11convert" and a "capsfilter" that converts Direct3D 11 video to the caps in
 * "videocaps": by default BGRA in Direct3D 11 memory. Its pads take and give only what
 * "d3d11convert" does: Direct3D 11 memory in the formats below (system memory goes through
 * "d3d11upload" first). "videocaps" may change while playing; the filter then asks the converter
 * to renegotiate and the following pictures have the new format and size. A width or height of
 * 0 means "keep the input's": the field is left out of the filter. The converter keeps the
 * picture's display aspect ratio inside the output size and frames it with opaque black.
 * The device comes from the usual Direct3D 11 context negotiation, through the bin's pads.
 * Each picture it gives carries an OvPictureAreaMeta: the rectangle of the frame that the
 * picture covers inside its borders.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc ! d3d11upload ! convertbin videocaps="video/x-raw(memory:D3D11Memory),format=BGRA,width=1280,height=720,pixel-aspect-ratio=1/1" ! d3d11videosink
 * ]|
 */
#include "gstovconvertbin.h"

#include "GRefPtr.h"
#include "LockGuards.h"
#include "picturearea.h"

#include <gst/video/video.h>

struct _GstOvConvertBin {
    GstBin parent;

    GstElement* convert; // children of the bin, borrowed
    GstElement* filter;
    GstCaps* videocaps; // the caps last set, under the object lock
    // The caps the last picture area was placed for, and that area; streaming thread only.
    GstCaps* areaInCaps;
    GstCaps* areaOutCaps;
    ov::PictureArea area;
};

GST_DEBUG_CATEGORY_STATIC(gst_ov_convert_bin_debug);
#define GST_CAT_DEFAULT gst_ov_convert_bin_debug

enum {
    PROP_0,
    PROP_VIDEOCAPS,
};

#define DEFAULT_VIDEOCAPS "video/x-raw(memory:D3D11Memory), format=(string)BGRA"

// What "d3d11convert" takes and gives, the only caps the bin's pads can carry.
#define CONVERT_BIN_CAPS \
    GST_VIDEO_CAPS_MAKE_WITH_FEATURES("memory:D3D11Memory", "{ BGRA, RGBA, BGRx, RGBx, NV12, I420, YV12, Y42B, Y444, GRAY8 }")
static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(CONVERT_BIN_CAPS));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(CONVERT_BIN_CAPS));

#define gst_ov_convert_bin_parent_class parent_class
G_DEFINE_TYPE(GstOvConvertBin, gst_ov_convert_bin, GST_TYPE_BIN)

static void gst_ov_convert_bin_finalize(GObject* object);
// Tells downstream where the converter put the picture. The caps of a picture are current on
// both pads while it passes (one streaming thread through the converter and the filter), and they
// change rarely: the area is placed again only when they do.
static GstPadProbeReturn gst_ov_convert_bin_mark_area(GstPad* pad, GstPadProbeInfo* info, gpointer userData)
{
    auto* self = static_cast<GstOvConvertBin*>(userData);
    ov::GRefPtr<GstPad> convertSink = ov::adoptGRef(gst_element_get_static_pad(self->convert, "sink"));
    ov::GRefPtr<GstCaps> inCaps = ov::adoptGRef(gst_pad_get_current_caps(convertSink.get()));
    ov::GRefPtr<GstCaps> outCaps = ov::adoptGRef(gst_pad_get_current_caps(pad));
    if (!inCaps || !outCaps)
        return GST_PAD_PROBE_OK;
    if (inCaps.get() != self->areaInCaps || outCaps.get() != self->areaOutCaps) {
        GstVideoInfo in, out;
        if (!gst_video_info_from_caps(&in, inCaps.get()) || !gst_video_info_from_caps(&out, outCaps.get()))
            return GST_PAD_PROBE_OK;
        gst_caps_replace(&self->areaInCaps, inCaps.get());
        gst_caps_replace(&self->areaOutCaps, outCaps.get());
        self->area = ov::PlacePicture(in, out);
        GST_DEBUG_OBJECT(self, "picture at %d,%d %dx%d of %dx%d", self->area.x, self->area.y, self->area.width,
            self->area.height, GST_VIDEO_INFO_WIDTH(&out), GST_VIDEO_INFO_HEIGHT(&out));
    }
    // The buffer struct alone is copied when it is shared; the picture's memory is not.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    ov_picture_area_meta_set(buffer, self->area.x, self->area.y, self->area.width, self->area.height);
    return GST_PAD_PROBE_OK;
}

static void gst_ov_convert_bin_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec);
static void gst_ov_convert_bin_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec);
static void gst_ov_convert_bin_apply_caps(GstOvConvertBin* self, GstCaps* caps);
static GstPadProbeReturn gst_ov_convert_bin_mark_area(GstPad* pad, GstPadProbeInfo* info, gpointer userData);

static void gst_ov_convert_bin_class_init(GstOvConvertBinClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);

    objectClass->finalize = gst_ov_convert_bin_finalize;
    objectClass->set_property = gst_ov_convert_bin_set_property;
    objectClass->get_property = gst_ov_convert_bin_get_property;

    g_object_class_install_property(objectClass, PROP_VIDEOCAPS,
        g_param_spec_boxed("videocaps", "Video caps",
            "Caps of the output video; a width or height of 0 keeps the input's (default: " DEFAULT_VIDEOCAPS ")",
            GST_TYPE_CAPS, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

    gst_element_class_add_static_pad_template(elementClass, &sink_template);
    gst_element_class_add_static_pad_template(elementClass, &src_template);
    gst_element_class_set_static_metadata(elementClass, "Direct3D 11 converting bin", "Filter/Converter/Video/Scaler/Hardware",
        "Converts Direct3D 11 video to the format and size given in \"videocaps\"", "Orvane player developers");

    GST_DEBUG_CATEGORY_INIT(gst_ov_convert_bin_debug, "convertbin", 0, "Direct3D 11 converting bin");
}

static void gst_ov_convert_bin_init(GstOvConvertBin* self)
{
    GstBin* bin = GST_BIN(self);
    self->videocaps = gst_caps_from_string(DEFAULT_VIDEOCAPS);
    self->convert = gst_element_factory_make("d3d11convert", "d3d11convert");
    self->filter = gst_element_factory_make("capsfilter", "capsfilter");

    GstElementClass* elementClass = GST_ELEMENT_GET_CLASS(self);
    GstPad* sinkPad = gst_ghost_pad_new_no_target_from_template("sink", gst_element_class_get_pad_template(elementClass, "sink"));
    GstPad* srcPad = gst_ghost_pad_new_no_target_from_template("src", gst_element_class_get_pad_template(elementClass, "src"));
    gst_element_add_pad(GST_ELEMENT(self), sinkPad);
    gst_element_add_pad(GST_ELEMENT(self), srcPad);

    if (!self->convert || !self->filter) {
        // The bin stays without targets: linking it fails with not-linked/not-negotiated.
        GST_ERROR_OBJECT(self, "missing element: %s", !self->convert ? "d3d11convert" : "capsfilter");
        ov::GRefPtr<GstElement> dropConvert(self->convert), dropFilter(self->filter); // sinks and drops
        self->convert = self->filter = nullptr;
        return;
    }

    // Keep the display aspect ratio and frame the picture in black (the converter's default,
    // set anyway so that a different default cannot change the output).
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(self->convert), "add-borders"))
        g_object_set(self->convert, "add-borders", TRUE, nullptr);

    gst_bin_add_many(bin, self->convert, self->filter, nullptr);
    gst_element_link(self->convert, self->filter);

    ov::GRefPtr<GstPad> convertSink = ov::adoptGRef(gst_element_get_static_pad(self->convert, "sink"));
    ov::GRefPtr<GstPad> filterSrc = ov::adoptGRef(gst_element_get_static_pad(self->filter, "src"));
    gst_ghost_pad_set_target(GST_GHOST_PAD(sinkPad), convertSink.get());
    gst_ghost_pad_set_target(GST_GHOST_PAD(srcPad), filterSrc.get());
    gst_pad_add_probe(filterSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, gst_ov_convert_bin_mark_area, self, nullptr);

    gst_ov_convert_bin_apply_caps(self, self->videocaps);
}

static void gst_ov_convert_bin_finalize(GObject* object)
{
    auto* self = GST_OV_CONVERT_BIN(object);
    gst_clear_caps(&self->videocaps);
    gst_clear_caps(&self->areaInCaps);
    gst_clear_caps(&self->areaOutCaps);
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

// The filter's caps: "videocaps" without the width or height fields that are 0.
static GstCaps* gst_ov_convert_bin_filter_caps(GstCaps* caps)
{
    GstCaps* filter = gst_caps_copy(caps);
    for (guint i = 0; i < gst_caps_get_size(filter); ++i) {
        GstStructure* structure = gst_caps_get_structure(filter, i);
        for (const char* field : { "width", "height" }) {
            gint size;
            if (gst_structure_get_int(structure, field, &size) && !size)
                gst_structure_remove_field(structure, field);
        }
    }
    return filter;
}

// Sets the filter, which sends a reconfigure event upstream: the converter renegotiates
// before its next picture.
static void gst_ov_convert_bin_apply_caps(GstOvConvertBin* self, GstCaps* caps)
{
    if (!self->filter)
        return;
    ov::GRefPtr<GstCaps> filter = ov::adoptGRef(gst_ov_convert_bin_filter_caps(caps));
    GST_DEBUG_OBJECT(self, "output caps %" GST_PTR_FORMAT, filter.get());
    g_object_set(self->filter, "caps", filter.get(), nullptr);
}

static void gst_ov_convert_bin_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* self = GST_OV_CONVERT_BIN(object);
    switch (id) {
    case PROP_VIDEOCAPS: {
        const GstCaps* newCaps = gst_value_get_caps(value);
        ov::GRefPtr<GstCaps> caps = newCaps ? ov::GRefPtr<GstCaps>(const_cast<GstCaps*>(newCaps))
                                            : ov::adoptGRef(gst_caps_from_string(DEFAULT_VIDEOCAPS));
        {
            ov::GstObjectLocker locker(self);
            gst_caps_replace(&self->videocaps, caps.get());
        }
        gst_ov_convert_bin_apply_caps(self, caps.get());
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

static void gst_ov_convert_bin_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* self = GST_OV_CONVERT_BIN(object);
    switch (id) {
    case PROP_VIDEOCAPS: {
        ov::GstObjectLocker locker(self);
        gst_value_set_caps(value, self->videocaps);
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}
