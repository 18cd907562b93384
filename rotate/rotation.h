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
#include "sample/samplers.h"

namespace veerix {

// Everything fixed by the angle and the source's size.
struct RotationPlan {
    double c = 1.0;     // cos(radians)
    double s = 0.0;     // sin(radians)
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

// The mode handed to the samplers: a mode above 3 samples as mode 1.
inline std::int32_t effectiveMode(std::int32_t mode)
{
    return mode > 3 ? 1 : mode;
}

// The source position that canvas pixel (x, r) maps back to.
inline RealPoint sourcePosition(const RotationPlan& plan, std::int32_t x, std::int32_t r)
{
    const double dx = x - plan.origin.x;
    const double dy = plan.origin.y - r;
    const double u = plan.c * dx + plan.s * dy;
    const double v = plan.c * dy - plan.s * dx;
    return RealPoint{plan.centre.x + u, plan.centre.y - v};
}

}  // namespace veerix
