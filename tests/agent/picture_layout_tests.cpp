/*
 * Tests YUV-to-BGR colour conversion and the readers for the YUY2, NV12 and I420 layouts. Colours
 * must match published BT.601 and BT.709 coefficients within one step and must give black, white
 * and grey exactly. A synthetic picture, in which neighbouring samples differ, is laid out in each
 * layout with padded rows and converted both whole and in part. Byte counts are checked for each
 * layout. An NV12 picture must scale to the same capture frame as its BGR equivalent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "capture_file.h"
#include "frame_scale.h"
#include "picture_layout.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Bgr = std::array<std::uint8_t, 3>;

// The conversions as published, rounded to their usual digits: an
// independent check of the coefficients derived from Kr and Kb.
struct Published {
    // Y is scaled by luma after black is subtracted. Each channel then adds its chroma terms, with
    // U and V centred on 128.
    YuvMatrix matrix;
    YuvRange range;
    double luma, redFromV, greenFromU, greenFromV, blueFromU;
    int black;
};
const std::vector<Published> published = {
    {YuvMatrix::Bt601, YuvRange::Studio, 1.164, 1.596, 0.392, 0.813, 2.017, 16},
    {YuvMatrix::Bt709, YuvRange::Studio, 1.164, 1.793, 0.213, 0.533, 2.112, 16},
    {YuvMatrix::Bt601, YuvRange::Full, 1.0, 1.402, 0.344136, 0.714136, 1.772, 0},
    {YuvMatrix::Bt709, YuvRange::Full, 1.0, 1.5748, 0.1873, 0.4681, 1.8556, 0},
};

// Clamps a reference value to 0..255, then rounds it to the nearest whole step.
int expectedChannel(double value) { return int(std::lround(std::clamp(value, 0.0, 255.0))); }

TEST(YuvColours, AgreeWithThePublishedConversionsWithinOneStep) {
    for (const Published& p : published) {
        SCOPED_TRACE(std::to_string(int(p.matrix)) + "/" + std::to_string(int(p.range)));
        // Steps of 15 and 17 both reach exactly 255 from 0 (17 × 15 = 15 × 17 = 255), covering
        // both ends with few samples.
        for (int y = 0; y <= 255; y += 15) {
            for (int u = 0; u <= 255; u += 17) {
                for (int v = 0; v <= 255; v += 17) {
                    const double luma = p.luma * (y - p.black);
                    const double du = u - 128, dv = v - 128;
                    const Bgr got = bgrOf(y, u, v, p.matrix, p.range);
                    // Expected channels in blue, green, red order, the order in which bgrOf
                    // returns them.
                    const int expected[3] = {
                        expectedChannel(luma + p.blueFromU * du),
                        expectedChannel(luma - p.greenFromU * du - p.greenFromV * dv),
                        expectedChannel(luma + p.redFromV * dv)};
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_NEAR(got[c], expected[c], 1)
                            << "channel " << c << " of Y " << y << " U " << u << " V " << v;
                    }
                }
            }
        }
    }
}

TEST(YuvColours, BlackWhiteAndGreyAreExact) {
    struct Case {
        int y, u, v;
        YuvRange range;
        std::uint8_t grey;
    };
    // Studio range maps 16 to 0 and 235 to 255 and clamps beyond them. 126 gives 128 because (126
    // − 16) × 255 / 219 ≈ 128.08. Full range passes Y through. Chroma is neutral, so both matrices
    // must agree.
    const std::vector<Case> cases = {
        {16, 128, 128, YuvRange::Studio, 0},    {235, 128, 128, YuvRange::Studio, 255},
        {126, 128, 128, YuvRange::Studio, 128}, {0, 128, 128, YuvRange::Studio, 0},
        {255, 128, 128, YuvRange::Studio, 255}, {0, 128, 128, YuvRange::Full, 0},
        {255, 128, 128, YuvRange::Full, 255},   {77, 128, 128, YuvRange::Full, 77},
    };
    for (const Case& c : cases) {
        for (YuvMatrix matrix : {YuvMatrix::Bt601, YuvMatrix::Bt709}) {
            EXPECT_EQ(bgrOf(c.y, c.u, c.v, matrix, c.range), (Bgr{c.grey, c.grey, c.grey}))
                << "Y " << c.y;
        }
    }
}

TEST(YuvColours, PicturesNamingNoMatrixAreBt709FromHighDefinitionOn) {
    // Below 720 picture lines the matrix is BT.601; from 720 lines up it is BT.709.
    EXPECT_EQ(usualMatrix(480), YuvMatrix::Bt601);
    EXPECT_EQ(usualMatrix(576), YuvMatrix::Bt601);
    EXPECT_EQ(usualMatrix(720), YuvMatrix::Bt709);
    EXPECT_EQ(usualMatrix(1080), YuvMatrix::Bt709);
}

// A picture in one layout from per-pixel luma and per-block chroma, so that
// every sample differs from its neighbours.
struct Samples {
    int width, height;
    // Samples vary with position, so a sample read from the wrong place gives a wrong value. For
    // the sizes used, every sample stays within a byte.
    int luma(int x, int y) const { return 20 + 7 * x + 31 * y; }
    int u(int bx, int by) const { return 40 + 23 * bx + 50 * by; }
    int v(int bx, int by) const { return 200 - 19 * bx - 45 * by; }
    // Chroma blocks are 2 × 2, rounded up so that an odd last column or row still has a block.
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }

    // Rows `stride` bytes apart, the padding filled with a sample that
    // would show if it were read.
    Bytes lay(PixelLayout layout, std::ptrdiff_t stride) const {
        // Filled with 0xEE so that any padding byte read as a sample breaks the comparison.
        Bytes out(pictureBytes(layout, stride, height), 0xEE);
        const std::size_t s = std::size_t(stride);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t l = std::uint8_t(luma(x, y));
                if (layout == PixelLayout::Yuy2) {
                    // YUY2 packs two pixels into four bytes as Y0 U Y1 V. Both pixels of a pair
                    // write the same U and V, taken from their block.
                    std::uint8_t* pair = &out[y * s + std::size_t(x / 2) * 4];
                    pair[(x % 2) * 2] = l;
                    pair[1] = std::uint8_t(u(x / 2, y / 2));
                    pair[3] = std::uint8_t(v(x / 2, y / 2));
                } else {
                    out[y * s + std::size_t(x)] = l;
                }
            }
        }
        // Chroma follows the luma rows. NV12 has one interleaved UV row per block row at full
        // stride; I420 has a U plane and then a V plane at half the stride.
        const std::size_t chroma = s * std::size_t(height);
        for (int by = 0; by < chromaHeight(); ++by) {
            for (int bx = 0; bx < chromaWidth(); ++bx) {
                if (layout == PixelLayout::Nv12) {
                    out[chroma + by * s + std::size_t(bx) * 2] = std::uint8_t(u(bx, by));
                    out[chroma + by * s + std::size_t(bx) * 2 + 1] = std::uint8_t(v(bx, by));
                } else if (layout == PixelLayout::I420) {
                    // For stride 6, half is 3, just enough for the three blocks across a width of
                    // 5.
                    const std::size_t half = s / 2;
                    const std::size_t plane = half * std::size_t(chromaHeight());
                    out[chroma + by * half + std::size_t(bx)] = std::uint8_t(u(bx, by));
                    out[chroma + plane + by * half + std::size_t(bx)] = std::uint8_t(v(bx, by));
                }
            }
        }
        return out;
    }
};

TEST(PictureLayout, EachLayoutGivesEveryPixelItsOwnSamples) {
    struct Case {
        const char* name;
        PixelLayout layout;
        Samples samples;
        std::ptrdiff_t stride;
    };
    const std::vector<Case> cases = {
        {"NV12", PixelLayout::Nv12, {6, 4}, 8},
        {"NV12, odd size", PixelLayout::Nv12, {5, 3}, 6},
        {"YUY2", PixelLayout::Yuy2, {6, 4}, 16},
        {"I420", PixelLayout::I420, {6, 4}, 8},
        {"I420, odd size", PixelLayout::I420, {5, 3}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.samples.lay(c.layout, c.stride);
        // Every layout is read as BT.601 studio range, as the expected colours below assume.
        const PictureView picture = {c.layout,        bytes.data(),     c.stride,
                                     c.samples.width, c.samples.height, YuvMatrix::Bt601,
                                     YuvRange::Studio};
        // The whole picture, and a part that starts inside a chroma block.
        for (const PixelRect& part :
             {PixelRect{0, 0, c.samples.width, c.samples.height}, PixelRect{1, 1, 3, 2}}) {
            // Four output bytes per pixel, prefilled with 0x55; the first three of each must match
            // bgrOf on that pixel's own samples.
            Bytes bgrx(std::size_t(part.width * part.height) * 4, 0x55);
            convertToBgrx(picture, part, bgrx.data());
            for (int y = 0; y < part.height; ++y) {
                for (int x = 0; x < part.width; ++x) {
                    const int px = part.x + x, py = part.y + y;
                    const Bgr expected =
                        bgrOf(c.samples.luma(px, py), c.samples.u(px / 2, py / 2),
                              c.samples.v(px / 2, py / 2), YuvMatrix::Bt601, YuvRange::Studio);
                    const std::uint8_t* got = &bgrx[std::size_t(y * part.width + x) * 4];
                    ASSERT_EQ((Bgr{got[0], got[1], got[2]}), expected)
                        << "pixel " << px << ", " << py;
                }
            }
        }
    }
}

TEST(PictureLayout, PlanesSpanTheirRowsBelowTheLuma) {
    // BGRX takes stride × rows. NV12 adds half the rows, rounded up, at full stride: 6 × 3 gives
    // 18 + 6 × 2. I420 adds two planes of half stride by half rows: 8 × 4 gives 32 + 2 × (4 × 2).
    // A negative stride gives 0.
    EXPECT_EQ(pictureBytes(PixelLayout::Bgrx, 640, 3), 1920u);
    EXPECT_EQ(pictureBytes(PixelLayout::Yuy2, 16, 4), 64u);
    EXPECT_EQ(pictureBytes(PixelLayout::Nv12, 8, 4), 32u + 16u);
    EXPECT_EQ(pictureBytes(PixelLayout::Nv12, 6, 3), 18u + 12u);
    EXPECT_EQ(pictureBytes(PixelLayout::I420, 8, 4), 32u + 2 * 8u);
    EXPECT_EQ(pictureBytes(PixelLayout::I420, 6, 3), 18u + 2 * 6u);
    EXPECT_EQ(pictureBytes(PixelLayout::Nv12, -8, 4), 0u);
}

TEST(PictureLayout, YuvPicturesBecomeCaptureFramesAsRgbOnesDo) {
    // A 4:3 picture of two colours, left and right, in NV12 and as the RGB
    // a converter would give: the frames agree byte for byte.
    constexpr int width = 320, height = 240;
    // Each colour is given as Y, U, V. The halves meet at column 160, which is even, so no chroma
    // block straddles them.
    const int left[3] = {81, 90, 240}, right[3] = {145, 54, 34};
    Bytes nv12(pictureBytes(PixelLayout::Nv12, width, height));
    Bytes bgrx(std::size_t(width * height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int* colour = x < width / 2 ? left : right;
            // The stride equals the width, so the UV plane starts at width × height and each block
            // row is width bytes long.
            nv12[std::size_t(y * width + x)] = std::uint8_t(colour[0]);
            nv12[std::size_t(width * height + (y / 2) * width + x / 2 * 2)] =
                std::uint8_t(colour[1]);
            nv12[std::size_t(width * height + (y / 2) * width + x / 2 * 2 + 1)] =
                std::uint8_t(colour[2]);
            const Bgr bgr =
                bgrOf(colour[0], colour[1], colour[2], YuvMatrix::Bt601, YuvRange::Studio);
            std::copy(bgr.begin(), bgr.end(), &bgrx[std::size_t(y * width + x) * 4]);
        }
    }
    // 320 × 240 is already 4:3, so the crop is the whole picture.
    const PixelRect crop = centredFourThirds(width, height);
    // Both conversions share one scratch buffer.
    Bytes fromYuv(captureFrameBytes), fromRgb(captureFrameBytes), scratch;
    pictureToCaptureFrame({PixelLayout::Nv12, nv12.data(), width, width, height}, crop, &scratch,
                          fromYuv.data());
    pictureToCaptureFrame({PixelLayout::Bgrx, bgrx.data(), width * 4, width, height}, crop,
                          &scratch, fromRgb.data());
    EXPECT_EQ(fromYuv, fromRgb);
    // The first pixel is from the left colour and the last from the right, so a match between two
    // uniform frames cannot pass.
    EXPECT_NE(Bgr({fromYuv[0], fromYuv[1], fromYuv[2]}),
              Bgr({fromYuv[captureFrameBytes - 3], fromYuv[captureFrameBytes - 2],
                   fromYuv[captureFrameBytes - 1]}));
}

}  // namespace
