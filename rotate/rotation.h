// Rotating a picture counter-clockwise about its centre onto a canvas just
// large enough for the four rotated corner pixels.
//
// Three coordinate spaces meet here:
//  - source pixels (x right, y = row, downward), where samplers work;
//  - the y-up frame centred on `centre`, where the turn happens;
//  - canvas pixels (x right, r = row, downward); canvas pixel (x, r) is the
//    point (x - origin.x, origin.y - r) of the y-up frame.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "rotate/points.h"
#include "rotate/span_table.h"
#include "rotate/turn.h"

namespace veerix {

// Everything fixed by the angle and the source's size.
struct RotationPlan {
    double c = 1.0;  // the turn's cosine
    double s = 0.0;  // the turn's sine
    RealPoint centre;   // (width / 2, height / 2) of the source
    double minX = 0.0;  // leftmost rotated corner, y-up frame
    double maxY = 0.0;  // topmost rotated corner, y-up frame
    RealPoint origin;   // (-minX, maxY)
    IntPoint outputCorners[4];
    std::int32_t canvasWidth = 0;
    std::int32_t canvasHeight = 0;
};

// Works out the canvas for a turn (see turnFromDegrees). Returns false when
// the canvas would be too large for a BMP file (and then the plan's canvas
// fields are not set).
bool planRotation(const Turn& turn, std::int32_t sourceWidth, std::int32_t sourceHeight, RotationPlan& plan);

// Plans the rotation, sizes and allocates the output and builds the span
// table of its outline: everything that can fail, done before any pixel is
// touched. 0, or 1 with a reason in errorText and nothing allocated.
int prepareRotation(const Turn& turn, const Image& source, Image& output, RotationPlan& plan, SpanTable& spans,
                    char* errorText);

// Fills every canvas pixel of a prepared output: the background outside the
// spans, the sample of the mode inside (a mode above 3 samples as mode 1).
// Advances the progress bar after each canvas row.
void rotateImage(const RotationPlan& plan, const SpanTable& spans, std::int32_t mode, const Image& source,
                 Image& output);

// The instruction sets the fast path can use; rotateImage takes the best one
// the processor has. Tests run each of them against the literal path.
enum class RotationKernel { Plain, Sse2, Avx2 };
bool rotationKernelAvailable(RotationKernel kernel);
void rotateImageWith(RotationKernel kernel, const RotationPlan& plan, const SpanTable& spans, std::int32_t mode,
                     const Image& source, Image& output);

// The same bytes, computed literally: paint everything, then row by row call
// samplePixel for each covered pixel. The reference for rotateImage's tests.
void rotateImageReference(const RotationPlan& plan, const SpanTable& spans, std::int32_t mode, const Image& source,
                          Image& output);

// The mode handed to the samplers.
inline std::int32_t effectiveMode(std::int32_t mode)
{
    return mode > 3 ? 1 : mode;
}

}  // namespace veerix
