#include "PictureFiles.h"

#include "GstMapped.h"

#include <cstdio>
#include <cstring>

namespace ov::conformance {

namespace {

// Bytes per row and rows of a plane's visible part.
void PlaneExtent(const GstVideoInfo& info, guint plane, int& rowBytes, int& rows)
{
    gint components[GST_VIDEO_MAX_COMPONENTS];
    gst_video_format_info_component(info.finfo, plane, components);
    rowBytes = GST_VIDEO_INFO_COMP_WIDTH(&info, components[0]) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, components[0]);
    rows = GST_VIDEO_INFO_COMP_HEIGHT(&info, components[0]);
}

} // namespace

std::optional<Bytes> ReadFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    Bytes bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok)
        return std::nullopt;
    return bytes;
}

bool WriteFile(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

size_t PackedSize(const GstVideoInfo& info)
{
    size_t size = 0;
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        int rowBytes, rows;
        PlaneExtent(info, plane, rowBytes, rows);
        size += size_t(rowBytes) * rows;
    }
    return size;
}

Bytes PackFrame(const GstVideoFrame* frame)
{
    Bytes packed;
    packed.reserve(PackedSize(frame->info));
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(frame); ++plane) {
        int rowBytes, rows;
        PlaneExtent(frame->info, plane, rowBytes, rows);
        const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
        for (int y = 0; y < rows; ++y) {
            const uint8_t* row = data + size_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
            packed.insert(packed.end(), row, row + rowBytes);
        }
    }
    return packed;
}

GstBuffer* UnpackFrame(const GstVideoInfo& info, const Bytes& packed)
{
    if (packed.size() != PackedSize(info))
        return nullptr;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMappedBuffer map(buffer, GST_MAP_WRITE);
    if (!map) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    std::memset(map.data(), 0, map.size());
    size_t offset = 0;
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        int rowBytes, rows;
        PlaneExtent(info, plane, rowBytes, rows);
        for (int y = 0; y < rows; ++y) {
            std::memcpy(map.data() + GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) + size_t(y) * GST_VIDEO_INFO_PLANE_STRIDE(&info, plane),
                packed.data() + offset, rowBytes);
            offset += rowBytes;
        }
    }
    return buffer;
}

std::optional<Bytes> SampleBytes(GstSample* sample)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!buffer || !caps)
        return std::nullopt;
    if (!gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw")) {
        GstMappedBuffer map(buffer, GST_MAP_READ);
        if (!map)
            return std::nullopt;
        return Bytes(map.data(), map.data() + map.size());
    }
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps))
        return std::nullopt;
    GstMappedFrame frame(buffer, &info, GST_MAP_READ);
    if (!frame)
        return std::nullopt;
    return PackFrame(frame.get());
}

} // namespace ov::conformance
