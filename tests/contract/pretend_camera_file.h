#pragma once

// What a pretend camera's file says, as CameraDesk writes it: the camera's
// solid colour, RRGGBB, then words that make it misbehave from then on. The
// Linux agent's pretend cameras (a GStreamer device provider) and the
// Windows agent's (a DLL) read it alike.

#include <istream>
#include <string>

struct PretendCameraFile {
    std::string colour = "808080";
    // Only greyscale pictures, as an infrared camera gives.
    bool grey = false;
    // Fails at its first picture as a camera another program holds does.
    bool busy = false;
    // Fails at its first picture as a camera the user may not open does.
    bool denied = false;
    // No picture and no error.
    bool silent = false;
    // A wider, larger mode in a YUV format from the next picture on.
    bool wide = false;

    unsigned rgb() const { return unsigned(std::stoul(colour, nullptr, 16)); }
};

inline PretendCameraFile readPretendCameraFile(std::istream& in) {
    PretendCameraFile camera;
    std::string text;
    in >> text;
    if (text.size() == 6 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        camera.colour = text;
    }
    while (in >> text) {
        camera.grey |= text == "grey";
        camera.busy |= text == "busy";
        camera.denied |= text == "denied";
        camera.silent |= text == "silent";
        camera.wide |= text == "wide";
    }
    return camera;
}
