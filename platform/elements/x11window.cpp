/*
 * Shows pictures in an X11 window, either one it creates or one the application hands over.
 * ensureWindow() selects the window, show() keeps a copy of the picture and draws it, and a
 * separate event thread redraws that copy on exposure, follows size changes and handles the close
 * button. Both sides use one X connection, so m_mutex guards it along with the window and picture
 * state. The destructor stops the thread before it closes the connection.
 */
#include "x11window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ov::elements {

namespace {

GstDebugCategory* x11WindowDebug()
{
    static GstDebugCategory* category = [] {
        GstDebugCategory* c = nullptr;
        GST_DEBUG_CATEGORY_INIT(c, "d3d11x11window", 0, "X11 window of d3d11videosink");
        return c;
    }();
    return category;
}

// Xlib's default error handler ends the process. Errors on our own connections (a window of the
// application destroyed while we draw into it) are logged and ignored instead; errors on other
// connections of the process go to the handler that was installed before ours.
std::mutex errorMutex;
// Guarded by errorMutex, since several windows may open and close on different threads.
std::vector<Display*> ourDisplays;
XErrorHandler previousHandler = nullptr;

// Xlib calls this from inside whichever call meets the error, often with m_mutex held. It must
// therefore not lock m_mutex or send requests on the connection.
int handleError(Display* display, XErrorEvent* event)
{
    bool ours;
    {
        std::lock_guard lock(errorMutex);
        ours = std::find(ourDisplays.begin(), ourDisplays.end(), display) != ourDisplays.end();
    }
    if (!ours)
        return previousHandler ? previousHandler(display, event) : 0;
    char text[128] = "";
    XGetErrorText(display, event->error_code, text, sizeof(text));
    GST_CAT_WARNING(x11WindowDebug(), "X error on the video sink's connection: %s (request %d, resource 0x%lx)", text,
        event->request_code, event->resourceid);
    return 0;
}

void addDisplay(Display* display)
{
    std::lock_guard lock(errorMutex);
    static bool installed = false;
    if (!installed) {
        // The handler is process-wide and installed once: a second call would return handleError
        // itself as the previous handler, and foreign errors would then recurse without end.
        previousHandler = XSetErrorHandler(handleError);
        installed = true;
    }
    ourDisplays.push_back(display);
}

void removeDisplay(Display* display)
{
    std::lock_guard lock(errorMutex);
    std::erase(ourDisplays, display);
}

} // namespace

std::unique_ptr<X11Window> X11Window::open(const char* displayName, std::string& error)
{
    const char* name = displayName && *displayName ? displayName : nullptr;
    Display* display = XOpenDisplay(name);
    // An X server that resets when its last client leaves (Xvfb's default) refuses connections
    // for a moment while it does: a display that is named gets a few more tries.
    const char* named = name ? name : g_getenv("DISPLAY");
    // Sleeps at most 10 x 20 ms, so a server that is really absent delays the failure by about 200
    // ms.
    for (int attempt = 0; !display && named && *named && attempt < 10; ++attempt) {
        g_usleep(20 * 1000);
        display = XOpenDisplay(name);
    }
    if (!display) {
        const char* shown = name ? name : XDisplayName(nullptr);
        error = std::string("Could not open the X display \"") + (shown && *shown ? shown : "") + "\""
            + (shown && *shown ? "" : " (DISPLAY is not set)");
        return nullptr;
    }
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    const int depth = DefaultDepth(display, DefaultScreen(display));
    // show() passes its pixels on unconverted, so the visual must have red, green and blue at
    // exactly these bits, which on a little-endian machine is the byte order B, G, R, X.
    if (depth < 24 || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
        error = "The X display has no 24-bit true-colour visual";
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<X11Window>(new X11Window(display));
}

X11Window::X11Window(Display* display)
    : m_display(display)
{
    addDisplay(m_display);
    m_deleteAtom = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    // Without the pipe there is no way to stop the thread, so none is started; pictures are still
    // drawn, but window events go unhandled.
    if (pipe2(m_wakeFds, O_CLOEXEC | O_NONBLOCK) == 0)
        m_eventThread = std::thread([this] { eventLoop(); });
}

X11Window::~X11Window()
{
    if (m_eventThread.joinable()) {
        const char byte = 0;
        [[maybe_unused]] ssize_t written = write(m_wakeFds[1], &byte, 1);
        // Join before taking m_mutex: the thread locks it on each round, so waiting for it with
        // the lock held could deadlock.
        m_eventThread.join();
    }
    for (int fd : m_wakeFds) {
        if (fd >= 0)
            ::close(fd);
    }
    std::lock_guard lock(m_mutex);
    destroyOwnWindow();
    XSync(m_display, False); // errors of our last requests still reach our handler
    // Unregister before closing, while the pointer can't yet belong to a new connection.
    removeDisplay(m_display);
    XCloseDisplay(m_display);
}

bool X11Window::ensureWindow(const std::string& title, int width, int height, unsigned long foreign)
{
    std::lock_guard lock(m_mutex);
    // Three cases: a new foreign window replaces the current one, a missing window is created, and
    // otherwise the current one stays. Passing 0 while a foreign window is in use therefore keeps
    // that window.
    if (foreign && foreign != m_window) {
        destroyOwnWindow();
        XWindowAttributes attributes;
        // This waits for the server's answer, so an invalid id shows up here. The old window is
        // already gone by then, and m_window stays 0.
        if (!XGetWindowAttributes(m_display, foreign, &attributes))
            return false;
        m_window = foreign;
        m_width = attributes.width;
        m_height = attributes.height;
        // Only what we need to follow; the application keeps its own event mask on its window.
        XSelectInput(m_display, m_window, ExposureMask | StructureNotifyMask);
    } else if (!m_window) {
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, width, height, 0,
            BlackPixel(m_display, screen), BlackPixel(m_display, screen));
        if (!m_window)
            return false;
        m_ownWindow = true;
        m_closed = false;
        m_width = width;
        m_height = height;
        XStoreName(m_display, m_window, title.c_str());
        XSelectInput(m_display, m_window, ExposureMask | StructureNotifyMask);
        // Asks the window manager for a ClientMessage on close; otherwise it may cut the whole
        // connection, which Xlib treats as fatal.
        XSetWMProtocols(m_display, m_window, reinterpret_cast<Atom*>(&m_deleteAtom), 1);
        XMapRaised(m_display, m_window);
    }
    // destroyOwnWindow() frees the context at each change of window, because one only fits
    // drawables of the same root and depth.
    if (!m_gc)
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
    XFlush(m_display);
    return true;
}

unsigned long X11Window::windowId() const
{
    std::lock_guard lock(m_mutex);
    return m_window;
}

void X11Window::size(int& width, int& height) const
{
    std::lock_guard lock(m_mutex);
    width = m_width;
    height = m_height;
}

void X11Window::show(const uint8_t* bgrx, int stride, int width, int height)
{
    std::lock_guard lock(m_mutex);
    m_pictureWidth = width;
    m_pictureHeight = height;
    m_picture.resize(size_t(width) * 4 * height);
    // Drops the padding between rows: with a width of 1900 and a stride of 7680, 7600 bytes are
    // kept per row. The copy lets the event thread redraw after the caller's memory is gone.
    for (int row = 0; row < height; ++row)
        memcpy(m_picture.data() + size_t(row) * width * 4, bgrx + size_t(row) * stride, size_t(width) * 4);
    redraw();
}

// Called with m_mutex held.
void X11Window::redraw()
{
    if (!m_window || !m_gc || m_picture.empty())
        return;
    const int screen = DefaultScreen(m_display);
    XImage* image = XCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen), ZPixmap, 0,
        reinterpret_cast<char*>(m_picture.data()), m_pictureWidth, m_pictureHeight, 32, m_pictureWidth * 4);
    if (!image)
        return;
    // Drawn unscaled from the top left corner; whatever exceeds the window is cut off.
    XPutImage(m_display, m_window, static_cast<GC>(m_gc), image, 0, 0, 0, 0, m_pictureWidth, m_pictureHeight);
    image->data = nullptr; // the pixels are ours, not Xlib's
    XDestroyImage(image);
    XFlush(m_display);
}

void X11Window::eventLoop()
{
    pollfd fds[2] = { { ConnectionNumber(m_display), POLLIN, 0 }, { m_wakeFds[0], POLLIN, 0 } };
    while (true) {
        {
            // Held only while events are handled, not during poll(), so show() isn't blocked by an
            // idle wait.
            std::lock_guard lock(m_mutex);
            handlePendingEvents();
        }
        // The timeout matters: an Xlib call on another thread may already have moved events from
        // the socket into Xlib's queue, where poll() can't see them. They are picked up within 200
        // ms.
        if (poll(fds, 2, 200) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
    }
}

// Called with m_mutex held.
void X11Window::handlePendingEvents()
{
    bool needRedraw = false;
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        // Skips late events of a window that has since been replaced or destroyed.
        if (event.xany.window != m_window)
            continue;
        switch (event.type) {
        case Expose:
            // Exposures come in series whose count falls to 0, such as 2, 1, 0; only the last one
            // asks for a redraw, and several series in one pass share it.
            needRedraw = needRedraw || event.xexpose.count == 0;
            break;
        case ConfigureNotify:
            m_width = event.xconfigure.width;
            m_height = event.xconfigure.height;
            break;
        case ClientMessage:
            if (static_cast<unsigned long>(event.xclient.data.l[0]) == m_deleteAtom && m_ownWindow) {
                // Sets m_window to 0, so later events for this window are skipped and a pending
                // redraw() returns early.
                destroyOwnWindow();
                m_closed = true;
            }
            break;
        default:
            break;
        }
    }
    if (needRedraw)
        redraw();
}

// Called with m_mutex held.
void X11Window::destroyOwnWindow()
{
    if (m_gc) {
        XFreeGC(m_display, static_cast<GC>(m_gc));
        m_gc = nullptr;
    }
    // A foreign window belongs to the application and is only forgotten, not destroyed.
    if (m_window && m_ownWindow)
        XDestroyWindow(m_display, m_window);
    m_window = 0;
    m_ownWindow = false;
    XFlush(m_display);
}

} // namespace ov::elements
