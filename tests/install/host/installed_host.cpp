// A host built against an installed copy of the library: the guide's minimal C host
// (minimal_host.c) plays ADDRESS into a shared texture of this host's own device, which is then
// read back. Exit 0 when pictures were rendered and the texture shows the stream's colour.
//   installed-host ADDRESS SECONDS 0xRRGGBB
#include "minimal_host.h"
#include "ovhost/HostDevice.h"

#include "orvaneplayer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static_assert(ORVANEPLAYER_VERSION >= ORVANEPLAYER_MAKE_VERSION(0, 1, 0), "the installed header's version macros");

namespace {

// JPEG and the YUV conversions move each channel a little.
bool Near(int a, int b)
{
    return std::abs(a - b) <= 24;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ADDRESS SECONDS 0xRRGGBB\n", argv[0]);
        return 2;
    }
    const unsigned long rgb = std::strtoul(argv[3], nullptr, 16);
    constexpr uint32_t width = 320, height = 240;

    std::string error;
    auto device = ov::host::HostDevice::Create(0, error);
    if (!device) {
        std::fprintf(stderr, "installed host: %s\n", error.c_str());
        return 1;
    }
    ov::host::HostTexture texture = device->CreateSharedTexture(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, true,
        D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, false, &error);
    if (!texture) {
        std::fprintf(stderr, "installed host: %s\n", error.c_str());
        return 1;
    }

    int rendered = minimal_host_play(argv[1], device->Luid(), texture.handle, width, height, std::atoi(argv[2]));

    // BGRA: blue in the low byte, alpha in the high one.
    std::vector<uint32_t> pixels;
    if (!device->ReadBack(texture, pixels, 5000, &error)) {
        std::fprintf(stderr, "installed host: %s\n", error.c_str());
        return 1;
    }
    size_t matching = 0;
    for (uint32_t pixel : pixels) {
        matching += Near(pixel & 0xff, rgb & 0xff) && Near((pixel >> 8) & 0xff, (rgb >> 8) & 0xff)
            && Near((pixel >> 16) & 0xff, (rgb >> 16) & 0xff) && (pixel >> 24) == 0xff;
    }
    const size_t total = pixels.size();
    std::printf("installed host (orvaneplayer %s): rendered %d pictures, %zu of %zu pixels show the stream\n",
        ORVANEPLAYER_VERSION_STRING, rendered, matching, total);
    return rendered > 0 && matching >= total * 9 / 10 ? 0 : 1;
}
