// Pretend cameras for the Windows agent, loaded by it where
// LUMIGRAB_TEST_CAMERA_LIBRARY names this DLL (see the agent's
// test_camera_library.h). They read the folder in LUMIGRAB_TEST_CAMERAS as
// the Linux tests' GStreamer cameras do (test_camera_plugin.cpp): each
// regular file is a camera named by the file, whose contents say its colour
// and how it misbehaves (pretend_camera_file.h); "wide" pictures come as
// NV12, as a decoder gives them. Windows would then tell the agent's window;
// the tests do that themselves.
#include <mferror.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pretend_camera_file.h"

namespace {

constexpr int width = 320, height = 240;
constexpr int wideWidth = 640, wideHeight = 360;
// The agent's test_camera_library.h names these.
constexpr int layoutBgrx = 0, layoutNv12 = 1;
constexpr DWORD framePeriodMilliseconds = 33;
constexpr const char* locatorPrefix = "\\\\?\\pretend#";

struct CameraFile : PretendCameraFile {
    bool present = false;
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
    static_cast<PretendCameraFile&>(camera) = readPretendCameraFile(in);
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

struct Camera {
    std::string name;
    HANDLE interrupted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<unsigned char> picture;
};

// Studio-range BT.601, as decoders give it.
unsigned char clamped(double value) {
    return static_cast<unsigned char>(std::clamp(value + 0.5, 0.0, 255.0));
}

void fillBgrx(std::vector<unsigned char>* picture, unsigned char blue, unsigned char green,
              unsigned char red) {
    picture->resize(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < picture->size(); i += 4) {
        (*picture)[i] = blue;
        (*picture)[i + 1] = green;
        (*picture)[i + 2] = red;
        (*picture)[i + 3] = 0xFF;
    }
}

void fillNv12(std::vector<unsigned char>* picture, unsigned char blue, unsigned char green,
              unsigned char red) {
    const double r = red, g = green, b = blue;
    const unsigned char y = clamped(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
    const unsigned char u = clamped(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
    const unsigned char v = clamped(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
    const std::size_t luma = std::size_t(wideWidth) * wideHeight;
    picture->assign(luma, y);
    for (std::size_t i = 0; i < luma / 4; ++i) {
        picture->push_back(u);
        picture->push_back(v);
    }
}

}  // namespace

extern "C" __declspec(dllexport) size_t lumigrabTestCameras(char* text, size_t capacity) {
    std::string lines;
    for (const std::string& name : cameraNames()) {
        lines +=
            locatorPrefix + name + "\t" + name + "\t" + (readCamera(name).grey ? "0" : "1") + "\n";
    }
    if (text != nullptr) lines.copy(text, capacity);
    return lines.size();
}

extern "C" __declspec(dllexport) void* lumigrabTestCameraOpen(const char* locator,
                                                              HRESULT* result) {
    const std::string text = locator;
    const std::string prefix = locatorPrefix;
    const std::string name =
        text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : std::string();
    if (name.empty() || !readCamera(name).present) {
        *result = MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
        return nullptr;
    }
    auto* camera = new Camera;
    camera->name = name;
    return camera;
}

// Busy and refused cameras fail as Media Foundation's do when the camera is
// asked to start: at the first picture.
extern "C" __declspec(dllexport) HRESULT
    lumigrabTestCameraNext(void* opened, const unsigned char** data, int* pictureWidth,
                           int* pictureHeight, int* layout) {
    auto* camera = static_cast<Camera*>(opened);
    for (;;) {
        if (WaitForSingleObject(camera->interrupted, framePeriodMilliseconds) == WAIT_OBJECT_0) {
            return MF_E_SHUTDOWN;
        }
        const CameraFile file = readCamera(camera->name);
        if (!file.present) return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
        if (file.denied) return E_ACCESSDENIED;
        if (file.busy) return MF_E_HW_MFT_FAILED_START_STREAMING;
        if (file.silent) continue;
        const unsigned char blue = file.rgb() & 0xFF, green = (file.rgb() >> 8) & 0xFF,
                            red = (file.rgb() >> 16) & 0xFF;
        const unsigned char grey = (red * 77 + green * 150 + blue * 29) >> 8;
        const bool wide = file.wide && !file.grey;
        if (file.grey) {
            fillBgrx(&camera->picture, grey, grey, grey);
        } else if (wide) {
            fillNv12(&camera->picture, blue, green, red);
        } else {
            fillBgrx(&camera->picture, blue, green, red);
        }
        *data = camera->picture.data();
        *pictureWidth = wide ? wideWidth : width;
        *pictureHeight = wide ? wideHeight : height;
        *layout = wide ? layoutNv12 : layoutBgrx;
        return S_OK;
    }
}

extern "C" __declspec(dllexport) void lumigrabTestCameraInterrupt(void* opened) {
    SetEvent(static_cast<Camera*>(opened)->interrupted);
}

extern "C" __declspec(dllexport) void lumigrabTestCameraClose(void* opened) {
    auto* camera = static_cast<Camera*>(opened);
    CloseHandle(camera->interrupted);
    delete camera;
}
