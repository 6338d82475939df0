// Sensor metadata: the JPEG marker walk that finds the APP9 segment, then the payload parser.
#include "sensormeta.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const guint8* payload = nullptr;
    gsize payloadSize = 0;
    if (ov_sensor_segment_find(data, size, &payload, &payloadSize, nullptr) == OV_SENSOR_SEGMENT_FOUND)
        ov::ParseSensorPayload(payload, payloadSize);

    // The parser on its own, over any bytes.
    if (auto values = ov::ParseSensorPayload(data, size)) {
        for (const auto& [key, value] : values->numbers)
            (void)key.size(), (void)value;
    }
    return 0;
}
