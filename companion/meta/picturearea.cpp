#include "picturearea.h"

namespace {

gboolean PictureAreaMetaInit(GstMeta* meta, gpointer, GstBuffer*)
{
    auto* area = reinterpret_cast<OvPictureAreaMeta*>(meta);
    area->x = area->y = area->width = area->height = 0;
    return TRUE;
}

gboolean PictureAreaMetaTransform(GstBuffer* destination, GstMeta* meta, GstBuffer*, GQuark type, gpointer data)
{
    // A copy of a part of the buffer no longer has the frame the rectangle is relative to.
    if (!GST_META_TRANSFORM_IS_COPY(type) || static_cast<GstMetaTransformCopy*>(data)->region)
        return FALSE;
    const auto* area = reinterpret_cast<const OvPictureAreaMeta*>(meta);
    return ov_picture_area_meta_set(destination, area->x, area->y, area->width, area->height) != nullptr;
}

constexpr const char* kApiName = "OvPictureAreaMetaAPI";
constexpr const char* kImplementationName = "OvPictureAreaMeta";

// Half of what is left over on each side, as the Direct3D 11 converter places it.
void PlaceAxis(int borders, int size, int& offset, int& extent)
{
    offset = borders / 2;
    extent = size - 2 * offset;
}

} // namespace

// Like the sensor meta, registered once per process by whichever copy of this static library
// comes first; the others find it by name.
GType ov_picture_area_meta_api_get_type(void)
{
    static const GType type = [] {
        if (GType existing = g_type_from_name(kApiName))
            return existing;
        static const gchar* tags[] = { GST_META_TAG_VIDEO_STR, GST_META_TAG_VIDEO_SIZE_STR, nullptr };
        GType registered = gst_meta_api_type_register(kApiName, tags);
        return registered ? registered : g_type_from_name(kApiName);
    }();
    return type;
}

const GstMetaInfo* ov_picture_area_meta_get_info(void)
{
    static const GstMetaInfo* info = [] {
        GType api = OV_PICTURE_AREA_META_API_TYPE;
        if (const GstMetaInfo* existing = gst_meta_get_info(kImplementationName))
            return existing;
        const GstMetaInfo* registered = gst_meta_register(api, kImplementationName, sizeof(OvPictureAreaMeta),
            PictureAreaMetaInit, nullptr, PictureAreaMetaTransform);
        return registered ? registered : gst_meta_get_info(kImplementationName);
    }();
    return info;
}

OvPictureAreaMeta* ov_picture_area_meta_set(GstBuffer* buffer, gint x, gint y, gint width, gint height)
{
    g_return_val_if_fail(GST_IS_BUFFER(buffer), nullptr);
    g_return_val_if_fail(gst_buffer_is_writable(buffer), nullptr);
    OvPictureAreaMeta* meta = ov_picture_area_meta_get(buffer);
    if (!meta)
        meta = reinterpret_cast<OvPictureAreaMeta*>(gst_buffer_add_meta(buffer, OV_PICTURE_AREA_META_INFO, nullptr));
    if (!meta)
        return nullptr;
    meta->x = x;
    meta->y = y;
    meta->width = width;
    meta->height = height;
    return meta;
}

OvPictureAreaMeta* ov_picture_area_meta_get(GstBuffer* buffer)
{
    g_return_val_if_fail(GST_IS_BUFFER(buffer), nullptr);
    return reinterpret_cast<OvPictureAreaMeta*>(gst_buffer_get_meta(buffer, OV_PICTURE_AREA_META_API_TYPE));
}

namespace ov {

PictureArea PlacePicture(const GstVideoInfo& in, const GstVideoInfo& out)
{
    const int width = GST_VIDEO_INFO_WIDTH(&out);
    const int height = GST_VIDEO_INFO_HEIGHT(&out);
    PictureArea area { 0, 0, width, height };
    gint fromN, fromD, toN, toD;
    if (!gst_util_fraction_multiply(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in), GST_VIDEO_INFO_PAR_N(&in),
            GST_VIDEO_INFO_PAR_D(&in), &fromN, &fromD)
        || !gst_util_fraction_multiply(width, height, GST_VIDEO_INFO_PAR_N(&out), GST_VIDEO_INFO_PAR_D(&out), &toN, &toD)
        || (fromN == toN && fromD == toD))
        return area;

    // The picture's display aspect ratio in output pixels.
    gint n, d;
    if (!gst_util_fraction_multiply(fromN, fromD, GST_VIDEO_INFO_PAR_D(&out), GST_VIDEO_INFO_PAR_N(&out), &n, &d) || !n || !d)
        return area;
    const int fittedHeight = static_cast<int>(gst_util_uint64_scale_int(width, d, n));
    if (fittedHeight <= height)
        PlaceAxis(height - fittedHeight, height, area.y, area.height);
    else
        PlaceAxis(width - static_cast<int>(gst_util_uint64_scale_int(height, n, d)), width, area.x, area.width);
    return area;
}

std::optional<PictureArea> GetPictureArea(GstBuffer* buffer)
{
    const OvPictureAreaMeta* meta = ov_picture_area_meta_get(buffer);
    if (!meta)
        return std::nullopt;
    return PictureArea { meta->x, meta->y, meta->width, meta->height };
}

} // namespace ov
