// The alarm sign: a warning triangle with the exclamation mark cut out of it. Shared by the
// build-time generator of alarm.png and by the overlay, which draws the shape itself when the
// bitmap cannot be read.
#pragma once

#include <cairo.h>

#include <utility>

namespace ov::decorations {

// Appends the sign's outline to the current path of cr, inside the box (x, y, size, size).
// Fill it with CAIRO_FILL_RULE_EVEN_ODD so that the mark stays transparent.
inline void AppendAlarmShape(cairo_t* cr, double x, double y, double size)
{
    const double u = size / 32.0; // the shape is designed on a 32 x 32 grid
    auto at = [&](double px, double py) { return std::pair { x + px * u, y + py * u }; };
    auto move = [&](double px, double py) { auto [ax, ay] = at(px, py); cairo_move_to(cr, ax, ay); };
    auto line = [&](double px, double py) { auto [ax, ay] = at(px, py); cairo_line_to(cr, ax, ay); };

    // Triangle with slightly cut corners.
    move(14.5, 2.0);
    line(17.5, 2.0);
    line(31.0, 27.5);
    line(29.5, 30.0);
    line(2.5, 30.0);
    line(1.0, 27.5);
    cairo_close_path(cr);
    // The mark: a tapered bar and a dot.
    move(14.0, 10.0);
    line(18.0, 10.0);
    line(17.2, 21.0);
    line(14.8, 21.0);
    cairo_close_path(cr);
    cairo_new_sub_path(cr);
    auto [dx, dy] = at(16.0, 25.5);
    cairo_arc(cr, dx, dy, 2.0 * u, 0, 2 * 3.14159265358979323846);
    cairo_close_path(cr);
}

} // namespace ov::decorations
