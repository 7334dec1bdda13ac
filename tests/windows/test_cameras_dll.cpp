// Pretend cameras for the Windows agent, loaded by it where
// LUMIGRAB_TEST_CAMERA_LIBRARY names this DLL (see the agent's
// test_camera_library.h). They read the folder in LUMIGRAB_TEST_CAMERAS as
// the Linux tests' GStreamer cameras do (test_camera_plugin.cpp): each
// regular file is a camera named by the file, whose contents are its solid
// colour RRGGBB and words that make it misbehave ("grey", "busy", "denied",
// "silent"). Each camera is a media source (pretend_camera.h) that looks at
// its file before each picture, so that the agent reads it as it reads a
// real camera. Windows would then tell the agent's window; the tests do that
// themselves.
#include <mfapi.h>
#include <mferror.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pretend_camera.h"

namespace {

constexpr const char* locatorPrefix = "\\\\?\\pretend#";

struct CameraFile {
    bool present = false;
    unsigned colour = 0x808080;
    bool grey = false, busy = false, denied = false, silent = false;
};

std::string folder() {
    const char* value = std::getenv("LUMIGRAB_TEST_CAMERAS");
    return value != nullptr ? value : "";
}

CameraFile readCamera(const std::string& name) {
    CameraFile camera;
    std::ifstream in(folder() + "\\" + name);
    if (!in) return camera;
    camera.present = true;
    std::string text;
    in >> text;
    if (text.size() == 6 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        camera.colour = unsigned(std::stoul(text, nullptr, 16));
    }
    while (in >> text) {
        camera.grey |= text == "grey";
        camera.busy |= text == "busy";
        camera.denied |= text == "denied";
        camera.silent |= text == "silent";
    }
    return camera;
}

// In name order, as the Linux provider lists them; a name starting with a
// dot is a file being written.
std::vector<std::string> cameraNames() {
    std::vector<std::string> names;
    if (folder().empty()) return names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder() + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (found.cFileName[0] != '.' && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Modes enough for the agent to choose among: two sizes, two rates, and a
// YUV mode it would have to convert. A greyscale camera offers only L8.
const std::vector<PretendMode> colourModes = {
    {MFVideoFormat_NV12, 640, 480, 30},
    {MFVideoFormat_RGB32, 640, 480, 30},
    {MFVideoFormat_RGB32, 320, 240, 15},
    {MFVideoFormat_RGB32, 320, 240, 30},
};
const std::vector<PretendMode> greyModes = {
    {MFVideoFormat_L8, 640, 480, 30},
    {MFVideoFormat_L8, 320, 240, 30},
};

void takeColour(const CameraFile& file, PretendCameraSettings* settings) {
    settings->blue = file.colour & 0xFF;
    settings->green = (file.colour >> 8) & 0xFF;
    settings->red = (file.colour >> 16) & 0xFF;
    settings->sends = !file.silent;
    settings->plugged = file.present;
}

}  // namespace

extern "C" __declspec(dllexport) size_t lumigrabTestCameras(char* text, size_t capacity) {
    std::string lines;
    for (const std::string& name : cameraNames())
        lines += locatorPrefix + name + "\t" + name + "\n";
    if (text != nullptr) lines.copy(text, capacity);
    return lines.size();
}

// A camera refused or busy cannot even be described, as a device that
// cannot be opened; one that is gone is not found.
extern "C" __declspec(dllexport) IMFMediaSource* lumigrabTestCameraSource(const char* locator,
                                                                          HRESULT* result) {
    const std::string text = locator;
    const std::string prefix = locatorPrefix;
    const std::string name =
        text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : std::string();
    const CameraFile file = name.empty() ? CameraFile() : readCamera(name);
    if (!file.present) {
        *result = MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
        return nullptr;
    }
    PretendCameraSettings settings;
    takeColour(file, &settings);
    settings.modes = file.grey ? greyModes : colourModes;
    settings.refusal = file.denied ? E_ACCESSDENIED
                       : file.busy ? MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED
                                   : S_OK;
    settings.now = [name](PretendCameraSettings& now) { takeColour(readCamera(name), &now); };
    IMFMediaSource* source = newPretendCamera(settings, std::make_shared<PretendCameraLog>());
    *result = source != nullptr ? S_OK : E_OUTOFMEMORY;
    return source;
}
