#include "window_placement.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// X keeps coordinates and sizes in 16 bits; larger numbers are typing
// errors, and refusing them keeps the sums below from overflowing.
constexpr int largestGeometryValue = 32767;

// Reads the digits at the front of `text` into `value` and drops them;
// false when there are none or they make too large a number.
bool takeNumber(std::string_view& text, int& value) {
    std::size_t digits = 0;
    value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + (text[digits] - '0');
        if (value > largestGeometryValue) return false;
        ++digits;
    }
    text.remove_prefix(digits);
    return digits > 0;
}

bool takeSign(std::string_view& text, bool& minus) {
    if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
    minus = text.front() == '-';
    text.remove_prefix(1);
    return true;
}

// Reads "+n" or "-n", `fromFarEdge` telling which, where n may have a sign
// of its own: "+-1920" is left of the origin, where Windows puts a monitor
// left of the main one.
bool takeOffset(std::string_view& text, int& value, bool& fromFarEdge) {
    if (!takeSign(text, fromFarEdge)) return false;
    bool negative = false;
    takeSign(text, negative);
    if (!takeNumber(text, value)) return false;
    if (negative) value = -value;
    return true;
}

// Along one axis: how far two spans overlap (positive) or lie apart
// (negative), in 64 bits so that no sum overflows.
std::int64_t overlap(std::int64_t start1, std::int64_t length1, std::int64_t start2,
                     std::int64_t length2) {
    return std::min(start1 + length1, start2 + length2) - std::max(start1, start2);
}

std::int64_t overlapArea(const WindowGeometry& a, const WindowGeometry& b) {
    const std::int64_t width = overlap(a.x, a.width, b.x, b.width);
    const std::int64_t height = overlap(a.y, a.height, b.y, b.height);
    return width > 0 && height > 0 ? width * height : 0;
}

std::int64_t squaredDistance(const WindowGeometry& a, const WindowGeometry& b) {
    const std::int64_t dx = std::max<std::int64_t>(-overlap(a.x, a.width, b.x, b.width), 0);
    const std::int64_t dy = std::max<std::int64_t>(-overlap(a.y, a.height, b.y, b.height), 0);
    return dx * dx + dy * dy;
}

}  // namespace

GeometryOption parseGeometry(std::string_view text) {
    if (!text.empty() && text.front() == '=') text.remove_prefix(1);
    GeometryOption option;
    int width = 0, height = 0;
    const bool hasWidth = takeNumber(text, width);
    bool hasHeight = false;
    if (!text.empty() && (text.front() == 'x' || text.front() == 'X')) {
        text.remove_prefix(1);
        if (!takeNumber(text, height)) return {};
        hasHeight = true;
    }
    GeometryOption::Place place{};
    bool hasX = false, hasY = false;
    if (!text.empty()) {
        if (!takeOffset(text, place.x, place.fromRight)) return {};
        hasX = true;
        if (!text.empty()) {
            if (!takeOffset(text, place.y, place.fromBottom)) return {};
            hasY = true;
        }
    }
    if (!text.empty()) return {};
    // A window without width or height cannot be made.
    if (hasWidth && hasHeight && width > 0 && height > 0) option.size = {width, height};
    if (hasX && hasY) option.place = place;
    return option;
}

GeometryOption geometryOption(int argc, const char* const* argv) {
    GeometryOption option;
    for (int i = 1; i < argc; ++i) {
        // GLUT's two options that take a value; the value is never an option.
        const bool geometry = std::strcmp(argv[i], "-geometry") == 0;
        if (!geometry && std::strcmp(argv[i], "-display") != 0) continue;
        if (++i >= argc) break;
        if (geometry) option = parseGeometry(argv[i]);
    }
    return option;
}

WindowGeometry initialWindowGeometry(const GeometryOption& option, int screenWidth,
                                     int screenHeight) {
    WindowGeometry g{initialWindowX, initialWindowY, initialWindowWidth, initialWindowHeight};
    if (option.size) {
        g.width = option.size->width;
        g.height = option.size->height;
    }
    if (option.place) {
        const GeometryOption::Place& place = *option.place;
        g.x = place.fromRight ? screenWidth - g.width - place.x : place.x;
        g.y = place.fromBottom ? screenHeight - g.height - place.y : place.y;
    }
    return g;
}

WindowGeometry monitorHolding(const WindowGeometry& window,
                              const std::vector<WindowGeometry>& monitors) {
    if (monitors.empty()) return window;
    const WindowGeometry* best = &monitors.front();
    std::int64_t bestArea = -1, bestDistance = 0;
    for (const WindowGeometry& monitor : monitors) {
        const std::int64_t area = overlapArea(window, monitor);
        const std::int64_t distance = squaredDistance(window, monitor);
        if (area > bestArea || (area == 0 && bestArea == 0 && distance < bestDistance)) {
            best = &monitor;
            bestArea = area;
            bestDistance = distance;
        }
    }
    return *best;
}
