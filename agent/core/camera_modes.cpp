/*
 * Chooses which camera mode to ask for and describes offered modes in words. chooseCameraMode
 * walks the preferences table in order and returns the best fitting mode of the first class that
 * has any. chooseOfferedMode turns single-size offered modes into candidates, each at a rate
 * clamped into its range, runs that choice, and maps the result back to the offered index.
 * describeModes words each mode, drops repeated texts and stops at a limit.
 */
#include "camera_modes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "capture_file.h"

namespace {

// These rate bounds, like the size bounds, apply only to the bounded classes of the table below.
constexpr double lowestFps = 15;
constexpr double highestFps = 120;
// NTSC's rates, as 30000/1001, fall a thousandth short of the whole rate
// they stand for.
constexpr double rateTolerance = 0.999;

// A class of acceptable modes; a zero maxWidth makes the class take its encoding at any size and
// rate.
struct Limit {
    CameraEncoding encoding;
    int maxWidth, maxHeight;  // 0: any size or rate
};

// Order matters: the first entry with any fitting mode decides, and entries of this size and
// encoding stay ahead of the unbounded ones.
constexpr Limit preferences[] = {
    {CameraEncoding::Raw, 640, 480},
    {CameraEncoding::Jpeg, 1280, 720},
    {CameraEncoding::Raw, 0, 0},
    {CameraEncoding::Jpeg, 0, 0},
};

// A bounded class also needs at least the capture frame's size, so a smaller mode is left for the
// unbounded classes.
bool fits(const CameraMode& mode, const Limit& limit) {
    if (mode.encoding != limit.encoding) return false;
    if (limit.maxWidth == 0) return true;
    return mode.width >= captureFrameWidth && mode.height >= captureFrameHeight &&
           mode.width <= limit.maxWidth && mode.height <= limit.maxHeight &&
           mode.fps >= lowestFps && mode.fps <= highestFps;
}

// Whether a camera's rate gives `fps` frames a second.
bool reaches(double rate, int fps) { return rate >= fps * rateTolerance; }

// True when `a` should replace `b`: the smaller area first, then the mode that reaches `fps`.
// Among modes that reach it the lower rate wins, and among those that fall short the higher one.
// At fps 30, @30 beats @60, and @25 beats @15.
bool better(const CameraMode& a, const CameraMode& b, int fps) {
    const long areaA = long(a.width) * a.height, areaB = long(b.width) * b.height;
    if (areaA != areaB) return areaA < areaB;
    const bool aReaches = reaches(a.fps, fps), bReaches = reaches(b.fps, fps);
    if (aReaches != bReaches) return aReaches;
    return aReaches ? a.fps < b.fps : a.fps > b.fps;
}

}  // namespace

// `better` is strict, so among equal modes the earlier one stays. The final fallback to index 0
// covers lists with only Other encodings or no fitting size.
int chooseCameraMode(const std::vector<CameraMode>& modes, int fps) {
    for (const Limit& limit : preferences) {
        int best = -1;
        for (std::size_t i = 0; i < modes.size(); ++i) {
            if (fits(modes[i], limit) &&
                (best < 0 || better(modes[i], modes[std::size_t(best)], fps))) {
                best = int(i);
            }
        }
        if (best >= 0) return best;
    }
    return modes.empty() ? -1 : 0;
}

namespace {

// Prints two decimals and then strips trailing zeros and a bare point, so 7.5 becomes "7.50" and
// then "7.5".
std::string rate(double fps) {
    char text[32];
    // 29.97 stays itself; 30 needs no decimals.
    std::snprintf(text, sizeof text, "%.2f", fps);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

// Beyond any picture a camera makes: a size left open.
constexpr int openSize = 32768;

// "any size" replaces the minimum size when either maximum reaches openSize. Rates are shown only
// when maxFps is positive.
std::string describe(const OfferedMode& mode) {
    std::string text = std::to_string(mode.minWidth) + "x" + std::to_string(mode.minHeight);
    if (mode.maxWidth >= openSize || mode.maxHeight >= openSize) {
        text = "any size";
    } else if (mode.maxWidth != mode.minWidth || mode.maxHeight != mode.minHeight) {
        text += " to " + std::to_string(mode.maxWidth) + "x" + std::to_string(mode.maxHeight);
    }
    text += " " + mode.format;
    if (mode.maxFps > 0) {
        text += " at " + rate(mode.minFps);
        if (mode.maxFps != mode.minFps) text += " to " + rate(mode.maxFps);
        text += " fps";
    }
    return text;
}

}  // namespace

// Modes offering a range of sizes, or a size that is not positive, are skipped because a single
// size must be asked for. `rate` is written only when an index is returned.
int chooseOfferedMode(const std::vector<OfferedMode>& modes, int fps, double* rate) {
    std::vector<CameraMode> candidates;
    std::vector<int> offeredIndex;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const OfferedMode& offered = modes[i];
        if (offered.minWidth != offered.maxWidth || offered.minHeight != offered.maxHeight ||
            offered.minWidth <= 0 || offered.minHeight <= 0) {
            continue;
        }
        CameraMode mode;
        // Raw pictures are named by their pixel format, others by their
        // media type.
        mode.encoding = offered.format == "JPEG"                        ? CameraEncoding::Jpeg
                        : offered.format.find('/') == std::string::npos ? CameraEncoding::Raw
                                                                        : CameraEncoding::Other;
        mode.width = offered.minWidth;
        mode.height = offered.minHeight;
        // No rate told: any rate.
        mode.fps =
            offered.maxFps <= 0 ? fps : std::clamp(double(fps), offered.minFps, offered.maxFps);
        candidates.push_back(mode);
        offeredIndex.push_back(int(i));
    }
    // `chosen` indexes `candidates`, and offeredIndex maps it back past the skipped modes.
    const int chosen = chooseCameraMode(candidates, fps);
    if (chosen < 0) return -1;
    *rate = candidates[std::size_t(chosen)].fps;
    return offeredIndex[std::size_t(chosen)];
}

// Duplicates are found by their text, not their fields. With 15 distinct texts and the default
// limit of 12, the last 3 become " and 3 more".
std::string describeModes(const std::vector<OfferedMode>& modes, std::size_t limit) {
    std::vector<std::string> said;
    for (const OfferedMode& mode : modes) {
        const std::string text = describe(mode);
        bool known = false;
        for (const std::string& other : said) known = known || other == text;
        if (!known) said.push_back(text);
    }
    std::string text;
    for (std::size_t i = 0; i < said.size() && i < limit; ++i) {
        if (!text.empty()) text += ", ";
        text += said[i];
    }
    if (said.size() > limit) text += " and " + std::to_string(said.size() - limit) + " more";
    return text;
}
