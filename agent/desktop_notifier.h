#pragma once

#include <memory>

#include "desktop_notices.h"

// Shows desktop notifications, each replacing the one before: through the
// freedesktop notification service on Linux (desktop_notifier_dbus.cpp), in
// the notification area on Windows (desktop_notifier_win32.cpp). Where the
// desktop offers no such service, nothing is shown, and the agent's lines on
// standard error are all there is, as before.
class DesktopNotifier {
   public:
    // `window`: the agent's own window, where the system needs one.
    explicit DesktopNotifier(void* window = nullptr);
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;
    // Takes down a notification that is still shown, where the system
    // leaves that to the program.
    ~DesktopNotifier();

    void show(const DesktopNotice& notice);

   private:
    struct Parts;
    std::shared_ptr<Parts> parts_;
};
