/*
 * Checks, on a live X display, that a running agent owns an unmapped window with a UTF-8 title
 * that exists only while it runs. It also checks that agents started with a different runtime
 * folder still find that window. SetUp skips each test when no display is connected, or fails when
 * displayRequired holds. It also fails when an agent is already shown, so every test starts from a
 * display without one. Each test then starts agents and polls agentShown through eventually.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "agent_test_support.h"
#include "x_window_probe.h"

namespace {

using ::testing::HasSubstr;

constexpr double startSeconds = 20;

// Set by CTest when the build was configured with LUMIVIS_REQUIRE_ALL_TESTS,
// as the test command does: a missing display then fails these tests
// instead of skipping them.
bool displayRequired() {
    const char* required = std::getenv("LUMIVIS_REQUIRE_ALL_TESTS");
    // Only the exact value "1" counts; unset, empty or any other value lets the tests skip.
    return required != nullptr && std::string(required) == "1";
}

class AgentDisplayTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!x.connected()) {
            if (displayRequired())
                FAIL() << "no X display in DISPLAY, which the test command gives";
            GTEST_SKIP() << "needs an X display in DISPLAY";
        }
        // Checked only after the connection test, so a window left by another agent cannot be
        // taken for this test's own.
        ASSERT_FALSE(x.agentShown()) << "another agent is already running on this display";
    }

    bool agentShown() { return x.agentShown(); }

    XWindowProbe x;
    TempDir runtime;
};

TEST_F(AgentDisplayTest, UnmappedWindowIsFoundByTitleOnlyWhileTheAgentRuns) {
    // The last argument true keeps DISPLAY in the agent's environment, so it can create its
    // window.
    Agent agent({"--source", "black"}, runtime.path(), true);
    ASSERT_TRUE(eventually(startSeconds, [&] { return agentShown(); })) << agent.errorOutput();

    const AgentWindow window = x.describeAgentWindow();
    EXPECT_TRUE(window.found);
    EXPECT_FALSE(window.mapped);
    EXPECT_EQ(window.netWmNameType, "UTF8_STRING");

    EXPECT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
    EXPECT_EQ(agent.errorOutput(), "");
    EXPECT_TRUE(eventually(startSeconds, [&] { return !agentShown(); }));
}

TEST_F(AgentDisplayTest, AgentWithItsOwnDirectoryStillSeesTheWindow) {
    Agent first({"--source", "black"}, runtime.path(), true);
    ASSERT_TRUE(eventually(startSeconds, [&] { return agentShown(); })) << first.errorOutput();

    TempDir otherRuntime;
    // A bare start with its own runtime folder finds the first agent's window and exits 0 without
    // printing anything.
    Agent bare({}, otherRuntime.path(), true);
    ASSERT_TRUE(bare.waitExit(startSeconds));
    EXPECT_EQ(bare.exitStatus(), 0);
    EXPECT_EQ(bare.errorOutput() + bare.standardOutput(), "");

    Agent named({"--source", "red"}, otherRuntime.path(), true);
    ASSERT_TRUE(named.waitExit(startSeconds));
    EXPECT_EQ(named.exitStatus(), 3);
    // A named source is refused with status 3 while the other agent's window is up.
    EXPECT_THAT(named.errorOutput(), HasSubstr("already running"));

    // Neither later agent wrote anything into its own folder, so what stopped them was the window,
    // not a file there.
    EXPECT_TRUE(otherRuntime.entries().empty());
    EXPECT_TRUE(first.stop(SIGTERM));
}

}  // namespace
