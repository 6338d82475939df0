// The X11 output window of d3d11videosink: a connection to the display, a window of its own
// (named after the sink) or one the application gave, and BGRx pictures put with XPutImage.
//
// All Xlib calls on the connection are made under one mutex, from the streaming thread
// (show) and from an event thread that redraws on Expose and follows resizes, so the display
// needs no XInitThreads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace ov::elements {

class X11Window {
public:
    // Opens the display (DISPLAY when displayName is null or empty); null with `error` set
    // when it is unreachable or cannot show 32-bit BGRx pictures.
    static std::unique_ptr<X11Window> open(const char* displayName, std::string& error);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // Makes sure there is a window: the application's (`foreign`, non-zero) or one of our
    // own of the given size and title, mapped at once. Cheap when it already exists.
    bool ensureWindow(const std::string& title, int width, int height, unsigned long foreign);
    unsigned long windowId() const;
    // The window's current size (follows resizes).
    void size(int& width, int& height) const;
    // True once the user closed our own window.
    bool closed() const { return m_closed; }

    // Shows a BGRx picture of the window's size (or any size: it is drawn at the top left)
    // and keeps it to redraw on Expose.
    void show(const uint8_t* bgrx, int stride, int width, int height);

private:
    explicit X11Window(Display*);
    void eventLoop();
    void handlePendingEvents();
    void redraw();
    void destroyOwnWindow();

    Display* m_display;
    mutable std::mutex m_mutex;
    unsigned long m_window { 0 };
    bool m_ownWindow { false };
    int m_width { 0 };
    int m_height { 0 };
    void* m_gc { nullptr };
    unsigned long m_deleteAtom { 0 };
    std::vector<uint8_t> m_picture;
    int m_pictureWidth { 0 };
    int m_pictureHeight { 0 };
    std::atomic<bool> m_closed { false };
    int m_wakeFds[2] { -1, -1 };
    std::thread m_eventThread;
};

} // namespace ov::elements
