/*
 * Tests parsing the X-style geometry option, picking it out of the command line, turning it into
 * the first window geometry, and choosing the monitor that holds a window. described() turns a
 * GeometryOption back into text, so each case is a one-line string comparison in which an empty
 * string means that neither a size nor a place was taken. The cases cover signed offsets, partial
 * or zero sizes, numbers too large, the argument rules GLUT follows, placement from the right and
 * bottom edges, and ties between monitors.
 */
#include "window_placement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Lets EXPECT_EQ compare geometries field by field.
bool operator==(const WindowGeometry& a, const WindowGeometry& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Prints a failing geometry as WIDTHxHEIGHT+X+Y.
std::ostream& operator<<(std::ostream& out, const WindowGeometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

namespace {

// What an option gave, written out: "640x480", "+10-20" (place from the left
// and from the bottom), "640x480+10+20", or "" for nothing.
std::string described(const GeometryOption& option) {
    std::string out;
    if (option.size) {
        out += std::to_string(option.size->width) + "x" + std::to_string(option.size->height);
    }
    if (option.place) {
        // The sign shows which edge the offset counts from, and the number keeps its own sign, so
        // x = -10 from the right prints as "--10".
        out += (option.place->fromRight ? "-" : "+") + std::to_string(option.place->x);
        out += (option.place->fromBottom ? "-" : "+") + std::to_string(option.place->y);
    }
    return out;
}

struct ParseCase {
    const char* text;
    const char* expected;
};

TEST(ParseGeometry, TakesWhatGlutTakes) {
    const ParseCase cases[] = {
        {"640x480+10+20", "640x480+10+20"},
        {"=800x600", "800x600"},
        {"800X600", "800x600"},
        {"+900+100", "+900+100"},
        {"+1920+0", "+1920+0"},
        {"-0-0", "-0-0"},
        {"+10-20", "+10-20"},
        {"320x240-5+0", "320x240-5+0"},
        // Offsets with a sign of their own reach left of and above the origin.
        {"+-1920+0", "+-1920+0"},
        {"+0+-1080", "+0+-1080"},
        {"--10-+10", "--10-10"},
        // GLUT uses a size only with both numbers, a place only with both offsets.
        {"640", ""},
        {"x480", ""},
        {"640+10+20", "+10+20"},
        {"640x480+10", "640x480"},
        {"+10", ""},
        {"", ""},
        {"=", ""},
        // No window can be made without width or height.
        {"0x480+5+5", "+5+5"},
        {"640x0", ""},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(described(parseGeometry(c.text)), c.expected) << c.text;
    }
}

// Any stray character, space, missing number or number out of range discards the whole option,
// including any size or place that was already read.
TEST(ParseGeometry, IgnoresMalformedTextWhole) {
    for (const char* text :
         {"foo", "640x", "x", "640x480+", "640x480+10+", "640x480+10+20+30", "+a+b", "640x-480",
          "640 x 480", "+--10+0", "-x480", "+-+0", "640x480 ", " 640x480", "640x480+10+20x",
          "99999x480", "640x480+40000+0", "640x480+0-32768", "12345678901234567890x1"}) {
        EXPECT_EQ(described(parseGeometry(text)), "") << text;
    }
}

struct CommandLineCase {
    std::vector<const char*> argv;
    const char* expected;
};

TEST(GeometryOption, IsTheLastGeometryGlutReads) {
    const CommandLineCase cases[] = {
        {{"tunnel"}, ""},
        {{"tunnel", "-geometry", "+900+100"}, "+900+100"},
        {{"tunnel", "-geometry", "+900+100", "-geometry", "320x240"}, "320x240"},
        {{"tunnel", "-geometry", "+900+100", "-geometry", "bad"}, ""},
        {{"tunnel", "-iconic", "-geometry", "320x240+1+2", "-sync"}, "320x240+1+2"},
        {{"tunnel", "-geometry"}, ""},
        // The value of -display is never an option, even when it looks like one.
        {{"tunnel", "-display", "-geometry", "+5+5"}, ""},
        {{"tunnel", "-display", ":1", "-geometry", "+5+5"}, "+5+5"},
        {{"tunnel", "--geometry", "+5+5"}, ""},
        {{"tunnel", "-geometry=+5+5"}, ""},
    };
    for (const CommandLineCase& c : cases) {
        std::string line;
        // Joins the arguments, used only in the failure message.
        for (const char* arg : c.argv) line += std::string(arg) + " ";
        EXPECT_EQ(described(geometryOption(int(c.argv.size()), c.argv.data())), c.expected) << line;
    }
}

struct PlacementCase {
    const char* geometry;
    int screenWidth, screenHeight;
    WindowGeometry expected;
};

// Worked examples on a 1600x600 screen: "-0-0" gives x = 1600 - 640 = 960 and y = 600 - 480 = 120,
// "+10-20" gives y = 600 - 480 - 20 = 100, and "320x240--10+0" gives x = 1600 - 320 + 10 = 1290.
TEST(InitialWindowGeometry, IsTheBuiltInOneWithWhatTheOptionGives) {
    const PlacementCase cases[] = {
        {"", 1600, 600, {100, 100, 640, 480}},
        {"bad", 1600, 600, {100, 100, 640, 480}},
        {"+900+100", 1600, 600, {900, 100, 640, 480}},
        {"+1920+0", 3840, 1080, {1920, 0, 640, 480}},
        {"320x240", 1600, 600, {100, 100, 320, 240}},
        {"320x240+0+0", 1600, 600, {0, 0, 320, 240}},
        // From the right and bottom edges, with the size the window gets.
        {"-0-0", 1600, 600, {960, 120, 640, 480}},
        {"320x240-10+5", 1600, 600, {1270, 5, 320, 240}},
        {"+10-20", 1600, 600, {10, 100, 640, 480}},
        {"+-1920+0", 1920, 1080, {-1920, 0, 640, 480}},
        {"320x240--10+0", 1600, 600, {1290, 0, 320, 240}},
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(initialWindowGeometry(parseGeometry(c.geometry), c.screenWidth, c.screenHeight),
                  c.expected)
            << c.geometry;
    }
}

struct MonitorCase {
    const char* name;
    WindowGeometry window;
    std::vector<WindowGeometry> monitors;
    WindowGeometry expected;
};

// Two 800x600 monitors side by side, used by most of the cases below.
const WindowGeometry left{0, 0, 800, 600};
const WindowGeometry right{800, 0, 800, 600};

// The window 480..1120 overlaps each monitor by 320 pixels, so the tie goes to whichever monitor
// is listed first. A window touching no monitor expects the nearest one, an empty list gives back
// the window itself, and the case with coordinates near the int limit must not overflow.
TEST(MonitorHolding, IsTheMonitorShowingMostOfTheWindow) {
    const MonitorCase cases[] = {
        {"built-in place", {100, 100, 640, 480}, {left, right}, left},
        {"placed on the second", {900, 100, 640, 480}, {left, right}, right},
        {"mostly on the second", {700, 0, 640, 480}, {left, right}, right},
        {"mostly on the first", {400, 0, 640, 480}, {left, right}, left},
        {"halves: the first", {480, 0, 640, 480}, {left, right}, left},
        {"halves, listed the other way", {480, 0, 640, 480}, {right, left}, right},
        {"covering both", {0, 0, 1600, 600}, {left, right}, left},
        {"right of all", {5000, 100, 640, 480}, {left, right}, right},
        {"left of all", {-2000, 0, 640, 480}, {left, right}, left},
        {"below the second", {1000, 700, 640, 480}, {left, right}, right},
        {"a raised portrait monitor",
         {2000, -150, 640, 480},
         {{0, 0, 1920, 1080}, {1920, -200, 1080, 1920}},
         {1920, -200, 1080, 1920}},
        {"mirrored monitors", {900, 100, 640, 480}, {left, left}, left},
        {"one monitor", {5000, 5000, 10, 10}, {left}, left},
        {"no monitors", {900, 100, 640, 480}, {}, {900, 100, 640, 480}},
        {"far away, no overflow",
         {2000000000, 2000000000, 2000000000, 2000000000},
         {left, right},
         right},
    };
    for (const MonitorCase& c : cases) {
        // The case name identifies the failure.
        EXPECT_EQ(monitorHolding(c.window, c.monitors), c.expected) << c.name;
    }
}

}  // namespace
