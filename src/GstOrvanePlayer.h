// The object behind a player handle: a top-level pipeline that ends in the renderer's sink
// element, at most one source pipeline linked to it, and a bus thread whose main loop watches the
// pipeline's bus. Construction builds the sink end and starts the bus thread; the destructor
// tears everything down in a fixed order while holding renderMutex.
#pragma once

#include "orvaneplayer.h"

#include <GRefPtr.h>
#include <Revocable.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class GstOvPipeline;
class GstRenderer;

class GstOrvanePlayer {
public:
    // Throws when the player cannot be built: its renderer cannot work (no Direct3D 11 device
    // for the adapter, no sink element) or the bus thread does not start. Whatever was made until
    // then is released.
    GstOrvanePlayer(std::string name, RendererType rendererType, int64_t adapterLuid);
    virtual ~GstOrvanePlayer();

    GstOrvanePlayer(const GstOrvanePlayer&) = delete;
    GstOrvanePlayer& operator=(const GstOrvanePlayer&) = delete;

    void Load(const char* url);
    // PLAYING, then the source begins its session; neither waits for the network.
    void Play();
    // The source's session ends (its close runs on the session worker), READY, then the source
    // gets a fresh element for the next session.
    void Stop();
    void SetFrameSize(int32_t width, int32_t height);
    void EnableDecorations(int32_t enable);

    // Set by SetErrorNotify, called on a bus thread; one atomic pointer, no lock.
    std::atomic<ErrorNotifyCallback> errorCallback { nullptr };
    ov::GRefPtr<GMainLoop> mainLoop;
    ov::GRefPtr<GstElement> pipeline;
    // The renderer's sink element, a child of pipeline; borrowed.
    GstElement* sinkElement { nullptr };
    ov::GRefPtr<GstBus> bus;
    // The value as passed, also when it names no renderer.
    uint32_t rendererType;
    int64_t adapterLuid;
    std::string name;
    std::thread busThread;
    std::mutex frameSizeMutex;
    std::mutex renderMutex;
    int32_t frameWidth { 0 };
    int32_t frameHeight { 0 };
    std::unique_ptr<GstRenderer> renderer;
    std::unique_ptr<GstOvPipeline> sourcePipeline;

private:
    enum class SourceKind {
        Tcp = 0,
        Rtsp = 1
    };

    void CreateSink();
    void CreateSource(SourceKind kind);
    void RunBusLoop();
    void StopBusThread();
    static gboolean BusMessageCallback(GstBus* bus, GstMessage* message, gpointer userData);

    // What the bus watch reaches the player through. The watch may still be in dispatch on
    // another player's bus thread while this player is torn down: the teardown revokes it, which
    // waits for a dispatch in progress, and every later dispatch finds no player.
    ov::Revocable<GstOrvanePlayer> busWatch { *this };

    // The bus thread's state, guarded by busThreadMutex. A quit that reaches mainLoop before
    // g_main_loop_run has begun is lost, so the teardown raises busThreadStopRequested (the
    // thread then neither watches nor runs) and repeats the quit until busThreadDone is set.
    std::mutex busThreadMutex;
    std::condition_variable busThreadCondition;
    bool busThreadStopRequested { false };
    bool busThreadDone { false };
    // Written by the bus thread before busThreadDone; read by the teardown after the join.
    bool busWatchAdded { false };
};
