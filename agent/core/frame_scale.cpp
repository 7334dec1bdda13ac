/*
 * Crops a picture to a centred 4:3 area and shrinks it to the capture frame by averaging boxes of
 * source pixels. spans splits a length into Count nearly equal runs, one run of columns and one of
 * rows for each frame pixel. scaleToCaptureFrame averages the first three bytes of each source
 * pixel over each box and writes frame pixels top row first.
 */
#include "frame_scale.h"

#include <array>

#include "capture_file.h"

namespace {

// The picture's columns (or rows) [first, end) that make up each frame
// column (or row); at least one each, so a small picture is repeated.
template <std::size_t Count>
std::array<std::array<int, 2>, Count> spans(int offset, int length) {
    std::array<std::array<int, 2>, Count> result{};
    for (std::size_t i = 0; i < Count; ++i) {
        // Runs are spread by integer division: length 640 over Count 160 gives runs of 4. A length
        // shorter than Count gives empty runs, which are widened to one pixel.
        const int first = offset + int(i * std::size_t(length) / Count);
        int end = offset + int((i + 1) * std::size_t(length) / Count);
        if (end <= first) end = first + 1;
        result[i] = {first, end};
    }
    return result;
}

}  // namespace

// Zero or negative sizes return a default PixelRect. For 1920x1080, 5760 exceeds 4320, so the
// width becomes 1440 with x = 240. The 64-bit products keep large sizes from overflowing.
PixelRect centredFourThirds(int width, int height) {
    PixelRect crop;
    if (width <= 0 || height <= 0) return crop;
    crop.width = width;
    crop.height = height;
    if (std::int64_t(width) * 3 > std::int64_t(height) * 4) {
        crop.width = int(std::int64_t(height) * 4 / 3);
        crop.x = (width - crop.width) / 2;
    } else {
        crop.height = int(std::int64_t(width) * 3 / 4);
        crop.y = (height - crop.height) / 2;
    }
    return crop;
}

// The stride is signed, so a negative one can walk rows upward from firstRow. Only the first three
// bytes of each pixel are read, whatever bytesPerPixel is.
void scaleToCaptureFrame(const std::uint8_t* firstRow, std::ptrdiff_t stride, int bytesPerPixel,
                         const PixelRect& crop, std::uint8_t* bgr) {
    const auto columns = spans<captureFrameWidth>(crop.x, crop.width);
    const auto rows = spans<captureFrameHeight>(crop.y, crop.height);
    std::uint8_t* out = bgr;
    for (const auto& [top, bottom] : rows) {
        for (const auto& [left, right] : columns) {
            std::array<unsigned, 3> sum{};
            for (int y = top; y < bottom; ++y) {
                const std::uint8_t* in =
                    firstRow + std::ptrdiff_t(y) * stride + std::ptrdiff_t(left) * bytesPerPixel;
                for (int x = left; x < right; ++x, in += bytesPerPixel) {
                    sum[0] += in[0];
                    sum[1] += in[1];
                    sum[2] += in[2];
                }
            }
            // Every run is at least one pixel, so count is never zero. Adding count / 2 rounds the
            // average to the nearest value.
            const unsigned count = unsigned((bottom - top) * (right - left));
            for (unsigned channel : sum) *out++ = std::uint8_t((channel + count / 2) / count);
        }
    }
}
