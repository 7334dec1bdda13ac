// The agent with pretend cameras that the tests plug in and pull out (see
// test_camera_plugin.cpp). The desktop's own camera providers are switched
// off, so a real camera on the test machine cannot get in the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "capture_file.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// Time allowed for an agent run with --list, --remember or --forget to finish and exit by itself.
constexpr double startSeconds = 20;
// Generous beside the 2 s a camera is promised within, so that a busy
// machine does not fail the test; the time taken is printed.
constexpr double changeSeconds = 10;

// A camera's colour as its file gives it, RRGGBB.
struct Colour {
    const char* hex;
    Bytes frame() const;
};

// The hex value's low byte is blue, so "ff0000" gives the pixel bytes 00 00 ff. These three bytes
// are repeated over a whole capture frame, matching what the agent writes for a camera of that
// colour.
Bytes Colour::frame() const {
    const unsigned value = unsigned(std::stoul(hex, nullptr, 16));
    const std::uint8_t bgr[3] = {std::uint8_t(value), std::uint8_t(value >> 8),
                                 std::uint8_t(value >> 16)};
    Bytes frame(captureFrameBytes);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = bgr[i % 3];
    return frame;
}

constexpr Colour red{"ff0000"}, green{"00ff00"}, blue{"0000ff"};

// True only for a full-size frame in which every byte equals the byte at the same place in the
// first pixel. A camera's flat colour passes this test, while the built-in picture does not.
bool isSolid(const Bytes& frame) {
    if (frame.size() != captureFrameBytes) return false;
    for (std::size_t i = 3; i < frame.size(); ++i) {
        if (frame[i] != frame[i % 3]) return false;
    }
    return true;
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    // The search resumes one character after each match, so overlapping matches are counted too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// runtime is the agent's directory, holding the capture file and the settings. cameras is where
// the pretend cameras live as files, one per camera.
class AgentCameraTest : public ::testing::Test {
   protected:
    TempDir runtime;
    TempDir cameras;

    // `behaviour`: words that make the pretend camera misbehave now, as
    // test_camera_plugin.cpp reads them ("busy", "silent", "grey").
    void plug(const std::string& name, Colour colour, const std::string& behaviour = "") {
        // Written aside and renamed, so the provider never sees half a file.
        const std::string aside = cameras.path() + "/." + name;
        // For example "ff0000 busy"; with no behaviour the text ends in a space.
        const std::string text = std::string(colour.hex) + " " + behaviour;
        writeWholeFile(aside, Bytes(text.begin(), text.end()));
        // rename replaces an existing file, so plugging a name again changes how an already
        // connected camera behaves.
        ASSERT_EQ(rename(aside.c_str(), cameras.file(name).c_str()), 0);
    }
    // Asserts that the camera was plugged in.
    void unplug(const std::string& name) { ASSERT_EQ(unlink(cameras.file(name).c_str()), 0); }

    std::vector<std::string> environment() const {
        // Points the media framework at the test plugin and its own registry, names the camera
        // directory, and ranks the desktop's camera providers NONE so they find nothing.
        return {
            std::string("GST_PLUGIN_PATH=") + LUMIGRAB_TEST_PLUGIN_DIR,
            std::string("GST_REGISTRY=") + LUMIGRAB_TEST_REGISTRY,
            "LUMIGRAB_TEST_CAMERAS=" + cameras.path(),
            "GST_PLUGIN_FEATURE_RANK=v4l2deviceprovider:NONE,pipewiredeviceprovider:NONE",
        };
    }
    Agent start(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {}) {
        std::vector<std::string> env = environment();
        // Extra variables come after the fixture's own.
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return Agent(args, runtime.path(), false, env);
    }

    Bytes frame() const { return readWholeFile(capturePathIn(runtime.path())); }
    // Seconds until the capture file shows `expected`, or -1. Reading the
    // file also keeps a bare-started agent from stopping for want of readers.
    double secondsUntil(const Bytes& expected) const {
        const double from = monotonicSeconds();
        // Polls the capture file for up to changeSeconds and returns the time taken to see the
        // expected frame.
        return eventually(changeSeconds, [&] { return frame() == expected; })
                   ? monotonicSeconds() - from
                   : -1;
    }
    double secondsUntilThePicture() const {
        const double from = monotonicSeconds();
        // The built-in picture is recognised as a full-size frame that is not one solid colour,
        // unlike any pretend camera.
        return eventually(changeSeconds,
                          [&] {
                              const Bytes now = frame();
                              return now.size() == captureFrameBytes && !isSolid(now);
                          })
                   ? monotonicSeconds() - from
                   : -1;
    }
};

// A session bus of the test's own, whose notification service writes down
// what it is asked to show (notification_recorder.cpp).
class NotificationDesk {
   public:
    // Starts a private bus daemon that prints its address as the first line of its output, then
    // starts the recorder on that bus. The recorder counts as ready once it prints "ready".
    NotificationDesk()
        : bus_({LUMIGRAB_DBUS_DAEMON, "--session", "--nofork", "--print-address"},
               ChildProcess::inheritedEnvironment()) {
        // The result is not checked here; if the address never comes, the recorder cannot report
        // ready and ready() is false.
        eventually(10, [&] { return bus_.standardOutput().find('\n') != std::string::npos; });
        address_ = bus_.standardOutput().substr(0, bus_.standardOutput().find('\n'));
        std::vector<std::string> env = ChildProcess::inheritedEnvironment();
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        recorder_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{LUMIGRAB_NOTIFICATION_RECORDER, log_.file("shown")}, env);
        ready_ = eventually(10, [&] { return recorder_->standardOutput() == "ready\n"; });
    }

    bool ready() const { return ready_; }
    // Passed to start() as extra environment, so the agent sends its notifications to this bus.
    std::vector<std::string> environment() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address_};
    }
    // One line a notification: "REPLACES<TAB>ICON<TAB>TITLE<TAB>BODY".
    std::vector<std::string> shown() const {
        const Bytes text = readWholeFile(log_.file("shown"));
        return nonEmptyLines(std::string(text.begin(), text.end()));
    }
    std::string whatWasShown() const {
        std::string all;
        for (const std::string& line : shown()) all += line + "\n";
        // Gives assertion messages something readable; the clean-start test also compares against
        // it.
        return all.empty() ? "(nothing)" : all;
    }

   private:
    TempDir log_;
    ChildProcess bus_;
    std::string address_;
    std::unique_ptr<ChildProcess> recorder_;
    // Members are destroyed in reverse order, so the recorder goes before the bus it talks to, and
    // log_ outlives both.
    bool ready_ = false;
};

TEST_F(AgentCameraTest, DesktopHearsOfEachTroubleInOneNotificationThatReplacesTheLast) {
    NotificationDesk desk;
    ASSERT_TRUE(desk.ready()) << "the test's notification service did not start";
    // A busy camera sends nothing, so the agent shows the built-in picture and should raise one
    // notification.
    plug("Desk Cam", red, "busy");
    Agent agent = start({}, desk.environment());
    ASSERT_GE(secondsUntilThePicture(), 0) << agent.errorOutput();
    ASSERT_TRUE(eventually(changeSeconds, [&] { return desk.shown().size() == 1; }))
        << desk.whatWasShown();
    EXPECT_THAT(desk.shown()[0],
                testing::StartsWith("0\tlumigrab\tCamera busy\tCamera 'Desk Cam ("));

    // Rewriting the file without "busy" frees the camera, which should yield red frames and a
    // second notification.
    plug("Desk Cam", red);
    ASSERT_GE(secondsUntil(red.frame()), 0) << agent.errorOutput();
    ASSERT_TRUE(eventually(changeSeconds, [&] { return desk.shown().size() == 2; }))
        << desk.whatWasShown();
    EXPECT_THAT(desk.shown()[1], testing::StartsWith("1\tlumigrab\tCamera working again\t"
                                                     "Using camera 'Desk Cam ("));

    // A silent camera is expected to raise two notifications in order: first that no pictures
    // come, then that the camera is lost.
    plug("Desk Cam", red, "silent");
    ASSERT_TRUE(eventually(changeSeconds, [&] { return desk.shown().size() == 4; }))
        << desk.whatWasShown();
    EXPECT_THAT(desk.shown()[2], testing::StartsWith("1\tlumigrab\tCamera sends no pictures\t"));
    EXPECT_THAT(desk.shown()[3], testing::StartsWith("1\tlumigrab\tCamera lost\t"));
    EXPECT_TRUE(agent.stop(SIGTERM));
}

TEST_F(AgentCameraTest, CleanStartWithAWorkingCameraNotifiesNothing) {
    NotificationDesk desk;
    ASSERT_TRUE(desk.ready()) << "the test's notification service did not start";
    plug("Desk Cam", green);
    Agent agent = start({}, desk.environment());
    ASSERT_GE(secondsUntil(green.frame()), 0) << agent.errorOutput();
    // Waits a while after the first green frame, so that a late notification would still be
    // caught.
    sleepSeconds(3);
    EXPECT_EQ(desk.whatWasShown(), "(nothing)");
    EXPECT_TRUE(agent.stop(SIGTERM));
}

TEST_F(AgentCameraTest, RememberedCameraIsTakenFirstUntilItIsForgotten) {
    plug("Desk Cam", red);
    plug("Hall Cam", green);
    // Runs a command-style agent that must exit on its own with status 0, and returns what it
    // printed.
    const auto run = [&](const std::vector<std::string>& args) {
        Agent agent = start(args);
        EXPECT_TRUE(agent.waitExit(startSeconds));
        EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
        return agent.standardOutput();
    };
    EXPECT_THAT(run({"--source", "hall cam", "--remember"}),
                HasSubstr("Remembered camera 'Hall Cam'."));
    // --remember stores both the full camera string and the bare name in the settings file under
    // runtime.
    const Bytes saved = readWholeFile(runtime.file("config/lumigrab/lumigrab.conf"));
    EXPECT_THAT(std::string(saved.begin(), saved.end()),
                HasSubstr("camera = Hall Cam (" + cameras.file("Hall Cam") +
                          ")\n"
                          "camera-name = Hall Cam\n"));
    std::vector<std::string> lines = nonEmptyLines(run({"--list"}));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "  1  Hall Cam (" + cameras.file("Hall Cam") + ")  [default, remembered]");
    // Asked, each camera's modes follow it.
    lines = nonEmptyLines(run({"--list", "--modes"}));
    // With --modes each camera line is followed by one line of modes, so two cameras give 6 lines
    // instead of 4.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "     modes: 320x240 BGR at 30 fps");
    {
        Agent agent = start({});
        EXPECT_GE(secondsUntil(green.frame()), 0) << agent.errorOutput();
        EXPECT_TRUE(agent.stop(SIGTERM));
    }

    // Pulled out, it is said to be missing; plugged in, it takes over.
    unplug("Hall Cam");
    lines = nonEmptyLines(run({"--list"}));
    EXPECT_EQ(lines.back(), "The remembered camera 'Hall Cam' is not connected.");
    {
        // Removing the old green frame makes sure that what secondsUntil reads comes from this
        // agent.
        unlink(capturePathIn(runtime.path()).c_str());
        Agent agent = start({});
        EXPECT_GE(secondsUntil(red.frame()), 0) << agent.errorOutput();
        EXPECT_THAT(agent.errorOutput(),
                    HasSubstr("the remembered camera 'Hall Cam' is not connected"));
        // Plugging the remembered camera back in should make the running agent switch from red to
        // green.
        plug("Hall Cam", green);
        EXPECT_GE(secondsUntil(green.frame()), 0) << agent.errorOutput();
        EXPECT_TRUE(agent.stop(SIGTERM));
    }

    EXPECT_THAT(run({"--forget"}), HasSubstr("Forgot camera 'Hall Cam'."));
    EXPECT_EQ(nonEmptyLines(run({"--list"}))[1],
              "  1  Desk Cam (" + cameras.file("Desk Cam") + ")  [default]");
    // A second --forget finds nothing to forget.
    EXPECT_THAT(run({"--forget"}), HasSubstr("No camera is remembered."));

    // "red" names no plugged camera, so remembering it is refused with exit status 1.
    Agent notCamera = start({"--source", "red", "--remember"});
    ASSERT_TRUE(notCamera.waitExit(startSeconds));
    EXPECT_EQ(notCamera.exitStatus(), 1);
    EXPECT_THAT(notCamera.errorOutput(), HasSubstr("cannot remember 'red': it is not a camera"));
}

TEST_F(AgentCameraTest, BadSettingsAreNamedAndIgnored) {
    plug("Desk Cam", red);
    ASSERT_EQ(mkdir(runtime.file("config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(runtime.file("config/lumigrab").c_str(), 0700), 0);
    // Each of the three lines is wrong in its own way: an unknown key, a bad value, and a camera
    // that is not plugged in.
    const std::string settings = "colour = blue\nnotifications = maybe\ncamera = Porch\n";
    const std::string file = runtime.file("config/lumigrab/lumigrab.conf");
    writeWholeFile(file, Bytes(settings.begin(), settings.end()));
    Agent agent = start({});
    EXPECT_GE(secondsUntil(red.frame()), 0) << agent.errorOutput();
    // Messages name the file and the line, and the agent still runs on the first camera.
    EXPECT_THAT(agent.errorOutput(),
                HasSubstr(file + ", line 1: unknown setting 'colour'; ignored"));
    EXPECT_THAT(agent.errorOutput(),
                HasSubstr(file + ", line 2: notifications takes on or off, not 'maybe'; ignored"));
    // The camera named is not there: the first one is taken, as always.
    EXPECT_THAT(agent.errorOutput(), HasSubstr("the remembered camera 'Porch' is not connected"));
    EXPECT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), 0);
}

TEST_F(AgentCameraTest, ListNumbersTheCamerasAndMarksTheDefault) {
    plug("Desk Cam", red);
    plug("Hall Cam", green);
    Agent agent = start({"--list"});
    ASSERT_TRUE(agent.waitExit(startSeconds));
    EXPECT_EQ(agent.exitStatus(), 0);
    // A plain list writes nothing to the error output.
    EXPECT_EQ(agent.errorOutput(), "");
    const std::vector<std::string> lines = nonEmptyLines(agent.standardOutput());
    ASSERT_EQ(lines.size(), 4u) << agent.standardOutput();
    EXPECT_EQ(lines[1], "  1  Desk Cam (" + cameras.file("Desk Cam") + ")  [default]");
    EXPECT_EQ(lines[2], "  2  Hall Cam (" + cameras.file("Hall Cam") + ")");
}

TEST_F(AgentCameraTest, SourceTakesACameraByItsNumberOrName) {
    plug("Desk Cam", red);
    plug("Hall Cam", green);
    const std::vector<std::pair<std::string, Colour>> cases = {
        {"1", red}, {"2", green}, {"Hall Cam", green}, {"desk cam", red}};
    for (const auto& [source, colour] : cases) {
        SCOPED_TRACE(source);
        // Without this, a green frame left by the "2" round would satisfy the "Hall Cam" round at
        // once.
        unlink(capturePathIn(runtime.path()).c_str());
        Agent agent = start({"--source", source});
        EXPECT_GE(secondsUntil(colour.frame()), 0) << agent.errorOutput();
        EXPECT_TRUE(agent.stop(SIGTERM));
        EXPECT_EQ(agent.exitStatus(), 0);
    }

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"3", "there is no camera 3: 2 cameras are connected"},
        {"Porch Cam", "no such file, camera or built-in source"},
    };
    for (const auto& [source, reason] : refused) {
        SCOPED_TRACE(source);
        Agent agent = start({"--source", source});
        ASSERT_TRUE(agent.waitExit(startSeconds));
        EXPECT_EQ(agent.exitStatus(), 1);
        // Each refusal exits with status 1 and quotes the source it could not use.
        EXPECT_THAT(agent.errorOutput(), HasSubstr("'" + source + "': " + reason));
    }
}

TEST_F(AgentCameraTest, BareStartTakesTheFirstCameraThere) {
    plug("Desk Cam", blue);
    plug("Hall Cam", green);
    Agent agent = start({});
    EXPECT_GE(secondsUntil(blue.frame()), 0) << agent.errorOutput();
    EXPECT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), 0);
}

TEST_F(AgentCameraTest, BareStartFollowsCamerasAsTheyComeAndGo) {
    Agent agent = start({});
    // Without any camera the agent starts on the built-in picture.
    ASSERT_GE(secondsUntilThePicture(), 0) << agent.errorOutput();

    plug("Desk Cam", blue);
    const double plugged = secondsUntil(blue.frame());
    ASSERT_GE(plugged, 0) << agent.errorOutput();

    // Pulled out: the last picture stays a while and the agent says so once.
    unplug("Desk Cam");
    ASSERT_TRUE(eventually(changeSeconds, [&] {
        return countOf(agent.errorOutput(), "lost camera") == 1;
    })) << agent.errorOutput();
    // Timed from when the loss is reported: the last camera frame must still be there, and the
    // built-in picture must not come for at least 2 s.
    const double lostAt = monotonicSeconds();
    EXPECT_EQ(frame(), blue.frame());
    const double fallback = secondsUntilThePicture();
    ASSERT_GE(fallback, 0) << agent.errorOutput();
    const double fellBackAfter = monotonicSeconds() - lostAt;
    EXPECT_GE(fellBackAfter, 2) << "the built-in picture came back too soon";

    plug("Hall Cam", green);
    const double replugged = secondsUntil(green.frame());
    ASSERT_GE(replugged, 0) << agent.errorOutput();

    std::printf(
        "plug to picture %.2f s; built-in picture %.2f s after the unplug; "
        "replug to picture %.2f s\n",
        plugged, fellBackAfter, replugged);
    const std::string log = agent.errorOutput();
    // Each change must be logged exactly once over the whole run.
    EXPECT_EQ(countOf(log, "lost camera 'Desk Cam"), 1) << log;
    EXPECT_EQ(countOf(log, "showing the built-in picture"), 1) << log;
    EXPECT_EQ(countOf(log, "using camera 'Hall Cam"), 1) << log;
    EXPECT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), 0);
}

TEST_F(AgentCameraTest, NamedCameraIsWaitedForAfterItIsPulledOut) {
    plug("Desk Cam", red);
    plug("Hall Cam", green);
    Agent agent = start({"--source", "Desk Cam"});
    ASSERT_GE(secondsUntil(red.frame()), 0) << agent.errorOutput();

    unplug("Desk Cam");
    ASSERT_TRUE(eventually(changeSeconds, [&] {
        return countOf(agent.errorOutput(), "lost source 'Desk Cam") == 1;
    })) << agent.errorOutput();
    // Another camera does not take its place; after a moment the built-in
    // picture does, never a frozen one.
    sleepSeconds(4);
    const Bytes waiting = frame();
    EXPECT_NE(waiting, red.frame());
    EXPECT_NE(waiting, green.frame());
    sleepSeconds(0.5);
    EXPECT_NE(frame(), waiting) << "the built-in picture moves";

    // Coming back with a new colour under the same name is enough for the agent to take it up
    // again.
    plug("Desk Cam", blue);
    EXPECT_GE(secondsUntil(blue.frame()), 0) << agent.errorOutput();
    EXPECT_THAT(agent.errorOutput(), HasSubstr("source 'Desk Cam"));
    EXPECT_THAT(agent.errorOutput(), HasSubstr("is back"));
    EXPECT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), 0);
}

TEST_F(AgentCameraTest, CameraBusyAtABareStartIsNamedOnceAndTakenOnceFree) {
    plug("Desk Cam", red, "busy");
    Agent agent = start({});
    ASSERT_GE(secondsUntilThePicture(), 0) << agent.errorOutput();
    ASSERT_TRUE(eventually(changeSeconds, [&] {
        return countOf(agent.errorOutput(), "is busy: another program is using it") == 1;
    })) << agent.errorOutput();
    // Tried again meanwhile, and said once.
    sleepSeconds(4);
    EXPECT_EQ(countOf(agent.errorOutput(), "busy"), 1) << agent.errorOutput();

    plug("Desk Cam", red);
    const double taken = secondsUntil(red.frame());
    ASSERT_GE(taken, 0) << agent.errorOutput();
    std::printf("taken %.2f s after it was free\n", taken);
    EXPECT_THAT(agent.errorOutput(), HasSubstr("using camera 'Desk Cam"));
    EXPECT_TRUE(agent.stop(SIGTERM));
}

TEST_F(AgentCameraTest, CameraThatFallsSilentIsRestartedThenLostUntilItSendsAgain) {
    plug("Desk Cam", green);
    Agent agent = start({});
    ASSERT_GE(secondsUntil(green.frame()), 0) << agent.errorOutput();

    // The silent camera gets one restart, then it is dropped in favour of the built-in picture
    // until it sends again.
    plug("Desk Cam", green, "silent");
    ASSERT_TRUE(eventually(changeSeconds, [&] {
        return countOf(agent.errorOutput(), "sent no picture for 2 seconds; restarting it") == 1;
    })) << agent.errorOutput();
    ASSERT_GE(secondsUntilThePicture(), 0) << agent.errorOutput();
    EXPECT_THAT(agent.errorOutput(), HasSubstr("lost camera 'Desk Cam"));

    plug("Desk Cam", green);
    EXPECT_GE(secondsUntil(green.frame()), 0) << agent.errorOutput();
    EXPECT_TRUE(agent.stop(SIGTERM));
}

TEST_F(AgentCameraTest, RefusedCameraSaysWhatToDo) {
    // "denied" makes opening the camera fail for lack of permission; the agent names the camera
    // once and falls back to the built-in picture.
    plug("Desk Cam", red, "denied");
    Agent agent = start({});
    ASSERT_TRUE(eventually(changeSeconds, [&] {
        return countOf(agent.errorOutput(), "cannot use camera 'Desk Cam") == 1;
    })) << agent.errorOutput();
    EXPECT_THAT(agent.errorOutput(), HasSubstr("permission denied; add yourself to the group that may use it"));
    EXPECT_GE(secondsUntilThePicture(), 0) << agent.errorOutput();
    EXPECT_TRUE(agent.stop(SIGTERM));
}

TEST_F(AgentCameraTest, GreyscaleCameraIsListedLastAndNotTakenFirst) {
    // Alpha IR would sort first by name, but as a greyscale camera it is listed last and is not
    // taken by a bare start.
    plug("Alpha IR", blue, "grey");
    plug("Desk Cam", green);
    Agent list = start({"--list"});
    ASSERT_TRUE(list.waitExit(startSeconds));
    const std::vector<std::string> lines = nonEmptyLines(list.standardOutput());
    ASSERT_EQ(lines.size(), 4u) << list.standardOutput();
    EXPECT_EQ(lines[1], "  1  Desk Cam (" + cameras.file("Desk Cam") + ")  [default]");
    EXPECT_EQ(lines[2],
              "  2  Alpha IR (" + cameras.file("Alpha IR") + ")  (greyscale or infrared only)");

    Agent agent = start({});
    EXPECT_GE(secondsUntil(green.frame()), 0) << agent.errorOutput();
    EXPECT_TRUE(agent.stop(SIGTERM));
}

}  // namespace
