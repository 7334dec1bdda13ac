#include "agent_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One look for the agent: when, what it found, and how a start went.
struct Look {
    double at;
    bool shown;        // the agent's window is there
    bool startWorks;   // a start, if one is made, succeeds
    bool expectStart;  // the watch starts an agent
};

struct Case {
    const char* name;
    bool startedAtLaunch;  // the program started an agent, or found one there
    std::vector<Look> looks;
};

TEST(AgentWatch, StartsAnAgentWhenItsWindowHasGoneAndBacksOffWhenItCannot) {
    const std::vector<Case> cases = {
        {"an agent that stays is left alone",
         true,
         {{5, true, true, false}, {7, true, true, false}, {9, true, true, false}}},
        {"one found at the start that ends at once is started within two seconds",
         false,
         {{1.9, false, true, false}, {2, false, true, true}}},
        {"a vanished agent is started again, then given time to show its window",
         true,
         {{5, true, true, false},
          {7, false, true, true},
          // Its window is not up yet: not looked at before the grace ends.
          {9, false, true, false},
          {12, true, true, false}}},
        {"failed starts are retried after 2, 4, 8 ... seconds, at most a minute",
         true,
         {{5, false, false, true},
          {6.9, false, false, false},
          {7, false, false, true},
          {10.9, false, false, false},
          {11, false, false, true},
          {19, false, false, true},
          {35, false, false, true},
          {67, false, false, true},
          {126.9, false, false, false},
          {127, false, false, true},
          {187, false, true, true},
          // Working again: looked at every two seconds as before.
          {192, true, true, false},
          {194, false, true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentWatch watch;
        watch.began(0, c.startedAtLaunch);
        for (const Look& look : c.looks) {
            SCOPED_TRACE(look.at);
            bool started = false;
            if (watch.due(look.at) && watch.shouldStart(look.shown, look.at)) {
                started = true;
                watch.started(look.startWorks, look.at);
            }
            EXPECT_EQ(started, look.expectStart);
        }
    }
}

}  // namespace
