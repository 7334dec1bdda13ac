#pragma once

#include <functional>

#include "source_follower.h"

// Tells the user: one line on standard error, "lumigrab: text". Where a
// listener is set (a desktop notifier), messages with a notice go there too.
void tellUser(const AgentMessage& message);

void setNoticeListener(std::function<void(const AgentMessage&)> listener);
