#include "AccessUnitDamage.h"

#include "GstMapped.h"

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

bool IsSlice(const DamageState& state, uint8_t header)
{
    if (state.hevc)
        return ((header >> 1) & 0x3f) < 32; // VCL NAL unit types 0..31
    const int type = header & 0x1f;
    return type >= 1 && type <= 5;
}

struct NalUnit {
    size_t offset; // of the NAL header
    size_t size;
};

// The NAL units of a byte-stream access unit (start codes) or of a length-prefixed one.
std::vector<NalUnit> NalUnits(const uint8_t* data, size_t size)
{
    std::vector<NalUnit> units;
    const bool byteStream = size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
    if (!byteStream) {
        for (size_t at = 0; at + 4 <= size;) {
            const size_t length = (size_t(data[at]) << 24) | (size_t(data[at + 1]) << 16) | (size_t(data[at + 2]) << 8) | data[at + 3];
            if (!length || at + 4 + length > size)
                break;
            units.push_back({ at + 4, length });
            at += 4 + length;
        }
        return units;
    }
    for (size_t at = 0; at + 3 <= size; ++at) {
        if (data[at] || data[at + 1] || data[at + 2] != 1)
            continue;
        if (!units.empty())
            units.back().size = at - units.back().offset - (at && !data[at - 1] ? 1 : 0);
        units.push_back({ at + 3, size - at - 3 });
        at += 2;
    }
    return units;
}

GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& state = *static_cast<DamageState*>(data);
    const int index = state.seen++;
    if (index < state.first || index >= state.first + state.count)
        return GST_PAD_PROBE_OK;
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMappedBuffer map(buffer, GST_MAP_READWRITE);
    if (!map)
        return GST_PAD_PROBE_OK;
    uint8_t* bytes = map.data();
    for (const NalUnit& unit : NalUnits(bytes, map.size())) {
        // 0xa5 holds no zero byte: no start code or emulation prevention sequence comes of it.
        if (unit.size > 16 && IsSlice(state, bytes[unit.offset]))
            std::memset(bytes + unit.offset + unit.size / 2, 0xa5, unit.size - unit.size / 2);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void AddAccessUnitDamage(GstPad* pad, bool hevc, int first, int count)
{
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, new DamageState { hevc, first, count },
        [](gpointer data) { delete static_cast<DamageState*>(data); });
}

} // namespace ov::rtsp
