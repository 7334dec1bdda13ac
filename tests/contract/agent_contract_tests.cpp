// What every system's agent promises, checked the same way against the Linux
// and the Windows agent: options and exit statuses, the exact bytes of the
// built-in pictures, whole frames only, one agent at a time, and --stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "agent_harness.h"
#include "capture_file.h"

namespace {

using namespace contract;

// A loaded machine, or Wine, can take a while to start a program.
constexpr double startSeconds = 20;

// Used by the blink tests, whose two pictures are all black and all white: any other frame means
// the file was left half written or mixed from two frames.
bool isBlackOrWhite(const Bytes& frame) {
    return frame == solidFrame(0, 0, 0) || frame == solidFrame(0xFF, 0xFF, 0xFF);
}

// An empty part always counts as held, since find returns 0 for it.
bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets its own CaptureFolder, so frames and leftovers from one test never reach another.
class AgentContract : public ::testing::Test {
   protected:
    CaptureFolder folder;

    // Failures here are EXPECTs, not ASSERTs, so a failing case inside a caller's loop is reported
    // and the loop goes on to the remaining cases. The frame is read before the agent is asked to
    // stop, and the stop must end with status 0.
    Bytes frameFrom(const std::vector<std::string>& args) {
        AgentRun agent(folder, args);
        EXPECT_TRUE(folder.waitForFrame({}, startSeconds)) << agent.errorOutput();
        Bytes frame = folder.frame();
        EXPECT_TRUE(agent.askToStop(startSeconds));
        EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
        return frame;
    }
};

// The frame holds bytes in blue, green, red order, so red is solidFrame(0x00, 0x00, 0xFF) and blue
// is solidFrame(0xFF, 0x00, 0x00).
TEST_F(AgentContract, SolidBuiltinsGiveExactBgrBytes) {
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"red", solidFrame(0x00, 0x00, 0xFF)},   {"green", solidFrame(0x00, 0xFF, 0x00)},
        {"blue", solidFrame(0xFF, 0x00, 0x00)},  {"white", solidFrame(0xFF, 0xFF, 0xFF)},
        {"black", solidFrame(0x00, 0x00, 0x00)},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        // Clears the previous case's frame so the wait in frameFrom can only be met by this case's
        // agent.
        folder.removeFrame();
        EXPECT_EQ(frameFrom({"--source", name}), expected);
    }
}

// The frame is read twice, half a second apart, and both reads must give identical bytes.
TEST_F(AgentContract, StillBuiltinsStayStill) {
    AgentRun agent(folder, {"--source", "bars"});
    ASSERT_TRUE(folder.waitForFrame({}, startSeconds)) << agent.errorOutput();
    const Bytes first = folder.frame();
    sleepSeconds(0.5);
    EXPECT_EQ(folder.frame(), first);
    EXPECT_TRUE(agent.askToStop(startSeconds));
}

// Blink alternates solid black and solid white at 60 fps, so any frame equal to neither was mixed
// from two writes.
TEST_F(AgentContract, ReaderNeverSeesAFrameMixedFromTwo) {
    AgentRun agent(folder, {"--source", "blink", "--fps", "60"});
    ASSERT_TRUE(folder.waitForFrame({}, startSeconds)) << agent.errorOutput();
    // Reads as the visualisers do, thousands of times and until both
    // colours have shown up.
    const Bytes black = solidFrame(0, 0, 0), white = solidFrame(0xFF, 0xFF, 0xFF);
    Bytes frame(captureFrameBytes);
    int reads = 0, blacks = 0, whites = 0, torn = 0;
    const double deadline = nowSeconds() + startSeconds;
    // Goes on past 3000 reads while either colour is still unseen, until the deadline; for
    // example, 3000 reads all black keep the loop running until a white one shows.
    while ((reads < 3000 || blacks == 0 || whites == 0) && nowSeconds() < deadline) {
        ++reads;
        // Every read must return the whole frame size; a short read ends the test at once.
        ASSERT_EQ(folder.readAsVisualiser(frame.data(), frame.size()), long(captureFrameBytes));
        blacks += frame == black;
        whites += frame == white;
        torn += frame != black && frame != white;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_GT(blacks, 0);
    EXPECT_GT(whites, 0);
    EXPECT_TRUE(agent.askToStop(startSeconds));
}

// 120 fps keeps the agent writing almost constantly, so the stop request most likely lands in the
// middle of a write.
TEST_F(AgentContract, StoppingLeavesOneWholeFrameAndNoTemporaryFile) {
    AgentRun agent(folder, {"--source", "blink", "--fps", "120"});
    ASSERT_TRUE(folder.waitForFrame({}, startSeconds)) << agent.errorOutput();
    sleepSeconds(0.3);
    ASSERT_TRUE(agent.askToStop(startSeconds));
    EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
    EXPECT_TRUE(isBlackOrWhite(folder.frame()));
    // After stopping, the folder must hold only the finished frame and no temporary file from an
    // interrupted write.
    EXPECT_TRUE(folder.noLeftovers());
}

// A bad option ends with status 2 and exactly two non-empty lines on standard error: the reason
// first, then a pointer to --help.
TEST_F(AgentContract, BadOptionsGiveStatusTwoBeforeAnythingRuns) {
    std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--fps", "0"}, "--fps"},
        {{"--fps", "fast"}, "--fps"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"clip.mp4"}, "unexpected argument 'clip.mp4'"},
        {{"--list", "--source", "red"}, "options --list and --source cannot be used together"},
        {{"--stop", "--fps", "10"}, "options --stop and --fps cannot be used together"},
        {{"--remember"}, "--remember needs --source"},
    };
    // Rows that apply to only one system's agent are appended to the shared cases.
    for (auto& row : systemBadOptions()) cases.push_back(row);
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args[0]);
        AgentRun agent(folder, args);
        ASSERT_TRUE(agent.waitExit(startSeconds));
        EXPECT_EQ(agent.exitStatus(), 2);
        const std::vector<std::string> lines = nonEmptyLines(agent.errorOutput());
        ASSERT_EQ(lines.size(), 2u) << agent.errorOutput();
        EXPECT_TRUE(holds(lines[0], expected)) << lines[0];
        EXPECT_TRUE(holds(lines[1], "--help")) << lines[1];
    }
    // Checked once after all cases: none of the rejected runs may have written to the capture
    // folder.
    EXPECT_TRUE(folder.untouched());
}

// Each information option exits 0, prints to standard output only and leaves the folder untouched.
TEST_F(AgentContract, InformationOptionsPrintAndTouchNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--help", "--source"},
        {"--version", "lumigrab "},
        // No camera here says so; a machine with one lists it.
        {"--list", "amera"},
    };
    for (const auto& [option, expected] : cases) {
        SCOPED_TRACE(option);
        AgentRun agent(folder, {option});
        ASSERT_TRUE(agent.waitExit(startSeconds));
        EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
        EXPECT_TRUE(holds(agent.standardOutput(), expected)) << agent.standardOutput();
        EXPECT_EQ(agent.errorOutput(), "");
    }
    EXPECT_TRUE(folder.untouched());
}

// A known frame is written first so the final check proves that failing sources left it unchanged.
TEST_F(AgentContract, SourceThatCannotOpenFailsInOneLineAndLeavesTheFileAlone) {
    const Bytes before = solidFrame(1, 2, 3);
    folder.writeFrame(before);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no-such-clip.avi", "no such file, camera or built-in source"},
        {"No Such Camera", "no such file, camera or built-in source"},
        {"3", "there is no camera 3"},
        {".", "is a directory"},
    };
    for (const auto& [source, reason] : cases) {
        SCOPED_TRACE(source);
        AgentRun agent(folder, {"--source", source});
        ASSERT_TRUE(agent.waitExit(startSeconds));
        // A source that cannot be opened exits with status 1 and a single line naming the source
        // and the reason.
        EXPECT_EQ(agent.exitStatus(), 1);
        const std::vector<std::string> lines = nonEmptyLines(agent.errorOutput());
        ASSERT_EQ(lines.size(), 1u) << agent.errorOutput();
        EXPECT_TRUE(holds(lines[0], "cannot open source '" + source + "': " + reason)) << lines[0];
    }
    EXPECT_EQ(folder.frame(), before);
}

// The first agent keeps running blue while a bare and a named second agent are started beside it.
TEST_F(AgentContract, SecondAgentStepsAside) {
    AgentRun first(folder, {"--source", "blue"});
    const Bytes blue = solidFrame(0xFF, 0x00, 0x00);
    ASSERT_TRUE(folder.waitForFrame(blue, startSeconds)) << first.errorOutput();

    // Visualisers start the agent bare whenever they cannot see one.
    AgentRun bare(folder, {});
    ASSERT_TRUE(bare.waitExit(startSeconds));
    EXPECT_EQ(bare.exitStatus(), 0);
    // A bare second start exits 0 and prints nothing on either stream.
    EXPECT_EQ(bare.errorOutput() + bare.standardOutput(), "");

    AgentRun named(folder, {"--source", "red"});
    ASSERT_TRUE(named.waitExit(startSeconds));
    // A named second start exits 3 and names the running agent's process number.
    EXPECT_EQ(named.exitStatus(), 3);
    EXPECT_TRUE(holds(named.errorOutput(), "process " + std::to_string(first.pid())))
        << named.errorOutput();

    // Neither second start may have changed the first agent's frame.
    EXPECT_EQ(folder.frame(), blue);
    EXPECT_TRUE(first.askToStop(startSeconds));
}

// --stop must not return before the agent it stopped has exited and left a whole frame.
TEST_F(AgentContract, StopEndsTheRunningAgentAndWaitsForIt) {
    AgentRun agent(folder, {"--source", "blink", "--fps", "60"});
    ASSERT_TRUE(folder.waitForFrame({}, startSeconds)) << agent.errorOutput();

    AgentRun stop(folder, {"--stop"});
    ASSERT_TRUE(stop.waitExit(startSeconds));
    EXPECT_EQ(stop.exitStatus(), 0) << stop.errorOutput();
    EXPECT_EQ(nonEmptyLines(stop.standardOutput()),
              std::vector<std::string>{"Stopped the agent (process " + std::to_string(agent.pid()) +
                                       ")."});
    // --stop returned only once the agent had ended, leaving a whole frame.
    EXPECT_TRUE(agent.waitExit(0.5));
    EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
    EXPECT_TRUE(isBlackOrWhite(folder.frame()));
    EXPECT_TRUE(folder.noLeftovers());

    // A second --stop, with no agent left, still exits 0 and says so.
    AgentRun again(folder, {"--stop"});
    ASSERT_TRUE(again.waitExit(startSeconds));
    EXPECT_EQ(again.exitStatus(), 0);
    EXPECT_EQ(nonEmptyLines(again.standardOutput()),
              std::vector<std::string>{"No agent is running."});
}

// Two bare agents start at the same time; exactly one may go on running, and the other must exit
// quietly with status 0.
TEST_F(AgentContract, OfTwoStartedTogetherExactlyOneRuns) {
    AgentRun one(folder, {}), two(folder, {});
    ASSERT_TRUE(folder.waitForFrame({}, startSeconds));
    const double deadline = nowSeconds() + startSeconds;
    int exited = 0;
    // Polls every 20 ms until one of the two agents exits or the deadline passes.
    while (nowSeconds() < deadline && exited == 0) {
        exited = int(one.waitExit(0)) + int(two.waitExit(0));
        sleepSeconds(0.02);
    }
    // The extra half second gives a late exit of the second agent time to show, so both ending
    // would fail the count below.
    sleepSeconds(0.5);
    EXPECT_EQ(int(one.waitExit(0)) + int(two.waitExit(0)), 1);
    for (AgentRun* agent : {&one, &two}) {
        if (agent->waitExit(0)) {
            EXPECT_EQ(agent->exitStatus(), 0);
            EXPECT_EQ(agent->errorOutput(), "");
        } else {
            EXPECT_TRUE(agent->askToStop(startSeconds));
        }
    }
}

// Cameras that come, go and misbehave, each a solid colour. A bare-started
// Windows agent stops 10 s after its start when no visualiser runs, so the
// longer cases name their camera.
class AgentCameraContract : public AgentContract {
   protected:
    CameraDesk cameras;
    // Generous beside the seconds the agent is promised within, for a
    // loaded machine and Wine.
    static constexpr double changeSeconds = 10;

    // Checks the condition every 50 ms; once the deadline has passed, an unmet condition gives
    // false. With 0 seconds the condition is checked once.
    template <typename Condition>
    static bool eventually(double seconds, Condition condition) {
        const double deadline = nowSeconds() + seconds;
        while (!condition()) {
            if (nowSeconds() > deadline) return false;
            sleepSeconds(0.05);
        }
        return true;
    }
    // True once the agent's standard error contains part, within changeSeconds.
    bool waitToSay(AgentRun& agent, const std::string& part) {
        return eventually(changeSeconds, [&] { return holds(agent.errorOutput(), part); });
    }
    // Whether every byte of `frame` is within a few steps of `expected`, as
    // a picture that went through YUV is.
    static bool near(const Bytes& frame, const Bytes& expected) {
        if (frame.size() != expected.size()) return false;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (std::abs(int(frame[i]) - int(expected[i])) > 4) return false;
        }
        return true;
    }
    // Until the built-in picture, which is no camera's solid colour, shows.
    bool waitForBuiltin(const std::vector<Bytes>& cameraFrames) {
        return eventually(changeSeconds, [&] {
            const Bytes now = folder.frame();
            if (now.size() != captureFrameBytes) return false;
            for (const Bytes& frame : cameraFrames) {
                if (now == frame) return false;
            }
            return true;
        });
    }
};

// Camera files give colours as RRGGBB, so "ff0000" plugs in a camera whose frame is this red.
const Bytes redFrame = solidFrame(0x00, 0x00, 0xFF);
const Bytes greenFrame = solidFrame(0x00, 0xFF, 0x00);
const Bytes blueFrame = solidFrame(0xFF, 0x00, 0x00);

// "0000ff" is blue, and Desk Cam precedes Hall Cam in the provider's name order, so a bare start
// must show blue.
TEST_F(AgentCameraContract, BareStartShowsTheFirstCamera) {
    cameras.plug("Desk Cam", "0000ff");
    cameras.plug("Hall Cam", "00ff00");
    AgentRun agent(folder, {});
    EXPECT_TRUE(folder.waitForFrame(blueFrame, startSeconds)) << agent.errorOutput();
    EXPECT_TRUE(agent.askToStop(startSeconds));
    EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
}

// The busy camera must be named as busy, the built-in picture shown instead, and the camera taken
// once its file no longer says busy.
TEST_F(AgentCameraContract, BusyCameraIsNamedAndTakenOnceFree) {
    cameras.plug("Desk Cam", "ff0000", "busy");
    AgentRun agent(folder, {"--source", "Desk Cam"});
    ASSERT_TRUE(waitToSay(agent, "is busy: another program is using it")) << agent.errorOutput();
    EXPECT_TRUE(waitForBuiltin({redFrame})) << agent.errorOutput();

    cameras.plug("Desk Cam", "ff0000");
    EXPECT_TRUE(folder.waitForFrame(redFrame, changeSeconds)) << agent.errorOutput();
    EXPECT_TRUE(agent.askToStop(startSeconds));
    EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
}

// The sleep gives the agent two seconds of retries against the refused camera before it is
// allowed.
TEST_F(AgentCameraContract, RefusedCameraIsNamedOnceAndTakenOnceAllowed) {
    cameras.plug("Desk Cam", "ff0000", "denied");
    AgentRun agent(folder, {"--source", "Desk Cam"});
    // Where to allow it differs by system; what is refused does not.
    ASSERT_TRUE(waitToSay(agent, "cannot use camera 'Desk Cam")) << agent.errorOutput();
    EXPECT_TRUE(waitForBuiltin({redFrame})) << agent.errorOutput();
    sleepSeconds(2);

    cameras.plug("Desk Cam", "ff0000");
    EXPECT_TRUE(folder.waitForFrame(redFrame, changeSeconds)) << agent.errorOutput();
    const std::string said = agent.errorOutput();
    // find and rfind agree only when the message occurs at most once; the earlier wait made sure
    // it occurs at least once.
    EXPECT_EQ(said.find("cannot use camera"), said.rfind("cannot use camera"))
        << "tried again and again, it is named once:\n"
        << said;
    EXPECT_TRUE(agent.askToStop(startSeconds));
    EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
}

// Removing Desk Cam's file pulls it out; the agent must hold the last picture for at least 2
// seconds, then show the built-in one and never switch to Hall Cam.
TEST_F(AgentCameraContract, LostCameraGivesTheBuiltinPictureUntilItIsBack) {
    cameras.plug("Desk Cam", "ff0000");
    cameras.plug("Hall Cam", "00ff00");
    AgentRun agent(folder, {"--source", "Desk Cam"});
    ASSERT_TRUE(folder.waitForFrame(redFrame, startSeconds)) << agent.errorOutput();

    cameras.unplug("Desk Cam");
    ASSERT_TRUE(waitToSay(agent, "lost source 'Desk Cam")) << agent.errorOutput();
    const double lostAt = nowSeconds();
    // Its last picture a while, then the built-in one, never the other camera.
    ASSERT_TRUE(waitForBuiltin({redFrame, greenFrame})) << agent.errorOutput();
    EXPECT_GE(nowSeconds() - lostAt, 2) << "the built-in picture came too soon";

    // Plugged back in blue instead of red, so the blue frame proves a fresh capture rather than
    // the old picture.
    cameras.plug("Desk Cam", "0000ff");
    EXPECT_TRUE(folder.waitForFrame(blueFrame, changeSeconds)) << agent.errorOutput();
    EXPECT_TRUE(holds(agent.errorOutput(), "is back")) << agent.errorOutput();
    EXPECT_TRUE(agent.askToStop(startSeconds));
    EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
}

// The first block stores Desk Cam as remembered; with it pulled out, a bare start shows Hall Cam's
// green until Desk Cam returns and its red is taken.
TEST_F(AgentCameraContract, RememberedCameraPluggedInWhileAnotherShowsIsTaken) {
    cameras.plug("Desk Cam", "ff0000");
    cameras.plug("Hall Cam", "00ff00");
    {
        AgentRun remember(folder, {"--remember", "--source", "Desk Cam"});
        ASSERT_TRUE(remember.waitExit(startSeconds));
        ASSERT_EQ(remember.exitStatus(), 0) << remember.errorOutput();
    }
    cameras.unplug("Desk Cam");
    {
        AgentRun agent(folder, {});
        EXPECT_TRUE(folder.waitForFrame(greenFrame, startSeconds)) << agent.errorOutput();
        cameras.plug("Desk Cam", "ff0000");
        EXPECT_TRUE(folder.waitForFrame(redFrame, changeSeconds)) << agent.errorOutput();
        EXPECT_TRUE(agent.askToStop(startSeconds));
        EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
    }
    // Clears the remembered camera at the end of the test.
    AgentRun forget(folder, {"--forget"});
    EXPECT_TRUE(forget.waitExit(startSeconds));
}

// A silent camera drops every picture while staying plugged in, so the agent has to notice the
// silence itself and restart the capture.
TEST_F(AgentCameraContract, CameraThatFallsSilentIsRestartedThenLost) {
    cameras.plug("Desk Cam", "00ff00");
    AgentRun agent(folder, {"--source", "Desk Cam"});
    ASSERT_TRUE(folder.waitForFrame(greenFrame, startSeconds)) << agent.errorOutput();

    cameras.plug("Desk Cam", "00ff00", "silent");
    ASSERT_TRUE(waitToSay(agent, "sent no picture for 2 seconds; restarting it"))
        << agent.errorOutput();
    EXPECT_TRUE(waitForBuiltin({greenFrame})) << agent.errorOutput();

    cameras.plug("Desk Cam", "00ff00");
    EXPECT_TRUE(folder.waitForFrame(greenFrame, changeSeconds)) << agent.errorOutput();
    EXPECT_TRUE(agent.askToStop(startSeconds));
    EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
}

TEST_F(AgentCameraContract, CameraThatChangesModeMidStreamGoesOnShowingIt) {
    // "c04020" in RRGGBB order becomes bytes 0x20, 0x40, 0xc0 in the frame's blue, green, red
    // order.
    const Bytes brickFrame = solidFrame(0x20, 0x40, 0xc0);
    cameras.plug("Desk Cam", "c04020");
    AgentRun agent(folder, {"--source", "Desk Cam"});
    ASSERT_TRUE(folder.waitForFrame(brickFrame, startSeconds)) << agent.errorOutput();
    const std::string before = agent.errorOutput();

    // Wider, larger and YUV from the next picture on, as when another
    // program asks the camera for another mode.
    cameras.plug("Desk Cam", "c04020", "wide");
    // Longer than a camera may stay silent: a change that stopped its
    // pictures would have been said by now.
    sleepSeconds(4);
    // After the switch to NV12 the picture has passed through YUV, so it is compared with near
    // rather than exactly.
    EXPECT_TRUE(near(folder.frame(), brickFrame)) << agent.errorOutput();
    // Any new error output after the switch means the mode change was taken for a fault.
    EXPECT_EQ(agent.errorOutput(), before) << "the change was taken for a fault";

    // Its stream still runs: pulled out, it is lost at once.
    cameras.unplug("Desk Cam");
    EXPECT_TRUE(waitToSay(agent, "lost source 'Desk Cam")) << agent.errorOutput();
    EXPECT_TRUE(agent.askToStop(startSeconds));
    EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
}

}  // namespace
