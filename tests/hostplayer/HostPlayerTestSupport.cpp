/*
 * Turns a PNG file into a plain array of pixel words that tests can compare by coordinates, and
 * ties a /tmp directory to a scope. Failures are quiet: an unreadable picture gives no value, and
 * a directory that could not be made leaves an empty path.
 */
#include "HostPlayerTestSupport.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace ov::test {

std::optional<PngPicture> ReadPng(const std::string& path)
{
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    // Cairo writes a picture without any transparent pixel as an RGB PNG, which reads back as
    // RGB24 with an undefined top byte: opaque.
    const cairo_format_t format = cairo_image_surface_get_format(surface.get());
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return std::nullopt;
    // Zero for ARGB32, where the alpha read from the file must be kept; it then also switches off
    // the loop below.
    const uint32_t opaque = format == CAIRO_FORMAT_RGB24 ? 0xff000000u : 0;
    PngPicture picture;
    picture.width = cairo_image_surface_get_width(surface.get());
    picture.height = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        uint32_t* row = picture.pixels.data() + static_cast<size_t>(y) * picture.width;
        // Rows are copied one at a time because Cairo's stride may exceed width * 4, while
        // `pixels` has no padding.
        std::memcpy(row, data + static_cast<size_t>(y) * stride, static_cast<size_t>(picture.width) * 4);
        if (opaque)
            for (int x = 0; x < picture.width; ++x)
                row[x] |= opaque;
    }
    return picture;
}

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/ov-hostplayer-test-XXXXXX";
    if (mkdtemp(pattern))
        m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

} // namespace ov::test
