#include <windows.h>

#include "agent_harness.h"
#include "capture_agent.h"
#include "capture_file.h"
#include "windows_test_support.h"

namespace contract {

struct CaptureFolder::Parts {};

// Every agent of the session writes the one capture file, so no agent may
// be left over from elsewhere while a test owns it.
CaptureFolder::CaptureFolder() : parts_(std::make_unique<Parts>()) {
    if (FindWindowA(nullptr, captureAgentTitle) != nullptr) {
        throw std::runtime_error("an agent from elsewhere runs");
    }
    removeFrame();
}

CaptureFolder::~CaptureFolder() = default;

std::string CaptureFolder::capturePath() const { return ::capturePath(); }
Bytes CaptureFolder::frame() const { return readWholeFile(capturePath()); }
void CaptureFolder::writeFrame(const Bytes& frame) const { writeWholeFile(capturePath(), frame); }
void CaptureFolder::removeFrame() const { DeleteFileA(capturePath().c_str()); }

bool CaptureFolder::waitForFrame(const Bytes& expected, double seconds) const {
    return ::waitForFrame(expected, seconds);
}

long CaptureFolder::readAsVisualiser(std::uint8_t* frame, std::size_t size) const {
    return readCaptureFile(frame, size);
}

bool CaptureFolder::untouched() const { return !fileExists(capturePath()) && noLeftovers(); }

bool CaptureFolder::noLeftovers() const {
    char directory[MAX_PATH];
    if (!captureDirectory(directory, sizeof directory)) return false;
    WIN32_FIND_DATAA found;
    const std::string pattern = std::string(directory) + "\\." + captureFileName + ".*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return true;
    FindClose(search);
    return false;
}

struct AgentRun::Parts {
    AgentProcess agent;
};

AgentRun::AgentRun(const CaptureFolder&, const std::vector<std::string>& args)
    : parts_(new Parts{AgentProcess(args)}) {}

AgentRun::~AgentRun() = default;
long AgentRun::pid() const { return long(parts_->agent.pid()); }
bool AgentRun::waitExit(double seconds) { return parts_->agent.waitExit(seconds); }
int AgentRun::exitStatus() const { return parts_->agent.exitStatus(); }
bool AgentRun::askToStop(double seconds) { return parts_->agent.closeWindow(seconds); }
std::string AgentRun::standardOutput() const { return parts_->agent.standardOutput(); }
std::string AgentRun::errorOutput() const { return parts_->agent.errorOutput(); }

std::vector<std::pair<std::vector<std::string>, std::string>> systemBadOptions() {
    return {{{"--pipeline", "videotestsrc"}, "GStreamer"}};
}

double nowSeconds() { return ::nowSeconds(); }
void sleepSeconds(double seconds) { Sleep(DWORD(seconds * 1000)); }
std::vector<std::string> nonEmptyLines(const std::string& text) { return ::nonEmptyLines(text); }

}  // namespace contract
