#include "PngSnapshot.h"

#include <cairo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ov::host {

namespace {

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

} // namespace

bool WritePngSnapshot(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, std::string& error)
{
    if (pixels.size() < size_t(width) * height) {
        error = "picture smaller than its size";
        return false;
    }
    // CAIRO_FORMAT_ARGB32 is a native-endian 32-bit ARGB word, which on a little-endian machine
    // is the B, G, R, A byte order of B8G8R8A8. Cairo takes it as premultiplied alpha; the
    // library writes opaque pixels, for which that makes no difference.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "BGRA bytes are ARGB32 words only on little-endian machines");
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(cairo_surface_status(surface.get()));
        return false;
    }
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const size_t rowBytes = size_t(width) * 4;
    for (uint32_t row = 0; row < height; ++row)
        std::memcpy(data + size_t(row) * stride, pixels.data() + size_t(row) * width, rowBytes);
    cairo_surface_mark_dirty(surface.get());

    // Written to a temporary name first, so that a reader never sees half a file.
    std::string partial = path + ".part";
    cairo_status_t status = cairo_surface_write_to_png(surface.get(), partial.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot write ") + partial + ": " + cairo_status_to_string(status);
        std::remove(partial.c_str());
        return false;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        error = std::string("cannot rename ") + partial + ": " + std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

} // namespace ov::host
