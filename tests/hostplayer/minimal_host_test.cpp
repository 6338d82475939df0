// The host guide's minimal C host (tools/host-player/minimal_host.c), compiled as the guide
// quotes it and run against the sensor simulator with a texture of the host's own device.
#include "HostDevice.h"
#include "HostPlayerTestSupport.h"
#include "TestServers.h"
#include "minimal_host.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ov::test;

TEST(MinimalHost, RendersTheSensorPicturesIntoTheHostTexture)
{
    std::string missing = MissingFactory({ "tcpclientsrc", "jpegparse", "jpegdec", "d3d11upload", "orvanemetaparse", "convertbin" });
    if (!missing.empty())
        GTEST_SKIP() << "the element factory \"" << missing << "\" is not available (yet) here";
    SensorSimulator sensor({ "--color=0xff0000" });
    ASSERT_TRUE(sensor.Running()) << sensor.Error();

    std::string error;
    auto device = ov::host::HostDevice::Create(0, error);
    ASSERT_TRUE(device) << error;
    auto texture = device->CreateSharedTexture(320, 240, error);
    ASSERT_TRUE(texture) << error;

    int rendered = minimal_host_play(sensor.Url().c_str(), device->AdapterLuid(), texture->SharedHandle(), 320, 240, 2);
    // 5 pictures a second for 2 s, less the start-up.
    EXPECT_GE(rendered, 3);

    std::vector<uint8_t> pixels;
    ASSERT_TRUE(texture->ReadBack(pixels, error)) << error;
    size_t red = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        uint32_t pixel = uint32_t(pixels[i + 3]) << 24 | uint32_t(pixels[i + 2]) << 16 | uint32_t(pixels[i + 1]) << 8 | pixels[i];
        red += IsRed(pixel);
    }
    // Frame size equals texture size: the picture fills the texture.
    EXPECT_EQ(red, pixels.size() / 4);
}
