/*
 * Schedules looks for the agent: a seen agent resets the retry to lookSeconds, and each failed
 * start waits retry_ and then doubles it (2, 4, 8 … up to 60 seconds).
 */
#include "agent_watch.h"

#include <algorithm>
#include <chrono>

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool AgentWatch::shouldStart(bool agentShown, double now) {
    if (agentShown) {
        retry_ = lookSeconds;
        nextLook_ = now + lookSeconds;
    }
    return !agentShown;
}

void AgentWatch::started(bool ok, double now) {
    if (ok) {
        retry_ = lookSeconds;
        nextLook_ = now + startGraceSeconds;
        return;
    }
    nextLook_ = now + retry_;
    retry_ = std::min(retry_ * 2, longestRetrySeconds);
}
