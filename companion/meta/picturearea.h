/* Where the video picture lies inside a frame that was letterboxed or pillarboxed to the output
 * size, and the GstMeta that carries it.
 *
 * Overview
 *   "convertbin" keeps the picture's display aspect ratio inside the output size and frames it
 *   with opaque black. It attaches an OvPictureAreaMeta to every picture it gives, saying which
 *   rectangle of the frame the picture covers, so that "d3d11decorationsoverlay" draws what is
 *   placed on the picture (radar targets, tracks) on the picture and not on its borders.
 *
 *   The rectangle is the one GStreamer's Direct3D 11 converter draws into with "add-borders": of
 *   the width (height) that the display aspect ratio leaves over, each side gets half, rounded
 *   down, and the picture the rest, so that an odd extra column (row) stretches the picture.
 *
 *   The meta's API carries the "video" and "size" tags: an element that scales or crops the
 *   picture does not copy it, since the rectangle would no longer be true. Plain copies keep it.
 */
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#ifdef __cplusplus
#include <optional>
#endif

G_BEGIN_DECLS

typedef struct {
    GstMeta meta;
    gint x;
    gint y;
    gint width;
    gint height;
} OvPictureAreaMeta;

GType ov_picture_area_meta_api_get_type(void);
#define OV_PICTURE_AREA_META_API_TYPE (ov_picture_area_meta_api_get_type())
const GstMetaInfo* ov_picture_area_meta_get_info(void);
#define OV_PICTURE_AREA_META_INFO (ov_picture_area_meta_get_info())

/* Sets the area of the writable @buffer, adding the meta when it has none. */
OvPictureAreaMeta* ov_picture_area_meta_set(GstBuffer* buffer, gint x, gint y, gint width, gint height);
/* The buffer's area meta, or NULL. */
OvPictureAreaMeta* ov_picture_area_meta_get(GstBuffer* buffer);

G_END_DECLS

#ifdef __cplusplus

namespace ov {

struct PictureArea {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(const PictureArea&) const = default;
};

// Where a converter that adds borders puts a picture of `in` inside a frame of `out`: the whole
// frame when the display aspect ratios agree or cannot be computed.
PictureArea PlacePicture(const GstVideoInfo& in, const GstVideoInfo& out);

// The area that `buffer` carries, if any.
std::optional<PictureArea> GetPictureArea(GstBuffer* buffer);

} // namespace ov

#endif
