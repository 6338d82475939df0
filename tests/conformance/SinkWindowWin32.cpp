#include "SinkWindow.h"

#include <windows.h>

namespace ov::conformance {

namespace {

class Win32SinkWindow final : public SinkWindow {
public:
    explicit Win32SinkWindow(HWND window)
        : m_window(window)
    {
    }

    void Resize(int width, int height) override
    {
        // The window's frame around the client area stays as it is.
        RECT outer {}, client {};
        GetWindowRect(m_window, &outer);
        GetClientRect(m_window, &client);
        const int frameWidth = (outer.right - outer.left) - client.right, frameHeight = (outer.bottom - outer.top) - client.bottom;
        SetWindowPos(m_window, nullptr, 0, 0, width + frameWidth, height + frameHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ScreenRect ClientArea() const override
    {
        RECT client {};
        POINT origin {};
        GetClientRect(m_window, &client);
        ClientToScreen(m_window, &origin);
        return { int(origin.x), int(origin.y), int(client.right), int(client.bottom) };
    }

private:
    HWND m_window;
};

} // namespace

std::unique_ptr<SinkWindow> SinkWindow::Find(const std::string&)
{
    struct Search {
        DWORD process;
        HWND found;
    } search { GetCurrentProcessId(), nullptr };
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == search->process && IsWindowVisible(window)) {
                search->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return nullptr;
    return std::make_unique<Win32SinkWindow>(search.found);
}

} // namespace ov::conformance
