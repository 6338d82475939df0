#include "TestWindow.h"

#include <windows.h>

namespace ov::conformance {

namespace {

constexpr wchar_t kClassName[] = L"OvConformanceWindow";

class Win32TestWindow final : public TestWindow {
public:
    explicit Win32TestWindow(HWND window)
        : m_window(window)
    {
    }
    ~Win32TestWindow() override { DestroyWindow(m_window); }

    uintptr_t Handle() const override { return reinterpret_cast<uintptr_t>(m_window); }
    void Resize(int width, int height) override
    {
        SetWindowPos(m_window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ProcessEvents();
    }
    ScreenRect ClientArea() const override
    {
        RECT client {};
        POINT origin {};
        GetClientRect(m_window, &client);
        ClientToScreen(m_window, &origin);
        return { int(origin.x), int(origin.y), int(client.right), int(client.bottom) };
    }
    void ProcessEvents() override
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

private:
    HWND m_window;
};

} // namespace

std::unique_ptr<TestWindow> TestWindow::Create(int width, int height)
{
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
    // A popup: no frame, so that the client area is the whole window.
    HWND window = CreateWindowExW(0, kClassName, L"ov-conformance", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
        windowClass.hInstance, nullptr);
    if (!window)
        return nullptr;
    auto testWindow = std::make_unique<Win32TestWindow>(window);
    testWindow->ProcessEvents();
    return testWindow;
}

} // namespace ov::conformance
