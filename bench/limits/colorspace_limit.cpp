// Bench-only: the colour cloud as one line-strip array and one array of axis
// lines.
#include <GL/gl.h>

#include "capture_file.h"
#include "colorspace.h"
#include "limit.h"

// Holds every pixel of a capture frame; drawScene writes frameWidth × frameHeight points, which
// must not exceed this.
extern const ViewerSettings colorspaceSettings;

namespace {

constexpr int points = captureFrameWidth * captureFrameHeight;
float positions[points * 3];
float colors[points * 4];

// Each axis from the origin, opaque, to axisLength along it, transparent.
constexpr float axisPositions[] = {
    0, 0, 0, axisLength, 0,          0,           //
    0, 0, 0, 0,          axisLength, 0,           //
    0, 0, 0, 0,          0,          axisLength,  //
};
// RGBA per vertex: each axis in its own primary colour, alpha 1 at the origin and 0 at the tip, so
// it fades out.
constexpr float axisColors[] = {
    1, 0, 0, 1, 1, 0, 0, 0,  //
    0, 1, 0, 1, 0, 1, 0, 0,  //
    0, 0, 1, 1, 0, 0, 1, 0,  //
};

void drawScene(Viewer& viewer) {
    glTranslatef(cubeOffset[0], cubeOffset[1], cubeOffset[2]);
    glScalef(cubeScale, cubeScale, cubeScale);
    int n = 0;
    for (int y = 0; y < frameHeight; ++y) {
        for (int x = 0; x < frameWidth; ++x, ++n) {
            const std::uint8_t* p = imagePixel(smoothedImage, y, x);
            for (int c = 0; c < 3; ++c) {
                // The pixel's three byte channels become its x, y and z, so the strip runs through
                // the colour cube in scan order, one vertex per pixel.
                positions[n * 3 + c] = p[c];
                colors[n * 4 + c] = byteColor(p[c]);
            }
            colors[n * 4 + 3] = 1;
        }
    }
    drawArrays(GL_LINE_STRIP, n, positions, colors, nullptr);
    if (viewer.showAxes) {
        // Multiplies onto the cube's offset and scale still in effect, so the axes start at the
        // cube's origin.
        glScalef(axisScale, axisScale, axisScale);
        drawArrays(GL_LINES, 6, axisPositions, axisColors, nullptr);
    }
}

}  // namespace

extern const ViewerSettings colorspaceLimitSettings = withScene(colorspaceSettings, drawScene);
