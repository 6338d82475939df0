// Build-time tool: writes the alarm bitmap that the decoration overlay shows, a yellow warning
// triangle with a transparent exclamation mark.
//   ov-alarm-png-generator OUTPUT.png [SIZE]
#include "alarm-shape.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [SIZE]\n", argv[0]);
        return 2;
    }
    const int size = argc > 2 ? std::atoi(argv[2]) : 64;
    if (size < 8 || size > 4096) {
        std::fprintf(stderr, "size %d out of range 8..4096\n", size);
        return 2;
    }
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
    ov::decorations::AppendAlarmShape(cr.get(), 0, 0, size);
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr.get(), 1.0, 0.84, 0.0, 1.0);
    cairo_fill(cr.get());
    cairo_surface_flush(surface.get());
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), argv[1]);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
