// The host guide's minimal C host (tools/host-player/minimal_host.c), compiled as the guide
// quotes it and run against the RTSP test server with a texture of the host's own device.
#include "Factories.h"
#include <ovhost/HostDevice.h>
#include "HostPlayerTestSupport.h"
#include "TestServers.h"
#include "minimal_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

using namespace ov::test;

TEST(MinimalHost, RendersTheStreamIntoTheHostTexture)
{
    gst_init(nullptr, nullptr);
    OV_REQUIRE_FACTORIES("rtspsrc", "rtph264depay", "h264parse", "d3d11h264dec", "convertbin");
    RtspTestServer server({ "--width=320", "--height=240", "--rate=30", "--pattern=red" });
    ASSERT_TRUE(server.Running()) << server.Error();

    std::string error;
    auto device = ov::host::HostDevice::Create(0, error);
    ASSERT_TRUE(device) << error;
    ov::host::HostTexture texture = device->CreateSharedTexture(320, 240, DXGI_FORMAT_B8G8R8A8_UNORM, true,
        D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, false, &error);
    ASSERT_TRUE(texture) << error;

    int rendered = minimal_host_play(server.Url().c_str(), device->Luid(), texture.handle, 320, 240, 2);
    // 30 pictures a second for 2 s, less the start-up.
    EXPECT_GE(rendered, 15);

    std::vector<uint32_t> pixels;
    ASSERT_TRUE(device->ReadBack(texture, pixels, 5000, &error)) << error;
    auto at = [&](size_t i) { return pixels[i]; };
    size_t red = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        red += IsRed(at(i));
    // Frame size equals texture size: the picture fills the texture.
    EXPECT_EQ(red, pixels.size()) << std::hex << "centre pixel 0x" << at(120 * 320 + 160);
}

TEST(MinimalHost, TheGuideQuotesTheCompiledFile)
{
    auto read = [](const char* path) {
        std::ifstream stream(path, std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    };
    std::string source = read(OV_MINIMAL_HOST_SOURCE);
    std::string guide = read(OV_HOST_GUIDE);
    ASSERT_FALSE(source.empty()) << OV_MINIMAL_HOST_SOURCE;
    ASSERT_FALSE(guide.empty()) << OV_HOST_GUIDE;
    EXPECT_NE(guide.find("```c\n" + source + "```"), std::string::npos)
        << "docs/host-guide.md no longer quotes tools/host-player/minimal_host.c as it is: copy the file into the guide";
}
