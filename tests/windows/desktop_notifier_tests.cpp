#include <gtest/gtest.h>
#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <thread>

#include "desktop_notifier.h"
#include "notification_icon_win32.h"

namespace {

constexpr const char* windowClass = "LumigrabNotifierTest";
// The agent's one icon in the notification area (notification_icon_win32.cpp).
constexpr UINT agentIconId = 1;
// Generous: the machine running the tests may be loaded.
constexpr DWORD deadlineMilliseconds = 10000;

LRESULT CALLBACK testProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Whether the window's icon is in the notification area: the shell changes
// only an icon it has.
bool iconShown(HWND window) {
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = agentIconId;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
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

    // Handles what waits in this thread's queue now.
    void pump() const {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }

    // Handles this thread's messages as they come until `done` holds;
    // false when it still does not at the deadline.
    template <typename Done>
    bool pumpUntil(Done done) const {
        const ULONGLONG until = GetTickCount64() + deadlineMilliseconds;
        for (;;) {
            pump();
            if (done()) return true;
            if (GetTickCount64() >= until) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

   private:
    HWND handle_ = nullptr;
};

TEST(NotificationIcon, ShowsTwoNoticesInTurnAndGoes) {
    HiddenWindow window;
    ASSERT_NE(window.handle(), nullptr);
    NotificationIcon icon(window.handle());
    EXPECT_FALSE(iconShown(window.handle()));
    EXPECT_TRUE(icon.show({"Camera busy", "Another program is using it."}));
    EXPECT_TRUE(iconShown(window.handle()));
    EXPECT_TRUE(icon.show({"Camera working again", "Pictures come from it again."}));
    EXPECT_TRUE(icon.remove());
    EXPECT_FALSE(iconShown(window.handle()));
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
        // Shown only once the window's thread handles its messages.
        EXPECT_FALSE(iconShown(window.handle()));
        EXPECT_TRUE(window.pumpUntil([&] { return iconShown(window.handle()); }));
    }
    // The window is the agent's again, as it was, and the icon has gone.
    EXPECT_EQ(GetWindowLongPtrA(window.handle(), GWLP_WNDPROC), own);
    EXPECT_FALSE(iconShown(window.handle()));
}

TEST(DesktopNotifier, ANoticeLeftWaitingWhenTheNotifierGoesIsDropped) {
    HiddenWindow window;
    ASSERT_NE(window.handle(), nullptr);
    {
        DesktopNotifier notifier(window.handle());
        std::thread capture([&] { notifier.show({"Camera lost", "It was unplugged."}); });
        capture.join();
    }
    window.pump();
    EXPECT_FALSE(iconShown(window.handle()));
}

TEST(DesktopNotifier, WithoutAWindowNothingIsShown) {
    DesktopNotifier notifier(nullptr);
    notifier.show({"Camera busy", "Another program is using it."});
}

}  // namespace
