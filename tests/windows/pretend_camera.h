#pragma once

#include <mfidl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A media source written for the tests: one live video stream of solid
// pictures in the modes it offers, that starts as a camera does and then
// either sends a picture for each request or falls silent, as a camera
// whose program was closed does. Made with a reference count of one.

struct PretendMode {
    GUID subtype;  // RGB32, NV12 or L8
    int width, height, fps;
};

struct PretendCameraSettings {
    bool sends = true;
    std::uint8_t blue = 0, green = 0, red = 0;
    // Empty: one RGB32 mode, pretendCameraWidth by pretendCameraHeight at 30.
    std::vector<PretendMode> modes;
    // Where failed, the camera cannot be described or started: what a
    // refused or busy camera says.
    HRESULT refusal = S_OK;
    // Where false, the next request is answered with the error event of a
    // camera that was unplugged, and nothing is sent after.
    bool plugged = true;
    // Where set, called before each picture and may change the settings
    // above but the modes and refusal: the camera as it is now.
    std::function<void(PretendCameraSettings&)> now;
};

// What a pretend camera saw, shared with the test: Media Foundation may keep
// the camera a while after the test lets it go.
struct PretendCameraLog {
    std::atomic<int> requests{0};
    std::atomic<int> sent{0};
    std::atomic<bool> shutDown{false};
    // The mode of the last picture sent.
    std::atomic<int> width{0}, height{0}, fps{0};
};

constexpr int pretendCameraWidth = 64;
constexpr int pretendCameraHeight = 48;

// Null when Media Foundation could not make its parts.
IMFMediaSource* newPretendCamera(const PretendCameraSettings& settings,
                                 std::shared_ptr<PretendCameraLog> log);
