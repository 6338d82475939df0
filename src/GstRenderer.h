// The sink end of a player's pipeline. GstRenderer holds what every renderer has: the name, the
// sink element and the host's frame callback. GstVideoSinkRenderer shows the video in the video
// sink's own window, so the host has nothing to do per frame.
#pragma once

#include "orvaneplayer.h"

#include <GRefPtr.h>

#include <atomic>
#include <string>

class GstRenderer {
public:
    virtual ~GstRenderer();

    GstRenderer(const GstRenderer&) = delete;
    GstRenderer& operator=(const GstRenderer&) = delete;

    // Called only with the player's renderMutex held, so calls never overlap each other or
    // the player's teardown. sharedHandle is the host's value, exactly as given to RenderFrame.
    virtual void RenderFrame(void* sharedHandle) = 0;

    // The player's name; the prefix of the sink element's name.
    const std::string name;
    // One full reference of the renderer's own. A derived constructor that cannot create it
    // throws, so a constructed renderer always has one.
    ov::GRefPtr<GstElement> sinkElement;
    // Written by the host's thread, read once per picture on a streaming thread: one atomic
    // pointer, no lock.
    std::atomic<FrameNotifyCallback> frameCallback { nullptr };

protected:
    explicit GstRenderer(std::string name);
};

class GstVideoSinkRenderer final : public GstRenderer {
public:
    // Throws std::runtime_error, after an ERROR line, when there is no "d3d11videosink".
    explicit GstVideoSinkRenderer(std::string name);

    // The video sink presents the pictures itself.
    void RenderFrame(void*) override { }
};
