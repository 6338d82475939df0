#include "SinkWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ov::conformance {

namespace {

class X11SinkWindow final : public SinkWindow {
public:
    X11SinkWindow(Display* display, Window window)
        : m_display(display)
        , m_window(window)
    {
    }
    ~X11SinkWindow() override { XCloseDisplay(m_display); }

    void Resize(int width, int height) override
    {
        XMoveResizeWindow(m_display, m_window, 0, 0, width, height);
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

private:
    Display* m_display;
    Window m_window;
};

// A mapped top-level window named `title`.
Window FindNamed(Display* display, const std::string& title)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable && XFetchName(display, children[i], &name)
            && name && title == name)
            found = children[i];
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

std::unique_ptr<SinkWindow> SinkWindow::Find(const std::string& title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    if (Window window = FindNamed(display, title))
        return std::make_unique<X11SinkWindow>(display, window);
    XCloseDisplay(display);
    return nullptr;
}

} // namespace ov::conformance
