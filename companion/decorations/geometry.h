// Where a layout's anchors, widgets and bars fall on a picture of a given size.
//
// Rules:
// - px are picture pixels; vw and vh are hundredths of the picture's width and height; % is of
//   the parent widget's width (x, width) or height (y, height), and of the picture for anchors,
//   for widgets placed by anchor and for style lengths.
// - A widget's size is its "min-size" clamped to its "max-size". Without "min-size" it is the
//   size of the bitmap asset of the same name (when the widget shows one), else its
//   "max-size", else 0. Negative sizes count as 0.
// - A widget placed by anchor puts its "widget-connection" point at the anchor plus "offset";
//   one placed by parent puts it at the parent's "parent-connection" point plus "offset".
//   Offsets point right and down.
// - A bar covers its target widget from the widget's top-left corner, "width" x "height" (each
//   defaulting to the widget's), cut to the widget.
#pragma once

#include "layout.h"

#include <optional>
#include <vector>

namespace ov::decorations {

struct Point {
    double x { 0 };
    double y { 0 };
};

struct Rect {
    double x { 0 }, y { 0 }, width { 0 }, height { 0 };
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

struct Geometry {
    int width { 0 };
    int height { 0 };
    std::vector<Point> anchors; // per layout anchor
    std::vector<std::optional<Rect>> widgets; // per layout widget; empty when not placeable
    std::vector<std::optional<Rect>> bars; // per layout object; empty when not drawn
};

// One length in pixels; reference is the parent's extent along the length's axis (for %).
double ResolveLength(const Length& length, double reference, int pictureWidth, int pictureHeight);

Geometry ResolveGeometry(const Layout& layout, int width, int height);

} // namespace ov::decorations
