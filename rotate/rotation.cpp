#include "rotate/rotation.h"

#include <cstring>

#include "image/bmp.h"
#include "rotate/progress.h"
#include "sample/samplers.h"

namespace veerix {

bool planRotation(const Turn& turn, std::int32_t sourceWidth, std::int32_t sourceHeight, RotationPlan& plan)
{
    plan.c = turn.c;
    plan.s = turn.s;
    const IntPoint sourceCorners[4] = {
        {0, 0}, {sourceWidth - 1, 0}, {sourceWidth - 1, sourceHeight - 1}, {0, sourceHeight - 1}};
    plan.centre = RealPoint{sourceWidth / 2.0, sourceHeight / 2.0};

    // Source corners turned forward about the centre, in the y-up frame.
    RealPoint turned[4];
    for (int k = 0; k < 4; ++k) {
        const double rx = sourceCorners[k].x - plan.centre.x;
        const double ry = plan.centre.y - sourceCorners[k].y;
        turned[k].x = rx * plan.c - ry * plan.s;
        turned[k].y = rx * plan.s + ry * plan.c;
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

int prepareRotation(const Turn& turn, const Image& source, Image& output, RotationPlan& plan, SpanTable& spans,
                    char* errorText)
{
    if (!planRotation(turn, source.width, source.height, plan)) {
        std::strcpy(errorText, kReasonCanvasTooLarge);
        return 1;
    }
    output.width = plan.canvasWidth;
    output.height = plan.canvasHeight;
    if (!allocatePixels(output)) {
        std::strcpy(errorText, kReasonNoMemoryToRotate);
        return 1;
    }
    if (!buildSpanTable(plan.outputCorners, spans)) {
        releasePixels(output);
        std::strcpy(errorText, kReasonNoMemoryToRotate);
        return 1;
    }
    return 0;
}

void rotateImageReference(const RotationPlan& plan, const SpanTable& spans, std::int32_t mode, const Image& source,
                          Image& output)
{
    for (std::int32_t x = 0; x < output.width; ++x) {
        for (std::int32_t y = 0; y < output.height; ++y) {
            output.columns[x][y] = output.background;
        }
    }
    for (std::int32_t r = 0; r < spans.rowCount; ++r) {
        for (std::int32_t x = spans.left[r]; x <= spans.right[r]; ++x) {
            const double dx = x - plan.origin.x;
            const double dy = plan.origin.y - r;
            const double u = plan.c * dx + plan.s * dy;
            const double v = plan.c * dy - plan.s * dx;
            const double sx = plan.centre.x + u;
            const double sy = plan.centre.y - v;
            output.columns[x][r] = samplePixel(sx, sy, source, effectiveMode(mode));
        }
        showProgress(r + 1, spans.rowCount);
    }
}

}  // namespace veerix
