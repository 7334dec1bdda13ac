// The agent's plain parts, the same on every system: options and help, the
// choice of camera and source, frame packing and pacing, the moving picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent_config.h"
#include "agent_options.h"
#include "camera_choice.h"
#include "capture_file.h"
#include "frame_pacer.h"
#include "frame_pack.h"
#include "pattern_picture.h"
#include "source_choice.h"
#include "visualiser_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

struct AcceptedCase {
    std::vector<std::string> args;
    AgentOptions::Action action;
    std::string source;
    std::string pipeline;
    int fps;
    bool mirror;
};

TEST(AgentOptions, AcceptsEachOptionInBothSpellings) {
    using Action = AgentOptions::Action;
    const std::vector<AcceptedCase> cases = {
        {{}, Action::Run, "", "", 30, false},
        {{"--source", "/dev/video2"}, Action::Run, "/dev/video2", "", 30, false},
        {{"--source=clip one.mp4"}, Action::Run, "clip one.mp4", "", 30, false},
        {{"--pipeline", "videotestsrc ! videoflip method=clockwise"},
         Action::Run,
         "",
         "videotestsrc ! videoflip method=clockwise",
         30,
         false},
        {{"--fps", "15", "--mirror"}, Action::Run, "", "", 15, true},
        {{"--fps=120"}, Action::Run, "", "", 120, false},
        {{"--list"}, Action::List, "", "", 30, false},
        {{"--list", "--modes"}, Action::List, "", "", 30, false},
        {{"--source", "red", "--help"}, Action::Help, "red", "", 30, false},
        {{"-h"}, Action::Help, "", "", 30, false},
        {{"--version"}, Action::Version, "", "", 30, false},
        {{"--stop"}, Action::Stop, "", "", 30, false},
        {{"--list", "--help"}, Action::Help, "", "", 30, false},
        {{"--source", "USB Camera", "--remember"}, Action::Remember, "USB Camera", "", 30, false},
        {{"--remember", "--source=2"}, Action::Remember, "2", "", 30, false},
        {{"--forget"}, Action::Forget, "", "", 30, false},
    };
    EXPECT_EQ(parseAgentOptions({}).options.latencyMs, -1);
    EXPECT_EQ(parseAgentOptions({"--source", "rtsp://cam/1", "--latency", "0"}).options.latencyMs,
              0);
    EXPECT_EQ(parseAgentOptions({"--latency=1500"}).options.latencyMs, 1500);
    for (const AcceptedCase& expected : cases) {
        SCOPED_TRACE(::testing::PrintToString(expected.args));
        const OptionsResult result = parseAgentOptions(expected.args);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.options.action, expected.action);
        EXPECT_EQ(result.options.source, expected.source);
        EXPECT_EQ(result.options.pipeline, expected.pipeline);
        EXPECT_EQ(result.options.fps, expected.fps);
        EXPECT_EQ(result.options.mirror, expected.mirror);
        EXPECT_EQ(result.options.bare, expected.args.empty());
    }
}

TEST(AgentOptions, RejectsBadArgumentsWithAReason) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--fps", "0"}, "--fps"},
        {{"--fps", "121"}, "--fps"},
        {{"--fps", "30x"}, "--fps"},
        {{"--fps", "-5"}, "--fps"},
        {{"--fps"}, "--fps needs a value"},
        {{"--modes"}, "--modes goes with --list"},
        {{"--source", "2", "--modes"}, "--modes goes with --list"},
        {{"--list", "--modes=yes"}, "--modes takes no value"},
        {{"--latency", "-1"}, "--latency needs milliseconds from 0 to 10000, not '-1'"},
        {{"--latency", "10001"}, "--latency needs milliseconds"},
        {{"--latency", "2s"}, "--latency needs milliseconds"},
        {{"--list", "--latency", "50"}, "--list and --latency cannot be used together"},
        {{"--source"}, "--source needs a value"},
        {{"--source="}, "--source needs a value"},
        {{"--mirror=yes"}, "--mirror takes no value"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-x"}, "unknown option '-x'"},
        {{"/dev/video0"}, "unexpected argument '/dev/video0'"},
        {{"--source", "red", "--pipeline", "videotestsrc"}, "cannot be used together"},
        {{"--list", "--source", "red"}, "--list and --source cannot be used together"},
        {{"--fps", "10", "--stop"}, "--stop and --fps cannot be used together"},
        {{"--mirror", "--list"}, "--list and --mirror cannot be used together"},
        {{"--stop", "--list"}, "--stop and --list cannot be used together"},
        {{"--version", "--stop"}, "--version and --stop cannot be used together"},
        {{"--stop=now"}, "--stop takes no value"},
        {{"--remember"}, "--remember needs --source CAMERA"},
        {{"--remember", "--source", "2", "--fps", "10"}, "--remember and --fps cannot be used"},
        {{"--remember", "--pipeline", "v4l2src"}, "--remember needs --source"},
        {{"--forget", "--source", "2"}, "--forget and --source cannot be used together"},
        {{"--remember", "--forget", "--source", "2"}, "cannot be used together"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const OptionsResult result = parseAgentOptions(args);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(reason), std::string::npos) << result.error;
    }
}

TEST(AgentOptions, ServeTakesAnOptionalAddressAndAPort) {
    struct Case {
        std::vector<std::string> args;
        std::string address;
        int port;
    };
    const std::vector<Case> cases = {
        {{}, "", 0},
        {{"--serve", "8554"}, "", 8554},
        {{"--serve=1"}, "", 1},
        {{"--serve", "65535", "--source", "bars"}, "", 65535},
        {{"--serve", "192.168.1.20:8554"}, "192.168.1.20", 8554},
        {{"--serve", "camera-host:554"}, "camera-host", 554},
        {{"--serve", "[::1]:8554"}, "::1", 8554},
        {{"--serve", "1:2", "--serve", "9000"}, "", 9000},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(::testing::PrintToString(expected.args));
        const OptionsResult result = parseAgentOptions(expected.args);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.options.serveAddress, expected.address);
        EXPECT_EQ(result.options.servePort, expected.port);
    }

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"0", "from 1 to 65535"},
        {"65536", "from 1 to 65535"},
        {"99999999999999999999", "from 1 to 65535"},
        {"-1", "from 1 to 65535"},
        {"+80", "from 1 to 65535"},
        {"80 ", "from 1 to 65535"},
        {"http", "from 1 to 65535"},
        {"host:", "from 1 to 65535"},
        {":8554", "nothing before ':'"},
        {"::1:8554", "in brackets"},
        {"[::1]", "in brackets"},
        {"a b:8554", "not an address"},
        {"host/x:8554", "not an address"},
    };
    for (const auto& [value, reason] : refused) {
        SCOPED_TRACE(value);
        const OptionsResult result = parseAgentOptions({"--serve", value});
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("--serve takes [ADDRESS:]PORT, not '" + value + "'"),
                  std::string::npos)
            << result.error;
        EXPECT_NE(result.error.find(reason), std::string::npos) << result.error;
    }
    EXPECT_NE(parseAgentOptions({"--serve"}).error.find("--serve needs [ADDRESS:]PORT"),
              std::string::npos);
    EXPECT_NE(
        parseAgentOptions({"--list", "--serve", "8554"}).error.find("cannot be used together"),
        std::string::npos);
    EXPECT_NE(agentUsage("lumigrab").find("\n  --serve [ADDRESS:]PORT\n"), std::string::npos);
}

TEST(AgentOptions, HelpSaysEachExitStatusAndTheRoomNeeded) {
    const std::string usage = agentUsage("lumigrab");
    for (int status : {exitDone, exitFailed, exitBadOptions, exitAlreadyRunning, exitNoFolder,
                       exitDisplayLost}) {
        EXPECT_NE(usage.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
    }
    EXPECT_NE(usage.find("room for two frames"), std::string::npos);
}

TEST(AgentOptions, HelpNamesEveryBuiltinSource) {
    const std::string usage = agentUsage("lumigrab");
    for (const BuiltinSource& builtin : builtinSources()) {
        EXPECT_NE(usage.find(std::string("\n  ") + builtin.name + " "), std::string::npos)
            << builtin.name;
    }
}

// Three pixels a row, two bytes of padding after each row, as a decoder with
// a wider stride would deliver them; each pixel's bytes name its position.
Bytes paddedPicture(int width, int height, std::size_t stride) {
    Bytes picture(stride * std::size_t(height), 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                picture[std::size_t(y) * stride + std::size_t(x) * 3 + std::size_t(c)] =
                    std::uint8_t(y * 100 + x * 10 + c);
            }
        }
    }
    return picture;
}

Bytes pixel(int y, int x) {
    return {std::uint8_t(y * 100 + x * 10), std::uint8_t(y * 100 + x * 10 + 1),
            std::uint8_t(y * 100 + x * 10 + 2)};
}

Bytes rowOf(std::initializer_list<Bytes> pixels) {
    Bytes row;
    for (const Bytes& p : pixels) row.insert(row.end(), p.begin(), p.end());
    return row;
}

TEST(PackCaptureRows, PutsTheBottomRowFirstAndDropsPadding) {
    const Bytes picture = paddedPicture(3, 2, 11);
    Bytes packed(18);
    packCaptureRows(picture.data(), 3, 2, 11, false, packed.data());
    Bytes expected = rowOf({pixel(1, 0), pixel(1, 1), pixel(1, 2)});
    const Bytes top = rowOf({pixel(0, 0), pixel(0, 1), pixel(0, 2)});
    expected.insert(expected.end(), top.begin(), top.end());
    EXPECT_EQ(packed, expected);
}

TEST(PackCaptureRows, MirrorSwapsWholePixelsNotBytes) {
    const Bytes picture = paddedPicture(3, 2, 11);
    Bytes packed(18);
    packCaptureRows(picture.data(), 3, 2, 11, true, packed.data());
    Bytes expected = rowOf({pixel(1, 2), pixel(1, 1), pixel(1, 0)});
    const Bytes top = rowOf({pixel(0, 2), pixel(0, 1), pixel(0, 0)});
    expected.insert(expected.end(), top.begin(), top.end());
    EXPECT_EQ(packed, expected);
}

// The rows below that expect no reason say so with this; the error must
// then be empty, where a search for "" would match any text.
const std::string noReason;

void expectReason(const std::string& error, const std::string& reason) {
    if (reason.empty()) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

const std::vector<CameraEntry> threeCameras = {
    {"HD Webcam", "/dev/video0"},
    {"USB Camera", "/dev/video2"},
    {"usb camera", "/dev/video4"},
};

TEST(CameraChoice, ReadsNumbersNamesAndNodesAsListShowsThem) {
    struct Case {
        std::string text;
        bool camera;
        int index;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"1", true, 0, noReason},
        {"3", true, 2, noReason},
        {"4", true, -1, "there is no camera 4: 3 cameras are connected"},
        {"0", true, -1, "there is no camera 0"},
        {"HD Webcam", true, 0, noReason},
        {"hd webcam", true, 0, noReason},
        {"USB Camera", true, 1, noReason},
        {"Usb Camera", true, -1, "several cameras"},
        {"/dev/video4", true, 2, noReason},
        {"clip.mp4", false, -1, noReason},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.text);
        const CameraPick pick = pickCamera(expected.text, threeCameras);
        EXPECT_EQ(pick.refersToCamera, expected.camera);
        EXPECT_EQ(pick.index, expected.index);
        expectReason(pick.error, expected.error);
    }
    EXPECT_EQ(pickCamera("1", {}).error, "there is no camera 1: no camera is connected");
}

TEST(CameraChoice, ListingNumbersCamerasAndMarksTheOneABareStartTakes) {
    const std::vector<std::string> lines = nonEmptyLines(cameraListing(threeCameras, "lumigrab"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "  1  HD Webcam (/dev/video0)  [default]");
    EXPECT_EQ(lines[2], "  2  USB Camera (/dev/video2)");
    EXPECT_EQ(lines[3], "  3  usb camera (/dev/video4)");
    EXPECT_NE(cameraListing({}, "lumigrab").find("No cameras found"), std::string::npos);
}

TEST(CameraChoice, ColourCamerasComeFirstAndOthersAreMarked) {
    const std::vector<CameraEntry> order = bareStartOrder({
        {"Face Login IR", "/dev/video2", false},
        {"HD Webcam", "/dev/video0", true},
        {"Depth", "/dev/video4", false},
        {"USB Camera", "/dev/video6", true},
    });
    std::vector<std::string> names;
    for (const CameraEntry& camera : order) names.push_back(camera.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"HD Webcam", "USB Camera", "Face Login IR", "Depth"}));
    const std::vector<std::string> lines = nonEmptyLines(cameraListing(order, "lumigrab"));
    EXPECT_EQ(lines[1], "  1  HD Webcam (/dev/video0)  [default]");
    EXPECT_EQ(lines[3], "  3  Face Login IR (/dev/video2)  (greyscale or infrared only)");
}

TEST(CameraChoice, GreyscaleOrInfraredOnlyIsNotColour) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"YUY2", "GRAY8"}, true},
        {{"image/jpeg"}, true},
        {{"NV12"}, true},
        {{"GRAY8"}, false},
        {{"GRAY16_LE", "Y16"}, false},
        {{"L8", "D16"}, false},
        {{"metadata"}, false},
        {{}, false},
    };
    for (const auto& [formats, colour] : cases) {
        SCOPED_TRACE(formats.empty() ? "none" : formats[0]);
        EXPECT_EQ(offersColour(formats), colour);
    }
}

TEST(SourceChoice, ReadsTheTextInTheOrderHelpGivesIt) {
    // A pretend file system: these paths exist.
    const PathProbe probe = [](const std::string& path) {
        PathFacts facts;
        facts.exists = path == "/dev/video0" || path == "clip.mp4" || path == "/home" ||
                       path == "HD Webcam" || path == "/dev/shm/clip.webm";
        facts.device = path == "/dev/video0";
        facts.directory = path == "/home";
        return facts;
    };
    struct Case {
        std::string text;
        SourceKind kind;
        int camera;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"pattern", SourceKind::Builtin, -1, noReason},
        {"red", SourceKind::Builtin, -1, noReason},
        {"rtsp://10.0.0.5:554/stream", SourceKind::Uri, -1, noReason},
        {"file:///home/me/clip.mp4", SourceKind::Uri, -1, noReason},
        {"2", SourceKind::Builtin, 1, noReason},
        {"usb camera (/dev/video4)", SourceKind::Builtin, -1, "no such file"},
        {"/dev/video4", SourceKind::Builtin, 2, noReason},
        // A camera's name wins over a file of the same name.
        {"HD Webcam", SourceKind::Builtin, 0, noReason},
        {"/dev/video0", SourceKind::Builtin, 0, noReason},
        {"clip.mp4", SourceKind::File, -1, noReason},
        {"/dev/shm/clip.webm", SourceKind::File, -1, noReason},
        {"/home", SourceKind::Builtin, -1, "is a directory"},
        {"missing.mp4", SourceKind::Builtin, -1, "no such file, camera or built-in source"},
        {"7", SourceKind::Builtin, -1, "there is no camera 7"},
        {"c:/video.mp4", SourceKind::Builtin, -1, "no such file"},
    };
    const std::vector<CameraEntry> cameras = {
        {"HD Webcam", "/dev/video0"}, {"USB Camera", "/dev/video2"}, {"usb camera", "/dev/video4"}};
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.text);
        const SourceChoice choice = chooseSource(expected.text, cameras, probe);
        EXPECT_EQ(choice.ok, expected.error.empty()) << choice.error;
        expectReason(choice.error, expected.error);
        EXPECT_EQ(choice.cameraIndex, expected.camera);
        if (choice.ok && choice.cameraIndex < 0) {
            EXPECT_EQ(choice.source.kind, expected.kind);
            EXPECT_EQ(choice.source.label, expected.text);
        }
    }
}

TEST(AgentConfig, ReadsWhatItWroteAndNamesWhatItCannotUse) {
    AgentConfig chosen;
    chosen.camera = "serial 046d_HD_Pro_Webcam_C920_8F3A";
    chosen.cameraName = "HD Pro Webcam\nC920";
    chosen.notifications = false;
    chosen.latencyMs = 400;
    const ConfigRead back = parseConfig(formatConfig(chosen));
    EXPECT_TRUE(back.problems.empty());
    EXPECT_EQ(back.config.latencyMs, 400);
    EXPECT_EQ(back.config.camera, chosen.camera);
    EXPECT_EQ(back.config.cameraName, "HD Pro Webcam C920");
    EXPECT_FALSE(back.config.notifications);

    // Remembering a camera rewrites the file, and must keep the password.
    chosen.servePassword = "pa ss=word#1";
    chosen.serveUser = "viewer";
    const ConfigRead served = parseConfig(formatConfig(chosen));
    EXPECT_TRUE(served.problems.empty());
    EXPECT_EQ(served.config.servePassword, chosen.servePassword);
    EXPECT_EQ(served.config.serveUser, chosen.serveUser);

    struct Case {
        std::string text;
        std::string camera;
        bool notifications;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"", "", true, {}},
        {"# a comment\n\n  camera =  port pci-0000:00:14.0-usb-0:2 \r\n",
         "port pci-0000:00:14.0-usb-0:2",
         true,
         {}},
        {"notifications=off\nnotifications = on\n", "", true, {}},
        {"camera\n", "", true, {"line 1: not a \"name = value\" setting"}},
        {"colour = red\nnotifications = sometimes\n",
         "",
         true,
         {"line 1: unknown setting 'colour'",
          "line 2: notifications takes on or off, not 'sometimes'"}},
        {"camera-name = Desk\n", "", true, {"camera-name without camera"}},
        {"latency = 300\nlatency = -5\nlatency = 99999\n",
         "",
         true,
         {"line 2: latency takes milliseconds from 0 to 10000, not '-5'",
          "line 3: latency takes milliseconds from 0 to 10000, not '99999'"}},
        {"\xff\xfe\x00binary\n", "", true, {"line 1: not a \"name = value\" setting"}},
        {"serve-password =\n", "", true, {"line 1: serve-password is empty"}},
        {"serve-user = viewer\n", "", true, {"serve-user without serve-password"}},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.text);
        const ConfigRead read = parseConfig(expected.text);
        EXPECT_EQ(read.config.camera, expected.camera);
        EXPECT_EQ(read.config.notifications, expected.notifications);
        EXPECT_EQ(read.problems, expected.problems);
    }
}

TEST(SourceChoice, NetworkStreamsAreToldFromFilesByTheirScheme) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"rtsp://10.0.0.5:554/stream", true},
        {"RTSPS://cam.local/live", true},
        {"http://192.168.1.20:8080/video", true},
        {"https://example.org/live.m3u8", true},
        {"srt://cam:9000", true},
        {"udp://@239.0.0.1:5000", true},
        {"file:///home/me/clip.mp4", false},
        {"/home/me/http://x", false},
        {"smb://server/share/clip.mp4", false},
    };
    for (const auto& [uri, stream] : cases) EXPECT_EQ(isNetworkStream(uri), stream) << uri;
    const PathProbe none = [](const std::string&) { return PathFacts{}; };
    const SourceChoice choice = chooseSource("rtsp://viewer:hunter2@cam/live", {}, none);
    EXPECT_TRUE(choice.source.stream);
    EXPECT_EQ(choice.source.label, "rtsp://viewer:***@cam/live");
    EXPECT_EQ(choice.source.locator, "rtsp://viewer:hunter2@cam/live");
}

TEST(SourceChoice, PasswordsInUrisAreNeverShown) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rtsp://viewer:hunter2@10.0.0.5:554/cam", "rtsp://viewer:***@10.0.0.5:554/cam"},
        {"http://admin:p@ss@cam.local/video", "http://admin:***@cam.local/video"},
        {"https://u:pw@host", "https://u:***@host"},
        // A user without a password has nothing to hide.
        {"rtsp://viewer@cam/live", "rtsp://viewer@cam/live"},
        {"rtsp://cam:554/live?user=a", "rtsp://cam:554/live?user=a"},
        // The '@' of a path is not a user's.
        {"http://cam/users/me@home", "http://cam/users/me@home"},
        {"lost source 'rtsp://a:b@x/1': cannot reach rtsp://a:b@x/1.",
         "lost source 'rtsp://a:***@x/1': cannot reach rtsp://a:***@x/1."},
        {"rtspsrc location=\"rtsp://a:s3cret@x/1\" latency=0",
         "rtspsrc location=\"rtsp://a:***@x/1\" latency=0"},
        {"no URI here", "no URI here"},
        {"://", "://"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(withoutPasswords(text), shown) << text;
}

TEST(SourceChoice, ReasonsLoseTheirFullStopBeforeMoreOfTheSentence) {
    EXPECT_EQ(clauseOf("Failed after iterations as requested."),
              "Failed after iterations as requested");
    EXPECT_EQ(clauseOf("Internal data stream error. "), "Internal data stream error");
    EXPECT_EQ(clauseOf("no element \"x\""), "no element \"x\"");
}

TEST(FramePacer, KeepsAdvancingTimesAndSpacesOutStuckOnes) {
    constexpr std::uint64_t frame = 33'333'333, closest = 8'333'333;
    FramePacer pacer(frame, closest);
    // A file stamped at 25 frames a second keeps its own times.
    EXPECT_EQ(pacer.place(0), 0u);
    EXPECT_EQ(pacer.place(40'000'000), 40'000'000u);
    EXPECT_EQ(pacer.place(80'000'000), 80'000'000u);
    // Frames stamped all alike, or not at all, follow at the agent's rate.
    EXPECT_EQ(pacer.place(80'000'000), 80'000'000u + frame);
    EXPECT_EQ(pacer.place(std::nullopt), 80'000'000u + 2 * frame);
    // Far too close together counts as stuck too.
    EXPECT_EQ(pacer.place(80'000'000u + 2 * frame + 1'000), 80'000'000u + 3 * frame);
    pacer.restart();
    EXPECT_EQ(pacer.place(0), 0u);
    EXPECT_EQ(pacer.place(0), frame);
}

double meanLevel(const Bytes& frame) {
    double sum = 0;
    for (std::uint8_t value : frame) sum += value;
    return sum / double(frame.size());
}

Bytes patternAt(double seconds) {
    Bytes frame(captureFrameBytes);
    renderPattern(seconds, frame.data(), captureFrameWidth * 3);
    return frame;
}

// One scene twists and another rises with the frame's overall brightness,
// so the built-in picture must not hold it steady.
TEST(PatternPicture, OverallBrightnessDriftsOverTime) {
    double dimmest = 255, brightest = 0;
    for (double t = 0; t < 60; t += 0.5) {
        const double level = meanLevel(patternAt(t));
        dimmest = std::min(dimmest, level);
        brightest = std::max(brightest, level);
    }
    EXPECT_GT(brightest - dimmest, 50);
}

TEST(PatternPicture, EveryFrameHoldsShadowsAndManyColours) {
    for (double t : {0.0, 13.0, 31.0, 47.0}) {
        SCOPED_TRACE(t);
        const Bytes frame = patternAt(t);
        int dark = 0;
        std::set<int> hues;
        for (std::size_t at = 0; at < frame.size(); at += 3) {
            const int blue = frame[at], green = frame[at + 1], red = frame[at + 2];
            const int level = std::max({blue, green, red});
            dark += level < 60;
            // The strongest channel names a rough hue.
            if (level > 60) hues.insert(level == red ? 0 : level == green ? 1 : 2);
        }
        const int pixels = int(frame.size() / 3);
        EXPECT_GT(dark, pixels / 20);
        EXPECT_EQ(hues.size(), 3u);
    }
}

TEST(PatternPicture, MovesFromFrameToFrame) {
    const Bytes first = patternAt(10.0), next = patternAt(10.0 + 1.0 / 30);
    int changed = 0;
    for (std::size_t i = 0; i < first.size(); ++i) changed += first[i] != next[i];
    EXPECT_GT(changed, int(first.size() / 10));
}

// The process list gives names only; the name alone rules a process out.
TEST(VisualiserImage, NameIsAProgramWithExeInAnyCase) {
    const std::vector<std::string> programs = {"colorspace", "planes", "tunnel"};
    EXPECT_TRUE(isVisualiserName("planes.exe", programs));
    EXPECT_TRUE(isVisualiserName("Tunnel.EXE", programs));
    EXPECT_FALSE(isVisualiserName("planes", programs));
    EXPECT_FALSE(isVisualiserName("planes.exe.bak", programs));
    EXPECT_FALSE(isVisualiserName("lumigrab.exe", programs));
    EXPECT_FALSE(isVisualiserName("old\\planes.exe", programs));
    EXPECT_FALSE(isVisualiserName("", programs));
}

}  // namespace
