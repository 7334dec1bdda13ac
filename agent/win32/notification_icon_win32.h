#pragma once

#include <windows.h>

#include "desktop_notices.h"

// The agent's icon in the notification area, which shows its notices as
// balloons, each replacing the one before. Used on its window's thread.
class NotificationIcon {
   public:
    explicit NotificationIcon(HWND window);
    NotificationIcon(const NotificationIcon&) = delete;
    NotificationIcon& operator=(const NotificationIcon&) = delete;
    ~NotificationIcon();

    // Shows `notice`, adding the icon first where it is not there; false
    // when the shell refused.
    bool show(const DesktopNotice& notice);
    // Puts the icon back after Explorer has started again.
    bool restore();
    // Takes the icon down; false when the shell refused. True when there
    // was none.
    bool remove();

   private:
    bool add();

    HWND window_;
    HICON icon_ = nullptr;         // in the notification area's size
    HICON balloonIcon_ = nullptr;  // in the large size balloons show
    bool added_ = false;
};
