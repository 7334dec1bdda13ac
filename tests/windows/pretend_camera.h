#pragma once

#include <mfidl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A media source written for the tests: one live video stream of solid
// pictures in the modes it offers, that starts as a camera does and then
// either sends a picture for each request or falls silent, as a camera
// whose program was closed does. Made with a reference count of one.
//
// Its samples come back to it when last released, as a camera's pooled
// samples go back to their allocator to be filled again; it notes whether
// the picture's buffer was still locked then.

struct PretendMode {
    GUID subtype;  // RGB32, NV12 or L8
    int width, height, fps;
};

struct PretendCameraSettings {
    bool sends = true;
    std::uint8_t blue = 0, green = 0, red = 0;
    // Empty: one RGB32 mode, pretendCameraWidth by pretendCameraHeight at 30.
    std::vector<PretendMode> modes = {};
    // Where failed, the camera cannot be described or started: what a
    // refused or busy camera says.
    HRESULT refusal = S_OK;
};

// What a pretend camera saw, shared with the test: Media Foundation may keep
// the camera a while after the test lets it go.
struct PretendCameraLog {
    std::atomic<int> requests{0};
    std::atomic<int> sent{0};
    std::atomic<bool> shutDown{false};
    std::atomic<int> returned{0};        // samples back from their last release
    std::atomic<int> returnedLocked{0};  // of those, with their buffer still locked
    // The mode of the last picture sent.
    std::atomic<int> width{0}, height{0}, fps{0};
};

constexpr int pretendCameraWidth = 64;
constexpr int pretendCameraHeight = 48;

// Null when Media Foundation could not make its parts.
IMFMediaSource* newPretendCamera(const PretendCameraSettings& settings,
                                 std::shared_ptr<PretendCameraLog> log);
