/*
 * Computes the values of a picture purely from its stream time, so the same time gives the same
 * animated values. Periodic helpers feed the scalar values, circling targets and waving tracks,
 * and PictureValues then completes either these or the fixed object with frame and timestamp.
 */
#include "SensorValues.h"

#include <cmath>
#include <numbers>

namespace ov::sim {

namespace {

double Wave(double t, double period, double phase = 0)
{
    return std::sin(2 * std::numbers::pi * t / period + phase);
}

// 0 .. 1 .. 0 over one period.
double Triangle(double t, double period)
{
    // With a period of 4, t = 1 gives 0.5, t = 2 gives 1 and t = 3 gives 0.5 again.
    double x = std::fmod(t / period, 1.0);
    return x < 0.5 ? 2 * x : 2 - 2 * x;
}

// Four decimals keep the JSON short and readable; no widget resolves finer.
double Round(double v)
{
    return std::round(v * 1e4) / 1e4;
}

} // namespace

nlohmann::json AnimatedValues(double t)
{
    nlohmann::json values;
    values["accel-x"] = Round(0.5 + 0.5 * Wave(t, 4));
    values["accel-y"] = Round(0.5 + 0.5 * Wave(t, 5, 1));
    values["accel-z"] = Round(0.5 + 0.6 * Wave(t, 7, 2)); // -0.1 .. 1.1
    values["pir-left"] = Round(Triangle(t, 6));
    values["pir-right"] = Round(-0.1 + 1.2 * Triangle(t, 4)); // -0.1 .. 1.1
    // The cast truncates: t = 3 gives 1, so true; t = 4 gives 2, so false.
    values["alarm"] = static_cast<int64_t>(t / 2) % 2 == 1;

    auto targets = nlohmann::json::array();
    for (int i = 0; i < 3; ++i) {
        // One turn takes 8 s, with the targets a third of a turn apart. Radii of 0.2, 0.3 and 0.4
        // around 0.5 stay within 0.1..0.9.
        double angle = 2 * std::numbers::pi * (t / 8 + i / 3.0);
        double radius = 0.2 + 0.1 * i;
        targets.push_back({ Round(0.5 + radius * std::cos(angle)), Round(0.5 + radius * std::sin(angle)) });
    }
    values["radar-targets"] = std::move(targets);

    auto tracks = nlohmann::json::array();
    for (int track = 0; track < 2; ++track) {
        auto points = nlohmann::json::array();
        for (int i = 0; i < 6; ++i) {
            double x = 0.1 + 0.16 * i;
            // The tracks swing by 0.1 around 0.3 and 0.7, so they never cross.
            double y = 0.3 + 0.4 * track + 0.1 * Wave(t + 0.3 * i, 3, track);
            points.push_back({ Round(x), Round(y) });
        }
        tracks.push_back(std::move(points));
    }
    values["stracks"] = std::move(tracks);
    return values;
}

nlohmann::json PictureValues(const std::optional<nlohmann::json>& fixedValues, uint64_t frame, double t, int64_t timestampUs)
{
    nlohmann::json values = fixedValues ? *fixedValues : AnimatedValues(t);
    // Presence of the key decides, so even a null in the fixed object is kept.
    if (!values.contains("frame"))
        values["frame"] = frame;
    if (!values.contains("timestamp-us"))
        values["timestamp-us"] = timestampUs;
    return values;
}

} // namespace ov::sim
