// The GstMeta that carries a picture's sensor values. Its API has no tags, so elements that
// copy "metadata that does not depend on the content" (decoders, base transforms, uploaders)
// keep it, and it copies itself on every transform: the values are relative to the picture and
// do not change when the picture is decoded, scaled or converted.
#include "sensormeta.h"

namespace {

gboolean SensorMetaInit(GstMeta* meta, gpointer, GstBuffer*)
{
    reinterpret_cast<OvSensorMeta*>(meta)->values = nullptr;
    return TRUE;
}

void SensorMetaFree(GstMeta* meta, GstBuffer*)
{
    auto* sensorMeta = reinterpret_cast<OvSensorMeta*>(meta);
    delete sensorMeta->values;
    sensorMeta->values = nullptr;
}

gboolean SensorMetaTransform(GstBuffer* destination, GstMeta* meta, GstBuffer*, GQuark, gpointer)
{
    auto* sensorMeta = reinterpret_cast<OvSensorMeta*>(meta);
    if (!sensorMeta->values)
        return TRUE;
    return ov_sensor_meta_add(destination, sensorMeta->values) != nullptr;
}

constexpr const char* kApiName = "OvSensorMetaAPI";
constexpr const char* kImplementationName = "OvSensorMeta";

} // namespace

// This library is static: the plug-in and a program that loads it (a test, the player) may
// each hold a copy. Whichever copy comes first registers the types; the others find them by
// name, so there is one meta in the process.
GType ov_sensor_meta_api_get_type(void)
{
    static const GType type = [] {
        if (GType existing = g_type_from_name(kApiName))
            return existing;
        static const gchar* tags[] = { nullptr };
        GType registered = gst_meta_api_type_register(kApiName, tags);
        return registered ? registered : g_type_from_name(kApiName);
    }();
    return type;
}

const GstMetaInfo* ov_sensor_meta_get_info(void)
{
    static const GstMetaInfo* info = [] {
        GType api = OV_SENSOR_META_API_TYPE;
        if (const GstMetaInfo* existing = gst_meta_get_info(kImplementationName))
            return existing;
        const GstMetaInfo* registered = gst_meta_register(api, kImplementationName, sizeof(OvSensorMeta),
            SensorMetaInit, SensorMetaFree, SensorMetaTransform);
        return registered ? registered : gst_meta_get_info(kImplementationName);
    }();
    return info;
}

OvSensorMeta* ov_sensor_meta_get(GstBuffer* buffer)
{
    g_return_val_if_fail(GST_IS_BUFFER(buffer), nullptr);
    return reinterpret_cast<OvSensorMeta*>(gst_buffer_get_meta(buffer, OV_SENSOR_META_API_TYPE));
}

namespace ov {

OvSensorMeta* AddSensorMeta(GstBuffer* buffer, SensorValues&& values)
{
    g_return_val_if_fail(GST_IS_BUFFER(buffer), nullptr);
    g_return_val_if_fail(gst_buffer_is_writable(buffer), nullptr);

    OvSensorMeta* meta = ov_sensor_meta_get(buffer);
    if (!meta)
        meta = reinterpret_cast<OvSensorMeta*>(gst_buffer_add_meta(buffer, OV_SENSOR_META_INFO, nullptr));
    if (!meta)
        return nullptr;
    if (meta->values)
        *meta->values = std::move(values);
    else
        meta->values = new SensorValues(std::move(values));
    return meta;
}

} // namespace ov

OvSensorMeta* ov_sensor_meta_add(GstBuffer* buffer, const OvSensorValues* values)
{
    g_return_val_if_fail(values, nullptr);
    return ov::AddSensorMeta(buffer, OvSensorValues(*values));
}
