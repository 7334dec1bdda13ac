/*
 * Runs the contract tests on Windows, where every agent of the session writes one capture file at
 * a fixed path, so CaptureFolder keeps no state. Its constructor refuses to go on while an agent
 * window from elsewhere exists, and it removes any old capture file. AgentRun wraps AgentProcess
 * and stops it by closing its window. CameraDesk points environment variables at a temporary
 * folder and the pretend-camera DLL. Each plug or unplug then sends WM_DEVICECHANGE to the agent's
 * window, as Windows would for a real camera.
 */
#include <windows.h>
// These need windows.h first.
#include <dbt.h>
#include <ks.h>
#include <ksmedia.h>

#include <string>
#include <vector>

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
    // Each test starts without a capture file, so an old one cannot satisfy waitForFrame or spoil
    // untouched.
    removeFrame();
}

CaptureFolder::~CaptureFolder() = default;

std::string CaptureFolder::capturePath() const { return ::capturePath(); }
Bytes CaptureFolder::frame() const { return readWholeFile(capturePath()); }
void CaptureFolder::writeFrame(const Bytes& frame) const { writeWholeFile(capturePath(), frame); }
// A failed delete is ignored, as when there is no file.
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
    // If the folder cannot be found, this reports leftovers, so the test fails rather than passes.
    if (!captureDirectory(directory, sizeof directory)) return false;
    WIN32_FIND_DATAA found;
    // Temporary files are looked for as a dot, the capture file name, a dot and anything after it.
    const std::string pattern = std::string(directory) + "\\." + captureFileName + ".*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    // INVALID_HANDLE_VALUE means nothing matched, so nothing is left over; any match closes the
    // search and reports false.
    if (search == INVALID_HANDLE_VALUE) return true;
    FindClose(search);
    return false;
}

struct AgentRun::Parts {
    AgentProcess agent;
};

// The folder is unused because the agent always writes the session's one path.
AgentRun::AgentRun(const CaptureFolder&, const std::vector<std::string>& args)
    : parts_(new Parts{AgentProcess(args)}) {}

AgentRun::~AgentRun() = default;
long AgentRun::pid() const { return long(parts_->agent.pid()); }
bool AgentRun::waitExit(double seconds) { return parts_->agent.waitExit(seconds); }
int AgentRun::exitStatus() const { return parts_->agent.exitStatus(); }
bool AgentRun::askToStop(double seconds) { return parts_->agent.closeWindow(seconds); }
std::string AgentRun::standardOutput() const { return parts_->agent.standardOutput(); }
std::string AgentRun::errorOutput() const { return parts_->agent.errorOutput(); }

// The pretend cameras of test_cameras_dll.cpp, which the agent loads in
// place of Media Foundation's.
struct CameraDesk::Parts {
    TempFolder folder;
};

namespace {

// As Windows tells a window of a camera's interface, here of its newest
// class.
void tellAgent(WPARAM event, const std::string& name) {
    HWND agent = FindWindowA(nullptr, captureAgentTitle);
    // With no agent window running, the change stays only in the camera folder.
    if (agent == nullptr) return;
    // Each byte of the name is widened to one wchar_t, so only ASCII names come through unchanged.
    const std::wstring link = L"\\\\?\\pretend#" + std::wstring(name.begin(), name.end());
    // The struct's own one-element dbcc_name gives room for the terminating zero, and the vector
    // starts zeroed.
    std::vector<unsigned char> message(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                       link.size() * sizeof(wchar_t));
    auto* device = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(message.data());
    device->dbcc_size = DWORD(message.size());
    device->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The class of video cameras, the newest camera interface class.
    device->dbcc_classguid = {STATIC_KSCATEGORY_VIDEO_CAMERA};
    link.copy(device->dbcc_name, link.size());
    // The send is synchronous, so the agent has handled the change when plug or unplug returns.
    // The 5000 ms limit and SMTO_ABORTIFHUNG stop a hung agent from blocking the test.
    SendMessageTimeoutW(agent, WM_DEVICECHANGE, event, LPARAM(device), SMTO_ABORTIFHUNG, 5000,
                        nullptr);
}

}  // namespace

CameraDesk::CameraDesk() : parts_(std::make_unique<Parts>()) {
    SetEnvironmentVariableA("LUMIGRAB_TEST_CAMERAS", parts_->folder.path().c_str());
    // Agents started after this inherit both variables.
    SetEnvironmentVariableA("LUMIGRAB_TEST_CAMERA_LIBRARY",
                            (programFolder() + "\\lumigrab_test_cameras.dll").c_str());
}

CameraDesk::~CameraDesk() {
    // A null value deletes the variable.
    SetEnvironmentVariableA("LUMIGRAB_TEST_CAMERAS", nullptr);
    SetEnvironmentVariableA("LUMIGRAB_TEST_CAMERA_LIBRARY", nullptr);
}

void CameraDesk::plug(const std::string& name, const std::string& colour,
                      const std::string& behaviour) {
    const std::string aside = parts_->folder.file("." + name);
    const std::string text = colour + " " + behaviour;
    writeWholeFile(aside, Bytes(text.begin(), text.end()));
    // Replacing the existing file lets a second plug of the same name change how the camera
    // behaves.
    MoveFileExA(aside.c_str(), parts_->folder.file(name).c_str(), MOVEFILE_REPLACE_EXISTING);
    // Sent only after the file is in place, so the agent reads the new contents.
    tellAgent(DBT_DEVICEARRIVAL, name);
}

void CameraDesk::unplug(const std::string& name) {
    // The file goes first, so the agent finds the camera gone when told.
    DeleteFileA(parts_->folder.file(name).c_str());
    tellAgent(DBT_DEVICEREMOVECOMPLETE, name);
}

std::vector<std::pair<std::vector<std::string>, std::string>> systemBadOptions() {
    return {{{"--pipeline", "videotestsrc"}, "GStreamer"},
            {{"--latency", "200"}, "GStreamer"},
            {{"--serve", "8554"}, "Linux"}};
}

double nowSeconds() { return ::nowSeconds(); }
// Sleep takes milliseconds, so 0.25 seconds becomes 250, and anything under a millisecond is cut
// off.
void sleepSeconds(double seconds) { Sleep(DWORD(seconds * 1000)); }
std::vector<std::string> nonEmptyLines(const std::string& text) { return ::nonEmptyLines(text); }

}  // namespace contract
