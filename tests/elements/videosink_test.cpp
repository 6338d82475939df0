// d3d11videosink: a real X11 window (under Xvfb) that shows the pictures, device sharing
// through its context answer, and a clear bus error without a display.
#include "ElementsTestSupport.h"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <gst/video/videooverlay.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

using namespace ov;
using namespace ov::test;

namespace {

// An X window dump (xwd) as 0x00RRGGBB words.
struct Screenshot {
    int width { 0 };
    int height { 0 };
    std::vector<uint32_t> pixels;
};

// Reads the XWD format: a header of big-endian 32-bit words (its size first), the window name,
// the colour map, then the pixels in the header's byte order.
bool ReadXwd(const std::string& path, Screenshot& shot, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto word = [&](size_t i) {
        uint32_t v;
        memcpy(&v, data.data() + i * 4, 4);
        return ntohl(v);
    };
    if (data.size() < 100) {
        error = "no XWD data in " + path;
        return false;
    }
    const uint32_t headerSize = word(0), width = word(4), height = word(5), byteOrder = word(7);
    const uint32_t bitsPerPixel = word(11), bytesPerLine = word(12), colours = word(19);
    if (bitsPerPixel != 32) {
        error = "XWD with " + std::to_string(bitsPerPixel) + " bits per pixel";
        return false;
    }
    const size_t offset = headerSize + size_t(colours) * 12;
    if (data.size() < offset + size_t(bytesPerLine) * height) {
        error = "truncated XWD";
        return false;
    }
    shot.width = width;
    shot.height = height;
    shot.pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = data.data() + offset + size_t(y) * bytesPerLine + x * 4;
            const uint32_t v = byteOrder == 0 ? uint32_t(p[0]) | p[1] << 8 | p[2] << 16 : uint32_t(p[3]) | p[2] << 8 | p[1] << 16;
            shot.pixels[size_t(y) * width + x] = v & 0xffffff;
        }
    }
    return true;
}

class VideoSinkTest : public ElementsTest { };

// Blocks until `count` buffers passed the sink's pad, or the time is up.
bool WaitForBuffers(GstElement* sink, int count, int timeoutMs)
{
    struct Counter {
        std::atomic<int> n { 0 };
    };
    auto counter = std::make_shared<Counter>();
    GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(sink, "sink"));
    auto* held = new std::shared_ptr<Counter>(counter);
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            (*static_cast<std::shared_ptr<Counter>*>(data))->n++;
            return GST_PAD_PROBE_OK;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Counter>*>(data); });
    for (int waited = 0; waited < timeoutMs && counter->n < count; waited += 20)
        g_usleep(20 * 1000);
    return counter->n >= count;
}

// Dumps a window with xwd, by id.
bool DumpWindow(unsigned long window, Screenshot& shot, std::string& error)
{
    const std::string path = std::string(g_get_tmp_dir()) + "/ov_window_test_" + std::to_string(getpid()) + ".xwd";
    const std::string command = "xwd -silent -id " + std::to_string(window) + " -out " + path;
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = command + " failed: no such window?";
        return false;
    }
    const bool read = ReadXwd(path, shot, error);
    std::remove(path.c_str());
    return read;
}

// The bars of the pattern's top two thirds (videotestsrc draws them at full intensity) that do
// not cover at least `share` of the pixels.
std::string MissingBars(const Screenshot& shot, double share)
{
    const struct {
        const char* name;
        uint32_t rgb;
    } bars[] = { { "white", 0xffffff }, { "yellow", 0xffff00 }, { "cyan", 0x00ffff }, { "green", 0x00ff00 },
        { "magenta", 0xff00ff }, { "red", 0xff0000 }, { "blue", 0x0000ff } };
    std::string missing;
    for (const auto& bar : bars) {
        size_t matching = 0;
        for (uint32_t pixel : shot.pixels)
            matching += ColourDistance(pixel | 0xff000000, bar.rgb | 0xff000000) <= 12;
        if (matching <= size_t(shot.pixels.size() * share))
            missing += std::string(missing.empty() ? "" : ", ") + bar.name;
    }
    return missing;
}

// Window tests share the X server with every other suite that `make test` runs at the same time:
// windows open at the top left and overlap, and xwd dumps what is on screen. So each test moves
// its window to a corner of its own, raises it before each dump and dumps again while another
// window was in the way.
class WindowTest : public VideoSinkTest {
protected:
    void SetUp() override
    {
        VideoSinkTest::SetUp();
        ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "this test needs an X display (make test runs it under xvfb-run)";
        // Xvfb refuses connections for a moment while it resets after its last client left.
        for (int attempt = 0; !m_display && attempt < 50; ++attempt) {
            if (attempt)
                g_usleep(20 * 1000);
            m_display = XOpenDisplay(nullptr);
        }
        ASSERT_NE(m_display, nullptr);
        m_sinkName = "ov_window_test_" + std::to_string(getpid());
    }
    void TearDown() override
    {
        if (m_display)
            XCloseDisplay(m_display);
        VideoSinkTest::TearDown();
    }

    std::string PatternPipeline() const
    {
        return "videotestsrc pattern=smpte is-live=true ! video/x-raw,format=NV12,width=320,height=240,framerate=30/1 "
               "! d3d11upload ! d3d11videosink name="
            + m_sinkName;
    }

    // Moves the window so that its bottom right corner is `fromRight`, `fromBottom` pixels off
    // the screen's.
    void Place(unsigned long window, int width, int height, int fromRight, int fromBottom)
    {
        const int screen = DefaultScreen(m_display);
        XMoveWindow(m_display, window, std::max(0, DisplayWidth(m_display, screen) - width - fromRight),
            std::max(0, DisplayHeight(m_display, screen) - height - fromBottom));
        XSync(m_display, False);
    }

    // Dumps the window until the pattern is complete in it (or gives the last dump).
    bool Shoot(unsigned long window, double share, Screenshot& shot, std::string& error)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            XRaiseWindow(m_display, window);
            XSync(m_display, False);
            g_usleep(100 * 1000);
            if (!DumpWindow(window, shot, error))
                return false;
            if (MissingBars(shot, share).empty())
                break;
        }
        return true;
    }

    Display* m_display { nullptr };
    std::string m_sinkName;
};

// The window id the sink announces with "have-window-handle".
guintptr AnnouncedWindow(GstElement* pipeline, GstClockTime timeout = 5 * GST_SECOND)
{
    GRefPtr<GstBus> bus = adoptGRef(gst_element_get_bus(pipeline));
    while (GRefPtr<GstMessage> message = adoptGRef(gst_bus_timed_pop_filtered(bus.get(), timeout, GST_MESSAGE_ELEMENT))) {
        const GstStructure* structure = gst_message_get_structure(message.get());
        guint64 handle = 0;
        if (gst_structure_has_name(structure, "have-window-handle") && gst_structure_get_uint64(structure, "window-handle", &handle))
            return handle;
    }
    return 0;
}

// The name of a window (WM_NAME).
std::string WindowName(Display* display, unsigned long window)
{
    char* name = nullptr;
    std::string result;
    if (XFetchName(display, window, &name) && name)
        result = name;
    if (name)
        XFree(name);
    return result;
}

TEST_F(WindowTest, WindowShowsTheTestPattern)
{
    auto pipeline = ParsePipeline(PatternPipeline());
    ASSERT_TRUE(pipeline);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    const guintptr window = AnnouncedWindow(pipeline.get());
    ASSERT_NE(window, 0u) << "the sink announced no window";
    EXPECT_EQ(WindowName(m_display, window), m_sinkName) << "the window is named after the sink";
    Place(window, 320, 240, 20, 20);
    ASSERT_TRUE(WaitForBuffers(ByName(pipeline.get(), m_sinkName.c_str()), 15, 10000));

    Screenshot shot;
    std::string error;
    const bool dumped = Shoot(window, 1.0 / 14, shot, error);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    ASSERT_TRUE(dumped) << error;
    EXPECT_EQ(shot.width, 320);
    EXPECT_EQ(shot.height, 240);
    // Each bar covers a seventh of the width over two thirds of the height.
    EXPECT_EQ(MissingBars(shot, 1.0 / 14), "");
}

TEST_F(WindowTest, ResizedWindowShowsThePictureAtTheNewSize)
{
    auto pipeline = ParsePipeline(PatternPipeline());
    ASSERT_TRUE(pipeline);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    const guintptr window = AnnouncedWindow(pipeline.get());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitForBuffers(ByName(pipeline.get(), m_sinkName.c_str()), 5, 10000));

    XResizeWindow(m_display, window, 640, 360);
    Place(window, 640, 360, 360, 300);
    ASSERT_TRUE(WaitForBuffers(ByName(pipeline.get(), m_sinkName.c_str()), 15, 10000));

    Screenshot shot;
    std::string error;
    const bool dumped = Shoot(window, 480.0 / 640 / 14, shot, error);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    ASSERT_TRUE(dumped) << error;
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 360);
    // 4:3 in 16:9: a 480-pixel wide picture between two black bands of 80.
    EXPECT_EQ(shot.pixels[180 * 640 + 40], 0u);
    EXPECT_EQ(shot.pixels[180 * 640 + 600], 0u);
    EXPECT_EQ(MissingBars(shot, 480.0 / 640 / 14), "");
}

TEST_F(WindowTest, DrawsIntoTheApplicationsWindow)
{
    const int screen = DefaultScreen(m_display);
    const Window window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, 320, 240, 0,
        WhitePixel(m_display, screen), WhitePixel(m_display, screen));
    XStoreName(m_display, window, "ov_application_window");
    XMapWindow(m_display, window);
    Place(window, 320, 240, 20, 300);

    auto pipeline = ParsePipeline(PatternPipeline());
    ASSERT_TRUE(pipeline);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(ByName(pipeline.get(), m_sinkName.c_str())), window);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(WaitForBuffers(ByName(pipeline.get(), m_sinkName.c_str()), 15, 10000));

    Screenshot shot;
    std::string error;
    const bool dumped = Shoot(window, 1.0 / 14, shot, error);
    // By now the sink has set its caps: an own window would have been announced.
    const guintptr announced = AnnouncedWindow(pipeline.get(), 0);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    XDestroyWindow(m_display, window);
    ASSERT_TRUE(dumped) << error;
    EXPECT_EQ(MissingBars(shot, 1.0 / 14), "");
    EXPECT_EQ(announced, 0u) << "the sink opened a window of its own";
}

TEST_F(WindowTest, ApplicationWindowDestroyedWhilePlayingIsNoCrash)
{
    const int screen = DefaultScreen(m_display);
    const Window window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, 160, 120, 0,
        BlackPixel(m_display, screen), BlackPixel(m_display, screen));
    XMapWindow(m_display, window);
    XSync(m_display, False);

    auto pipeline = ParsePipeline(PatternPipeline());
    ASSERT_TRUE(pipeline);
    GstElement* sink = ByName(pipeline.get(), m_sinkName.c_str());
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), window);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(WaitForBuffers(sink, 5, 10000));

    // Xlib's default handler would end the process at the first drawing error.
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
    EXPECT_TRUE(WaitForBuffers(sink, 15, 10000)) << "the sink stopped taking pictures";
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

TEST_F(VideoSinkTest, UpstreamElementsTakeTheSinksDevice)
{
    auto pipeline = ParsePipeline("videotestsrc num-buffers=3 ! video/x-raw,format=BGRA,width=64,height=48 ! d3d11upload name=upload "
                                  "! d3d11convert name=convert ! d3d11videosink name=sink sync=false");
    ASSERT_TRUE(pipeline);
    struct Seen {
        std::vector<GstD3D11Device*> devices;
    } seen;
    GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(ByName(pipeline.get(), "sink"), "sink"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            static_cast<Seen*>(data)->devices.push_back(BufferDevice(GST_PAD_PROBE_INFO_BUFFER(info)));
            return GST_PAD_PROBE_OK;
        },
        &seen, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);

    // The sink answers the device context query with its own device.
    auto deviceOf = [&](const char* name) -> GRefPtr<GstD3D11Device> {
        GRefPtr<GstQuery> query = adoptGRef(gst_query_new_context(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE));
        if (!gst_element_query(ByName(pipeline.get(), name), query.get()))
            return nullptr;
        GstContext* context = nullptr;
        gst_query_parse_context(query.get(), &context);
        GstD3D11Device* device = nullptr;
        if (!context || !gst_structure_get(gst_context_get_structure(context), "device", GST_TYPE_D3D11_DEVICE, &device, nullptr))
            return nullptr;
        return adoptGRef(device);
    };
    auto sinkDevice = deviceOf("sink");
    ASSERT_TRUE(sinkDevice);
    EXPECT_EQ(deviceOf("upload"), sinkDevice);
    EXPECT_EQ(deviceOf("convert"), sinkDevice);

    GRefPtr<GstBus> bus = adoptGRef(gst_element_get_bus(pipeline.get()));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GRefPtr<GstMessage> end = adoptGRef(gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ASSERT_TRUE(end);
    EXPECT_EQ(GST_MESSAGE_TYPE(end.get()), GST_MESSAGE_EOS);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    ASSERT_EQ(seen.devices.size(), 3u);
    for (GstD3D11Device* device : seen.devices)
        EXPECT_EQ(device, sinkDevice.get());
}

struct NoDisplayCase {
    const char* name;
    bool unsetDisplay;
    const char* displayProperty;
};

void PrintTo(const NoDisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class VideoSinkNoDisplayTest : public ElementsTest, public ::testing::WithParamInterface<NoDisplayCase> { };

TEST_P(VideoSinkNoDisplayTest, GoingToReadyFailsWithAnErrorOnTheBus)
{
    const NoDisplayCase& c = GetParam();
    // Each test case runs in a process of its own, so the environment is ours to change.
    if (c.unsetDisplay)
        g_unsetenv("DISPLAY");
    auto pipeline = ParsePipeline("videotestsrc ! d3d11upload ! d3d11videosink name=sink");
    ASSERT_TRUE(pipeline);
    if (c.displayProperty)
        g_object_set(ByName(pipeline.get(), "sink"), "display", c.displayProperty, nullptr);

    EXPECT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    GRefPtr<GstBus> bus = adoptGRef(gst_element_get_bus(pipeline.get()));
    GRefPtr<GstMessage> message = adoptGRef(gst_bus_timed_pop_filtered(bus.get(), GST_SECOND, GST_MESSAGE_ERROR));
    ASSERT_TRUE(message) << "no error on the bus";
    EXPECT_EQ(GST_MESSAGE_SRC(message.get()), GST_OBJECT(ByName(pipeline.get(), "sink")));
    GError* error = nullptr;
    gst_message_parse_error(message.get(), &error, nullptr);
    EXPECT_NE(std::string(error->message).find("Could not open the X display"), std::string::npos) << error->message;
    g_error_free(error);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

INSTANTIATE_TEST_SUITE_P(Displays, VideoSinkNoDisplayTest,
    ::testing::Values(NoDisplayCase { "DisplayUnset", true, nullptr }, NoDisplayCase { "UnreachableDisplay", false, ":4321" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
