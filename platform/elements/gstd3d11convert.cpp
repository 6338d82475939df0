/**
 * SECTION:element-d3d11convert
 *
 * Colour conversion and scaling of video in Direct3D 11 memory, to any size and to any of the
 * formats of its templates. With "add-borders" (the default) the picture keeps its display
 * aspect ratio inside the output and the rest is opaque black.
 *
 * Output width and height follow downstream: a caps filter after the element picks them, and
 * a change of those caps while playing (a reconfigure) gives the new size on the next
 * pictures. Unconstrained, the input size is kept.
 *
 * ## Example launch line
 * ```
 * gst-launch-1.0 videotestsrc ! d3d11upload ! d3d11convert ! \
 *     "video/x-raw(memory:D3D11Memory),format=BGRA,width=1280,height=720" ! d3d11videosink
 * ```
 */
#include "gstd3d11convert.h"

#include "frameconverter.h"
#include "gstd3d11deviceframe.h"
#include "gstd3d11pluginutils.h"

#include "LockGuards.h"

#include <algorithm>
#include <memory>

using namespace ov;
using namespace ov::elements;

GST_DEBUG_CATEGORY_STATIC(gst_d3d11_convert_debug);
#define GST_CAT_DEFAULT gst_d3d11_convert_debug

// Instance data of the converter element. The property is shared between threads and needs the
// lock; the rest is derived from the negotiated caps and the property, and is rebuilt when either
// changes.
struct _GstD3D11Convert {
    GstD3D11BaseFilter parent;

    /* "add-borders"; guarded by the object lock. */
    gboolean add_borders;

    /* Streaming thread only (set_caps and transform). */
    FrameConverter* converter;
    // The border setting `converter` was built with. transform compares it with the property to
    // see whether the converter is out of date.
    gboolean converter_borders;
    // Set in set_info when input and output infos are equal. It makes can_pass accept buffers on
    // our device and makes transform leave the others to the base class copy.
    gboolean same_caps;
};

#define DEFAULT_ADD_BORDERS TRUE

enum {
    PROP_0,
    PROP_ADD_BORDERS,
};

// Both pads share one caps string, so whatever format comes in can also go out. This is what
// allows unconstrained negotiation to settle on unchanged caps.
#define CONVERT_CAPS \
    OV_D3D11_CAPS_STR(OV_D3D11_FORMATS)

static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(CONVERT_CAPS));

static GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(CONVERT_CAPS));

// Here parent_class is GstD3D11BaseFilter, so chaining up from transform reaches its copy, not
// GstBaseTransform directly.
#define gst_d3d11_convert_parent_class parent_class
G_DEFINE_TYPE_WITH_CODE(GstD3D11Convert, gst_d3d11_convert, GST_TYPE_D3D11_BASE_FILTER,
    GST_DEBUG_CATEGORY_INIT(gst_d3d11_convert_debug, "d3d11convert", 0, "d3d11convert element"));

static void gst_d3d11_convert_finalize(GObject*);
static void gst_d3d11_convert_set_property(GObject*, guint, const GValue*, GParamSpec*);
static void gst_d3d11_convert_get_property(GObject*, guint, GValue*, GParamSpec*);
static GstCaps* gst_d3d11_convert_transform_caps(GstBaseTransform*, GstPadDirection, GstCaps*, GstCaps*);
static GstCaps* gst_d3d11_convert_fixate_caps(GstBaseTransform*, GstPadDirection, GstCaps*, GstCaps*);
static GstFlowReturn gst_d3d11_convert_transform(GstBaseTransform*, GstBuffer*, GstBuffer*);
static gboolean gst_d3d11_convert_stop(GstBaseTransform*);
static gboolean gst_d3d11_convert_set_info(GstD3D11BaseFilter*, GstCaps*, GstVideoInfo*, GstCaps*, GstVideoInfo*);
static gboolean gst_d3d11_convert_can_pass(GstD3D11BaseFilter*, GstBuffer*);

// set_caps, prepare_output_buffer and the allocation methods stay those of the base filter, which
// call back into set_info and can_pass. propose_pool_for_system_memory is left at zero, so
// upstream is offered a pool only for Direct3D 11 caps.
static void gst_d3d11_convert_class_init(GstD3D11ConvertClass* klass)
{
    GObjectClass* gobjectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);
    GstD3D11BaseFilterClass* filterClass = GST_D3D11_BASE_FILTER_CLASS(klass);

    gobjectClass->finalize = gst_d3d11_convert_finalize;
    gobjectClass->set_property = gst_d3d11_convert_set_property;
    gobjectClass->get_property = gst_d3d11_convert_get_property;

    g_object_class_install_property(gobjectClass, PROP_ADD_BORDERS,
        g_param_spec_boolean("add-borders", "Add borders",
            "Keep the display aspect ratio inside the output, with opaque black borders (else stretch)",
            DEFAULT_ADD_BORDERS,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Direct3D 11 colorspace converter and scaler",
        "Filter/Converter/Scaler/Video", "Converts and scales video in Direct3D 11 memory",
        "Orvane player developers");

    transClass->transform_caps = GST_DEBUG_FUNCPTR(gst_d3d11_convert_transform_caps);
    transClass->fixate_caps = GST_DEBUG_FUNCPTR(gst_d3d11_convert_fixate_caps);
    transClass->transform = GST_DEBUG_FUNCPTR(gst_d3d11_convert_transform);
    transClass->stop = GST_DEBUG_FUNCPTR(gst_d3d11_convert_stop);

    filterClass->set_info = GST_DEBUG_FUNCPTR(gst_d3d11_convert_set_info);
    filterClass->can_pass = GST_DEBUG_FUNCPTR(gst_d3d11_convert_can_pass);
}

static void gst_d3d11_convert_init(GstD3D11Convert* self)
{
    // GObject zero-fills the instance, so the converter starts as null and same_caps as FALSE;
    // only the non-zero default needs setting.
    self->add_borders = DEFAULT_ADD_BORDERS;
}

static void gst_d3d11_convert_finalize(GObject* object)
{
    // Covers an element released while it still has a converter. After stop the pointer is null,
    // and deleting null does nothing.
    delete GST_D3D11_CONVERT(object)->converter;
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void gst_d3d11_convert_set_property(GObject* object, guint propId, const GValue* value, GParamSpec* pspec)
{
    GstD3D11Convert* self = GST_D3D11_CONVERT(object);
    switch (propId) {
    case PROP_ADD_BORDERS: {
        GstObjectLocker locker(self);
        // Only the flag changes here. The converter belongs to the streaming thread, which sees
        // the new value in its next transform and rebuilds then.
        self->add_borders = g_value_get_boolean(value);
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        break;
    }
}

static void gst_d3d11_convert_get_property(GObject* object, guint propId, GValue* value, GParamSpec* pspec)
{
    GstD3D11Convert* self = GST_D3D11_CONVERT(object);
    switch (propId) {
    case PROP_ADD_BORDERS: {
        GstObjectLocker locker(self);
        g_value_set_boolean(value, self->add_borders);
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        break;
    }
}

// Tells the base transform which caps the other pad could have, given `caps` on the pad named by
// `direction`. For NV12 640x360 the result starts with exactly that, followed by the same
// structure with any size and any template format. The order matters, because fixate_caps keeps
// only the first structure that survives negotiation.
static GstCaps* gst_d3d11_convert_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter)
{
    // Any size, aspect ratio and format on the other side; the same caps come first so that
    // unconstrained negotiation changes nothing.
    GstCaps* open = gst_caps_new_empty();
    const guint count = gst_caps_get_size(caps);
    for (guint i = 0; i < count; ++i) {
        GstStructure* structure = gst_caps_get_structure(caps, i);
        GstCapsFeatures* features = gst_caps_get_features(caps, i);
        // Skips a structure already covered by an opened one. Two entries that differ only in
        // format become identical once opened, so the second would add nothing but work for later
        // intersections.
        if (i && gst_caps_is_subset_structure_full(open, structure, features))
            continue;
        // `caps` belongs to the caller and must not change, so the edits go into a copy.
        structure = gst_structure_copy(structure);
        gst_structure_set(structure, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1, G_MAXINT, nullptr);
        // A structure without this field is already unrestricted, so a range is set only where a
        // fixed ratio would otherwise stay.
        if (gst_structure_has_field(structure, "pixel-aspect-ratio"))
            gst_structure_set(structure, "pixel-aspect-ratio", GST_TYPE_FRACTION_RANGE, 1, G_MAXINT, G_MAXINT, 1, nullptr);
        // A missing field means any value. The template intersection below puts the list of
        // supported formats back; colorimetry and chroma site go too, as they describe the old
        // format.
        gst_structure_remove_fields(structure, "format", "colorimetry", "chroma-site", nullptr);
        // The merge takes ownership of both the structure and the features, hence the copy of the
        // features, which still belong to `caps`.
        open = gst_caps_merge_structure_full(open, structure, gst_caps_features_copy(features));
    }

    // `direction` names the pad that `caps` belong to, so the limits come from the template of the
    // opposite pad.
    GstPad* otherPad = direction == GST_PAD_SINK ? GST_BASE_TRANSFORM_SRC_PAD(trans) : GST_BASE_TRANSFORM_SINK_PAD(trans);
    auto templateCaps = adoptGRef(gst_pad_get_pad_template_caps(otherPad));
    // The merge consumes both arguments; the extra reference keeps the caller's caps alive.
    GstCaps* result = gst_caps_merge(gst_caps_ref(caps), open);
    // FIRST mode keeps the order of `result`, so the unchanged caps stay ahead of the opened ones.
    GstCaps* restricted = gst_caps_intersect_full(result, templateCaps.get(), GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    return filterTransformedCaps(GST_ELEMENT(trans), direction, caps, restricted, filter);
}

// The output size that keeps the input's display aspect ratio when only one side is given.
static gint keepAspect(gint given, gint inAlong, gint inAcross, gint inParN, gint inParD, gint outParN, gint outParD, bool givenIsWidth)
{
    // DAR in = inW * inParN / (inH * inParD); out: w * outParN / (h * outParD).
    gint64 num, den;
    // "Along" is the input side matching the given one, "across" the side being computed. For
    // 1920x1080 with square pixels and a given width of 1280: num = 1280 * 1080 = 1382400, den =
    // 1920, height 720.
    if (givenIsWidth) { // h = w * outParN * inH * inParD / (outParD * inW * inParN)
        num = gint64(given) * outParN * inAcross * inParD;
        den = gint64(outParD) * inAlong * inParN;
    } else { // w = h * outParD * inW * inParN / (outParN * inH * inParD)
        // For 720x576 with pixel aspect ratio 16/15, square output pixels and a given height of
        // 576: num = 576 * 720 * 16 = 6635520, den = 576 * 15 = 8640, width 768.
        num = gint64(given) * outParD * inAcross * inParN;
        den = gint64(outParN) * inAlong * inParD;
    }
    // A zero in a ratio would otherwise lead to a division by zero; the given side is returned
    // instead.
    if (den <= 0)
        return given;
    // Adding half of den rounds to the nearest pixel: width 853 from 1920x1080 is 479.8 lines and
    // gives 480, where plain division would give 479. The lower bound of 1 matches the size range
    // offered in transform_caps.
    return static_cast<gint>(std::clamp<gint64>((num + den / 2) / den, 1, G_MAXINT));
}

// Picks one concrete format from what negotiation left open, staying as close to the input as it
// can. It takes over `othercaps` and returns the fixated caps in their place.
static GstCaps* gst_d3d11_convert_fixate_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* othercaps)
{
    // Only the first, most preferred structure is kept; the caps are then made writable because
    // the fields are edited in place.
    othercaps = gst_caps_truncate(othercaps);
    othercaps = gst_caps_make_writable(othercaps);
    // When the input side is being fixated from the output, no size or format is preferred and the
    // generic rules decide.
    if (direction == GST_PAD_SRC)
        return gst_caps_fixate(othercaps);

    GstStructure* in = gst_caps_get_structure(caps, 0);
    GstStructure* out = gst_caps_get_structure(othercaps, 0);

    // Prefers the input format wherever downstream allows it, so that a colour conversion happens
    // only when it is needed.
    if (const char* format = gst_structure_get_string(in, "format"))
        gst_structure_fixate_field_string(out, "format", format);

    // These defaults stand for square pixels and survive when the caps carry no ratio, as the
    // getter then leaves them alone. The output values below work the same way.
    gint inParN = 1, inParD = 1;
    gst_structure_get_fraction(in, "pixel-aspect-ratio", &inParN, &inParD);
    // The ratio has to be settled before the size, since keepAspect computes with the output's
    // final pixel shape.
    if (gst_structure_has_field(out, "pixel-aspect-ratio"))
        gst_structure_fixate_field_nearest_fraction(out, "pixel-aspect-ratio", inParN, inParD);
    gint outParN = 1, outParD = 1;
    gst_structure_get_fraction(out, "pixel-aspect-ratio", &outParN, &outParD);

    gint inW = 0, inH = 0;
    gst_structure_get_int(in, "width", &inW);
    gst_structure_get_int(in, "height", &inH);
    const GValue* width = gst_structure_get_value(out, "width");
    const GValue* height = gst_structure_get_value(out, "height");
    // A side counts as given only if it is a single integer; ranges and lists hold other value
    // types.
    const bool widthFixed = width && G_VALUE_HOLDS_INT(width);
    const bool heightFixed = height && G_VALUE_HOLDS_INT(height);
    if (widthFixed && !heightFixed && inW && inH) {
        // The nearest allowed value is taken, not necessarily the exact one. With width 1280 from
        // 1920x1080 the target is 720, but a height range ending at 480 gives 480, and the shape
        // then no longer matches the input.
        gst_structure_fixate_field_nearest_int(out, "height",
            keepAspect(g_value_get_int(width), inW, inH, inParN, inParD, outParN, outParD, true));
    } else if (heightFixed && !widthFixed && inW && inH) {
        // Same computation with the roles swapped: the input height is now the side along the
        // given one, so inH and inW change places.
        gst_structure_fixate_field_nearest_int(out, "width",
            keepAspect(g_value_get_int(height), inH, inW, inParN, inParD, outParN, outParD, false));
    } else {
        // Unconstrained: keep the input size.
        gst_structure_fixate_field_nearest_int(out, "width", inW);
        // Each side moves to its nearest allowed value independently. With both sides already
        // fixed, neither call changes anything.
        gst_structure_fixate_field_nearest_int(out, "height", inH);
    }

    // Settles whatever is still open, such as a frame rate range.
    othercaps = gst_caps_fixate(othercaps);
    GST_DEBUG_OBJECT(trans, "fixated to %" GST_PTR_FORMAT, othercaps);
    return othercaps;
}

// Copies the flag under the lock and releases it at once, so a thread setting the property does
// not wait for a conversion.
static gboolean readAddBorders(GstD3D11Convert* self)
{
    GstObjectLocker locker(self);
    return self->add_borders;
}

// Builds a converter for one pair of infos and one border setting, and records that setting so
// transform can detect a change. The infos are parameters because set_info runs before the base
// class has stored the new ones in the filter.
static void replaceConverter(GstD3D11Convert* self, const GstVideoInfo& inInfo, const GstVideoInfo& outInfo, gboolean borders)
{
    delete self->converter;
    self->converter = new FrameConverter(inInfo, outInfo, borders);
    self->converter_borders = borders;
}

static gboolean gst_d3d11_convert_set_info(GstD3D11BaseFilter* filter, GstCaps*, GstVideoInfo* inInfo, GstCaps*, GstVideoInfo* outInfo)
{
    GstD3D11Convert* self = GST_D3D11_CONVERT(filter);
    replaceConverter(self, *inInfo, *outInfo, readAddBorders(self));
    // The comparison covers more than format and size: a different colorimetry, pixel aspect ratio
    // or frame rate also makes the infos unequal, and pictures then go through the converter.
    self->same_caps = gst_video_info_is_equal(inInfo, outInfo);
    const VideoRect& rect = self->converter->pictureRect();
    GST_DEBUG_OBJECT(self, "%s %dx%d -> %s %dx%d, picture at %d,%d %dx%d",
        gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(inInfo)), inInfo->width, inInfo->height,
        gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(outInfo)), outInfo->width, outInfo->height,
        rect.x, rect.y, rect.width, rect.height);
    return TRUE;
}

static gboolean gst_d3d11_convert_stop(GstBaseTransform* trans)
{
    GstD3D11Convert* self = GST_D3D11_CONVERT(trans);
    delete self->converter;
    // The pointer has to be cleared: transform builds a new converter when it finds null, and
    // finalize would otherwise delete the same object twice.
    self->converter = nullptr;
    return TRUE;
}

// Asked by the base class for every picture before an output buffer is allocated. Both conditions
// count: equal caps on another device still need the copy, and a buffer on our device still needs
// the converter if the infos differ.
static gboolean gst_d3d11_convert_can_pass(GstD3D11BaseFilter* filter, GstBuffer* buffer)
{
    // Nothing to convert and already on our device.
    return GST_D3D11_CONVERT(filter)->same_caps && isBufferOnDevice(buffer, filter->device);
}

static GstFlowReturn gst_d3d11_convert_transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf)
{
    GstD3D11Convert* self = GST_D3D11_CONVERT(trans);
    GstD3D11BaseFilter* filter = GST_D3D11_BASE_FILTER(trans);
    // Nothing to convert: the base class passes or copies (from another device).
    if (inbuf == outbuf || self->same_caps)
        return GST_BASE_TRANSFORM_CLASS(parent_class)->transform(trans, inbuf, outbuf);

    // "add-borders" may change while playing.
    const gboolean borders = readAddBorders(self);
    if (!self->converter || borders != self->converter_borders)
        replaceConverter(self, filter->in_info, filter->out_info, borders);

    bool converted;
    {
        // GPU work on both textures: the device's own access, under both devices' locks.
        DeviceLocks locks(bufferDevice(inbuf), bufferDevice(outbuf));
        DeviceFrame src(inbuf, filter->in_info, GST_MAP_READ);
        DeviceFrame dst(outbuf, filter->out_info, GST_MAP_WRITE);
        converted = src && dst && self->converter->convert(src.get(), dst.get());
    }
    if (!converted) {
        // Removed while converting: say so rather than that the conversion failed.
        if (postIfDevicesRemoved(GST_ELEMENT(trans), bufferDevice(inbuf), bufferDevice(outbuf)))
            return GST_FLOW_ERROR;
        GST_ELEMENT_ERROR(trans, STREAM, FAILED, ("Could not convert the picture"),
            ("%s -> %s", gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&filter->in_info)),
                gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&filter->out_info))));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}
