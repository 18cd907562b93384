// Rotating a picture counter-clockwise about its centre onto a canvas just
// large enough for the four rotated corner pixels: the geometry that the
// production path and the reference (reference/rotation.h) share.
//
// Three coordinate spaces meet here:
//  - source pixels (x right, y = row, downward), where samplers work;
//  - the y-up frame centred on `centre`, where the turn happens;
//  - canvas pixels (x right, r = row, downward); canvas pixel (x, r) is the
//    point (x - origin.x, origin.y - r) of the y-up frame.
#pragma once

#include <cstdint>

#include "rotate/points.h"
#include "rotate/turn.h"

namespace veerix {

// Everything fixed by the angle and the source's size.
struct RotationPlan {
    Turn turn;          // the angle's cosine and sine, held here once
    RealPoint centre;   // (width / 2, height / 2) of the source
    double minX = 0.0;  // leftmost rotated corner, y-up frame
    double maxY = 0.0;  // topmost rotated corner, y-up frame
    RealPoint origin;   // (-minX, maxY)
    IntPoint outputCorners[4];
    std::int32_t canvasWidth = 0;
    std::int32_t canvasHeight = 0;
};

// Works out the canvas. Returns false when the canvas would be too large for
// a BMP file (and then the plan's canvas fields are not set).
bool planRotation(const Turn& turn, std::int32_t sourceWidth, std::int32_t sourceHeight, RotationPlan& plan);

// The source position that canvas pixel (x, r) maps back to. The reference,
// the quarter-turn copy and the plain row kernel take it from here; the SIMD
// row kernels (rotate/row_kernel_sse2.cpp, row_kernel_avx2.cpp) do the same
// products and sums in the same order, several pixels at once.
inline RealPoint sourcePosition(const RotationPlan& plan, std::int32_t x, std::int32_t r)
{
    const double c = plan.turn.c;
    const double s = plan.turn.s;
    const double dx = x - plan.origin.x;
    const double dy = plan.origin.y - r;
    const double u = c * dx + s * dy;
    const double v = c * dy - s * dx;
    return RealPoint{plan.centre.x + u, plan.centre.y - v};
}

}  // namespace veerix
