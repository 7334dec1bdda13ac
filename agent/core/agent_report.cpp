#include "agent_report.h"

#include <cstdio>

#include "capture_agent.h"

namespace {
std::function<void(const AgentMessage&)> noticeListener;
}  // namespace

void tellUser(const AgentMessage& message) {
    std::fprintf(stderr, "%s: %s\n", captureAgentCommand, message.text.c_str());
    if (message.notice != Notice::Terminal && noticeListener) noticeListener(message);
}

void setNoticeListener(std::function<void(const AgentMessage&)> listener) {
    noticeListener = std::move(listener);
}
