/*
 * Tests the built-in pictures, the centred 4:3 crop, scaling into capture frames, and how camera
 * modes are chosen and described. Pictures are drawn into a capture frame and judged by the set of
 * colours they contain. Scaling is checked against averages worked out by hand, and a bottom-up
 * picture is read through a negative stride. The choosers and describeModes run over tables whose
 * descriptions name the rule each case pins down.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "builtin_pictures.h"
#include "camera_modes.h"
#include "capture_file.h"
#include "frame_scale.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Bgr = std::array<std::uint8_t, 3>;

// Capture frames hold three bytes per pixel with no padding between rows.
constexpr std::size_t frameRowBytes = std::size_t(captureFrameWidth) * 3;

// Draws frame index at index / 30 seconds, as if at 30 frames per second. The frame is prefilled
// with 0x55, so an undrawn pixel shows up as an extra colour.
Bytes drawn(BuiltinPicture picture, std::uint64_t index) {
    Bytes frame(captureFrameBytes, 0x55);
    drawBuiltinPicture(picture, index, index / 30.0, frame.data(), frameRowBytes);
    return frame;
}

// Collects the distinct three-byte pixels of a frame.
std::set<Bgr> coloursOf(const Bytes& frame) {
    std::set<Bgr> colours;
    for (std::size_t i = 0; i < frame.size(); i += 3) {
        colours.insert({frame[i], frame[i + 1], frame[i + 2]});
    }
    return colours;
}

TEST(BuiltinPictures, SolidColoursAreExactBgrEverywhere) {
    const std::vector<std::pair<const char*, Bgr>> cases = {
        {"red", {0x00, 0x00, 0xFF}},   {"green", {0x00, 0xFF, 0x00}}, {"blue", {0xFF, 0x00, 0x00}},
        {"white", {0xFF, 0xFF, 0xFF}}, {"black", {0x00, 0x00, 0x00}},
    };
    for (const auto& [name, colour] : cases) {
        SCOPED_TRACE(name);
        const BuiltinSource* source = findBuiltinSource(name);
        ASSERT_NE(source, nullptr);
        // Index 7 is arbitrary; every pixel must be exactly the colour, in blue, green, red order.
        EXPECT_EQ(coloursOf(drawn(source->picture, 7)), std::set<Bgr>{colour});
    }
}

TEST(BuiltinPictures, BlinkAlternatesBlackAndWhiteFrameByFrame) {
    const BuiltinPicture blink = findBuiltinSource("blink")->picture;
    for (std::uint64_t index = 0; index < 4; ++index) {
        // Even frames are black and odd frames white.
        const std::uint8_t level = index % 2 == 0 ? 0x00 : 0xFF;
        EXPECT_EQ(coloursOf(drawn(blink, index)), (std::set<Bgr>{{level, level, level}}));
    }
}

TEST(BuiltinPictures, MovingPicturesChangeAndStillOnesDoNot) {
    const BuiltinPicture pattern = findBuiltinSource(defaultPatternName)->picture;
    // Index 30 is one second later at the timing drawn uses. The pattern must change and show more
    // than 50 colours; the bars must stay identical and show at least eight.
    EXPECT_NE(drawn(pattern, 0), drawn(pattern, 30));
    EXPECT_GT(coloursOf(drawn(pattern, 0)).size(), 50u);
    const BuiltinPicture bars = findBuiltinSource("bars")->picture;
    EXPECT_EQ(drawn(bars, 0), drawn(bars, 30));
    EXPECT_GE(coloursOf(drawn(bars, 0)).size(), 8u);
}

TEST(BuiltinPictures, OnlyKnownNamesAreFound) {
    // Lookup is case-sensitive and rejects the empty name. Each listed source must be found as
    // that very entry in builtinSources, not as an equal copy.
    EXPECT_EQ(findBuiltinSource("Red"), nullptr);
    EXPECT_EQ(findBuiltinSource(""), nullptr);
    for (const BuiltinSource& source : builtinSources()) {
        EXPECT_EQ(findBuiltinSource(source.name), &source);
    }
}

struct CropCase {
    int width, height;
    PixelRect expected;
};

TEST(FrameScale, CropsTheLargestCentredFourThirdsPart) {
    // 1920 × 1080 keeps the full height with width 1440, centred at (1920 − 1440) / 2 = 240. 480 ×
    // 640 keeps the width with height 360 at y = 140. 101 × 75 gives width 100 at x = 0, dropping
    // the odd column on the right. 1 × 1 gives height 0, and zero width gives an empty rectangle.
    const std::vector<CropCase> cases = {
        {640, 480, {0, 0, 640, 480}},   {1920, 1080, {240, 0, 1440, 1080}},
        {480, 640, {0, 140, 480, 360}}, {160, 120, {0, 0, 160, 120}},
        {101, 75, {0, 0, 100, 75}},     {1, 1, {0, 0, 1, 0}},
        {0, 480, {0, 0, 0, 0}},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const PixelRect crop = centredFourThirds(c.width, c.height);
        EXPECT_EQ(crop.x, c.expected.x);
        EXPECT_EQ(crop.y, c.expected.y);
        EXPECT_EQ(crop.width, c.expected.width);
        EXPECT_EQ(crop.height, c.expected.height);
    }
}

// A picture of 4-byte pixels whose blue is its column and green its row,
// scaled from twice the frame's size: each frame pixel averages a 2 x 2 block.
TEST(FrameScale, AveragesTheCoveredPixelsTopRowFirst) {
    // Twice the frame's size in each direction, so after the 4:3 crop each frame pixel covers
    // exactly one 2 × 2 block.
    const int width = 2 * captureFrameWidth, height = 2 * captureFrameHeight;
    Bytes picture(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &picture[(std::size_t(y) * width + std::size_t(x)) * 4];
            // Blue is the column taken modulo 256 so that it fits a byte. The fourth byte, 99,
            // must not reach the output.
            p[0] = std::uint8_t(x % 256);
            p[1] = std::uint8_t(y);
            p[2] = 200;
            p[3] = 99;
        }
    }
    Bytes frame(captureFrameBytes);
    scaleToCaptureFrame(picture.data(), width * 4, 4, centredFourThirds(width, height),
                        frame.data());
    int wrong = 0;
    for (int y = 0; y < captureFrameHeight; ++y) {
        for (int x = 0; x < captureFrameWidth; ++x) {
            const std::uint8_t* f = &frame[std::size_t(y) * frameRowBytes + std::size_t(x) * 3];
            // (2x + 2x + 1) / 2 rounds half up.
            const int blue = ((2 * x) % 256 + (2 * x + 1) % 256 + 1) / 2;
            // Green averages rows 2y and 2y + 1 to 2y + 0.5, which rounds up to 2y + 1, and red
            // stays 200. wrong counts mismatches so that one assertion covers every pixel.
            wrong += f[0] != blue || f[1] != 2 * y + 1 || f[2] != 200;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The same picture stored bottom row first, read through a negative stride,
// and a small 3-byte picture, which is repeated rather than averaged.
TEST(FrameScale, ReadsBottomUpRowsAndRepeatsSmallPictures) {
    const int width = 4, height = 3;
    Bytes bottomUp(std::size_t(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            // Row 0 is stored last, so the picture is bottom-up; top points at the last stored
            // row, and the negative stride walks back up.
            std::uint8_t* p = &bottomUp[(std::size_t(height - 1 - row) * width + x) * 3];
            p[0] = std::uint8_t(10 * row);
            p[1] = std::uint8_t(x);
            p[2] = 7;
        }
    }
    const std::uint8_t* top = bottomUp.data() + std::size_t(height - 1) * width * 3;
    Bytes frame(captureFrameBytes);
    // The pixel size is 3 here, against 4 in the previous test.
    scaleToCaptureFrame(top, -std::ptrdiff_t(width) * 3, 3, centredFourThirds(width, height),
                        frame.data());
    // Each pixel of the 4 × 3 picture fills a 40 × 40 block of the frame; 39 and 40 sit on either
    // side of a block edge. Blue must be 10 × the picture row and green the picture column.
    for (int y : {0, 39, 40, 119}) {
        for (int x : {0, 39, 40, 159}) {
            const std::uint8_t* f = &frame[std::size_t(y) * frameRowBytes + std::size_t(x) * 3];
            EXPECT_EQ(f[0], 10 * (y / 40)) << x << "," << y;
            EXPECT_EQ(f[1], x / 40) << x << "," << y;
            EXPECT_EQ(f[2], 7);
        }
    }
}

// expected is an index into modes, or −1 when no mode may be chosen.
struct ModeCase {
    const char* what;
    std::vector<CameraMode> modes;
    int fps;  // --fps
    int expected;
};

TEST(CameraModes, PrefersAModestRawModeThenJpegThenAnything) {
    using E = CameraEncoding;
    // No modes gives −1. Among raw modes the smallest wins unless it is too small (80 × 60) or too
    // slow (5 fps beside 30). A smaller JPEG beats raw that is only 1920 × 1080, yet 1920 × 1080
    // raw at 5 fps beats a JPEG of the same size. With only unknown encodings, index 0 is taken.
    const std::vector<ModeCase> cases = {
        {"none", {}, 30, -1},
        {"smallest modest raw mode",
         {{E::Raw, 1280, 720, 30},
          {E::Raw, 640, 480, 30},
          {E::Raw, 320, 240, 30},
          {E::Jpeg, 320, 240, 30}},
         30,
         2},
        {"the rate that reaches --fps on a tie",
         {{E::Raw, 320, 240, 15}, {E::Raw, 320, 240, 30}},
         30,
         1},
        {"too small or too slow is skipped",
         {{E::Raw, 80, 60, 30}, {E::Raw, 640, 480, 5}, {E::Raw, 640, 480, 30}},
         30,
         2},
        {"JPEG when raw is only large",
         {{E::Raw, 1920, 1080, 30}, {E::Jpeg, 1920, 1080, 30}, {E::Jpeg, 1280, 720, 30}},
         30,
         2},
        {"any raw before any JPEG", {{E::Jpeg, 1920, 1080, 60}, {E::Raw, 1920, 1080, 5}}, 30, 1},
        {"the first when nothing is known",
         {{E::Other, 640, 480, 30}, {E::Other, 320, 240, 30}},
         30,
         0},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chooseCameraMode(c.modes, c.fps), c.expected);
    }
}

TEST(CameraModes, TakesTheLowestRateThatReachesFpsElseTheHighest) {
    using E = CameraEncoding;
    // The chosen rate is the lowest at or above --fps, otherwise the highest. 30000/1001 ≈ 29.97
    // counts as reaching 30 and is taken over 60. Size outranks rate (320 × 240 at 15 beats 640 ×
    // 480 at 30), and the raw class outranks both.
    const std::vector<ModeCase> cases = {
        {"the rate asked for over a faster one",
         {{E::Raw, 320, 240, 60}, {E::Raw, 320, 240, 30}},
         30,
         1},
        {"faster rather than short of it", {{E::Raw, 320, 240, 25}, {E::Raw, 320, 240, 60}}, 30, 1},
        {"the nearest of the faster ones",
         {{E::Raw, 320, 240, 120}, {E::Raw, 320, 240, 50}, {E::Raw, 320, 240, 60}},
         30,
         1},
        {"the highest when all fall short",
         {{E::Raw, 320, 240, 15}, {E::Raw, 320, 240, 20}},
         30,
         1},
        {"NTSC's 29.97 gives 30",
         {{E::Raw, 320, 240, 60}, {E::Raw, 320, 240, 30000.0 / 1001}},
         30,
         1},
        {"a low --fps takes the slow mode",
         {{E::Raw, 320, 240, 30}, {E::Raw, 320, 240, 15}},
         10,
         1},
        {"a high --fps takes the fast mode",
         {{E::Raw, 320, 240, 30}, {E::Raw, 320, 240, 60}},
         60,
         1},
        {"the smaller picture on equal rates",
         {{E::Raw, 640, 480, 30}, {E::Raw, 320, 240, 30}},
         30,
         1},
        {"the smaller picture before the better rate",
         {{E::Raw, 640, 480, 30}, {E::Raw, 320, 240, 15}},
         30,
         1},
        {"the class before the rate", {{E::Jpeg, 640, 480, 30}, {E::Raw, 640, 480, 15}}, 30, 1},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chooseCameraMode(c.modes, c.fps), c.expected);
    }
}

}  // namespace

// What a device offers is ranges of rates (V4L2's lists, PipeWire's
// ranges); the camera is asked for the rate nearest --fps within them.
TEST(CameraModes, OfferedModesAreAskedForAtTheRateNearestFps) {
    // Fields are format, width range, height range and rate range. rate receives --fps when it
    // lies inside the range, otherwise the nearer end, and --fps itself for a 0 to 0 range. A mode
    // whose width or height spans a range is skipped, so −1 when only such modes exist.
    const struct {
        const char* what;
        std::vector<OfferedMode> modes;
        int fps;
        int expected;
        double rate;
    } cases[] = {
        {"--fps within the range, not its top", {{"YUY2", 320, 320, 240, 240, 1, 60}}, 30, 0, 30},
        {"the top of a range short of --fps", {{"YUY2", 320, 320, 240, 240, 5, 25}}, 30, 0, 25},
        {"the bottom of a range above --fps", {{"YUY2", 320, 320, 240, 240, 30, 60}}, 10, 0, 30},
        {"a mode that tells no rate is asked for --fps",
         {{"BGR", 320, 320, 240, 240, 0, 0}},
         30,
         0,
         30},
        {"the smaller size, as for fixed modes",
         {{"YUY2", 640, 640, 480, 480, 1, 30}, {"YUY2", 320, 320, 180, 180, 1, 60}},
         30,
         1,
         30},
        {"JPEG before a large raw mode",
         {{"YUY2", 1920, 1920, 1080, 1080, 1, 30}, {"JPEG", 640, 640, 480, 480, 1, 30}},
         30,
         1,
         30},
        {"a range of sizes is no mode to ask for",
         {{"video/x-h264", 160, 1920, 120, 1080, 1, 30},
          {"video/x-h264", 640, 640, 480, 480, 30, 30}},
         30,
         1,
         30},
        {"nothing of one size", {{"NV12", 160, 1920, 120, 1080, 1, 30}}, 30, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double rate = 0;
        // rate is checked only when a mode was chosen; a −1 case leaves nothing to compare.
        EXPECT_EQ(chooseOfferedMode(c.modes, c.fps, &rate), c.expected);
        if (c.expected >= 0) {
            EXPECT_EQ(rate, c.rate);
        }
    }
}

TEST(CameraModes, OfferedModesAreSaidOnceEachAndCut) {
    const OfferedMode yuyv{"YUY2", 640, 640, 480, 480, 30, 30};
    const OfferedMode jpeg{"JPEG", 160, 1920, 120, 1080, 5, 30};
    const OfferedMode ntsc{"NV12", 1280, 1280, 720, 720, 29.97, 29.97};
    const OfferedMode anyRate{"BGR", 320, 320, 240, 240, 0, 0};
    // A fixed size is said as W×H, a range as "A to B", and the full int range as "any size".
    // Equal rates are said once, a range as "X to Y", and 0 to 0 not at all; 29.97 keeps its
    // decimals. Repeated modes are said once. Past limit, the remaining modes are counted as "and
    // N more", and an empty list gives an empty string.
    const struct {
        std::vector<OfferedMode> modes;
        std::size_t limit;
        std::string said;
    } cases[] = {
        {{yuyv}, 12, "640x480 YUY2 at 30 fps"},
        {{jpeg, ntsc}, 12, "160x120 to 1920x1080 JPEG at 5 to 30 fps, 1280x720 NV12 at 29.97 fps"},
        {{anyRate}, 12, "320x240 BGR"},
        {{{"RGB", 1, 2147483647, 1, 2147483647, 0, 0}}, 12, "any size RGB"},
        // A device that lists a mode once per rate range says it once.
        {{yuyv, yuyv, jpeg},
         12,
         "640x480 YUY2 at 30 fps, 160x120 to 1920x1080 JPEG at 5 to 30 fps"},
        {{yuyv, jpeg, ntsc, anyRate},
         2,
         "640x480 YUY2 at 30 fps, 160x120 to 1920x1080 JPEG at 5 to 30 fps and 2 more"},
        {{}, 12, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(describeModes(c.modes, c.limit), c.said);
}
