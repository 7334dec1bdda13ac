// The source policy, driven by tables of what happens and when, and checked
// against what it decides, says and shows after each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_notices.h"
#include "source_follower.h"

namespace {

// Builds a camera whose label and locator are both the given name. Open commands are written out
// by label, so "open Desk" in a table matches camera("Desk"). Colour defaults to true; cameraList
// passes false for names ending in '*'.
Source camera(const std::string& name, bool colour = true) {
    Source source;
    source.kind = SourceKind::Camera;
    source.label = name;
    source.locator = name;
    source.colour = colour;
    return source;
}

// Builds a URI source marked as a stream, with the URI as both label and locator. The scenario
// using it expects End to give "reopen", while the File source built by named expects "rewind".
Source stream(const std::string& uri) {
    Source source;
    source.kind = SourceKind::Uri;
    source.label = source.locator = uri;
    source.stream = true;
    return source;
}

// Builds a source the user names directly, such as a File, Device, Pipeline, Uri or Builtin. The
// text is both label and locator, and stream and colour keep the defaults of Source.
Source named(SourceKind kind, const std::string& text) {
    Source source;
    source.kind = kind;
    source.label = text;
    source.locator = text;
    return source;
}

// Each kind of step the tables can feed. apply turns each one into exactly one SourceFollower
// call. Fail, Busy, Denied and Invalid all go through failed() and differ only in their
// FailureKind and reason text.
enum class Event {
    Start,
    Frame,
    Fail,
    Busy,
    Denied,
    Invalid,
    End,
    CannotRewind,
    Plug,
    Pull,
    Tick,
    OtherWay
};

// One timed input to the follower, plus everything it must produce in response. Within a scenario
// the times never go down, because the follower only learns the time from the call arguments.
struct Step {
    // Seconds since the scenario began, passed as the time argument of the call that apply makes.
    double at;
    Event event;
    // Start: the cameras present, "," between names; Plug and Pull: one.
    // Fail and Invalid: the reason; Busy: the reason, when not the usual.
    std::string detail;
    // What follows, in order: the commands ("open NAME", "close",
    // "rewind", "reopen NAME", "stop STATUS"), then "say TEXT" for each
    // message holding TEXT, then "show WHAT" when what the file gets changed.
    std::vector<std::string> expected;
};

// A named table of steps played against one fresh follower, so no state carries over between
// scenarios.
struct Scenario {
    // Shown by SCOPED_TRACE, so a failure message says which scenario it came from.
    const char* name;
    SourceFollower::Settings settings;
    std::vector<Step> steps;
};

// Splits a comma list into cameras without trimming spaces. For example, "IR*,Desk" gives IR with
// colour false, then Desk with colour true. An empty string gives an empty list, which is how the
// named-source scenarios start with no cameras.
std::vector<Source> cameraList(const std::string& names) {
    std::vector<Source> cameras;
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(start, end - start);
        const bool colour = name.back() != '*';  // "IR*": greyscale or infrared only
        if (!colour) name.pop_back();
        cameras.push_back(camera(name, colour));
        // Skips past the comma. After the last name, end equals the size, so start moves past it
        // and the loop stops. For "Desk", find returns npos, end becomes 4 and start becomes 5.
        start = end + 1;
    }
    return cameras;
}

// The text used in "show" entries. "?" is only returned for a value outside the four listed cases.
const char* showingName(Showing showing) {
    switch (showing) {
        case Showing::Nothing: return "nothing";
        case Showing::Source: return "source";
        case Showing::LastPicture: return "last";
        case Showing::Builtin: return "builtin";
    }
    return "?";
}

// Makes exactly one follower call for the step, always passing step.at as the time.
void apply(SourceFollower& follower, const Step& step) {
    switch (step.event) {
        // An empty detail gives the follower no cameras, as in every scenario built with only().
        case Event::Start: follower.start(cameraList(step.detail), step.at); break;
        case Event::Frame: follower.frame(step.at); break;
        // The reason reaches the follower as given; the tables expect it back in brackets, as in
        // "Desk did not open (no video)".
        case Event::Fail: follower.failed({FailureKind::Other, step.detail}, step.at); break;
        case Event::Busy:
            // An empty detail falls back to the single-device busy text. A detail that lists
            // several ways replaces it, and the tables expect that detail to come back in
            // brackets.
            follower.failed({FailureKind::Busy,
                             step.detail.empty() ? "Device '/dev/video0' is busy" : step.detail},
                            step.at);
            break;
        case Event::Invalid: follower.failed({FailureKind::Invalid, step.detail}, step.at); break;
        case Event::Denied:
            // Denied ignores the step's detail and always gives the same reason.
            follower.failed({FailureKind::Denied, "permission denied"}, step.at);
            break;
        case Event::End: follower.ended(step.at); break;
        case Event::CannotRewind: follower.cannotRewind(step.at); break;
        // Plug and Pull use only the first name in the detail, so the detail must not be empty. A
        // name like "IR*" here would give a greyscale camera.
        case Event::Plug: follower.cameraAdded(cameraList(step.detail)[0], step.at); break;
        case Event::Pull: follower.cameraRemoved(cameraList(step.detail)[0], step.at); break;
        case Event::Tick: follower.tick(step.at); break;
        case Event::OtherWay: follower.retryingAnotherWay(step.at); break;
    }
}

// Turns what one step produced into strings, in the order that Step.expected uses: commands, then
// messages, then a possible show entry. It empties the follower's command and message queues, so
// each step is checked only against what its own call produced.
std::vector<std::string> outcome(SourceFollower& follower, Showing before,
                                 std::vector<AgentMessage>* messages) {
    std::vector<std::string> seen;
    for (const Command& command : follower.takeCommands()) {
        switch (command.kind) {
            case Command::Kind::Open: seen.push_back("open " + command.source.label); break;
            case Command::Kind::Close: seen.push_back("close"); break;
            case Command::Kind::Rewind: seen.push_back("rewind"); break;
            case Command::Kind::Reopen: seen.push_back("reopen " + command.source.label); break;
            case Command::Kind::Stop:
                // The status is written as a number. A named source that can never open is
                // expected to give "stop 1".
                seen.push_back("stop " + std::to_string(command.status));
                break;
        }
    }
    *messages = follower.takeMessages();
    for (const AgentMessage& message : *messages) seen.push_back("say " + message.text);
    // A show entry is added only when the display changed during this step. For example, the Frame
    // at 29.9 in "a working camera" keeps showing the source and so expects nothing.
    if (follower.showing() != before) {
        seen.push_back(std::string("show ") + showingName(follower.showing()));
    }
    return seen;
}

// An expected "say" entry holds part of the message; the others are exact.
bool matches(const std::string& expected, const std::string& seen) {
    // compare with a length of four checks only the prefix; an entry shorter than four characters
    // is compared whole and so never counts as a say entry. For example, "say restarting it"
    // matches "say camera 'Desk' sent no picture for 2 seconds; restarting it".
    if (expected.compare(0, 4, "say ") == 0) {
        return seen.compare(0, 4, "say ") == 0 &&
               seen.find(expected.substr(4)) != std::string::npos;
    }
    return expected == seen;
}

// Puts each item on its own indented line for failure output. An empty list prints "(nothing)", so
// a step that expects no output still shows clearly.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "\n    " + item;
    return text.empty() ? "\n    (nothing)" : text;
}

// Plays one scenario with its own follower. For each step it notes the display, applies the step,
// collects the outcome and compares it with the expected list. EXPECT is used rather than ASSERT,
// so a mismatch is reported with its time and the remaining steps still run.
void play(const Scenario& scenario) {
    SCOPED_TRACE(scenario.name);
    SourceFollower follower(scenario.settings);
    for (const Step& step : scenario.steps) {
        // Taken before apply so that outcome can tell whether this step changed the display.
        const Showing before = follower.showing();
        apply(follower, step);
        std::vector<AgentMessage> messages;
        const std::vector<std::string> seen = outcome(follower, before, &messages);
        // The counts must be equal, so an extra command or message fails the step even when every
        // expected entry was found. Pairs are compared in order, and the check stops at the first
        // one that differs.
        bool same = seen.size() == step.expected.size();
        for (std::size_t i = 0; same && i < seen.size(); ++i) {
            same = matches(step.expected[i], seen[i]);
        }
        EXPECT_TRUE(same) << "at " << step.at << " s: expected" << joined(step.expected)
                          << "\n  but saw" << joined(seen);
    }
}

// Settings with no source chosen: follow any camera, use the Pattern built-in picture, and leave
// the last two strings empty. The remembered-camera test sets preferred and preferredName after
// this.
SourceFollower::Settings bare() { return {Following::Any, {}, BuiltinPicture::Pattern, "", ""}; }
// Follows the given source by name. Its scenario expects that source to be waited for, and a
// different camera plugged in meanwhile ("Porch") to be ignored.
SourceFollower::Settings following(const Source& source) {
    return {Following::Named, source, BuiltinPicture::Pattern, "", ""};
}
// Turns following off, so only the given source is ever opened.
SourceFollower::Settings only(const Source& source) {
    return {Following::Off, source, BuiltinPicture::Pattern, "", ""};
}

// Timings the tables expect: the built-in picture appears 2 seconds after an open that has sent no
// frame (at 2.0, not at 1.9), and the camera is given up at 5 seconds. retryingAnotherWay at 3
// restarts that count, so the give-up moves to 8. Colour cameras are tried before '*' ones, and a
// camera that failed is not tried again later.
TEST(SourceFollower, BareStartTakesTheFirstCameraThatDeliversElseShowsTheBuiltInPicture) {
    const std::vector<Scenario> scenarios = {
        {"no camera: the built-in picture at once, without a word",
         bare(),
         {{0, Event::Start, "", {"show builtin"}}}},
        {"a working camera: nothing is said",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {0.4, Event::Frame, "", {"show source"}},
          {29.9, Event::Frame, "", {}},
          {30, Event::Tick, "", {}}}},
        {"a slow camera: the built-in picture until it delivers",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {1.9, Event::Tick, "", {}},
          {2.0, Event::Tick, "", {"show builtin"}},
          {3.5, Event::Frame, "", {"say using camera 'Desk'", "show source"}}}},
        {"a camera that fails: the next, then the built-in picture; not retried",
         bare(),
         {{0, Event::Start, "Desk,Hall", {"open Desk"}},
          {0.2,
           Event::Fail,
           "no video",
           {"close", "open Hall", "say Desk did not open (no video)"}},
          {0.3, Event::Fail, "no video", {"close", "say Hall did not open", "show builtin"}},
          {60, Event::Tick, "", {}}}},
        {"a camera that never delivers is given up after five seconds",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {2, Event::Tick, "", {"show builtin"}},
          {5, Event::Tick, "", {"close", "say Desk did not open (no picture arrived)"}}}},
        {"a camera tried another way gets its whole time again from then",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {3, Event::OtherWay, "", {}},
          {5, Event::Tick, "", {"show builtin"}},
          {7.9, Event::Tick, "", {}},
          {8, Event::Tick, "", {"close", "say Desk did not open (no picture arrived)"}}}},
        {"greyscale and infrared cameras are tried after colour ones",
         bare(),
         {{0, Event::Start, "IR*,Desk", {"open Desk"}},
          {0.2, Event::Fail, "broken", {"close", "open IR", "say Desk did not open (broken)"}},
          {0.5, Event::Frame, "", {"show source"}}}},
    };
    // Each scenario runs in turn, each with a fresh follower.
    for (const Scenario& scenario : scenarios) play(scenario);
}

TEST(SourceFollower, BusyOrRefusedCameraIsNamedOnceAndTakenOnceFree) {
    const std::vector<Scenario> scenarios = {
        {"busy at a bare start: retried with back-off, taken once free",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {0.1,
           Event::Busy,
           "",
           {"close", "say camera 'Desk' is busy: another program is using it", "show builtin"}},
          {1.0, Event::Tick, "", {}},
          {1.1, Event::Tick, "", {"open Desk"}},
          {1.2, Event::Busy, "", {"close"}},
          {3.1, Event::Tick, "", {}},
          {3.2, Event::Tick, "", {"open Desk"}},
          {3.3, Event::Busy, "", {"close"}},
          {7.3, Event::Tick, "", {"open Desk"}},
          {7.4, Event::Busy, "", {"close"}},
          // The wait stops growing at four seconds.
          {11.4, Event::Tick, "", {"open Desk"}},
          {11.6, Event::Frame, "", {"say using camera 'Desk'", "show source"}}}},
        {"refused: where to allow it, said once",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {0.1,
           Event::Denied,
           "",
           {"close", "say cannot use camera 'Desk': permission denied; ", "show builtin"}},
          {1.1, Event::Tick, "", {"open Desk"}},
          {1.2, Event::Denied, "", {"close"}},
          {3.2, Event::Tick, "", {"open Desk"}},
          {3.4, Event::Frame, "", {"say using camera 'Desk'", "show source"}}}},
        {"busy every way there is: each way named",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {0.1,
           Event::Busy,
           "through PipeWire: it did not start within 3 seconds; through V4L2: Device "
           "'/dev/video0' is busy",
           {"close",
            "say camera 'Desk' is busy: another program is using it (through PipeWire: it did "
            "not start within 3 seconds; through V4L2: Device '/dev/video0' is busy); taking it "
            "once it is free",
            "show builtin"}}}},
        {"a camera plugged in while another is busy is taken",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {0.1, Event::Busy, "", {"close", "say is busy", "show builtin"}},
          {0.5, Event::Plug, "Hall", {"open Desk"}},
          {0.6, Event::Busy, "", {"close", "open Hall"}},
          {0.9, Event::Frame, "", {"say using camera 'Hall'", "show source"}}}},
    };
    for (const Scenario& scenario : scenarios) play(scenario);
}

// Tables for a lost camera: its last picture is kept for 3 seconds (lost at 10, built-in at 13),
// and an error while running is retried one second after the close. A camera followed by name
// switches to the built-in picture 3 seconds after it is lost (5 to 8), and only that camera is
// opened again when it is plugged back in.
TEST(SourceFollower, LostCameraKeepsItsPictureThenTheBuiltInOneUntilACameraIsBack) {
    const std::vector<Scenario> scenarios = {
        {"pulled out, another plugged in",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {0.3, Event::Frame, "", {"show source"}},
          {10,
           Event::Pull,
           "Desk",
           {"close", "say lost camera 'Desk': it was unplugged; keeping its last picture",
            "show last"}},
          {11, Event::Tick, "", {}},
          {12.9, Event::Tick, "", {}},
          {13, Event::Tick, "", {"say no camera; showing the built-in picture", "show builtin"}},
          {20, Event::Plug, "Hall", {"open Hall"}},
          {20.3, Event::Frame, "", {"say using camera 'Hall'", "show source"}}}},
        {"an error while running: retried every second, back before the built-in picture",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {0.3, Event::Frame, "", {"show source"}},
          {5,
           Event::Fail,
           "Could not read from resource",
           {"close", "say lost camera 'Desk': Could not read from resource", "show last"}},
          {6, Event::Tick, "", {"open Desk"}},
          {6.2, Event::Fail, "Could not read from resource", {"close"}},
          {7.2, Event::Tick, "", {"open Desk"}},
          {7.5, Event::Frame, "", {"say using camera 'Desk'", "show source"}}}},
        {"a camera named by the user is waited for, not replaced",
         following(camera("Desk")),
         {{0, Event::Start, "Desk,Hall", {"open Desk"}},
          {0.3, Event::Frame, "", {"show source"}},
          {5,
           Event::Pull,
           "Desk",
           {"close",
            "say lost source 'Desk': it was unplugged; showing the built-in picture until it "
            "returns",
            "show last"}},
          {6, Event::Tick, "", {}},
          // Never a frozen picture, for any source.
          {8, Event::Tick, "", {"show builtin"}},
          {20, Event::Tick, "", {}},
          {21, Event::Plug, "Porch", {}},
          {22, Event::Plug, "Desk", {"open Desk"}},
          {22.3, Event::Frame, "", {"say source 'Desk' is back", "show source"}}}},
    };
    for (const Scenario& scenario : scenarios) play(scenario);
}

// A camera that sends nothing for 2 seconds after its last frame is reopened (0.5 to 2.5). If it
// is still silent 2 seconds later it is closed and lost (4.5), then opened again a second after
// that. In the first scenario the open at 5.5 is closed at 10.5, with no frame 5 seconds after
// opening. A File source is never treated as stalled.
TEST(SourceFollower, SilentCameraIsRestartedOnceThenLostUntilItSendsAgain) {
    const std::vector<Scenario> scenarios = {
        {"silent for good at a bare start",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {0.5, Event::Frame, "", {"show source"}},
          {2.4, Event::Tick, "", {}},
          {2.5,
           Event::Tick,
           "",
           {"reopen Desk", "say camera 'Desk' sent no picture for 2 seconds; restarting it"}},
          {4.5,
           Event::Tick,
           "",
           {"close", "say lost camera 'Desk': it sends no pictures; keeping its last picture",
            "show last"}},
          {5.5, Event::Tick, "", {"open Desk"}},
          {7.5, Event::Tick, "", {"say no camera; showing the built-in picture", "show builtin"}},
          {10.5, Event::Tick, "", {"close"}},
          {11.5, Event::Tick, "", {"open Desk"}},
          {12, Event::Frame, "", {"say using camera 'Desk'", "show source"}}}},
        {"sending again after the restart: nothing more is said",
         bare(),
         {{0, Event::Start, "Desk", {"open Desk"}},
          {0.5, Event::Frame, "", {"show source"}},
          {2.5, Event::Tick, "", {"reopen Desk", "say restarting it"}},
          {3.0, Event::Frame, "", {}},
          {4.9, Event::Tick, "", {}},
          // Silent again later: restarted again.
          {5.0, Event::Tick, "", {"reopen Desk", "say restarting it"}}}},
        {"a camera device the user named",
         only(named(SourceKind::Device, "/dev/video0")),
         {{0, Event::Start, "", {"open /dev/video0"}},
          {0.5, Event::Frame, "", {"show source"}},
          {2.5,
           Event::Tick,
           "",
           {"reopen /dev/video0", "say camera '/dev/video0' sent no picture"}},
          {4.5,
           Event::Tick,
           "",
           {"close", "say lost source '/dev/video0': it sends no pictures; showing the built-in",
            "show last"}},
          {5.5, Event::Tick, "", {"open /dev/video0"}},
          {5.7, Event::Frame, "", {"say source '/dev/video0' is back", "show source"}}}},
        {"a file that pauses is not a stalled camera",
         only(named(SourceKind::File, "clip.mp4")),
         {{0, Event::Start, "", {"open clip.mp4"}},
          {0.5, Event::Frame, "", {"show source"}},
          {30, Event::Tick, "", {}}}},
    };
    for (const Scenario& scenario : scenarios) play(scenario);
}

TEST(SourceFollower, NamedSourcesFailAtStartPlayInALoopAndAreRetriedWhenLost) {
    // The whole pipeline text is both label and locator, so the open and "is back" entries repeat
    // it in full.
    const Source pipeline = named(SourceKind::Pipeline, "videotestsrc ! identity error-after=15");
    const std::vector<Scenario> scenarios = {
        {"a named source that never opens ends the agent",
         only(named(SourceKind::File, "notes.txt")),
         {{0, Event::Start, "", {"open notes.txt"}},
          {0.2,
           Event::Fail,
           "could not determine type of stream",
           {"close", "stop 1",
            "say cannot open source 'notes.txt': could not determine type of stream"}},
          {5, Event::Tick, "", {}}}},
        {"a stream that never opens: ten seconds, then the built-in picture and retries, ever "
         "less often but never given up",
         only(named(SourceKind::Uri, "rtsp://cam/stream")),
         {{0, Event::Start, "", {"open rtsp://cam/stream"}},
          {9.9, Event::Tick, "", {}},
          {10,
           Event::Tick,
           "",
           {"close",
            "say cannot open source 'rtsp://cam/stream': no picture arrived; trying again until "
            "it opens",
            "show builtin"}},
          {11, Event::Tick, "", {"open rtsp://cam/stream"}},
          {11.2, Event::Fail, "no picture arrived", {"close"}},
          {13.2, Event::Tick, "", {"open rtsp://cam/stream"}},
          // A new reason is news; the same one again is not.
          {13.4,
           Event::Fail,
           "Could not connect to server",
           {"close", "say cannot open source 'rtsp://cam/stream': Could not connect to server"}},
          {16.3, Event::Tick, "", {}},
          {16.4, Event::Tick, "", {"open rtsp://cam/stream"}},
          {16.5, Event::Fail, "Could not connect to server", {"close"}},
          // The wait stops growing at three seconds: a server that answers
          // again is used within a few.
          {19.4, Event::Tick, "", {}},
          {19.5, Event::Tick, "", {"open rtsp://cam/stream"}},
          {19.8, Event::Frame, "", {"say source 'rtsp://cam/stream' opened", "show source"}}}},
        {"a camera busy at start: said once, the built-in picture, taken once free",
         only(named(SourceKind::Device, "/dev/video0")),
         {{0, Event::Start, "", {"open /dev/video0"}},
          {0.1,
           Event::Busy,
           "",
           {"close", "say camera '/dev/video0' is busy: another program is using it",
            "show builtin"}},
          {1.1, Event::Tick, "", {"open /dev/video0"}},
          {1.2, Event::Busy, "", {"close"}},
          {3.2, Event::Tick, "", {"open /dev/video0"}},
          {3.3, Event::Frame, "", {"say source '/dev/video0' opened", "show source"}}}},
        {"a source that can never play ends the agent at start",
         only(named(SourceKind::Uri, "rtsp://cam/h265")),
         {{0, Event::Start, "", {"open rtsp://cam/h265"}},
          {0.5,
           Event::Invalid,
           "no decoder for H.265",
           {"close", "stop 1", "say cannot open source 'rtsp://cam/h265': no decoder for H.265"}}}},
        {"a network stream lost: its last picture, then the built-in one, retried ever less often",
         only(stream("rtsp://cam/stream")),
         {{0, Event::Start, "", {"open rtsp://cam/stream"}},
          {0.5, Event::Frame, "", {"show source"}},
          {2.5,
           Event::Tick,
           "",
           {"reopen rtsp://cam/stream", "say source 'rtsp://cam/stream' sent no picture"}},
          {3,
           Event::Fail,
           "Could not connect to server",
           {"close", "say lost source", "show last"}},
          {4, Event::Tick, "", {"open rtsp://cam/stream"}},
          {4.1, Event::Fail, "Could not connect to server", {"close"}},
          {6, Event::Tick, "", {"show builtin"}},
          {6.1, Event::Tick, "", {"open rtsp://cam/stream"}},
          {6.2, Event::Fail, "Could not connect to server", {"close"}},
          {10.2, Event::Tick, "", {"open rtsp://cam/stream"}},
          {10.4, Event::Frame, "", {"say source 'rtsp://cam/stream' is back", "show source"}},
          // A stream that ends is opened again, quietly, not rewound; one
          // that then fails is lost.
          {11.5, Event::Frame, "", {}},
          {12, Event::End, "", {"reopen rtsp://cam/stream"}},
          {12.5, Event::Frame, "", {}},
          {13, Event::Frame, "", {}},
          {13.5, Event::End, "", {"reopen rtsp://cam/stream"}},
          {13.7,
           Event::Fail,
           "Could not connect to server",
           {"close", "say lost source 'rtsp://cam/stream': Could not connect", "show last"}}}},
        {"a file plays again from its start, a still picture reopened once a second",
         only(named(SourceKind::File, "clip.mp4")),
         {{0, Event::Start, "", {"open clip.mp4"}},
          {0.1, Event::Frame, "", {"show source"}},
          {10, Event::End, "", {"rewind"}},
          {10.1, Event::End, "", {}},
          {10.25, Event::Tick, "", {"rewind"}},
          {10.3, Event::CannotRewind, "", {}},
          {11.2, Event::Tick, "", {}},
          {11.25, Event::Tick, "", {"reopen clip.mp4"}}}},
        {"a pipeline that fails is retried every second and said to be back",
         only(pipeline),
         {{0, Event::Start, "", {"open videotestsrc ! identity error-after=15"}},
          {0.5, Event::Frame, "", {"show source"}},
          {1,
           Event::Fail,
           "Failed after iterations as requested",
           {"close", "say lost source 'videotestsrc", "show last"}},
          {2, Event::Tick, "", {"open videotestsrc ! identity error-after=15"}},
          {2.5,
           Event::Frame,
           "",
           {"say source 'videotestsrc ! identity error-after=15' is back", "show source"}}}},
        {"a built-in picture named by the user needs nothing opened",
         only(named(SourceKind::Builtin, "red")),
         {{0, Event::Start, "", {"show builtin"}}}},
    };
    for (const Scenario& scenario : scenarios) play(scenario);
}

// The remembered camera is matched by preferred against the camera label "Hall", while
// preferredName ("Hall Cam") appears in the "not connected" message. Plugging Hall in closes the
// working camera and shows its last picture. If Hall then fails, the camera that was in use before
// is opened again.
TEST(SourceFollower, RememberedCameraIsTakenFirstWheneverItIsThere) {
    SourceFollower::Settings remembered = bare();
    // Compared with camera labels; "Hall" in a Start or Plug list is this camera.
    remembered.preferred = "Hall";
    remembered.preferredName = "Hall Cam";
    const std::vector<Scenario> scenarios = {
        {"present at start: taken before the others",
         remembered,
         {{0, Event::Start, "Desk,Hall", {"open Hall"}}, {0.3, Event::Frame, "", {"show source"}}}},
        {"missing at start: said, another camera meanwhile, and taken when plugged in",
         remembered,
         {{0,
           Event::Start,
           "Desk",
           {"open Desk", "say the remembered camera 'Hall Cam' is not connected"}},
          {0.3, Event::Frame, "", {"show source"}},
          {9, Event::Plug, "Hall", {"close", "open Hall", "show last"}},
          {9.2, Event::Frame, "", {"say using camera 'Hall'", "show source"}}}},
        {"plugged in but broken: the camera before comes back",
         remembered,
         {{0, Event::Start, "Desk", {"open Desk", "say is not connected"}},
          {0.3, Event::Frame, "", {"show source"}},
          {9, Event::Plug, "Hall", {"close", "open Hall", "show last"}},
          {9.1, Event::Fail, "no video", {"close", "open Desk", "say Hall did not open"}},
          {9.4, Event::Frame, "", {"show source"}}}},
    };
    for (const Scenario& scenario : scenarios) play(scenario);
}

// Runs one camera through a busy failure, a retry that delivers, and an unplug. Exactly three
// messages are expected, carrying the notices Busy, Back and Lost in that order.
TEST(SourceFollower, OnlyWhatAUserCanActOnIsANotice) {
    SourceFollower follower(bare());
    follower.start({camera("Desk")}, 0);
    follower.failed({FailureKind::Busy, "busy"}, 0.1);
    follower.tick(1.1);
    follower.frame(1.3);
    follower.cameraRemoved(camera("Desk"), 5);
    std::vector<Notice> notices;
    for (const AgentMessage& message : follower.takeMessages()) notices.push_back(message.notice);
    EXPECT_EQ(notices, (std::vector<Notice>{Notice::Busy, Notice::Back, Notice::Lost}));
}

// DesktopNotices keeps state between calls, so the order of the rows matters. Back right after
// Terminal shows nothing; Back after Busy shows "Camera working again"; a second Back shows
// nothing again. Each body shown is the text with its first letter capitalised and a full stop
// added.
TEST(DesktopNotices, TroublesAreShownAndTheirEndOnlyAfterOne) {
    struct Row {
        Notice notice;
        const char* text;
        const char* title;  // empty: no notification
        const char* body;
    };
    const std::vector<Row> rows = {
        {Notice::Terminal, "Desk did not open (no video); trying the next source", "", ""},
        // Taking a camera that was plugged in is no trouble's end.
        {Notice::Back, "using camera 'Desk'", "", ""},
        {Notice::Busy, "camera 'Desk' is busy: another program is using it", "Camera busy",
         "Camera 'Desk' is busy: another program is using it."},
        {Notice::Back, "using camera 'Desk'", "Camera working again", "Using camera 'Desk'."},
        {Notice::Back, "using camera 'Hall'", "", ""},
        {Notice::Stalled, "camera 'Hall' sent no picture for 2 seconds; restarting it",
         "Camera sends no pictures", "Camera 'Hall' sent no picture for 2 seconds; restarting it."},
        {Notice::Lost, "lost camera 'Hall': it sends no pictures; keeping its last picture",
         "Camera lost", "Lost camera 'Hall': it sends no pictures; keeping its last picture."},
        {Notice::Denied, "cannot use camera 'Desk': permission denied; add yourself",
         "Camera not allowed", "Cannot use camera 'Desk': permission denied; add yourself."},
        {Notice::Unsupported, "cameras need a feature pack; add it in Settings",
         "Cameras unavailable", "Cameras need a feature pack; add it in Settings."},
    };
    DesktopNotices notices;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // An empty result means no desktop notification is raised for this notice and text.
        const std::optional<DesktopNotice> shown = notices.consider({row.notice, row.text});
        // ASSERT ends the test at the first row whose notification presence is wrong, so the later
        // rows, whose outcome depends on the state built so far, are not checked.
        ASSERT_EQ(shown.has_value(), std::string(row.title) != "");
        if (!shown) continue;
        EXPECT_EQ(shown->title, row.title);
        EXPECT_EQ(shown->body, row.body);
    }
}

}  // namespace
