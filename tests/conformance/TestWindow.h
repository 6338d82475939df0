// A plain window of the conformance program that a video sink draws into: an X11 window on
// Linux, a Win32 window on Windows. Placed at the top left of the screen, without a frame.
#pragma once

#include <cstdint>
#include <memory>

namespace ov::conformance {

struct ScreenRect {
    int x;
    int y;
    int width;
    int height;
};

class TestWindow {
public:
    // Null when there is no display.
    static std::unique_ptr<TestWindow> Create(int width, int height);
    virtual ~TestWindow() = default;

    // The handle GstVideoOverlay takes.
    virtual uintptr_t Handle() const = 0;
    virtual void Resize(int width, int height) = 0;
    // The client area in screen coordinates.
    virtual ScreenRect ClientArea() const = 0;
    // Handles the window's pending events (Win32: its messages, which the sink's window needs).
    virtual void ProcessEvents() = 0;
};

} // namespace ov::conformance
