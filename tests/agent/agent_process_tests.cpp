// The Linux agent as a process: what only it does (GStreamer sources, signals,
// the X display, readers). What every agent promises is in
// tests/contract/agent_contract_tests.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent_options.h"
#include "agent_test_support.h"
#include "capture_file.h"

namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;
using Bgr = std::array<std::uint8_t, 3>;

// Limit in seconds for most waits below: an agent starting, writing its first frame or exiting.
constexpr double startSeconds = 20;

// Reads one pixel of a capture frame as stored: rows of captureFrameWidth pixels, three bytes each
// in blue, green, red order, counted in file order. For example x=80, fileRow=60 starts at byte
// (60*captureFrameWidth+80)*3. Callers pass a whole frame, as nothing checks the index.
Bgr pixelAt(const Bytes& frame, int x, int fileRow) {
    const std::size_t at = (std::size_t(fileRow) * captureFrameWidth + std::size_t(x)) * 3;
    return {frame[at], frame[at + 1], frame[at + 2]};
}

// Repeats the three colour bytes across captureFrameBytes, giving the exact file a source showing
// one colour should leave.
Bytes solidFrame(Bgr colour) {
    Bytes frame(captureFrameBytes);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = colour[i % 3];
    return frame;
}

// Each test gets a fresh runtime folder; the agent is pointed at it and writes its capture file
// there.
class AgentProcessTest : public ::testing::Test {
   protected:
    TempDir runtime;
    std::string capturePath() const { return capturePathIn(runtime.path()); }

    // Runs one agent until a full frame exists, copies the file, then stops the agent with SIGTERM
    // and expects status 0. Failures are recorded but a frame is still returned, empty if the file
    // could not be read.
    Bytes frameFrom(const std::vector<std::string>& args) {
        Agent agent(args, runtime.path());
        EXPECT_TRUE(waitForFrame(runtime.path(), startSeconds)) << agent.errorOutput();
        Bytes frame = readWholeFile(capturePath());
        EXPECT_TRUE(agent.stop(SIGTERM));
        EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
        return frame;
    }
};

// A blue picture with an 8-pixel red band added on one edge by the pipeline.
struct BandCase {
    // One of "bottom", "top" or "left"; it is used both as the videobox property that adds the
    // band and to decide where the band must appear.
    const char* edge;
    // When set the agent is run with --mirror, so a left band is expected on the right.
    bool mirror;
    bool inBand(int x, int fileRow) const;
};

// File rows run opposite to the picture: a band added at the bottom fills the first 8 file rows,
// one at the top the last 8. Any other edge is taken as left, moved to the last 8 columns when
// mirrored.
bool BandCase::inBand(int x, int fileRow) const {
    const std::string side = edge;
    if (side == "bottom") return fileRow < 8;
    if (side == "top") return fileRow >= captureFrameHeight - 8;
    return mirror ? x >= captureFrameWidth - 8 : x < 8;
}

TEST_F(AgentProcessTest, PictureEdgesLandWhereTheVisualisersExpectThem) {
    // Bytes are in blue, green, red order, so red is {0x00, 0x00, 0xFF}.
    const Bgr red = {0x00, 0x00, 0xFF}, blue = {0xFF, 0x00, 0x00};
    const std::vector<BandCase> cases = {
        {"bottom", false}, {"top", false}, {"left", false}, {"left", true}};
    for (const BandCase& band : cases) {
        SCOPED_TRACE(std::string(band.edge) + (band.mirror ? " mirrored" : ""));
        const bool vertical = std::string(band.edge) == "left";
        // The source is 8 pixels short on the padded axis and videobox's -8 adds them back as a
        // red border, so 152+8 wide or 112+8 tall gives 160 by 120 either way.
        const std::string size = vertical ? "width=152,height=120" : "width=160,height=112";
        std::vector<std::string> args = {
            "--pipeline", "videotestsrc is-live=true pattern=blue ! video/x-raw,format=BGRx," +
                              size + ",framerate=30/1 ! videobox fill=red " + band.edge + "=-8"};
        if (band.mirror) args.push_back("--mirror");
        // Removed so that the wait inside frameFrom sees this case's frame, not the one left by
        // the previous case.
        unlink(capturePath().c_str());
        const Bytes frame = frameFrom(args);
        ASSERT_EQ(frame.size(), captureFrameBytes);
        // Every differing pixel is counted instead of stopping at the first, so a failure reports
        // how much of the picture is wrong.
        int wrong = 0;
        for (int row = 0; row < captureFrameHeight; ++row) {
            for (int x = 0; x < captureFrameWidth; ++x) {
                wrong += pixelAt(frame, x, row) != (band.inBand(x, row) ? red : blue);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(AgentProcessTest, VideoFileIsReadAndPlaysAgainAfterItsEnd) {
    // Six frames alternating black and white, 0.6 s in all, in a folder whose
    // name needs quoting in a pipeline description.
    ASSERT_STRNE(GST_LAUNCH_PATH, "") << "gst-launch-1.0 is missing (package gstreamer1.0-tools)";
    TempDir media;
    const std::string folder = media.file("my \"clips\" \\ here");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string clip = folder + "/blink.avi";
    // The clip is encoded under a plain name and only afterwards moved into the awkward folder, so
    // the shell command never has to quote that folder's name.
    const std::string command = std::string(GST_LAUNCH_PATH) +
                                " -q videotestsrc pattern=blink num-buffers=6 ! "
                                "video/x-raw,width=160,height=120,framerate=10/1 ! jpegenc ! "
                                "avimux ! filesink location='" +
                                media.file("blink.avi") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(rename(media.file("blink.avi").c_str(), clip.c_str()), 0);

    // The path is passed as given, quotes and backslash included; building a working source from
    // it is up to the agent.
    Agent agent({"--source", clip}, runtime.path());
    ASSERT_TRUE(waitForFrame(runtime.path(), startSeconds)) << agent.errorOutput();
    // Sorts the centre pixel of the current file: 1 when every channel is above 200 (white), 0
    // when every channel is below 50 (black), -1 for a short file or any other colour.
    const auto shade = [&] {
        const Bytes frame = readWholeFile(capturePath());
        if (frame.size() != captureFrameBytes) return -1;
        const Bgr centre = pixelAt(frame, 80, 60);
        if (centre[0] > 200 && centre[1] > 200 && centre[2] > 200) return 1;
        if (centre[0] < 50 && centre[1] < 50 && centre[2] < 50) return 0;
        return -1;
    };
    // The first frame must be cleanly black or white, not a mix.
    EXPECT_NE(shade(), -1);

    // Well past the clip's end the picture must still be changing.
    sleepSeconds(1.5);
    // The clip lasts 0.6 s, so at 1.5 s it has ended; a different shade within 10 seconds shows it
    // restarted instead of freezing on its last frame.
    const int late = shade();
    EXPECT_TRUE(eventually(10, [&] {
        const int now = shade();
        return now != -1 && now != late;
    })) << agent.errorOutput();
    EXPECT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), 0);
}

TEST_F(AgentProcessTest, StreamsByAddressAndPipelinesEndingInCapsPlay) {
    ASSERT_STRNE(GST_LAUNCH_PATH, "") << "gst-launch-1.0 is missing (package gstreamer1.0-tools)";
    TempDir media;
    const std::string clip = media.file("green.avi");
    ASSERT_EQ(std::system((std::string(GST_LAUNCH_PATH) +
                           " -q videotestsrc pattern=green num-buffers=10 ! "
                           "video/x-raw,width=320,height=240,framerate=10/1 ! jpegenc ! avimux ! "
                           "filesink location='" +
                           clip + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::vector<std::vector<std::string>> cases = {
        {"--source", "file://" + clip},
        {"--pipeline", "videotestsrc pattern=green ! video/x-raw,width=320,height=240"},
        {"--pipeline",
         "videotestsrc pattern=green ! videoflip method=horizontal-flip ! "
         "video/x-raw,format=I420,width=200,height=150"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[1]);
        // Removed so each case waits for its own frame.
        unlink(capturePath().c_str());
        Agent agent(args, runtime.path());
        ASSERT_TRUE(waitForFrame(runtime.path(), startSeconds)) << agent.errorOutput();
        const Bgr centre = pixelAt(readWholeFile(capturePath()), 80, 60);
        // Green in blue, green, red order means a low first byte and a high second one; red is not
        // checked.
        EXPECT_LT(centre[0], 40);
        EXPECT_GT(centre[1], 200);
        EXPECT_TRUE(agent.stop(SIGTERM));
        EXPECT_EQ(agent.exitStatus(), 0);
    }
    // A stream that cannot be reached says why, and is waited for: it may
    // be a camera that is not up yet.
    Agent unreachable({"--source", "rtsp://127.0.0.1:9/camera"}, runtime.path());
    // Expected to refuse connections; waitExit(8) returning false means the agent is still running
    // after 8 seconds, retrying instead of giving up.
    EXPECT_FALSE(unreachable.waitExit(8));
    EXPECT_THAT(unreachable.errorOutput(),
                HasSubstr("cannot open source 'rtsp://127.0.0.1:9/camera': connection refused by "
                          "127.0.0.1:9; trying again until it opens"));
    EXPECT_TRUE(unreachable.stop(SIGTERM));
    // An agent stopped while it waits for its source still exits 0.
    EXPECT_EQ(unreachable.exitStatus(), 0);
}

TEST_F(AgentProcessTest, StopSignalsLeaveOneWholeFrameAndNoTemporaryFile) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        unlink(capturePath().c_str());
        // blink alternates black and white; at 120 frames a second a stop signal is likely to
        // arrive while a frame is being written.
        Agent agent({"--source", "blink", "--fps", "120"}, runtime.path());
        ASSERT_TRUE(waitForFrame(runtime.path(), startSeconds)) << agent.errorOutput();
        sleepSeconds(0.3);
        ASSERT_TRUE(agent.stop(signalNumber));
        EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();

        const Bytes frame = readWholeFile(capturePath());
        ASSERT_EQ(frame.size(), captureFrameBytes);
        // A torn write would mix black and white pixels, so the whole file must equal one solid
        // frame.
        const bool black = frame == solidFrame({0, 0, 0});
        EXPECT_TRUE(black || frame == solidFrame({0xFF, 0xFF, 0xFF}));
        std::vector<std::string> names = runtime.entries();
        // Sorted so the comparison does not depend on readdir order; only the lock and the capture
        // file may remain.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"lumigrab.lock", captureFileName}));
    }
}

TEST_F(AgentProcessTest, SourceThatCannotOpenFailsInOneLineAndLeavesTheFileAlone) {
    ASSERT_STRNE(GST_LAUNCH_PATH, "") << "gst-launch-1.0 is missing (package gstreamer1.0-tools)";
    TempDir media;
    // Text with a video name is not video; its case checks no reason after the colon.
    writeWholeFile(media.file("notes.txt"), Bytes{'n', 'o', 't', ' ', 'v', 'i', 'd', 'e', 'o'});
    const std::string sound = media.file("sound.ogg");
    ASSERT_EQ(std::system((std::string(GST_LAUNCH_PATH) +
                           " -q audiotestsrc num-buffers=20 ! vorbisenc ! oggmux ! filesink "
                           "location='" +
                           sound + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string picture = media.file("still.png");
    ASSERT_EQ(std::system((std::string(GST_LAUNCH_PATH) +
                           " -q videotestsrc num-buffers=1 ! video/x-raw,width=320,height=240 ! "
                           "pngenc ! filesink location='" +
                           picture + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    // The reasons speak of what the user gave, not of the agent's insides.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--source", media.file("missing.avi")}, "no such file"},
        {{"--source", "/dev/video-lumigrab-none"}, "no such file"},
        {{"--source", media.file("notes.txt")}, ""},
        {{"--source", sound}, "the file has no video"},
        {{"--pipeline", "nosuchsourceelement"}, "no element \"nosuchsourceelement\""},
        {{"--pipeline", "videotestsrc ! fakesink"}, "the pipeline gives no video"},
        {{"--pipeline", "audiotestsrc"}, "the pipeline gives no video"},
        {{"--pipeline", "videotestsrc name=lumigrab_sink"},
         "the element name 'lumigrab_sink' is kept"},
        {{"--pipeline", "videotestsrc num-buffers=1 ! identity error-after=1"},
         "Failed after iterations as requested"},
        // A mode the source cannot give is named, with what it offers.
        {{"--pipeline", "filesrc location=\"" + picture + "\" ! pngdec ! video/x-raw,width=321"},
         "it cannot give video/x-raw,width=321; it offers any size RGBA"},
    };
    // A known frame is written and its inode noted; the same inode holding the same bytes
    // afterwards shows no failing agent replaced or rewrote the capture file.
    const Bytes before = solidFrame({1, 2, 3});
    writeWholeFile(capturePath(), before);
    struct stat was;
    ASSERT_EQ(stat(capturePath().c_str(), &was), 0);

    // Each case must exit 1 with exactly one non-empty line on stderr, "cannot open source
    // '<arg>': <reason>". An empty reason checks only that prefix. The line must not join a full
    // stop to a semicolon, nor name elements such as fakesink0 or videorate.
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args[1]);
        Agent agent(args, runtime.path());
        ASSERT_TRUE(agent.waitExit(startSeconds));
        EXPECT_EQ(agent.exitStatus(), 1);
        const std::vector<std::string> lines = nonEmptyLines(agent.errorOutput());
        ASSERT_EQ(lines.size(), 1u) << agent.errorOutput();
        EXPECT_THAT(lines[0], HasSubstr("cannot open source '" + args[1] + "': " + reason));
        EXPECT_THAT(lines[0], Not(HasSubstr(".;")));
        EXPECT_THAT(lines[0], Not(AnyOf(HasSubstr("fakesink0"), HasSubstr("videorate"))));
    }
    struct stat now;
    ASSERT_EQ(stat(capturePath().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(readWholeFile(capturePath()), before);
}

TEST_F(AgentProcessTest, FileWhoseFramesAreAllStampedAtZeroStillPlays) {
    // An MPEG-4 file whose header claims thousands of frames a second and
    // whose frames all carry time zero, kept under /dev/shm: a file there is
    // a file, not a camera.
    ASSERT_STRNE(GST_LAUNCH_PATH, "") << "gst-launch-1.0 is missing (package gstreamer1.0-tools)";
    // The process id in the name keeps runs on one machine from sharing the clip.
    const std::string clip = "/dev/shm/lumigrab-test-" + std::to_string(getpid()) + "-ball.mp4";
    ASSERT_EQ(std::system((std::string(GST_LAUNCH_PATH) +
                           " -q videotestsrc num-buffers=90 pattern=ball ! "
                           "video/x-raw,width=320,height=240,framerate=30/1 ! avenc_mpeg4 ! "
                           "mp4mux ! filesink location=" +
                           clip + " >/dev/null 2>&1")
                              .c_str()),
              0);
    Agent agent({"--source", clip}, runtime.path());
    // Kept rather than asserted at once, so the clip below is still deleted when no frame arrives.
    const bool started = waitForFrame(runtime.path(), startSeconds);
    std::set<Bytes> seen;
    const double until = monotonicSeconds() + 2;
    // Samples every 50 ms for 2 seconds and keeps only distinct file contents.
    while (started && monotonicSeconds() < until) {
        seen.insert(readWholeFile(capturePath()));
        sleepSeconds(0.05);
    }
    // Deleted before any assertion, since a failing ASSERT returns from the test and would leave
    // the file behind.
    unlink(clip.c_str());
    ASSERT_TRUE(started) << agent.errorOutput();
    // About 30 frames a second were written; a frozen picture gives one.
    EXPECT_GE(seen.size(), 10u) << agent.errorOutput();
    EXPECT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), 0);
}

TEST_F(AgentProcessTest, StopSignalDuringStartUpEndsItCleanly) {
    // The lock is taken before the cameras are looked for, which is the
    // slowest part of a bare start: a signal then lands during start-up.
    const std::string lock = runtime.file("lumigrab.lock");
    // Three rounds give the signal more chances to land at different points of start-up.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        unlink(lock.c_str());
        Agent agent({}, runtime.path());
        // The lock file appearing shows start-up is under way; the signal is then sent at once,
        // without waiting for a frame.
        ASSERT_TRUE(eventually(startSeconds, [&] { return access(lock.c_str(), F_OK) == 0; }));
        kill(agent.pid(), SIGTERM);
        ASSERT_TRUE(agent.waitExit(startSeconds));
        EXPECT_EQ(agent.exitStatus(), 0) << agent.errorOutput();
        // Only the lock and perhaps a capture file may be left, since a frame may or may not have
        // been written before the signal.
        for (const std::string& name : runtime.entries()) {
            EXPECT_TRUE(name == "lumigrab.lock" || name == captureFileName) << name;
        }
    }
}

TEST_F(AgentProcessTest, HelpIntoAFullDiskFails) {
    const std::string errors = runtime.file("errors");
    // /dev/full fails every write with no space left, so --help must notice that its text was not
    // written, exit 1 and say so on stderr, which goes to a real file.
    const int status =
        std::system(("'" + std::string(agentPath()) + "' --help >/dev/full 2>" + errors).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Bytes text = readWholeFile(errors);
    EXPECT_THAT(std::string(text.begin(), text.end()), HasSubstr("cannot write the output"));
}

TEST_F(AgentProcessTest, OnlyABareStartStopsWhenNobodyReads) {
    // Three agents run at once, each in its own folder: a bare start nobody reads, a bare start
    // that is read, and a named source that nobody reads.
    TempDir readRuntime, namedRuntime;
    Agent unread({}, runtime.path());
    Agent read({}, readRuntime.path());
    Agent named({"--source", "blue"}, namedRuntime.path());
    const double started = monotonicSeconds();
    ASSERT_TRUE(waitForFrame(readRuntime.path(), startSeconds)) << read.errorOutput();

    // Reads as a visualiser does, if far less often, until the unread agent
    // has stopped.
    const std::string readPath = capturePathIn(readRuntime.path());
    // The read agent's file is read every half second until the unread agent exits; the budget is
    // the idle limit plus start-up time.
    const bool stopped = eventually(idleStopSeconds + startSeconds, [&] {
        readWholeFile(readPath);
        sleepSeconds(0.5);
        return unread.waitExit(0);
    });
    ASSERT_TRUE(stopped) << unread.errorOutput();
    // The unread agent must not stop before idleStopSeconds have passed since the agents were
    // started.
    EXPECT_GE(monotonicSeconds() - started, idleStopSeconds);
    EXPECT_EQ(unread.exitStatus(), 0);
    EXPECT_THAT(unread.errorOutput(),
                HasSubstr("no visualiser has read the capture file for 10 seconds; stopping"));

    // waitExit(0) only polls, so false means still running: being read, or having a named source,
    // keeps an agent alive.
    EXPECT_FALSE(read.waitExit(0)) << read.errorOutput();
    EXPECT_FALSE(named.waitExit(0)) << named.errorOutput();
    EXPECT_TRUE(read.stop(SIGTERM));
    EXPECT_TRUE(named.stop(SIGTERM));
}

TEST_F(AgentProcessTest, SourceThatFailsIsRetriedAndResumes) {
    // identity raises an error after 15 frames, as a camera that is pulled out.
    Agent agent({"--pipeline",
                 "videotestsrc is-live=true pattern=green ! "
                 "video/x-raw,format=BGR,width=160,height=120,framerate=30/1 ! "
                 "identity error-after=15"},
                runtime.path());
    ASSERT_TRUE(waitForFrame(runtime.path(), startSeconds)) << agent.errorOutput();
    // Counts occurrences of part in everything the agent has written to stderr so far, reading the
    // log again on each call.
    const auto countOf = [&](const std::string& part) {
        const std::string text = agent.errorOutput();
        int count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    };
    // Two recoveries show the retry happens again after a second failure, not just once.
    EXPECT_TRUE(eventually(startSeconds, [&] { return countOf("is back") >= 2; }))
        << agent.errorOutput();
    EXPECT_GE(countOf("lost source"), 2) << agent.errorOutput();
    // After recovery the file holds the pipeline's green again, exactly {0x00, 0xFF, 0x00} in
    // every pixel.
    EXPECT_EQ(readWholeFile(capturePath()), solidFrame({0x00, 0xFF, 0x00}));
    EXPECT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), 0);
}

TEST_F(AgentProcessTest, WithoutADisplayItCapturesAndSaysSoOnce) {
    // No DISPLAY at all, and one that names no server: each is named.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no X display (DISPLAY is not set)"},
        {{"DISPLAY=:4747"}, "cannot open the X display ':4747'"},
    };
    for (const auto& [env, reason] : cases) {
        SCOPED_TRACE(reason);
        unlink(capturePath().c_str());
        // With display false the DISPLAY variable is left out; env then adds one back in the
        // second case, naming a display with no server.
        Agent agent({"--source", "white"}, runtime.path(), false, env);
        ASSERT_TRUE(waitForFrame(runtime.path(), startSeconds)) << agent.errorOutput();
        // A short wait after the first frame gives a repeated warning time to appear, which the
        // one-line check would then catch.
        sleepSeconds(0.3);
        EXPECT_TRUE(agent.stop(SIGTERM));
        const std::vector<std::string> lines = nonEmptyLines(agent.errorOutput());
        ASSERT_EQ(lines.size(), 1u) << agent.errorOutput();
        EXPECT_THAT(lines[0], HasSubstr(reason + ", so visualisers cannot see"));
    }
}

TEST_F(AgentProcessTest, UnusableCaptureFolderIsNamedWithItsOwnStatus) {
    const std::string missing = runtime.file("missing");
    Agent agent({"--source", "red"}, missing);
    ASSERT_TRUE(agent.waitExit(startSeconds));
    // A folder that does not exist gets its own exit status, and the message carries the path and
    // the system's error text.
    EXPECT_EQ(agent.exitStatus(), exitNoFolder);
    EXPECT_THAT(agent.errorOutput(), HasSubstr(missing));
    EXPECT_THAT(agent.errorOutput(), HasSubstr("No such file or directory"));
}

}  // namespace
