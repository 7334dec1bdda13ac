#include "agent_report.h"

#include <cstdio>

#include "capture_agent.h"
#include "source_choice.h"

namespace {
std::function<void(const AgentMessage&)> noticeListener;
}  // namespace

void tellUser(const AgentMessage& message) {
    // Whatever a library said of a URI, its password is not shown.
    const AgentMessage shown{message.notice, withoutPasswords(message.text)};
    std::fprintf(stderr, "%s: %s\n", captureAgentCommand, shown.text.c_str());
    if (shown.notice != Notice::Terminal && noticeListener) noticeListener(shown);
}

void setNoticeListener(std::function<void(const AgentMessage&)> listener) {
    noticeListener = std::move(listener);
}
