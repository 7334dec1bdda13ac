#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "viewer.h"

// What GLUT's -geometry option, "[=][<width>x<height>][{+-}<x>{+-}<y>]" as
// X defines it, asks of the window. GLUT uses a size only when both width
// and height are given, and a place only when both offsets are.
struct GeometryOption {
    struct Size {
        int width, height;
    };
    // Offsets from the left and top edges of the screen, or, where marked,
    // from its right and bottom edges to the window's: -0-0 is the corner.
    struct Place {
        int x, y;
        bool fromRight, fromBottom;
    };
    std::optional<Size> size;
    std::optional<Place> place;
};

// The option's value as GLUT's glutInit reads it; nothing of it when the
// text is malformed, as GLUT then ignores it too.
GeometryOption parseGeometry(std::string_view text);

// The last -geometry of a command line before glutInit takes it out.
GeometryOption geometryOption(int argc, const char* const* argv);

// Where the window opens: the built-in 640 x 480 at (100, 100), with the
// size and the place that the option gives instead of either.
WindowGeometry initialWindowGeometry(const GeometryOption& option, int screenWidth,
                                     int screenHeight);

// The monitor that shows the largest part of `window`, or the nearest one
// when it shows none; the first of equals. `window` itself when there are
// no monitors.
WindowGeometry monitorHolding(const WindowGeometry& window,
                              const std::vector<WindowGeometry>& monitors);
