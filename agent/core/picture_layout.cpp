/*
 * Converts YUV samples to blue, green, red pixels in integer arithmetic, and sizes pictures of
 * each layout. coefficientsOf turns a matrix and range into multipliers with 16 fraction bits, put
 * applies them to one luma and chroma triple, and channel rounds and clamps each sum.
 * pictureToCaptureFrame hands Bgrx pictures straight to scaleToCaptureFrame, but first runs other
 * layouts through convertToBgrx into the caller's scratch buffer.
 */
#include "picture_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int bgrxBytesPerPixel = 4;
constexpr int yuy2BytesPerPair = 4;
constexpr int chromaCentre = 128;
constexpr int studioBlack = 16;
constexpr double studioLumaSpan = 219;    // 16 to 235
constexpr double studioChromaSpan = 224;  // 16 to 240
constexpr double fullSpan = 255;
// The coefficients are fixed point with this many fraction bits.
constexpr int fractionBits = 16;
constexpr double fixedOne = double(1 << fractionBits);
constexpr int fixedHalf = 1 << (fractionBits - 1);

// Kr and Kb of each matrix; Kg is what is left.
struct LumaWeights {
    double red, blue;
};
constexpr LumaWeights bt601 = {0.299, 0.114};
constexpr LumaWeights bt709 = {0.2126, 0.0722};

struct Coefficients {
    int luma, redFromV, greenFromU, greenFromV, blueFromU;
    int black;
};

int fixed(double value) { return int(std::lround(value * fixedOne)); }

// Red gains 2(1 - Kr) per unit of V and blue 2(1 - Kb) per unit of U, and green gives back those
// shares in proportion to Kg. Studio range stretches luma by 255/219 and chroma by 255/224, so for
// BT.601 studio the luma multiplier is 1.1644 (fixed 76309) and red from V is 1.596 (fixed
// 104597).
Coefficients coefficientsOf(YuvMatrix matrix, YuvRange range) {
    const LumaWeights k = matrix == YuvMatrix::Bt709 ? bt709 : bt601;
    const double green = 1.0 - k.red - k.blue;
    const bool studio = range == YuvRange::Studio;
    const double lumaScale = fullSpan / (studio ? studioLumaSpan : fullSpan);
    const double chromaScale = fullSpan / (studio ? studioChromaSpan : fullSpan);
    return {
        fixed(lumaScale),
        fixed(chromaScale * 2.0 * (1.0 - k.red)),
        fixed(chromaScale * 2.0 * (1.0 - k.blue) * k.blue / green),
        fixed(chromaScale * 2.0 * (1.0 - k.red) * k.red / green),
        fixed(chromaScale * 2.0 * (1.0 - k.blue)),
        studio ? studioBlack : 0,
    };
}

// Adding 32768 before the shift rounds to nearest: at studio white, (235 - 16) * 76309 + 32768
// shifted right 16 gives 255. Sums outside 0 to 255 are held to that range.
std::uint8_t channel(int sum) {
    return std::uint8_t(std::clamp((sum + fixedHalf) >> fractionBits, 0, 255));
}

// Luma is measured from black (16 in studio range) and chroma from 128, so a grey pixel has no
// colour terms. The fourth byte is always 0.
void put(const Coefficients& c, int y, int u, int v, std::uint8_t* bgrx) {
    const int luma = (y - c.black) * c.luma;
    const int du = u - chromaCentre, dv = v - chromaCentre;
    bgrx[0] = channel(luma + c.blueFromU * du);
    bgrx[1] = channel(luma - c.greenFromU * du - c.greenFromV * dv);
    bgrx[2] = channel(luma + c.redFromV * dv);
    bgrx[3] = 0;
}

// Each chroma row covers two luma rows, rounded up so an odd height still has one for its last
// row: 5 rows give 3.
std::ptrdiff_t halfRows(int height) { return std::ptrdiff_t((height + 1) / 2); }

}  // namespace

std::size_t pictureBytes(PixelLayout layout, std::ptrdiff_t stride, int height) {
    if (stride < 0 || height < 0) return 0;
    const std::size_t plane = std::size_t(stride) * std::size_t(height);
    switch (layout) {
        case PixelLayout::Bgrx:
        case PixelLayout::Yuy2: return plane;
        // A 640 by 480 picture with stride 640 spans 460800 bytes in both NV12 and I420. NV12 adds
        // 640 * 240 interleaved bytes, and I420 adds two planes of 320 * 240.
        case PixelLayout::Nv12: return plane + std::size_t(stride * halfRows(height));
        case PixelLayout::I420: return plane + 2 * std::size_t(stride / 2 * halfRows(height));
    }
    return plane;
}

YuvMatrix usualMatrix(int height) {
    constexpr int highDefinitionRows = 720;
    return height >= highDefinitionRows ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
}

std::array<std::uint8_t, 3> bgrOf(int y, int u, int v, YuvMatrix matrix, YuvRange range) {
    std::uint8_t bgrx[bgrxBytesPerPixel];
    put(coefficientsOf(matrix, range), y, u, v, bgrx);
    return {bgrx[0], bgrx[1], bgrx[2]};
}

void convertToBgrx(const PictureView& picture, const PixelRect& part, std::uint8_t* bgrx) {
    const std::uint8_t* top = picture.firstRow;
    const std::ptrdiff_t stride = picture.stride;
    std::uint8_t* out = bgrx;
    if (picture.layout == PixelLayout::Bgrx) {
        for (int y = part.y; y < part.y + part.height; ++y) {
            const std::uint8_t* in = top + y * stride + std::ptrdiff_t(part.x) * bgrxBytesPerPixel;
            out = std::copy_n(in, std::size_t(part.width) * bgrxBytesPerPixel, out);
        }
        return;
    }
    const Coefficients c = coefficientsOf(picture.matrix, picture.range);
    // The chroma starts right below the luma plane's height rows, and one chroma row serves luma
    // rows y and y + 1. For I420, the V plane follows the U plane's halfRows rows.
    const std::uint8_t* chroma = top + stride * picture.height;
    const std::ptrdiff_t chromaStride = picture.layout == PixelLayout::I420 ? stride / 2 : stride;
    const std::uint8_t* vPlane = chroma + chromaStride * halfRows(picture.height);
    for (int y = part.y; y < part.y + part.height; ++y) {
        const std::uint8_t* row = top + y * stride;
        const std::uint8_t* chromaRow = chroma + (y / 2) * chromaStride;
        for (int x = part.x; x < part.x + part.width; ++x, out += bgrxBytesPerPixel) {
            switch (picture.layout) {
                case PixelLayout::Nv12:
                    // x / 2 * 2 is the U byte of the pair's shared sample, and V is the byte after
                    // it.
                    put(c, row[x], chromaRow[x / 2 * 2], chromaRow[x / 2 * 2 + 1], out);
                    break;
                case PixelLayout::Yuy2: {
                    const std::uint8_t* pair = row + std::ptrdiff_t(x / 2) * yuy2BytesPerPair;
                    // Each 4-byte group holds Y0 U Y1 V. Pixel 5 reads group 2 at byte 8 and its
                    // luma at offset 2, and shares U and V with pixel 4.
                    put(c, pair[(x % 2) * 2], pair[1], pair[3], out);
                    break;
                }
                case PixelLayout::I420:
                    put(c, row[x], chromaRow[x / 2], vPlane[(y / 2) * chromaStride + x / 2], out);
                    break;
                case PixelLayout::Bgrx: break;
            }
        }
    }
}

void pictureToCaptureFrame(const PictureView& picture, const PixelRect& crop,
                           std::vector<std::uint8_t>* scratch, std::uint8_t* bgr) {
    if (picture.layout == PixelLayout::Bgrx) {
        scaleToCaptureFrame(picture.firstRow, picture.stride, bgrxBytesPerPixel, crop, bgr);
        return;
    }
    const std::size_t rowBytes = std::size_t(crop.width) * bgrxBytesPerPixel;
    // The scratch holds only the crop, rows rowBytes apart, so scaling takes it as a whole picture
    // at the origin. Resizing keeps the vector's storage when the crop does not grow.
    scratch->resize(rowBytes * std::size_t(crop.height));
    convertToBgrx(picture, crop, scratch->data());
    scaleToCaptureFrame(scratch->data(), std::ptrdiff_t(rowBytes), bgrxBytesPerPixel,
                        {0, 0, crop.width, crop.height}, bgr);
}
