// The shared-texture renderer against a host that shares keyed-mutex textures with it: the
// context it hands upstream, the newest-picture hand-off, the placement of the picture in the
// host's texture (read back pixel by pixel), and every way a render can fail.
#include "GstSharedTextureRenderer.h"
#include "RendererTestSupport.h"

#include <LockGuards.h>

#include <HostDevice.h>
#include <LogCapture.h>
#include <d3d11_standin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

using namespace ov::test;

namespace {

constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr const char* kSurfaceFailure = "Failed to create render surfaces from shared handles. ";

class SharedTextureRenderer : public testing::Test {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        std::optional<int64_t> luid = AdapterLuid(0);
        ASSERT_TRUE(luid);
        renderer = std::make_unique<GstSharedTextureRenderer>("player_0", *luid);
        ASSERT_TRUE(renderer->device);
        ASSERT_TRUE(renderer->sinkElement);
        host = std::make_unique<HostDevice>(*luid);
        ASSERT_TRUE(host->Valid());
        feeder = std::make_unique<PictureFeeder>(renderer->sinkElement.get());
        D3D11StandinResetContextOverlapCount();
    }
    void TearDown() override
    {
        feeder.reset();
        renderer.reset();
        // No two threads were ever inside one immediate context at once.
        EXPECT_EQ(D3D11StandinGetContextOverlapCount(), 0u);
    }

    GstD3D11Device* Device() const { return renderer->device.get(); }

    GstBuffer* LatestBuffer()
    {
        std::lock_guard lock(renderer->bufferMutex);
        return renderer->latestBuffer.get();
    }

    // A host texture filled with green, so that an untouched texture is recognised.
    ov::test::SharedTexture GreenTexture(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM,
        bool keyedMutex = true, ov::host::SharedHandleKind handleKind = ov::host::SharedHandleKind::Legacy)
    {
        ov::host::SharedTextureOptions options;
        options.format = format;
        options.keyedMutex = keyedMutex;
        options.handleKind = handleKind;
        ov::test::SharedTexture texture = host->CreateSharedTexture(width, height, options);
        EXPECT_TRUE(texture.texture);
        EXPECT_TRUE(host->Fill(texture, kGreen));
        return texture;
    }

    static bool AllPixelsAre(const std::vector<uint32_t>& pixels, uint32_t value)
    {
        return !pixels.empty() && std::all_of(pixels.begin(), pixels.end(), [&](uint32_t pixel) { return pixel == value; });
    }

    LogCapture log;
    std::unique_ptr<GstSharedTextureRenderer> renderer;
    std::unique_ptr<HostDevice> host;
    std::unique_ptr<PictureFeeder> feeder;
};

// The app sink as the renderer sets it up.
TEST_F(SharedTextureRenderer, AppSinkIsConfiguredForTheNewestPictureOnly)
{
    GstElement* sink = renderer->sinkElement.get();
    EXPECT_EQ(ObjectName(sink), "player_0_appsink");
    gint64 maxLateness = 0;
    guint64 processingDeadline = 1;
    gboolean qos = TRUE;
    gboolean lastSample = TRUE;
    g_object_get(sink, "max-lateness", &maxLateness, "processing-deadline", &processingDeadline, "qos", &qos,
        "enable-last-sample", &lastSample, nullptr);
    EXPECT_EQ(maxLateness, -1);
    EXPECT_EQ(processingDeadline, 0u);
    EXPECT_FALSE(qos);
    EXPECT_FALSE(lastSample);
}

// Records which queries reach the app sink's own query handler, behind the renderer's probe.
class SinkQueryObserver {
public:
    explicit SinkQueryObserver(GstElement* sink)
        : m_pad(ov::adoptGRef(gst_element_get_static_pad(sink, "sink")))
    {
        m_original = GST_PAD_QUERYFUNC(m_pad.get());
        g_object_set_data(G_OBJECT(m_pad.get()), "observer", this);
        gst_pad_set_query_function(m_pad.get(), &SinkQueryObserver::Query);
    }
    ~SinkQueryObserver() { gst_pad_set_query_function(m_pad.get(), m_original); }

    std::vector<GstQueryType> seen;

private:
    static gboolean Query(GstPad* pad, GstObject* parent, GstQuery* query)
    {
        auto* self = static_cast<SinkQueryObserver*>(g_object_get_data(G_OBJECT(pad), "observer"));
        self->seen.push_back(GST_QUERY_TYPE(query));
        return self->m_original(pad, parent, query);
    }

    ov::GRefPtr<GstPad> m_pad;
    GstPadQueryFunction m_original;
};

TEST_F(SharedTextureRenderer, DeviceContextQueryIsAnsweredAtTheSink)
{
    SinkQueryObserver observer(renderer->sinkElement.get());
    GstContext* context = renderer->context.get();
    int referencesBefore = GST_MINI_OBJECT_REFCOUNT_VALUE(context);

    {
        auto query = ov::adoptGRef(gst_query_new_context(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE));
        ASSERT_TRUE(gst_pad_peer_query(feeder->Pad(), query.get()));
        GstContext* answer = nullptr;
        gst_query_parse_context(query.get(), &answer);
        EXPECT_EQ(answer, context);
        EXPECT_EQ(std::string(gst_context_get_context_type(answer)), GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE);
        GstD3D11Device* shared = nullptr;
        ASSERT_TRUE(gst_structure_get(gst_context_get_structure(answer), "device", GST_TYPE_D3D11_DEVICE, &shared, nullptr));
        EXPECT_EQ(shared, Device());
        gst_object_unref(shared);
    }
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(context), referencesBefore);
    EXPECT_TRUE(observer.seen.empty()) << "the device query reached the app sink";
}

TEST_F(SharedTextureRenderer, OtherQueriesPassToTheAppSink)
{
    SinkQueryObserver observer(renderer->sinkElement.get());

    auto glQuery = ov::adoptGRef(gst_query_new_context("gst.gl.GLDisplay"));
    EXPECT_FALSE(gst_pad_peer_query(feeder->Pad(), glQuery.get()));
    GstContext* answer = nullptr;
    gst_query_parse_context(glQuery.get(), &answer);
    EXPECT_EQ(answer, nullptr);

    // A context type that only begins like the device's is another type.
    auto prefixQuery = ov::adoptGRef(gst_query_new_context("gst.d3d11.device.handle.other"));
    EXPECT_FALSE(gst_pad_peer_query(feeder->Pad(), prefixQuery.get()));

    auto capsQuery = ov::adoptGRef(gst_query_new_caps(nullptr));
    EXPECT_TRUE(gst_pad_peer_query(feeder->Pad(), capsQuery.get()));

    EXPECT_EQ(observer.seen, (std::vector<GstQueryType> { GST_QUERY_CONTEXT, GST_QUERY_CONTEXT, GST_QUERY_CAPS }));
}

// Frame callbacks take no user data; the count is process-wide (one test per process).
std::atomic<int> frameNotifications { 0 };

TEST_F(SharedTextureRenderer, NewestPictureReplacesTheOneBeforeAndIsAnnounced)
{
    renderer->frameCallback = [] { ++frameNotifications; };
    ov::test::SharedTexture target = GreenTexture(64, 48);
    auto first = MakeFilledPicture(Device(), 64, 48, kRed);
    auto second = MakeFilledPicture(Device(), 64, 48, kBlue);

    ASSERT_EQ(feeder->Push(first.get(), 64, 48), GST_FLOW_OK);
    EXPECT_EQ(LatestBuffer(), first.get());
    EXPECT_EQ(frameNotifications.load(), 1);
    ASSERT_EQ(feeder->Push(second.get(), 64, 48), GST_FLOW_OK);
    EXPECT_EQ(frameNotifications.load(), 2);
    // The first picture is dropped as soon as the second arrives: only the test holds it now.
    EXPECT_EQ(RefCount(first.get()), 1);
    EXPECT_EQ(LatestBuffer(), second.get());

    renderer->RenderFrame(target.handle);
    EXPECT_TRUE(AllPixelsAre(host->ReadBack(target), kBlue));

    // Rendering does not use the picture up: a second render draws it again.
    ASSERT_TRUE(host->Fill(target, kGreen));
    renderer->RenderFrame(target.handle);
    EXPECT_TRUE(AllPixelsAre(host->ReadBack(target), kBlue));
    EXPECT_EQ(LatestBuffer(), second.get());
    EXPECT_EQ(log.CountLevel(GST_LEVEL_ERROR) + log.CountLevel(GST_LEVEL_WARNING), 0u);
}

TEST_F(SharedTextureRenderer, SamePictureTwiceKeepsItsReferenceCount)
{
    auto picture = MakeFilledPicture(Device(), 16, 16, kRed);
    ASSERT_EQ(feeder->Push(picture.get(), 16, 16), GST_FLOW_OK);
    EXPECT_EQ(LatestBuffer(), picture.get());
    int references = RefCount(picture.get());
    ASSERT_EQ(feeder->Push(picture.get(), 16, 16), GST_FLOW_OK);
    EXPECT_EQ(RefCount(picture.get()), references);
}

TEST_F(SharedTextureRenderer, PictureWithoutFrameCallbackIsStillDrawn)
{
    ov::test::SharedTexture target = GreenTexture(32, 32);
    auto picture = MakeFilledPicture(Device(), 32, 32, kRed);
    ASSERT_EQ(feeder->Push(picture.get(), 32, 32), GST_FLOW_OK);
    renderer->RenderFrame(target.handle);
    EXPECT_TRUE(AllPixelsAre(host->ReadBack(target), kRed));
}

TEST_F(SharedTextureRenderer, StoppedSinkKeepsTheLastPictureAndDestructionReleasesIt)
{
    auto picture = MakeFilledPicture(Device(), 16, 16, kRed);
    ASSERT_EQ(feeder->Push(picture.get(), 16, 16), GST_FLOW_OK);
    gst_element_set_state(renderer->sinkElement.get(), GST_STATE_READY);
    EXPECT_EQ(LatestBuffer(), picture.get());

    feeder.reset();
    renderer.reset();
    EXPECT_EQ(RefCount(picture.get()), 1);
}

// Placement: where the picture lands in the host's texture and which part of it is copied.
struct PlacementCase {
    const char* name;
    uint32_t pictureWidth, pictureHeight;
    uint32_t textureWidth, textureHeight;
    // The rectangle of the texture that shows the picture, and the picture position shown at its
    // top-left corner; black everywhere else.
    uint32_t x, y, width, height;
    uint32_t sourceX, sourceY;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class SharedTexturePlacement : public SharedTextureRenderer, public testing::WithParamInterface<PlacementCase> { };

TEST_P(SharedTexturePlacement, PictureIsCentredOnBlack)
{
    const PlacementCase& c = GetParam();
    ov::test::SharedTexture target = GreenTexture(c.textureWidth, c.textureHeight);
    auto picture = MakePicture(Device(), c.pictureWidth, c.pictureHeight);
    ASSERT_EQ(feeder->Push(picture.get(), c.pictureWidth, c.pictureHeight), GST_FLOW_OK);

    renderer->RenderFrame(target.handle);

    std::vector<uint32_t> pixels = host->ReadBack(target);
    ASSERT_EQ(pixels.size(), size_t(c.textureWidth) * c.textureHeight);
    size_t wrong = 0;
    for (uint32_t ty = 0; ty < c.textureHeight; ++ty) {
        for (uint32_t tx = 0; tx < c.textureWidth; ++tx) {
            bool inside = tx >= c.x && tx < c.x + c.width && ty >= c.y && ty < c.y + c.height;
            uint32_t expected = inside ? Pattern(c.sourceX + tx - c.x, c.sourceY + ty - c.y) : kOpaqueBlack;
            uint32_t actual = pixels[size_t(ty) * c.textureWidth + tx];
            if (actual != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << tx << ", " << ty << "): " << std::hex << actual << " instead of " << expected;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(log.CountLevel(GST_LEVEL_ERROR) + log.CountLevel(GST_LEVEL_WARNING), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SharedTexturePlacement,
    testing::Values(
        PlacementCase { "SameSize", 320, 240, 320, 240, 0, 0, 320, 240, 0, 0 },
        PlacementCase { "HalfSizeIsFramed", 640, 360, 1280, 720, 320, 180, 640, 360, 0, 0 },
        PlacementCase { "DoubleSizeIsCropped", 1280, 720, 640, 360, 0, 0, 640, 360, 320, 180 },
        // One black column on the left, two on the right.
        PlacementCase { "ThreeNarrower", 317, 240, 320, 240, 1, 0, 317, 240, 0, 0 },
        // One column cut on the left, two on the right.
        PlacementCase { "ThreeWider", 323, 240, 320, 240, 0, 0, 320, 240, 1, 0 },
        PlacementCase { "ThreeShorter", 320, 237, 320, 240, 0, 1, 320, 237, 0, 0 },
        PlacementCase { "ThreeTaller", 320, 243, 320, 240, 0, 0, 320, 240, 0, 1 },
        // Each axis on its own: cropped left and right, black above and below.
        PlacementCase { "WiderButLessTall", 400, 200, 320, 240, 0, 20, 320, 200, 40, 0 },
        PlacementCase { "TallerButNarrower", 200, 300, 320, 240, 60, 0, 200, 240, 0, 30 }),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// Both kinds of handle a host may pass: a legacy one (IDXGIResource::GetSharedHandle), which
// OpenSharedResource opens, and an NT one (IDXGIResource1::CreateSharedHandle), which only
// OpenSharedResource1 opens. Either way the picture lands in the texture, and nothing is logged.
class SharedTextureHandleKind : public SharedTextureRenderer, public testing::WithParamInterface<ov::host::SharedHandleKind> { };

TEST_P(SharedTextureHandleKind, PictureIsDrawnThroughTheHandle)
{
    ov::test::SharedTexture target = GreenTexture(80, 60, DXGI_FORMAT_B8G8R8A8_UNORM, true, GetParam());
    ASSERT_TRUE(target.texture);
    EXPECT_EQ(target.handleKind, GetParam());
    auto picture = MakePicture(Device(), 64, 48);
    ASSERT_EQ(feeder->Push(picture.get(), 64, 48), GST_FLOW_OK);

    renderer->RenderFrame(target.handle);

    std::vector<uint32_t> pixels = host->ReadBack(target);
    ASSERT_EQ(pixels.size(), 80u * 60u);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 60; ++y) {
        for (uint32_t x = 0; x < 80; ++x) {
            const bool inside = x >= 8 && x < 72 && y >= 6 && y < 54;
            wrong += pixels[y * 80 + x] != (inside ? Pattern(x - 8, y - 6) : kOpaqueBlack);
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(log.CountLevel(GST_LEVEL_ERROR) + log.CountLevel(GST_LEVEL_WARNING), 0u);
}

INSTANTIATE_TEST_SUITE_P(Handles, SharedTextureHandleKind,
    testing::Values(ov::host::SharedHandleKind::Legacy, ov::host::SharedHandleKind::Nt),
    [](const testing::TestParamInfo<ov::host::SharedHandleKind>& info) {
        return std::string(info.param == ov::host::SharedHandleKind::Nt ? "Nt" : "Legacy");
    });

// Runs RenderFrame on another thread while the host holds the texture's keyed mutex: it must wait
// for the release (key 0), then finish.
void RenderWhileHostHoldsTheMutex(GstSharedTextureRenderer& renderer, const ov::test::SharedTexture& target)
{
    KeyedMutexHolder holder(target.keyedMutex.Get());
    ASSERT_TRUE(holder.Held());
    auto render = std::async(std::launch::async, [&] { renderer.RenderFrame(target.handle); });
    EXPECT_EQ(render.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "RenderFrame did not wait for the host's keyed mutex";
    EXPECT_EQ(holder.Release(0), S_OK);
    EXPECT_EQ(render.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(SharedTextureRenderer, RenderWaitsForTheHostsKeyedMutexThenDraws)
{
    ov::test::SharedTexture target = GreenTexture(32, 32);
    auto picture = MakeFilledPicture(Device(), 32, 32, kRed);
    ASSERT_EQ(feeder->Push(picture.get(), 32, 32), GST_FLOW_OK);

    RenderWhileHostHoldsTheMutex(*renderer, target);
    // ReadBack takes the keyed mutex with key 0 again: the renderer released it with key 0.
    EXPECT_TRUE(AllPixelsAre(host->ReadBack(target), kRed));
}

// The renderer shares its device with the elements upstream, which use the immediate context
// under the device lock; so must every render. Pictures arrive meanwhile on a streaming thread.
TEST_F(SharedTextureRenderer, RendersShareTheDeviceWithElementsAndStreaming)
{
    D3D11StandinSetContextDwell(100);
    ov::test::SharedTexture target = GreenTexture(64, 64);
    auto first = MakeFilledPicture(Device(), 64, 64, kRed);
    ASSERT_EQ(feeder->Push(first.get(), 64, 64), GST_FLOW_OK);
    std::atomic<bool> done { false };

    std::thread element([&] {
        while (!done) {
            ov::D3D11DeviceLocker lock(Device());
            gst_d3d11_device_get_device_context_handle(Device())->Flush();
        }
    });
    std::thread streaming([&] {
        for (uint32_t i = 0; !done; ++i) {
            auto picture = MakeFilledPicture(Device(), 64, 64, i % 2 ? kRed : kBlue);
            feeder->Push(picture.get(), 64, 64);
        }
    });
    for (int i = 0; i < 50; ++i)
        renderer->RenderFrame(target.handle);
    done = true;
    element.join();
    streaming.join();
    D3D11StandinSetContextDwell(0);

    std::vector<uint32_t> pixels = host->ReadBack(target);
    ASSERT_FALSE(pixels.empty());
    EXPECT_TRUE(AllPixelsAre(pixels, kRed) || AllPixelsAre(pixels, kBlue)) << std::hex << pixels[0];
    EXPECT_EQ(log.CountLevel(GST_LEVEL_ERROR) + log.CountLevel(GST_LEVEL_WARNING), 0u);
}

TEST_F(SharedTextureRenderer, NoHandleDoesNothingAtAll)
{
    auto picture = MakeFilledPicture(Device(), 16, 16, kRed);
    ASSERT_EQ(feeder->Push(picture.get(), 16, 16), GST_FLOW_OK);
    log.Clear();

    // With bufferMutex held here, a RenderFrame that took it would never return.
    std::unique_lock bufferLock(renderer->bufferMutex);
    auto render = std::async(std::launch::async, [&] { renderer->RenderFrame(nullptr); });
    ASSERT_EQ(render.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    bufferLock.unlock();
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SharedTextureRenderer, NoPictureYetDoesNotOpenTheTexture)
{
    ov::test::SharedTexture target = GreenTexture(16, 16);
    log.Clear();
    // The host holds the keyed mutex: a render that opened the texture and took it would block.
    KeyedMutexHolder holder(target.keyedMutex.Get());
    ASSERT_TRUE(holder.Held());
    auto render = std::async(std::launch::async, [&] { renderer->RenderFrame(target.handle); });
    ASSERT_EQ(render.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    holder.Release(0);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(AllPixelsAre(host->ReadBack(target), kGreen));
}

// Textures that cannot be made into a render surface: the result check's line, then the
// renderer's, and the texture stays as it was.
struct SurfaceFailureCase {
    const char* name;
    DXGI_FORMAT format;
    bool keyedMutex;
    bool foreignHandle;
    ov::host::SharedHandleKind handleKind = ov::host::SharedHandleKind::Legacy;
    // The host closes its NT handle before the render.
    bool closedHandle = false;
};

void PrintTo(const SurfaceFailureCase& c, std::ostream* os) { *os << c.name; }

class SharedTextureSurfaceFailure : public SharedTextureRenderer, public testing::WithParamInterface<SurfaceFailureCase> { };

TEST_P(SharedTextureSurfaceFailure, FrameIsSkippedWithTwoErrorLines)
{
    const SurfaceFailureCase& c = GetParam();
    ov::test::SharedTexture target = GreenTexture(16, 16, c.format, c.keyedMutex, c.handleKind);
    auto picture = MakeFilledPicture(Device(), 16, 16, kRed);
    ASSERT_EQ(feeder->Push(picture.get(), 16, 16), GST_FLOW_OK);
    int references = RefCount(picture.get());
    HANDLE handle = c.foreignHandle ? reinterpret_cast<HANDLE>(uintptr_t(0xdead0000)) : target.handle;
    if (c.closedHandle)
        target.ntHandle.reset();
    log.Clear();

    for (int attempt = 0; attempt < 2; ++attempt) {
        // Nothing of a failed call is kept: the next one tries again and fails the same way.
        renderer->RenderFrame(handle);
        auto errors = log.Lines([](const LogLine& line) { return line.level <= GST_LEVEL_WARNING; });
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0].level, GST_LEVEL_WARNING);
        EXPECT_EQ(errors[0].function, "GstSharedTextureRenderer::CreateRenderSurface");
        EXPECT_EQ(errors[1].level, GST_LEVEL_ERROR);
        EXPECT_EQ(errors[1].function, "GstSharedTextureRenderer::RenderFrame");
        EXPECT_EQ(errors[1].message, kSurfaceFailure);
        EXPECT_EQ(errors[1].object, nullptr);
        log.Clear();
    }
    EXPECT_TRUE(AllPixelsAre(host->ReadBack(target), kGreen));
    // The render's own picture reference is dropped on this path too.
    EXPECT_EQ(RefCount(picture.get()), references);
}

INSTANTIATE_TEST_SUITE_P(Textures, SharedTextureSurfaceFailure,
    testing::Values(
        SurfaceFailureCase { "HandleOfNoTexture", DXGI_FORMAT_B8G8R8A8_UNORM, true, true },
        SurfaceFailureCase { "NoKeyedMutex", DXGI_FORMAT_B8G8R8A8_UNORM, false, false },
        SurfaceFailureCase { "NoBgraView", DXGI_FORMAT_R8G8B8A8_UNORM, true, false },
        SurfaceFailureCase { "NtHandleNoKeyedMutex", DXGI_FORMAT_B8G8R8A8_UNORM, false, false, ov::host::SharedHandleKind::Nt },
        SurfaceFailureCase { "NtHandleNoBgraView", DXGI_FORMAT_R8G8B8A8_UNORM, true, false, ov::host::SharedHandleKind::Nt },
        // The host's texture object lives on; only the handle is gone.
        SurfaceFailureCase { "ClosedNtHandle", DXGI_FORMAT_B8G8R8A8_UNORM, true, false, ov::host::SharedHandleKind::Nt, true }),
    [](const testing::TestParamInfo<SurfaceFailureCase>& info) { return std::string(info.param.name); });

// Pictures the renderer refuses: one line, the keyed mutex taken and given back with key 0, and
// the texture not even cleared.
struct RefusedPictureCase {
    const char* name;
    GstDebugLevel level;
    const char* message;
    std::function<ov::GRefPtr<GstBuffer>(GstD3D11Device* device, GstD3D11Device* otherDevice)> make;
};

void PrintTo(const RefusedPictureCase& c, std::ostream* os) { *os << c.name; }

class SharedTextureRefusedPicture : public SharedTextureRenderer, public testing::WithParamInterface<RefusedPictureCase> { };

TEST_P(SharedTextureRefusedPicture, NothingIsDrawn)
{
    const RefusedPictureCase& c = GetParam();
    // Another GStreamer device on the same adapter.
    auto otherDevice = ov::adoptGRef(gst_d3d11_device_new_for_adapter_luid(*AdapterLuid(0), D3D11_CREATE_DEVICE_BGRA_SUPPORT));
    ASSERT_TRUE(otherDevice);
    ov::test::SharedTexture target = GreenTexture(16, 16);
    ov::GRefPtr<GstBuffer> picture = c.make(Device(), otherDevice.get());
    ASSERT_TRUE(picture);
    ASSERT_EQ(feeder->Push(picture.get(), 16, 16), GST_FLOW_OK);
    log.Clear();

    RenderWhileHostHoldsTheMutex(*renderer, target);

    auto lines = log.Lines([](const LogLine& line) { return line.level <= GST_LEVEL_WARNING; });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].function, "GstSharedTextureRenderer::GetD3D11Resource");
    EXPECT_EQ(lines[0].message, c.message);
    EXPECT_EQ(lines[0].object, nullptr);
    EXPECT_TRUE(AllPixelsAre(host->ReadBack(target), kGreen));
}

INSTANTIATE_TEST_SUITE_P(Pictures, SharedTextureRefusedPicture,
    testing::Values(
        RefusedPictureCase { "TwoMemories", GST_LEVEL_WARNING, "Input buffer has more than one memory objects",
            [](GstD3D11Device* device, GstD3D11Device*) {
                auto picture = MakeFilledPicture(device, 16, 16, kRed);
                gst_buffer_append_memory(picture.get(), NewD3D11Memory(device, 16, 16, [](uint32_t, uint32_t) { return kRed; }));
                return picture;
            } },
        RefusedPictureCase { "NoMemory", GST_LEVEL_WARNING, "Input buffer has more than one memory objects",
            [](GstD3D11Device*, GstD3D11Device*) { return ov::adoptGRef(gst_buffer_new()); } },
        RefusedPictureCase { "SystemMemory", GST_LEVEL_ERROR, "Input memory was not allocated by D3D11 device",
            [](GstD3D11Device*, GstD3D11Device*) { return ov::adoptGRef(gst_buffer_new_allocate(nullptr, 16 * 16 * 4, nullptr)); } },
        RefusedPictureCase { "OtherDevicesMemory", GST_LEVEL_ERROR, "Input memory was allocated by a different D3D11 device",
            [](GstD3D11Device*, GstD3D11Device* other) { return MakeFilledPicture(other, 16, 16, kRed); } }),
    [](const testing::TestParamInfo<RefusedPictureCase>& info) { return std::string(info.param.name); });

// No adapter has the LUID: the renderer says why, once, and is not made, since it could never
// draw a picture (CreatePlayer then gives the host NULL).
TEST(SharedTextureRendererWithoutDevice, IsNotMade)
{
    gst_init(nullptr, nullptr);
    LogCapture log;
    constexpr int64_t kNoSuchAdapter = 0x7fff00001234;
    EXPECT_THROW(GstSharedTextureRenderer("player_0", kNoSuchAdapter), std::runtime_error);
    auto lines = log.Lines(GST_LEVEL_ERROR, "GstSharedTextureRenderer::GstSharedTextureRenderer");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find(std::to_string(kNoSuchAdapter)), std::string::npos) << lines[0].message;
}

} // namespace
