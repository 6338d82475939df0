// Command-line options of ov-sensor-simulator.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ov::sim {

// Faults that can be applied to a picture; several may be combined.
enum Fault : unsigned {
    FaultNone = 0,
    FaultGarbage = 1 << 0, // random bytes before the picture, sometimes instead of it
    FaultTruncated = 1 << 1, // the picture is cut short (no EOI)
    FaultLongLength = 1 << 2, // the APP9 length points past the end of the picture
    FaultShortLength = 1 << 3, // the APP9 length is shorter than its payload
    FaultBadJson = 1 << 4, // the payload is not a valid JSON object of the right types
};

// Where the APP9 segment goes.
enum class SegmentPosition {
    AfterApp0, // after the JFIF APP0 segment when there is one, else after SOI
    AfterSoi, // right after SOI, before APP0
};

struct SimulatorOptions {
    int port { 0 };
    int width { 320 };
    int height { 240 };
    double rate { 5.0 };
    uint64_t count { 0 }; // pictures in total before the simulator exits; 0 = no limit
    int quality { 85 };
    std::string pattern { "ball" }; // a videotestsrc pattern nick
    std::optional<uint32_t> color; // 0xRRGGBB, for the "solid-color" pattern
    SegmentPosition segmentPosition { SegmentPosition::AfterApp0 };
    bool metadata { true };
    std::optional<nlohmann::json> fixedValues;

    unsigned faults { FaultNone };
    uint64_t faultEvery { 1 }; // pictures n with n % faultEvery == faultEvery - 1 are faulty
    uint32_t seed { 1 };
    uint64_t stallAfter { 0 }; // 0 = never
    double stallSeconds { 15.0 };
    uint64_t closeAfter { 0 }; // 0 = never

    bool IsFaulty(uint64_t picture) const { return faults != FaultNone && picture % faultEvery == faultEvery - 1; }
};

// Parses argv; on a bad option prints the reason to stderr and returns nothing.
std::optional<SimulatorOptions> ParseSimulatorOptions(int argc, char** argv);

} // namespace ov::sim
