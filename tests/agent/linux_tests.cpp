// The Linux agent's own services and the text of its GStreamer pipelines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "config_file.h"
#include "frame_writer.h"
#include "gst_launch.h"
#include "instance_lock_posix.h"
#include "path_facts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test gets its own temporary directory and a writer whose target is frame.raw in it.
class AtomicFileWriterTest : public ::testing::Test {
   protected:
    TempDir dir;
    AtomicFileWriter writer{dir.path(), "frame.raw"};
};

TEST_F(AtomicFileWriterTest, ReplacesTheWholeFileAndLeavesNothingElse) {
    {
        AtomicFileWriter own(dir.path(), "own.raw");
        // The sizes shrink and grow, so a writer that overwrote in place would leave a stale tail
        // after 100 then 40 bytes. The fill byte equals the size, so each round's content is
        // distinct.
        for (std::size_t size : {100, 40, 70, 40}) {
            ASSERT_TRUE(own.replace(Bytes(size, std::uint8_t(size)).data(), size)) << own.error();
            EXPECT_EQ(readWholeFile(dir.file("own.raw")), Bytes(size, std::uint8_t(size)));
        }
        // At most one spare while it writes.
        EXPECT_LE(dir.entries().size(), 2u);
    }
    // Once own has been destroyed, only its target may remain, so no spare file of its own
    // outlives it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"own.raw"});
}

TEST_F(AtomicFileWriterTest, ReaderHoldingAnOldFrameKeepsIt) {
    // Frames alternate between two files where the system allows; one that
    // a reader still has open must never be written into.
    ASSERT_TRUE(writer.replace(Bytes(50, 1).data(), 50)) << writer.error();
    // An independent descriptor on the first frame. After six more replacements it must still read
    // fifty bytes of 1, so each replacement put a new file in place instead of writing into the
    // file this reader holds.
    const int held = open(dir.file("frame.raw").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    for (std::uint8_t value = 2; value < 8; ++value) {
        ASSERT_TRUE(writer.replace(Bytes(50, value).data(), 50)) << writer.error();
        EXPECT_EQ(readWholeFile(dir.file("frame.raw")), Bytes(50, value));
    }
    Bytes seen(60);
    // Asking for 60 bytes and getting 50 shows that the held file was neither grown nor truncated.
    EXPECT_EQ(pread(held, seen.data(), seen.size(), 0), 50);
    seen.resize(50);
    EXPECT_EQ(seen, Bytes(50, 1));
    close(held);
}

TEST_F(AtomicFileWriterTest, FileIsPrivateWhateverTheUmask) {
    // 022 is a common mask, but 0277 would strip even the owner's write bit from a new file.
    // Getting exactly 0600 under both masks requires the writer to set the mode itself and not
    // rely on the mode given at creation.
    for (mode_t mask : {mode_t(022), mode_t(0277)}) {
        const mode_t previous = umask(mask);
        const bool written = writer.replace(Bytes(3, 1).data(), 3);
        // The umask is restored before any assertion can end the test early.
        umask(previous);
        ASSERT_TRUE(written) << writer.error();
        struct stat info;
        ASSERT_EQ(stat(dir.file("frame.raw").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << "umask " << mask;
    }
}

TEST(ConfigFile, RewrittenFileIsPrivateAsItMayHoldAPassword) {
    TempDir home;
    // The variable is saved and restored around the write so that later tests see an unchanged
    // environment. kept copies the text, because a later setenv may invalidate the pointer that
    // getenv returned.
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    std::string error;
    const bool written = ConfigFile::write("serve-password = secret\n", &error);
    if (previous != nullptr) {
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    ASSERT_TRUE(written) << error;
    struct stat info;
    // The file lands in its own subfolder under XDG_CONFIG_HOME; mode 0600 keeps the password
    // readable only by its owner.
    ASSERT_EQ(stat(home.file("lumigrab/lumigrab.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(AtomicFileWriterTest, PlantedSymlinkIsReplacedNotFollowed) {
    TempDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    writeWholeFile(victim, Bytes{1, 2, 3});
    // frame.raw starts out as a symlink to a file in another directory.
    ASSERT_EQ(symlink(victim.c_str(), dir.file("frame.raw").c_str()), 0);

    ASSERT_TRUE(writer.replace(Bytes(10, 5).data(), 10)) << writer.error();
    struct stat info;
    // lstat examines the link itself. After replace, frame.raw must be a regular file and the
    // victim must keep its bytes, so nothing was written through the link.
    ASSERT_EQ(lstat(dir.file("frame.raw").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readWholeFile(dir.file("frame.raw")), Bytes(10, 5));
    EXPECT_EQ(readWholeFile(victim), (Bytes{1, 2, 3}));
}

TEST_F(AtomicFileWriterTest, FailureKeepsTheOldFileAndNoTemporary) {
    ASSERT_TRUE(writer.replace(Bytes(4, 4).data(), 4));
    // A directory in the way makes the final rename fail after the write.
    AtomicFileWriter blocked(dir.path(), "busy");
    // The child keeps busy non-empty, so the failed step cannot have cleared the directory out of
    // the way.
    ASSERT_EQ(mkdir(dir.file("busy").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("busy/inside").c_str(), 0700), 0);
    EXPECT_FALSE(blocked.replace(Bytes(4, 8).data(), 4));
    EXPECT_NE(blocked.error().find("busy"), std::string::npos) << blocked.error();

    // A writer whose folder does not exist fails at its first step instead, and it must still give
    // a message.
    AtomicFileWriter missing(dir.file("gone"), "frame.raw");
    EXPECT_FALSE(missing.replace(Bytes(4, 8).data(), 4));
    EXPECT_FALSE(missing.error().empty());

    // Neither failure may leave a temporary file behind, and the earlier frame.raw keeps its four
    // bytes of 4. Entries are sorted because directory order is unspecified.
    std::vector<std::string> names = dir.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"busy", "frame.raw"}));
    EXPECT_EQ(readWholeFile(dir.file("frame.raw")), Bytes(4, 4));
}

TEST_F(AtomicFileWriterTest, RemovesOnlyItsOwnLeftovers) {
    // A leftover is a dot, the target name, a dot and six characters. .frame.raw.short has only
    // five, so it stays, as do another target's leftover and unrelated files.
    for (const char* name : {".frame.raw.a1B2c3", ".frame.raw.zzzzzz", ".frame.raw.short",
                             "frame.raw", ".other.raw.a1B2c3", "notes.txt"}) {
        writeWholeFile(dir.file(name), Bytes{1});
    }
    writer.removeLeftovers();
    std::vector<std::string> names = dir.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".frame.raw.short", ".other.raw.a1B2c3", "frame.raw",
                                               "notes.txt"}));
}

TEST(InstanceLock, SecondHolderIsRefusedAndToldWhoHoldsIt) {
    TempDir dir;
    const std::string path = dir.file("agent.lock");
    // holderOf gives 0 both before the file exists and after the holder is gone.
    EXPECT_EQ(InstanceLock::holderOf(path), 0);
    {
        InstanceLock first;
        ASSERT_EQ(first.acquire(path), InstanceLock::Outcome::Acquired) << first.error();
        InstanceLock second;
        // Both holders are in this process, so refusal must work within a single process, and the
        // pid reported is this process's own.
        EXPECT_EQ(second.acquire(path), InstanceLock::Outcome::HeldElsewhere);
        EXPECT_EQ(second.holderPid(), long(getpid()));
        EXPECT_EQ(InstanceLock::holderOf(path), long(getpid()));
    }
    // Leaving the block destroys first, which must release the lock so that a fresh acquire
    // succeeds.
    EXPECT_EQ(InstanceLock::holderOf(path), 0);
    InstanceLock again;
    EXPECT_EQ(again.acquire(path), InstanceLock::Outcome::Acquired);
}

TEST(InstanceLock, RefusesASymlinkInPlaceOfTheLockFile) {
    TempDir dir;
    const std::string target = dir.file("elsewhere");
    writeWholeFile(target, Bytes{'4', '2'});
    // The lock path is a symlink to a file holding two bytes. acquire must fail rather than follow
    // the link, and the target must keep its bytes unchanged.
    ASSERT_EQ(symlink(target.c_str(), dir.file("agent.lock").c_str()), 0);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(dir.file("agent.lock")), InstanceLock::Outcome::Failed);
    EXPECT_FALSE(lock.error().empty());
    EXPECT_EQ(readWholeFile(target), (Bytes{'4', '2'}));
}

TEST(PathFacts, OnlyCharacterDevicesAreCameraDevices) {
    TempDir dir;
    // A clip kept in shared memory is a file like any other.
    const std::string clip = "/dev/shm/lumigrab-unit-clip-" + std::to_string(getpid()) + ".webm";
    writeWholeFile(clip, Bytes{1, 2, 3});
    struct Case {
        std::string path;
        bool exists, directory, device;
    };
    // /dev/null is a character device and counts as a device. A regular file, even under /dev/shm,
    // and a directory do not count, and missing paths report all three facts false.
    const std::vector<Case> cases = {
        {"/dev/null", true, false, true},
        {clip, true, false, false},
        {dir.path(), true, true, false},
        {dir.file("missing.mp4"), false, false, false},
        {"/dev/video-lumigrab-none", false, false, false},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.path);
        const PathFacts facts = systemPathFacts(expected.path);
        EXPECT_EQ(facts.exists, expected.exists);
        EXPECT_EQ(facts.directory, expected.directory);
        EXPECT_EQ(facts.device, expected.device);
    }
    unlink(clip.c_str());
}

// Caps are split off only after the last top-level '!' and only when a media type with a slash
// follows. Spaces inside the caps and a memory feature in parentheses are kept. Text with no '!',
// an element such as videoflip, or slashes and '!' inside quotes or a value yield no caps.
TEST(LaunchText, CapsAtTheEndOfAPipelineAreToldApart) {
    struct Case {
        std::string description, front, caps;
    };
    const std::vector<Case> cases = {
        {"v4l2src ! video/x-raw,width=640,height=480", "v4l2src",
         "video/x-raw,width=640,height=480"},
        {"v4l2src device=/dev/video2 ! image/jpeg , framerate=30/1", "v4l2src device=/dev/video2",
         "image/jpeg , framerate=30/1"},
        {"videotestsrc ! video/x-raw(memory:SystemMemory)", "videotestsrc",
         "video/x-raw(memory:SystemMemory)"},
        {"videotestsrc pattern=ball", "videotestsrc pattern=ball", ""},
        {"videotestsrc ! videoflip method=clockwise", "videotestsrc ! videoflip method=clockwise",
         ""},
        // A '!' or a slash inside quotes belongs to a value.
        {"filesrc location=\"a ! video/x-raw\" ! decodebin",
         "filesrc location=\"a ! video/x-raw\" ! decodebin", ""},
        {"uridecodebin uri=http://host/video", "uridecodebin uri=http://host/video", ""},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.description);
        const TrailingCaps split = splitTrailingCaps(expected.description);
        // When nothing is split off, the front must be the whole description unchanged.
        EXPECT_EQ(split.front, expected.caps.empty() ? expected.description : expected.front);
        EXPECT_EQ(split.caps, expected.caps);
    }
}

TEST(LaunchText, CapsAtTheEndOfAPipelineAreTheModeAskedFor) {
    // A description without caps passes through as it is; trailing caps move into a quoted
    // capsfilter named lumigrab_asked.
    const Source plain{SourceKind::Pipeline, "p", "videotestsrc pattern=ball"};
    EXPECT_EQ(sourceLaunch(plain), "videotestsrc pattern=ball");
    const Source mode{SourceKind::Pipeline, "p", "v4l2src ! video/x-raw,width=640,height=480"};
    EXPECT_EQ(sourceLaunch(mode),
              "v4l2src ! capsfilter name=lumigrab_asked "
              "caps=\"video/x-raw,width=640,height=480\"");
}

// Rates become fractions: 30 is 30/1 even when the offered range is 1 to 60, 30000/1001 is kept
// exactly, and 7.5 is written over 1000. JPEG becomes image/jpeg with no format field, and other
// types such as video/x-h264 pass through with no format field.
TEST(LaunchText, ACameraIsAskedForItsChosenModeBeforeThePreferredOnes) {
    const struct {
        OfferedMode mode;
        double rate;
        std::string caps;
    } cases[] = {
        {{"YUY2", 320, 320, 240, 240, 1, 60},
         30,
         "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"},
        {{"JPEG", 640, 640, 480, 480, 30, 30},
         30,
         "image/jpeg,width=640,height=480,framerate=30/1"},
        {{"NV12", 1280, 1280, 720, 720, 29.97, 29.97},
         30000.0 / 1001,
         "video/x-raw,format=NV12,width=1280,height=720,framerate=30000/1001"},
        {{"video/x-h264", 640, 640, 480, 480, 7.5, 7.5},
         7.5,
         "video/x-h264,width=640,height=480,framerate=7500/1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        EXPECT_EQ(modeCaps(c.mode, c.rate), c.caps);
    }
    const Source camera{SourceKind::Camera, "cam", "port usb-1"};
    // The position of the chosen caps followed by ';video/x-raw' must equal the position of the
    // first caps=, so the chosen mode opens the caps list ahead of the raw alternatives.
    const std::string launch = sourceLaunch(camera, CameraApi::V4l2, cases[0].caps);
    EXPECT_EQ(launch.find(std::string("caps=\"") + cases[0].caps + ";video/x-raw"),
              launch.find("caps="))
        << launch;
}

TEST(LaunchText, PathsAndAddressesAreQuotedForTheParser) {
    Source file{SourceKind::File, "clip", "/tmp/my \"best\" clip.mp4"};
    // Double quotes inside the path are backslash-escaped within the quoted location.
    EXPECT_EQ(sourceLaunch(file), "filesrc location=\"/tmp/my \\\"best\\\" clip.mp4\" ! decodebin");
    Source stream{SourceKind::Uri, "cam", "rtsp://10.0.0.5/stream?a=1&b=2"};
    // The whole address is quoted, so its '?', '&' and '=' stay part of the uri value.
    EXPECT_EQ(sourceLaunch(stream),
              "uridecodebin name=lumigrab_uri uri=\"rtsp://10.0.0.5/stream?a=1&b=2\"");
}

// PipeWire and libcamera match raw video only by its pixel format: a
// camera asked for raw video of any format never negotiates there.
TEST(LaunchText, CamerasOutsideV4l2AreAskedForNamedPixelFormats) {
    const Source camera{SourceKind::Camera, "cam", "port usb-1"};
    struct Case {
        CameraApi api;
        bool formatsNamed;
    };
    for (const Case& expected : {Case{CameraApi::PipeWire, true}, Case{CameraApi::Libcamera, true},
                                 Case{CameraApi::V4l2, false}}) {
        SCOPED_TRACE(apiName(expected.api));
        const std::string launch = sourceLaunch(camera, expected.api);
        // Adding 6 skips caps=" itself; the caps run to the next double quote and are split on ';'
        // into structures.
        const std::size_t open = launch.find("caps=\"") + 6;
        const std::string caps = launch.substr(open, launch.find('"', open) - open);
        int raw = 0;
        for (std::size_t start = 0; start < caps.size();) {
            std::size_t end = caps.find(';', start);
            if (end == std::string::npos) end = caps.size();
            const std::string structure = caps.substr(start, end - start);
            if (structure.rfind("video/x-raw", 0) == 0) {
                ++raw;
                EXPECT_EQ(structure.find(",format={") != std::string::npos, expected.formatsNamed)
                    << structure;
            }
            start = end + 1;
        }
        // Each API's camera caps hold exactly two raw structures. Under PipeWire and libcamera
        // each carries a format list; under V4L2 neither does.
        EXPECT_EQ(raw, 2) << caps;
    }
}

}  // namespace
