/*
 * Runs the contract tests on Linux by steering the agent and the visualisers' reader through
 * environment variables. CaptureFolder points XDG_RUNTIME_DIR at a temporary folder and puts back
 * the old value when it goes. CameraDesk points GStreamer's plugin path and registry, and the
 * pretend cameras' folder, at test data. AgentRun wraps the support library's Agent and gives it
 * the capture file's folder. The variables are process-wide, so a CaptureFolder or CameraDesk has
 * to exist before the AgentRun meant to see it.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "agent_harness.h"
#include "agent_test_support.h"
#include "capture_file.h"

namespace contract {

struct CaptureFolder::Parts {
    TempDir runtime;
    // The old value and whether there was one, so that a variable set to empty comes back empty
    // rather than being removed.
    std::string previous;
    bool hadPrevious = false;
};

// The visualisers' reader finds the file through XDG_RUNTIME_DIR, as the
// agent does.
CaptureFolder::CaptureFolder() : parts_(std::make_unique<Parts>()) {
    if (const char* value = getenv("XDG_RUNTIME_DIR")) {
        parts_->previous = value;
        parts_->hadPrevious = true;
    }
    // The final 1 replaces any value already there.
    setenv("XDG_RUNTIME_DIR", parts_->runtime.path().c_str(), 1);
}

CaptureFolder::~CaptureFolder() {
    if (parts_->hadPrevious) {
        setenv("XDG_RUNTIME_DIR", parts_->previous.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

std::string CaptureFolder::capturePath() const { return capturePathIn(parts_->runtime.path()); }
Bytes CaptureFolder::frame() const { return readWholeFile(capturePath()); }
void CaptureFolder::writeFrame(const Bytes& frame) const { writeWholeFile(capturePath(), frame); }
// Errors from unlink are ignored, so removing a frame that is not there is harmless.
void CaptureFolder::removeFrame() const { unlink(capturePath().c_str()); }

bool CaptureFolder::waitForFrame(const Bytes& expected, double seconds) const {
    return eventually(seconds, [&] {
        const Bytes now = frame();
        // A file that is still short of captureFrameBytes never counts; an empty `expected`
        // accepts any whole frame.
        return now.size() == captureFrameBytes && (expected.empty() || now == expected);
    });
}

long CaptureFolder::readAsVisualiser(std::uint8_t* frame, std::size_t size) const {
    return readCaptureFile(frame, size);
}

// Any entry at all, including the lock, counts as touched.
bool CaptureFolder::untouched() const { return parts_->runtime.entries().empty(); }

bool CaptureFolder::noLeftovers() const {
    for (const std::string& name : parts_->runtime.entries()) {
        // Only the capture file and the lock may stay, so a leftover temporary file makes this
        // false.
        if (name != captureFileName && name != "lumigrab.lock") return false;
    }
    return true;
}

struct AgentRun::Parts {
    Agent agent;
};

// The folder is the capture path cut at its last '/': "/run/t/file" gives "/run/t".
AgentRun::AgentRun(const CaptureFolder& folder, const std::vector<std::string>& args)
    : parts_(
          new Parts{Agent(args, folder.capturePath().substr(0, folder.capturePath().rfind('/')))}) {
}

AgentRun::~AgentRun() = default;
long AgentRun::pid() const { return long(parts_->agent.pid()); }
bool AgentRun::waitExit(double seconds) { return parts_->agent.waitExit(seconds); }
int AgentRun::exitStatus() const { return parts_->agent.exitStatus(); }
bool AgentRun::askToStop(double seconds) {
    // Signals only a real pid, because kill with 0 or a negative pid would reach a whole process
    // group.
    if (parts_->agent.pid() > 0) kill(parts_->agent.pid(), SIGTERM);
    return parts_->agent.waitExit(seconds);
}
std::string AgentRun::standardOutput() const { return parts_->agent.standardOutput(); }
std::string AgentRun::errorOutput() const { return parts_->agent.errorOutput(); }

// The GStreamer cameras of the Linux agent's tests (test_camera_plugin.cpp);
// the desktop's own camera providers are off, so that no real camera gets in.
struct CameraDesk::Parts {
    TempDir folder;
};

namespace {
// The variables the constructor sets, so the destructor can clear them; the two lists have to
// match.
const char* const cameraVariables[] = {"GST_PLUGIN_PATH", "GST_REGISTRY", "LUMIGRAB_TEST_CAMERAS",
                                       "GST_PLUGIN_FEATURE_RANK"};
}

CameraDesk::CameraDesk() : parts_(std::make_unique<Parts>()) {
    setenv("GST_PLUGIN_PATH", LUMIGRAB_TEST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", LUMIGRAB_TEST_REGISTRY, 1);
    setenv("LUMIGRAB_TEST_CAMERAS", parts_->folder.path().c_str(), 1);
    // Gives the desktop's own camera providers rank NONE, so only the pretend cameras show up.
    setenv("GST_PLUGIN_FEATURE_RANK", "v4l2deviceprovider:NONE,pipewiredeviceprovider:NONE", 1);
}

CameraDesk::~CameraDesk() {
    // Unsets rather than restores, so any value set before the desk existed is lost.
    for (const char* name : cameraVariables) unsetenv(name);
}

void CameraDesk::plug(const std::string& name, const std::string& colour,
                      const std::string& behaviour) {
    // Written aside and renamed, so the cameras never see half a file.
    const std::string aside = parts_->folder.path() + "/." + name;
    // With no behaviour the text is the colour and a trailing space, such as "ff0000 ".
    const std::string text = colour + " " + behaviour;
    writeWholeFile(aside, Bytes(text.begin(), text.end()));
    // rename replaces an existing camera file in a single step, so plugging the same name again
    // changes how it behaves.
    rename(aside.c_str(), parts_->folder.file(name).c_str());
}

void CameraDesk::unplug(const std::string& name) { unlink(parts_->folder.file(name).c_str()); }

std::vector<std::pair<std::vector<std::string>, std::string>> systemBadOptions() {
    return {{{"--pipeline", "videotestsrc", "--source", "red"}, "cannot be used together"}};
}

double nowSeconds() { return monotonicSeconds(); }
void sleepSeconds(double seconds) { ::sleepSeconds(seconds); }
// The calls qualified with :: reach the support library's global functions rather than recursing
// into these ones.
std::vector<std::string> nonEmptyLines(const std::string& text) { return ::nonEmptyLines(text); }

}  // namespace contract
