#include "AccessUnitDamage.h"

#include "GstMapped.h"
#include <ovstreams/NalUnits.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ov::rtsp {

namespace {

struct DamageState {
    bool hevc;
    int first;
    int count;
    int seen { 0 };
};

GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& state = *static_cast<DamageState*>(data);
    // Buffers outside the range count too: first 30 and count 15 damage indexes 30 to 44.
    const int index = state.seen++;
    if (index < state.first || index >= state.first + state.count)
        return GST_PAD_PROBE_OK;
    // This may replace the buffer with a copy and drop the old reference, so the probe info must
    // get the result before any return.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMappedBuffer map(buffer, GST_MAP_READWRITE);
    if (!map)
        return GST_PAD_PROBE_OK;
    uint8_t* bytes = map.data();
    // A 101-byte slice keeps its first 50 bytes, header included; units of 16 bytes or less stay
    // whole.
    for (const NalUnit& unit : NalUnits(bytes, map.size())) {
        // 0xa5 holds no zero byte: no start code or emulation prevention sequence comes of it.
        if (unit.size > 16 && IsSlice(bytes[unit.offset], state.hevc))
            std::memset(bytes + unit.offset + unit.size / 2, 0xa5, unit.size - unit.size / 2);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void AddAccessUnitDamage(GstPad* pad, bool hevc, int first, int count)
{
    // The probe owns the state; the destroy callback frees it when the probe goes.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, new DamageState { hevc, first, count },
        [](gpointer data) { delete static_cast<DamageState*>(data); });
}

} // namespace ov::rtsp
