#pragma once

#include <optional>
#include <string>

#include "source_follower.h"

// What a desktop notification says.
struct DesktopNotice {
    std::string title;
    std::string body;
};

// Which of the agent's messages a user without a terminal sees as a desktop
// notification: the camera troubles they can act on, one at a time, each
// replacing the one before; and, after one of those, that the camera works
// again. A clean start with a working camera shows none.
class DesktopNotices {
   public:
    std::optional<DesktopNotice> consider(const AgentMessage& message);

   private:
    bool troubleShown_ = false;
};

// That the agent serves its picture to other machines, and where. Told once
// as it starts, not a trouble, so no notice of troubles follows from it.
DesktopNotice servingNotice(const std::string& url);
