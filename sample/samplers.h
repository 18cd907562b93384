// The value of a source picture at a real-valued position, in each
// anti-aliasing mode. Positions are in source pixel units: (n, m) is exactly
// the pixel in column n, row m. Pixels are read only through readPixel, so any
// position is safe; neighbours outside the picture are skipped.
#pragma once

#include <cmath>
#include <cstdint>

#include "image/image.h"

namespace veerix {

// Whole part and fraction of a coordinate, with the fraction in (0, 1] for
// every positive value: 2 splits into (1, 1.0), not (2, 0.0). This is the
// closed form of "subtract 1 while the fraction exceeds 1"; both give the
// same bits, because subtracting whole numbers below 2^53 from a double in
// that range is exact. Values are expected below 2^31 (samplePixel clamps them
// to the picture).
inline void splitCoordinate(double value, std::int32_t& whole, double& fraction)
{
    if (value <= 1.0) {
        whole = 0;
        fraction = value;
        return;
    }
    const double below = std::ceil(value) - 1.0;
    whole = static_cast<std::int32_t>(below);
    fraction = value - below;
}

// One neighbour's contribution: each byte times the weight, taken as a double
// and truncated toward zero on its own before it is added.
inline void accumulateWeighted(std::int32_t& blueSum, std::int32_t& greenSum, std::int32_t& redSum,
                               std::int32_t& reservedSum, Pixel pixel, double weight)
{
    blueSum += static_cast<std::int32_t>(weight * pixel.blue);
    greenSum += static_cast<std::int32_t>(weight * pixel.green);
    redSum += static_cast<std::int32_t>(weight * pixel.red);
    reservedSum += static_cast<std::int32_t>(weight * pixel.reserved);
}

// Mode 0: the pixel under the truncated position; the background outside.
Pixel sampleNearest(double sx, double sy, const Image& source);
// Mode 1: the four neighbours, each weighted and truncated on its own.
Pixel sampleBilinear(double sx, double sy, const Image& source);
// Mode 2: like mode 1, with background-coloured neighbours entering as the
// blend colour; the background itself where all four are background.
Pixel sampleBlend(double sx, double sy, const Image& source);
// Mode 3: like mode 1 where all four neighbours exist and none is background,
// the nearest pixel everywhere else.
Pixel sampleExceptBackground(double sx, double sy, const Image& source);

// Clamps the position to the picture (0..width-1, 0..height-1) and samples it
// in the given mode; any mode other than 1, 2 and 3 is mode 0.
Pixel samplePixel(double sx, double sy, const Image& source, std::int32_t mode);

}  // namespace veerix
