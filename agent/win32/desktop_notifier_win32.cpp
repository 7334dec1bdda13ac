#include <windows.h>

#include <mutex>
#include <optional>

#include "desktop_notifier.h"
#include "notification_icon_win32.h"

namespace {

// Posted to the agent's window when a notice waits to be shown there.
constexpr UINT noticeMessage = WM_APP + 1;
// Where the window keeps its notifier, for the window procedure.
constexpr const char* notifierProperty = "LumigrabDesktopNotifier";

// The notifier's state; the icon belongs to the window's thread, the
// waiting notice to whichever thread has the lock.
struct NotifierState {
    explicit NotifierState(HWND window) : window(window), icon(window) {}

    HWND window;
    NotificationIcon icon;
    WNDPROC previous = nullptr;
    // Sent to every top-level window when Explorer (and its notification
    // area) has started again.
    UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    std::mutex lock;
    std::optional<DesktopNotice> waiting;  // guarded by lock

    void showWaiting() {
        std::optional<DesktopNotice> notice;
        {
            const std::lock_guard<std::mutex> guard(lock);
            notice.swap(waiting);
        }
        if (notice) icon.show(*notice);
    }
};

LRESULT CALLBACK notifierProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = static_cast<NotifierState*>(GetPropA(window, notifierProperty));
    if (state == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    if (message == noticeMessage) {
        state->showWaiting();
        return 0;
    }
    if (message == state->taskbarCreated && state->taskbarCreated != 0) state->icon.restore();
    return CallWindowProcA(state->previous, window, message, wParam, lParam);
}

}  // namespace

struct DesktopNotifier::Parts : NotifierState {
    using NotifierState::NotifierState;
};

// Constructed and destroyed on the window's thread; show() may come from any.
DesktopNotifier::DesktopNotifier(void* window) {
    HWND handle = static_cast<HWND>(window);
    if (handle == nullptr) return;
    parts_ = std::make_shared<Parts>(handle);
    NotifierState* state = parts_.get();
    SetPropA(handle, notifierProperty, state);
    state->previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(notifierProcedure)));
}

DesktopNotifier::~DesktopNotifier() {
    if (!parts_) return;
    SetWindowLongPtrA(parts_->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(parts_->previous));
    RemovePropA(parts_->window, notifierProperty);
    parts_->icon.remove();
}

void DesktopNotifier::show(const DesktopNotice& notice) {
    if (!parts_) return;
    {
        const std::lock_guard<std::mutex> guard(parts_->lock);
        // A newer notice replaces one not yet shown, as it would on screen.
        parts_->waiting = notice;
    }
    PostMessageA(parts_->window, noticeMessage, 0, 0);
}
