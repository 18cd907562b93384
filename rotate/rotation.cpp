#include "rotate/rotation.h"

#include "format/bmp_format.h"

namespace veerix {

bool planRotation(const Turn& turn, std::int32_t sourceWidth, std::int32_t sourceHeight, RotationPlan& plan)
{
    plan.turn = turn;
    const IntPoint sourceCorners[4] = {
        {0, 0}, {sourceWidth - 1, 0}, {sourceWidth - 1, sourceHeight - 1}, {0, sourceHeight - 1}};
    plan.centre = RealPoint{sourceWidth / 2.0, sourceHeight / 2.0};

    // Source corners turned forward about the centre, in the y-up frame.
    RealPoint turned[4];
    for (int k = 0; k < 4; ++k) {
        const double rx = sourceCorners[k].x - plan.centre.x;
        const double ry = plan.centre.y - sourceCorners[k].y;
        turned[k].x = rx * turn.c - ry * turn.s;
        turned[k].y = rx * turn.s + ry * turn.c;
    }
    plan.minX = turned[0].x;
    plan.maxY = turned[0].y;
    for (int k = 1; k < 4; ++k) {
        if (turned[k].x < plan.minX) {
            plan.minX = turned[k].x;
        }
        if (turned[k].y > plan.maxY) {
            plan.maxY = turned[k].y;
        }
    }
    plan.origin = RealPoint{-plan.minX, plan.maxY};

    // Canvas pixels of the corners, truncated. Every difference is at least 0;
    // one at or past 2^31 - 1 would make a canvas dimension overflow.
    constexpr double kLargestCoordinate = 2147483646.0;
    std::int32_t largestX = 0;
    std::int32_t largestY = 0;
    for (int k = 0; k < 4; ++k) {
        const double across = turned[k].x - plan.minX;
        const double down = plan.maxY - turned[k].y;
        if (!(across < kLargestCoordinate + 1.0) || !(down < kLargestCoordinate + 1.0)) {
            return false;
        }
        plan.outputCorners[k] = IntPoint{static_cast<std::int32_t>(across), static_cast<std::int32_t>(down)};
        largestX = plan.outputCorners[k].x > largestX ? plan.outputCorners[k].x : largestX;
        largestY = plan.outputCorners[k].y > largestY ? plan.outputCorners[k].y : largestY;
    }
    if (!bmpCanHold(std::int64_t{largestX} + 1, std::int64_t{largestY} + 1)) {
        return false;
    }
    plan.canvasWidth = largestX + 1;
    plan.canvasHeight = largestY + 1;
    return true;
}

}  // namespace veerix
