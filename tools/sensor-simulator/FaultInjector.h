// Builds the bytes sent for one picture: the JPEG with its APP9 segment, and the faults the
// options ask for on faulty pictures.
#pragma once

#include "SimulatorOptions.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ov::sim {

class FaultInjector {
public:
    explicit FaultInjector(const SimulatorOptions& options)
        : m_options(options)
        , m_random(options.seed)
    {
    }

    // The bytes sent for picture n (0-based on this connection), from its JPEG bytes and json,
    // its values. Faults, on a faulty picture, in this order:
    //   bad-json      the payload cycles through: JSON cut in half, an array instead of an object,
    //                 wrong value types, invalid UTF-8, an empty text;
    //   long-length   the length field points past the end of the picture (0xffff at most);
    //   short-length  the length field covers the identifier and half of the JSON text; the rest
    //                 of the text stays in place, so the bytes after the segment are not a marker;
    //                 with both length faults the two alternate, long first;
    //   truncated     the picture ends at a random point of its second half (no EOI);
    //   garbage       1 to 1024 random bytes go before the picture, and every third faulty picture
    //                 is replaced by random bytes of its size.
    std::vector<uint8_t> Compose(uint64_t n, std::vector<uint8_t> picture, const std::string& json);

private:
    std::string BadJson(const std::string& json, uint64_t variant) const;
    std::vector<uint8_t> RandomBytes(size_t size);

    const SimulatorOptions& m_options;
    std::mt19937 m_random;
    uint64_t m_faulty { 0 };
};

} // namespace ov::sim
