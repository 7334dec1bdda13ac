/*
 * Manages the agent's single notification-area icon. The icon is added lazily by the first show,
 * and each notice is sent as an NIF_INFO modify that pops a balloon. restore adds the icon again
 * after the taskbar has restarted. added_ records whether the shell holds the icon, so that remove
 * and restore act only then. The icon handles are loaded in the constructor at the small and large
 * system sizes, and the destructor removes the icon before destroying them.
 */
#include "notification_icon_win32.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "wide_text_win32.h"

namespace {

// The agent has one icon.
constexpr UINT iconId = 1;
// The icon resource of lumigrab.exe (its resource file).
constexpr const wchar_t* iconResource = L"LUMIGRAB_ICON";
// Copied into the tooltip through copyText, which cuts it to the field.
constexpr const wchar_t* tip = L"Lumivis capture agent";

// Copies at most Size - 1 units and always ends the field with a terminator. For example, szTip
// holds 128, so a 200-character text keeps its first 127.
template <std::size_t Size>
void copyText(wchar_t (&field)[Size], const std::wstring& text) {
    const std::size_t length = std::min(text.size(), Size - 1);
    std::wmemcpy(field, text.c_str(), length);
    field[length] = L'\0';
}

// Loads the resource at the size the given system metrics name; null when the program has no such
// resource.
HICON loadIcon(int widthMetric, int heightMetric) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), iconResource, IMAGE_ICON,
                                         GetSystemMetrics(widthMetric),
                                         GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR));
}

}  // namespace

NotificationIcon::NotificationIcon(HWND window)
    : window_(window),
      icon_(loadIcon(SM_CXSMICON, SM_CYSMICON)),
      balloonIcon_(loadIcon(SM_CXICON, SM_CYICON)) {}

NotificationIcon::~NotificationIcon() {
    remove();
    if (icon_ != nullptr) DestroyIcon(icon_);
    if (balloonIcon_ != nullptr) DestroyIcon(balloonIcon_);
}

bool NotificationIcon::add() {
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = iconId;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    // A program without the icon (a test) shows the system's.
    data.hIcon = icon_ != nullptr ? icon_ : LoadIconA(nullptr, IDI_APPLICATION);
    copyText(data.szTip, tip);
    // added_ is set only after the shell accepts the icon, so a refused add is tried again on the
    // next show.
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    added_ = true;
    // NIM_SETVERSION needs the icon to exist, hence after NIM_ADD; its result is not checked.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

bool NotificationIcon::show(const DesktopNotice& notice) {
    if (!added_ && !add()) return false;
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = iconId;
    // Only the balloon fields change; the icon and the tooltip stay as added.
    data.uFlags = NIF_INFO;
    copyText(data.szInfoTitle, widened(notice.title));
    copyText(data.szInfo, widened(notice.body));
    // The agent's own icon, as the Linux agent's notifications show it.
    if (balloonIcon_ != nullptr) {
        data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
        data.hBalloonIcon = balloonIcon_;
    } else {
        data.dwInfoFlags = NIIF_INFO;
    }
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool NotificationIcon::restore() {
    if (!added_) return true;
    // After a taskbar restart the shell no longer has the icon, so it is added anew rather than
    // modified.
    added_ = false;
    return add();
}

bool NotificationIcon::remove() {
    if (!added_) return true;
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = iconId;
    // A refused delete leaves added_ true, so a later remove tries again.
    added_ = Shell_NotifyIconW(NIM_DELETE, &data) == FALSE;
    return !added_;
}
