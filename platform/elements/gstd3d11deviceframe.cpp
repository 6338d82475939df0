#include "gstd3d11deviceframe.h"

#include "gstd3d11pluginutils.h"

#include <d3d11_standin.h>

GST_DEBUG_CATEGORY_EXTERN(gst_d3d11_plugin_utils_debug);
#define GST_CAT_DEFAULT gst_d3d11_plugin_utils_debug

namespace ov::elements {

DeviceFrame::DeviceFrame(GstBuffer* buffer, const GstVideoInfo& info, GstMapFlags access)
    : m_buffer(buffer)
{
    if (!buffer)
        return;
    if (!bufferDevice(buffer)) {
        m_cpuFrame = true;
        m_mapped = gst_video_frame_map(&m_frame, &info, buffer, access);
        if (m_mapped) {
            for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&m_frame); ++p)
                m_capacity[p] = m_frame.map[p].size - (static_cast<guint8*>(m_frame.data[p]) - m_frame.map[p].data);
        }
        return;
    }
    m_mapped = mapTextures(buffer, info, access);
}

DeviceFrame::~DeviceFrame()
{
    if (m_cpuFrame) {
        if (m_mapped)
            gst_video_frame_unmap(&m_frame);
        return;
    }
    for (guint i = 0; i < m_mapCount; ++i)
        gst_memory_unmap(m_memories[i], &m_maps[i]);
}

bool DeviceFrame::mapTextures(GstBuffer* buffer, const GstVideoInfo& info, GstMapFlags access)
{
    const guint planes = GST_VIDEO_INFO_N_PLANES(&info);
    const guint memories = gst_buffer_n_memory(buffer);
    GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    m_frame.info = info;
    m_frame.buffer = buffer;
    m_frame.meta = meta;
    m_frame.id = meta ? meta->id : 0;

    // Each memory is mapped once, also when it holds two planes (NV12).
    D3D11_STANDIN_SUBRESOURCE_LAYOUT layouts[GST_VIDEO_MAX_PLANES] {};
    guint mapped[GST_VIDEO_MAX_PLANES];
    for (guint& slot : mapped)
        slot = G_MAXUINT;
    auto texturePixels = [&](guint index) -> const D3D11_STANDIN_SUBRESOURCE_LAYOUT* {
        if (index >= GST_VIDEO_MAX_PLANES)
            return nullptr;
        if (mapped[index] != G_MAXUINT)
            return &layouts[mapped[index]];
        GstMemory* memory = gst_buffer_peek_memory(buffer, index);
        const guint slot = m_mapCount;
        if (!gst_memory_map(memory, &m_maps[slot], GstMapFlags(access | GST_MAP_D3D11)))
            return nullptr;
        m_memories[slot] = memory;
        m_mapCount++;
        auto* texture = reinterpret_cast<ID3D11Resource*>(m_maps[slot].data);
        if (FAILED(D3D11StandinGetSubresourceLayout(texture, 0, &layouts[slot])))
            return nullptr;
        mapped[index] = slot;
        return &layouts[slot];
    };

    for (guint p = 0; p < planes; ++p) {
        guint index = 0;
        gsize skip = 0;
        if (meta) {
            guint length = 0;
            if (!gst_buffer_find_memory(buffer, meta->offset[p], 1, &index, &length, &skip))
                return false;
        } else if (memories == planes) {
            index = p;
        } else if (memories != 1) {
            GST_WARNING("A %u-plane picture in %u memories has no video meta", planes, memories);
            return false;
        }
        const D3D11_STANDIN_SUBRESOURCE_LAYOUT* layout = texturePixels(index);
        if (!layout)
            return false;
        if (!meta && memories == 1 && planes > 1) {
            if (layout->PlaneCount != planes)
                return false;
            skip = layout->PlaneOffset[p];
        }
        // The device's rows are those a CPU map shows: the memory's stride.
        const gint stride = meta ? meta->stride[p] : gint(layout->RowPitch);
        if (stride != gint(layout->RowPitch) || skip >= layout->DepthPitch) {
            GST_WARNING("Plane %u: stride %d and offset %" G_GSIZE_FORMAT " do not fit the texture (row pitch %u)", p,
                stride, skip, layout->RowPitch);
            return false;
        }
        m_frame.data[p] = layout->pData + skip;
        m_frame.info.stride[p] = stride;
        m_frame.info.offset[p] = meta ? meta->offset[p] : skip;
        m_capacity[p] = layout->DepthPitch - skip;
    }
    return true;
}

} // namespace ov::elements
