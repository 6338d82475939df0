#include "TestWindow.h"

#include <X11/Xlib.h>

namespace ov::conformance {

namespace {

class X11TestWindow final : public TestWindow {
public:
    X11TestWindow(Display* display, int width, int height)
        : m_display(display)
    {
        const int screen = DefaultScreen(display);
        m_window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, BlackPixel(display, screen),
            BlackPixel(display, screen));
        XSetWindowAttributes attributes {};
        // No window manager places or frames it (there is none under Xvfb either).
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, m_window, CWOverrideRedirect, &attributes);
        XMapRaised(display, m_window);
        XSync(display, False);
    }
    ~X11TestWindow() override
    {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

    uintptr_t Handle() const override { return m_window; }
    void Resize(int width, int height) override
    {
        XResizeWindow(m_display, m_window, width, height);
        XSync(m_display, False);
    }
    ScreenRect ClientArea() const override
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(m_display, m_window, &attributes);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return { x, y, attributes.width, attributes.height };
    }
    void ProcessEvents() override
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

private:
    Display* m_display;
    Window m_window;
};

} // namespace

std::unique_ptr<TestWindow> TestWindow::Create(int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::make_unique<X11TestWindow>(display, width, height);
}

} // namespace ov::conformance
