#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_scale.h"

// Decoded pictures as a media library hands them out: 4-byte blue, green,
// red, unused pixels where it converts colours itself, else in the decoder's
// own YUV layout (Media Foundation under Wine has no converter to RGB), which
// the agent then converts here.
enum class PixelLayout {
    Bgrx,
    // A luma plane, then one plane of interleaved U and V samples, each pair
    // for a 2 x 2 block, rows as far apart as the luma's.
    Nv12,
    // One plane of Y0 U Y1 V for each two pixels of a row.
    Yuy2,
    // A luma plane, then a U and a V plane of one sample per 2 x 2 block,
    // their rows half as far apart as the luma's.
    I420,
};

// What YUV samples mean: the matrix, and whether luma runs over 16 to 235
// and chroma over 16 to 240 (studio range, as video is coded) or over the
// whole byte.
enum class YuvMatrix { Bt601, Bt709 };
enum class YuvRange { Studio, Full };

struct PictureView {
    PixelLayout layout = PixelLayout::Bgrx;
    // The top row; for YUV, of the luma plane, with the other planes below.
    const std::uint8_t* firstRow = nullptr;
    // Bytes from a row to the one below; negative for Bgrx pictures stored
    // bottom row first.
    std::ptrdiff_t stride = 0;
    int width = 0, height = 0;
    YuvMatrix matrix = YuvMatrix::Bt601;
    YuvRange range = YuvRange::Studio;
};

// The bytes a top-down picture of this layout spans from its first row,
// all planes included; 0 for a negative stride or height.
std::size_t pictureBytes(PixelLayout layout, std::ptrdiff_t stride, int height);

// The matrix of a picture that names none: BT.709 for high definition
// (from 720 rows), BT.601 below, as decoders assume.
YuvMatrix usualMatrix(int height);

// One pixel's blue, green and red from its luma and chroma samples, each
// rounded and held within 0 to 255.
std::array<std::uint8_t, 3> bgrOf(int y, int u, int v, YuvMatrix matrix, YuvRange range);

// The pixels of `part` (which lies within the picture) as 4-byte blue,
// green, red, unused pixels, part.width * 4 bytes a row, top row first.
void convertToBgrx(const PictureView& picture, const PixelRect& part, std::uint8_t* bgrx);

// scaleToCaptureFrame for a picture of any layout: YUV pictures are
// converted pixel by pixel first, the `crop` part only, in `scratch`.
void pictureToCaptureFrame(const PictureView& picture, const PixelRect& crop,
                           std::vector<std::uint8_t>* scratch, std::uint8_t* bgr);
