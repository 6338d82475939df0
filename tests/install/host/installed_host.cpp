// A host built against an installed copy of the library: the guide's minimal C host
// (minimal_host.c) plays ADDRESS into a shared texture of this host's own device, which is then
// read back. Exit 0 when pictures were rendered and the texture shows the stream's colour.
//   installed-host ADDRESS SECONDS 0xRRGGBB
#include "HostDevice.h"
#include "minimal_host.h"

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
    auto texture = device->CreateSharedTexture(width, height, error);
    if (!texture) {
        std::fprintf(stderr, "installed host: %s\n", error.c_str());
        return 1;
    }

    int rendered = minimal_host_play(argv[1], device->AdapterLuid(), texture->SharedHandle(), width, height, std::atoi(argv[2]));

    std::vector<uint8_t> pixels;
    if (!texture->ReadBack(pixels, error)) {
        std::fprintf(stderr, "installed host: %s\n", error.c_str());
        return 1;
    }
    size_t matching = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        matching += Near(pixels[i], rgb & 0xff) && Near(pixels[i + 1], (rgb >> 8) & 0xff) && Near(pixels[i + 2], (rgb >> 16) & 0xff)
            && pixels[i + 3] == 0xff;
    }
    const size_t total = pixels.size() / 4;
    std::printf("installed host (orvaneplayer %s): rendered %d pictures, %zu of %zu pixels show the stream\n",
        ORVANEPLAYER_VERSION_STRING, rendered, matching, total);
    return rendered > 0 && matching >= total * 9 / 10 ? 0 : 1;
}
