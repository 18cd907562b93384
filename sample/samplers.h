// The value of a source picture at a real-valued position, in each
// anti-aliasing mode. Positions are in source pixel units: (n, m) is exactly
// the pixel in column n, row m. Pixels are read only through readPixel;
// neighbours outside the picture are skipped.
//
// samplePixel reads the PixelRows of a file as stored; the reference's
// samplers (reference/samplers.h) read its column-major Image with the very
// same rules (sample/sampling_rules.h), so both give the same values.
#pragma once

#include <cmath>
#include <cstdint>

#include "format/pixel.h"
#include "format/pixel_rows.h"
#include "veerix/types.hpp"

namespace veerix {

// The settings of a rotation that the samplers need besides the picture: the
// mode, the background colour (which modes 2 and 3 recognise in the source,
// and which mode 0 gives outside it) and the blend colour of mode 2. The mode
// is the public API's enum class, so a mode outside the four cannot reach the
// production path; the reference keeps a plain int (reference/samplers.h).
struct SamplingSettings {
    Mode mode = Mode::Bilinear;
    Pixel background;
    Pixel blend;
};

// Whole part and fraction of a coordinate, with the fraction in (0, 1] for
// every positive value: 2 splits into (1, 1.0), not (2, 0.0). This is the
// closed form of "subtract 1 while the fraction exceeds 1"; both give the
// same bits, because subtracting whole numbers below 2^53 from a double in
// that range is exact. The value must be below 2^31 (the samplers clamp
// positions to the picture first).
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

// The position moved onto the picture: 0..width-1 across, 0..height-1 down,
// lower bounds first (for a picture with no columns the upper bound, -1, is
// tested last and wins). A position that is not a number becomes 0.
inline void clampPosition(double& sx, double& sy, std::int32_t width, std::int32_t height)
{
    if (!(sx >= 0.0)) {
        sx = 0.0;
    }
    if (!(sy >= 0.0)) {
        sy = 0.0;
    }
    if (sx > width - 1) {
        sx = width - 1;
    }
    if (sy > height - 1) {
        sy = height - 1;
    }
}

// Clamps the position to the picture and samples it in the settings' mode.
Pixel samplePixel(double sx, double sy, const PixelRows& source, const SamplingSettings& settings);

}  // namespace veerix
