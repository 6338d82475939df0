#include "HostPlayerTestSupport.h"

#include "GRefPtr.h"

#include <arpa/inet.h>
#include <cairo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // Always ARGB32 or RGB24 from a BGRA-written PNG; RGB24 would mean the alpha got lost.
    if (cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_ARGB32)
        return std::nullopt;
    PngPicture picture;
    picture.width = cairo_image_surface_get_width(surface.get());
    picture.height = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(picture.pixels.data() + static_cast<size_t>(y) * picture.width, data + static_cast<size_t>(y) * stride, static_cast<size_t>(picture.width) * 4);
    return picture;
}

std::string MissingFactory(const std::vector<std::string>& factories)
{
    gst_init(nullptr, nullptr);
    for (const std::string& name : factories) {
        GRefPtr<GstElementFactory> factory = adoptGRef(gst_element_factory_find(name.c_str()));
        if (!factory)
            return name;
    }
    return {};
}

TemporaryDirectory::TemporaryDirectory()
{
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

int UnusedLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd); // never listened on: connecting to it is refused
    return port;
}

} // namespace ov::test
