/**
 * SECTION:element-orvanemetaparse
 *
 * Reads the sensor segment (APP9, identifier "SENSOR") of each parsed JPEG picture and
 * attaches its values to the buffer as an OvSensorMeta, which decoders, uploaders and
 * converters carry on to "d3d11decorationsoverlay". The picture itself passes unchanged, byte
 * for byte. A picture without the segment gets no meta. A malformed segment (a length past the
 * picture, bad JSON, values of the wrong type, arrays that are too long) is skipped: the
 * picture flows on without a meta, and a WARNING is logged at most once a second, with the
 * number of malformed segments skipped in between.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 tcpclientsrc host=127.0.0.1 port=5000 ! jpegparse ! orvanemetaparse ! jpegdec ! videoconvert ! autovideosink
 * ]|
 */
#include "gstovmetaparse.h"

#include "GstMapped.h"
#include "sensormeta.h"

struct _GstOvMetaParse {
    GstBaseTransform parent;

    // Streaming thread only (and start/stop, when no data flows).
    gint64 lastWarningTime; // monotonic, microseconds; 0 = none yet
    guint suppressedWarnings; // malformed segments since the last warning
};

GST_DEBUG_CATEGORY_STATIC(gst_ov_meta_parse_debug);
#define GST_CAT_DEFAULT gst_ov_meta_parse_debug

// At most one WARNING per interval about malformed segments.
static constexpr gint64 kWarningIntervalUs = G_USEC_PER_SEC;

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("image/jpeg"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("image/jpeg"));

#define gst_ov_meta_parse_parent_class parent_class
G_DEFINE_TYPE(GstOvMetaParse, gst_ov_meta_parse, GST_TYPE_BASE_TRANSFORM)

static gboolean gst_ov_meta_parse_start(GstBaseTransform* transform);
static gboolean gst_ov_meta_parse_stop(GstBaseTransform* transform);
static GstFlowReturn gst_ov_meta_parse_transform_ip(GstBaseTransform* transform, GstBuffer* buffer);

static void gst_ov_meta_parse_class_init(GstOvMetaParseClass* klass)
{
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);

    gst_element_class_add_static_pad_template(elementClass, &sink_template);
    gst_element_class_add_static_pad_template(elementClass, &src_template);
    gst_element_class_set_static_metadata(elementClass, "Sensor metadata parser", "Codec/Parser/Image",
        "Attaches the sensor values of each JPEG picture's SENSOR segment as a meta", "Orvane player developers");

    transformClass->start = GST_DEBUG_FUNCPTR(gst_ov_meta_parse_start);
    transformClass->stop = GST_DEBUG_FUNCPTR(gst_ov_meta_parse_stop);
    transformClass->transform_ip = GST_DEBUG_FUNCPTR(gst_ov_meta_parse_transform_ip);

    GST_DEBUG_CATEGORY_INIT(gst_ov_meta_parse_debug, "orvanemetaparse", 0, "Sensor metadata parser");
}

static void gst_ov_meta_parse_init(GstOvMetaParse* self)
{
    // In place and never passthrough: adding the meta needs a writable buffer, which for a
    // buffer we hold alone is the same buffer (otherwise a copy that shares its memory).
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), FALSE);
    // The warning state starts zeroed with the instance; start() resets it for each run.
}

static gboolean gst_ov_meta_parse_start(GstBaseTransform* transform)
{
    auto* self = GST_OV_META_PARSE(transform);
    self->lastWarningTime = 0;
    self->suppressedWarnings = 0;
    return TRUE;
}

static gboolean gst_ov_meta_parse_stop(GstBaseTransform* transform)
{
    auto* self = GST_OV_META_PARSE(transform);
    if (self->suppressedWarnings)
        GST_INFO_OBJECT(self, "%u more malformed sensor segments were skipped after the last warning", self->suppressedWarnings);
    self->suppressedWarnings = 0;
    return TRUE;
}

static void gst_ov_meta_parse_report_malformed(GstOvMetaParse* self, const gchar* reason)
{
    const gint64 now = g_get_monotonic_time();
    if (self->lastWarningTime && now - self->lastWarningTime < kWarningIntervalUs) {
        ++self->suppressedWarnings;
        return;
    }
    if (self->suppressedWarnings)
        GST_WARNING_OBJECT(self, "Skipping a malformed sensor segment (%s); %u more were skipped since the last warning", reason,
            self->suppressedWarnings);
    else
        GST_WARNING_OBJECT(self, "Skipping a malformed sensor segment (%s)", reason);
    self->lastWarningTime = now;
    self->suppressedWarnings = 0;
}

static GstFlowReturn gst_ov_meta_parse_transform_ip(GstBaseTransform* transform, GstBuffer* buffer)
{
    auto* self = GST_OV_META_PARSE(transform);

    ov::GstMappedBuffer mapped(buffer, GST_MAP_READ);
    if (!mapped) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read a picture."), ("mapping the buffer failed"));
        return GST_FLOW_ERROR;
    }

    const guint8* payload = nullptr;
    gsize payloadSize = 0;
    const gchar* reason = nullptr;
    switch (ov_sensor_segment_find(mapped.data(), mapped.size(), &payload, &payloadSize, &reason)) {
    case OV_SENSOR_SEGMENT_ABSENT:
        GST_LOG_OBJECT(self, "picture without a sensor segment");
        return GST_FLOW_OK;
    case OV_SENSOR_SEGMENT_MALFORMED:
        gst_ov_meta_parse_report_malformed(self, reason);
        return GST_FLOW_OK;
    case OV_SENSOR_SEGMENT_FOUND:
        break;
    }

    ov::SensorParseError error {};
    auto values = ov::ParseSensorPayload(payload, payloadSize, &error);
    if (!values) {
        gst_ov_meta_parse_report_malformed(self, error.reason);
        return GST_FLOW_OK;
    }
    GST_LOG_OBJECT(self, "sensor values with %zu numbers, %zu radar targets, %zu tracks", values->numbers.size(),
        values->radarTargets.size(), values->tracks.size());
    ov::AddSensorMeta(buffer, std::move(*values));
    return GST_FLOW_OK;
}
