// The window a video sink opened for itself, found by this program, moved to the top left of
// the screen and resized: an X11 window on Linux, a Win32 window on Windows.
#pragma once

#include <memory>
#include <string>

namespace ov::conformance {

struct ScreenRect {
    int x;
    int y;
    int width;
    int height;
};

class SinkWindow {
public:
    // The sink's window once it is shown (X11: the top-level window named `title`; Windows:
    // the visible top-level window of this process); null while there is none.
    static std::unique_ptr<SinkWindow> Find(const std::string& title);
    virtual ~SinkWindow() = default;

    // Gives the client area this size, at the top left of the screen.
    virtual void Resize(int width, int height) = 0;
    // The client area in screen coordinates.
    virtual ScreenRect ClientArea() const = 0;
};

} // namespace ov::conformance
