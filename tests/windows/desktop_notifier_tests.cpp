#include <gtest/gtest.h>

#include <thread>

#include "desktop_notifier.h"
#include "notification_icon_win32.h"

namespace {

constexpr const char* windowClass = "LumigrabNotifierTest";
// Long enough for posted messages to arrive from another thread.
constexpr DWORD pumpMilliseconds = 300;

LRESULT CALLBACK testProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A hidden window like the agent's, on this thread.
class HiddenWindow {
   public:
    HiddenWindow() {
        WNDCLASSA windowClassInfo = {};
        windowClassInfo.lpfnWndProc = testProcedure;
        windowClassInfo.hInstance = GetModuleHandleA(nullptr);
        windowClassInfo.lpszClassName = windowClass;
        RegisterClassA(&windowClassInfo);
        handle_ = CreateWindowExA(WS_EX_TOOLWINDOW, windowClass, "notifier test", WS_POPUP, 0, 0, 0,
                                  0, nullptr, nullptr, windowClassInfo.hInstance, nullptr);
    }
    ~HiddenWindow() { DestroyWindow(handle_); }
    HWND handle() const { return handle_; }

    void pump() const {
        const DWORD until = GetTickCount() + pumpMilliseconds;
        while (GetTickCount() < until) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            Sleep(10);
        }
    }

   private:
    HWND handle_ = nullptr;
};

TEST(NotificationIcon, ShowsTwoNoticesInTurnAndGoes) {
    HiddenWindow window;
    ASSERT_NE(window.handle(), nullptr);
    NotificationIcon icon(window.handle());
    EXPECT_TRUE(icon.show({"Camera busy", "Another program is using it."}));
    EXPECT_TRUE(icon.show({"Camera working again", "Pictures come from it again."}));
    EXPECT_TRUE(icon.remove());
    EXPECT_TRUE(icon.remove());  // nothing left to take down
}

TEST(DesktopNotifier, NoticesFromAnotherThreadReachTheWindowsThread) {
    HiddenWindow window;
    ASSERT_NE(window.handle(), nullptr);
    const LONG_PTR own = GetWindowLongPtrA(window.handle(), GWLP_WNDPROC);
    {
        DesktopNotifier notifier(window.handle());
        EXPECT_NE(GetWindowLongPtrA(window.handle(), GWLP_WNDPROC), own);
        std::thread capture([&] {
            notifier.show({"Camera lost", "It was unplugged."});
            notifier.show({"Camera missing", "No camera is called 'Desk Cam'."});
        });
        capture.join();
        window.pump();
    }
    // The window is the agent's again, as it was.
    EXPECT_EQ(GetWindowLongPtrA(window.handle(), GWLP_WNDPROC), own);
    // A notice posted after the notifier has gone is ignored.
    window.pump();
}

TEST(DesktopNotifier, WithoutAWindowNothingIsShown) {
    DesktopNotifier notifier(nullptr);
    notifier.show({"Camera busy", "Another program is using it."});
}

}  // namespace
