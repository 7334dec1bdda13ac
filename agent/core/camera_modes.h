#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Which of a camera's modes the agent asks for. The frame is tiny, so as on
// every system a modest uncompressed mode comes first: a full-size or
// compressed one only costs decoding and scaling.

enum class CameraEncoding { Raw, Jpeg, Other };

struct CameraMode {
    CameraEncoding encoding = CameraEncoding::Other;
    int width = 0;
    int height = 0;
    double fps = 0;
};

// The index of the mode to use for `fps` frames a second (the agent's
// --fps), -1 when there is none. In order of preference: raw up to
// 640 x 480, JPEG up to 1280 x 720 (both at 15 to 120 frames a second and at
// least the frame's size), any raw mode, any JPEG mode, else the camera's
// first. Within a class the smallest picture wins, then the lowest rate that
// reaches `fps`, else the highest: a faster camera only has its frames
// dropped, and may need more light for each.
int chooseCameraMode(const std::vector<CameraMode>& modes, int fps);

// A mode as a device offers it, for telling a user: a picture format, a
// size or a range of sizes, and a rate or range of rates.
struct OfferedMode {
    std::string format;  // "YUY2", "JPEG"...
    int minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
    double minFps = 0, maxFps = 0;  // both 0: any rate
};

// The modes in words, in the order given, each once: "640x480 YUY2 at 30
// fps, 160x120 to 1920x1080 JPEG at 5 to 30 fps". After `limit` of them, how
// many more there are.
std::string describeModes(const std::vector<OfferedMode>& modes, std::size_t limit = 12);

// The index of the offered mode to ask a camera for at `fps`, as
// chooseCameraMode chooses among them, each at the rate its range allows
// nearest `fps`, which goes into `rate`; -1 where none has one size.
int chooseOfferedMode(const std::vector<OfferedMode>& modes, int fps, double* rate);
