#include "GstOrvanePlayer.h"

#include "GstOvPipeline.h"
#include "GstOvRtspPipeline.h"
#include "GstOvSessionWorker.h"
#include "GstOvTcpPipeline.h"
#include "GstRenderer.h"
#include "GstSharedTextureRenderer.h"
#include "Logging.h"

#include <LockGuards.h>
#include <d3d11.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace {
// How often the teardown repeats its quit while the bus thread has not ended yet; only the
// narrow window between the thread's stop check and its g_main_loop_run needs a repeat.
constexpr auto kBusThreadQuitRetry = std::chrono::milliseconds(5);

bool HasPrefix(const char* text, const char* prefix)
{
    return !std::strncmp(text, prefix, std::strlen(prefix));
}
} // namespace

GstOrvanePlayer::GstOrvanePlayer(std::string playerName, RendererType type, int64_t luid)
    : rendererType(type)
    , adapterLuid(luid)
    , name(std::move(playerName))
{
    // Sinks the floating reference: the player owns the pipeline.
    pipeline = ov::GRefPtr<GstElement>(gst_pipeline_new(name.c_str()));

    CreateSink();

    // A renderer that cannot create its sink element throws: there always is one here.
    sinkElement = renderer->sinkElement.get();
    gst_bin_add(GST_BIN_CAST(pipeline.get()), sinkElement);

    mainLoop = ov::adoptGRef(g_main_loop_new(nullptr, FALSE));
    bus = ov::adoptGRef(gst_element_get_bus(pipeline.get()));

    // Throws std::system_error when the thread cannot be started. No watch exists yet, so the
    // members release everything on the way out.
    busThread = std::thread(&GstOrvanePlayer::RunBusLoop, this);
}

GstOrvanePlayer::~GstOrvanePlayer()
{
    // 1. A RenderFrame that holds the lock finishes first.
    std::lock_guard renderLock(renderMutex);

    // 2. No callback of this player is made from here on. Revoking the bus watch waits for a bus
    //    message of this player that is in dispatch on any bus thread.
    if (renderer)
        renderer->frameCallback = nullptr;
    errorCallback = nullptr;
    busWatch.Revoke();

    // 3. and 4. Quit the loop and wait for the bus thread.
    StopBusThread();

    // 5.
    mainLoop = nullptr;

    // 6. The bus thread adds the watch; one that was stopped before doing so left none.
    //    Messages still queued hold their source, often the pipeline, which holds the bus: the
    //    bus drops them, and the ones posted from here on, so that the pipeline can be freed.
    //    (A pipeline that leaves READY for NULL flushes its bus itself; one still in NULL does not.)
    if (bus) {
        if (busWatchAdded)
            gst_bus_remove_watch(bus.get());
        gst_bus_set_flushing(bus.get(), TRUE);
        bus = nullptr;
    }

    // 7. Stops the streaming threads; the result is of no use here. The source's session ends
    //    first, without waiting (the session worker closes the source element), so that the
    //    state change waits for no camera and no connect.
    if (sourcePipeline)
        sourcePipeline->EndSession();
    if (pipeline)
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);

    // 8. The renderer drops its reference to the sink element; the pipeline keeps its own.
    renderer.reset();

    // 9. The source's bin is still a child of pipeline and goes with it.
    sourcePipeline.reset();

    // 10.
    pipeline = nullptr;

    // 11. renderLock is released here.
}

void GstOrvanePlayer::CreateSink()
{
    switch (rendererType) {
    case VideoSink:
        renderer = std::make_unique<GstVideoSinkRenderer>(name);
        break;
    case SharedTexture:
        renderer = std::make_unique<GstSharedTextureRenderer>(name, adapterLuid);
        break;
    default:
        OV_LOG(GST_LEVEL_ERROR, "GstOrvanePlayer::CreateSink", "Invalid Renderer Type. defaulting to videosink");
        renderer = std::make_unique<GstVideoSinkRenderer>(name);
        break;
    }
}

void GstOrvanePlayer::RunBusLoop()
{
    bool run = false;
    {
        std::lock_guard lock(busThreadMutex);
        if (!busThreadStopRequested) {
            // The watch goes to the default main context (this thread makes no context its
            // default), the one mainLoop runs on.
            gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, BusMessageCallback, busWatch.UserData(),
                ov::Revocable<GstOrvanePlayer>::ReleaseUserData);
            busWatchAdded = true;
            run = true;
        }
    }

    // A stop requested from here on may quit the loop before it runs; StopBusThread repeats
    // the quit until this thread is done.
    if (run)
        g_main_loop_run(mainLoop.get());

    {
        std::lock_guard lock(busThreadMutex);
        busThreadDone = true;
    }
    busThreadCondition.notify_all();
}

void GstOrvanePlayer::StopBusThread()
{
    if (!busThread.joinable())
        return;
    {
        std::unique_lock lock(busThreadMutex);
        busThreadStopRequested = true;
        while (!busThreadDone) {
            g_main_loop_quit(mainLoop.get());
            busThreadCondition.wait_for(lock, kBusThreadQuitRetry);
        }
    }
    busThread.join();
}

gboolean GstOrvanePlayer::BusMessageCallback(GstBus*, GstMessage* message, gpointer userData)
{
    constexpr const char* function = "GstOrvanePlayer::BusMessageCallback";
    // The whole dispatch, the error callback included, is made inside Reach, so that the teardown
    // waits for it. A player being torn down is not reached; its teardown removes the watch.
    ov::Revocable<GstOrvanePlayer>::Reach(userData, [message](GstOrvanePlayer& player) {
        // A message of a source element whose session has ended (posted before it left the bin,
        // dispatched after) is not the host's business any more.
        if (GstOvSessionWorker::IsRetired(GST_MESSAGE_SRC(message)))
            return;

        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            OV_LOG_OBJECT(GST_LEVEL_INFO, player.pipeline.get(), function, "Received EOS");
            break;
        case GST_MESSAGE_ERROR: {
            GError* rawError = nullptr;
            gchar* rawDebug = nullptr;
            gst_message_parse_error(message, &rawError, &rawDebug);
            ov::GUniquePtr<GError> error(rawError);
            ov::GUniqueString debug(rawDebug);

            OV_LOG_OBJECT(GST_LEVEL_ERROR, player.pipeline.get(), function, "%s", debug ? debug.get() : "");
            if (ErrorNotifyCallback callback = player.errorCallback.load())
                callback(error && error->message ? error->message : "");
            break;
        }
        default:
            break;
        }
    });
    return G_SOURCE_CONTINUE;
}

void GstOrvanePlayer::Load(const char* url)
{
    if (!url)
        return;

    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline.get(), &state, nullptr, 0);
    if (state > GST_STATE_READY)
        return;

    SourceKind kind;
    if (HasPrefix(url, "tcp://"))
        kind = SourceKind::Tcp;
    else if (HasPrefix(url, "rtsp://"))
        kind = SourceKind::Rtsp;
    else
        return;

    if (sourcePipeline && sourcePipeline->IsRtsp() != (kind == SourceKind::Rtsp)) {
        // Removing the bin unlinks it from the sink; deleting the source frees it.
        gst_bin_remove(GST_BIN_CAST(pipeline.get()), GST_ELEMENT_CAST(sourcePipeline->bin.get()));
        sourcePipeline.reset();
    }

    if (!sourcePipeline)
        CreateSource(kind);

    sourcePipeline->Load(url);
}

void GstOrvanePlayer::Play()
{
    // A pipeline still on its way to PLAYING (waiting for a sensor's first picture) takes no new
    // child along. A source loaded meanwhile, in place of a sensor that never answered, would
    // wait with it for good: the pipeline starts over from READY instead, which costs nothing
    // that waits.
    if (sourcePipeline) {
        GstState target = GST_STATE_VOID_PENDING;
        {
            ov::GstObjectLocker lock(pipeline.get());
            target = GST_STATE_TARGET(pipeline.get());
        }
        GstState state = GST_STATE_VOID_PENDING;
        GstState pending = GST_STATE_VOID_PENDING;
        gst_element_get_state(GST_ELEMENT_CAST(sourcePipeline->bin.get()), &state, &pending, 0);
        if (target == GST_STATE_PLAYING && state < GST_STATE_PAUSED && pending == GST_STATE_VOID_PENDING)
            gst_element_set_state(pipeline.get(), GST_STATE_READY);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    if (sourcePipeline)
        sourcePipeline->StartSession();
}

void GstOrvanePlayer::Stop()
{
    // First, so that the state change below waits for no camera and no connect.
    if (sourcePipeline)
        sourcePipeline->EndSession();
    gst_element_set_state(pipeline.get(), GST_STATE_READY);
    if (sourcePipeline)
        sourcePipeline->RenewSource();
}

void GstOrvanePlayer::CreateSource(SourceKind kind)
{
    if (kind == SourceKind::Rtsp)
        sourcePipeline = std::make_unique<GstOvRtspPipeline>(name);
    else
        sourcePipeline = std::make_unique<GstOvTcpPipeline>(name);

    gboolean sync = kind == SourceKind::Rtsp;
    g_object_set(sinkElement, "sync", sync, nullptr);

    GstElement* sourceBin = GST_ELEMENT_CAST(sourcePipeline->bin.get());
    gst_bin_add(GST_BIN_CAST(pipeline.get()), sourceBin);
    // A bin whose elements are not all there has no "src" pad to link.
    if (sourcePipeline->ghostPad)
        gst_element_link(sourceBin, sinkElement);
    // Now that the bin posts on this player's bus.
    sourcePipeline->ReportMissingElements();

    sourcePipeline->SetFrameSize(frameWidth, frameHeight);
}

void GstOrvanePlayer::SetFrameSize(int32_t width, int32_t height)
{
    // No Direct3D 11 texture is larger on a side: a larger size would end the stream when the
    // converter makes its first picture. Parenthesised: windows.h may define min and max macros.
    constexpr int32_t kLargestSide = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
    if (width > kLargestSide || height > kLargestSide)
        OV_LOG_OBJECT(GST_LEVEL_WARNING, pipeline.get(), "GstOrvanePlayer::SetFrameSize",
            "%d x %d is larger than a Direct3D 11 texture can be: %d x %d is used", width, height,
            (std::min)(width, kLargestSide), (std::min)(height, kLargestSide));
    width = (std::clamp)(width, 8, kLargestSide);
    height = (std::clamp)(height, 8, kLargestSide);
    if (width == frameWidth && height == frameHeight)
        return;

    std::lock_guard lock(frameSizeMutex);
    frameWidth = width;
    frameHeight = height;
    if (sourcePipeline)
        sourcePipeline->SetFrameSize(width, height);
}

void GstOrvanePlayer::EnableDecorations(int32_t enable)
{
    if (sourcePipeline)
        sourcePipeline->EnableDecorations(enable != 0);
}
