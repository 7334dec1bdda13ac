/*
 * Decides which agent messages become desktop notifications and words them. DesktopNotices keeps
 * one flag between calls: any trouble shown sets it, and the Back notice it lets through clears
 * it. So Back appears only after a trouble, and only once.
 */
#include "desktop_notices.h"

#include <cctype>

namespace {

const char* titleOf(Notice notice) {
    switch (notice) {
        case Notice::Busy: return "Camera busy";
        case Notice::Denied: return "Camera not allowed";
        case Notice::Lost: return "Camera lost";
        case Notice::Stalled: return "Camera sends no pictures";
        case Notice::Missing: return "Camera missing";
        case Notice::Back: return "Camera working again";
        case Notice::Unsupported: return "Cameras unavailable";
        case Notice::Terminal: break;
    }
    return "";
}

// The message as a sentence on its own.
std::string sentence(std::string text) {
    // Only the first byte is capitalised, and a full stop is always added.
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text + ".";
}

}  // namespace

std::optional<DesktopNotice> DesktopNotices::consider(const AgentMessage& message) {
    // Terminal messages leave the flag as it is.
    if (message.notice == Notice::Terminal) return std::nullopt;
    if (message.notice == Notice::Back) {
        if (!troubleShown_) return std::nullopt;
        troubleShown_ = false;
    } else {
        troubleShown_ = true;
    }
    return DesktopNotice{titleOf(message.notice), sentence(message.text)};
}

DesktopNotice servingNotice(const std::string& url) {
    return {"Serving the picture", "Other machines can take the picture at " + url + "."};
}
