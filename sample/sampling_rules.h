// The rules of each sampling mode, written once for any source with a
// widthOf(source), a heightOf(source) and a readPixel(x, y, source) that
// gives the pixel inside and nothing outside: the file's rows (sample/samplers.cpp) and the
// reference's column-major picture (reference/samplers.cpp) both sample
// through these templates. The rules read only the settings' background and
// blend colours; the dispatch on the mode is sampleOn's for the file's rows
// and samplePixel's for the reference. Only the samplers' sources
// include this file.
#pragma once

#include <optional>

#include "sample/samplers.h"

namespace veerix::sampling {

// The 2x2 block around a position: the pixel (ix, iy) and its neighbours,
// in the order of kColumnStep / kRowStep, (ix, iy), (ix+1, iy), (ix, iy+1),
// (ix+1, iy+1), with weights[k] the weight of the k-th.
struct Neighbourhood {
    std::int32_t ix, iy;
    double weights[4];
};

inline Neighbourhood neighbourhoodOf(double sx, double sy)
{
    Neighbourhood block{};
    double fx = 0.0;
    double fy = 0.0;
    splitCoordinate(sx, block.ix, fx);
    splitCoordinate(sy, block.iy, fy);
    const double gx = 1.0 - fx;
    const double gy = 1.0 - fy;
    block.weights[0] = gx * gy;
    block.weights[1] = fx * gy;
    block.weights[2] = gx * fy;
    block.weights[3] = fx * fy;
    return block;
}

inline constexpr std::int32_t kColumnStep[4] = {0, 1, 0, 1};
inline constexpr std::int32_t kRowStep[4] = {0, 0, 1, 1};

inline Pixel pixelOfSums(std::int32_t blue, std::int32_t green, std::int32_t red, std::int32_t reserved)
{
    // The weights are at most 1 and add up to 1, so no sum leaves 0..255;
    // the low eight bits are the sum.
    return Pixel{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(red),
                 static_cast<std::uint8_t>(reserved)};
}

template <typename Source, typename Settings>
Pixel nearestOn(double sx, double sy, const Source& source, const Settings& settings)
{
    Pixel result = settings.background;
    // Truncation toward zero lands inside exactly when -1 < coordinate < size;
    // anything else (a far position, not a number) is no pixel, and is never
    // converted, since the conversion would overflow.
    if (sx > -1.0 && sx < widthOf(source) && sy > -1.0 && sy < heightOf(source)) {
        if (const std::optional<Pixel> pixel =
                readPixel(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), source)) {
            result = *pixel;
        }
    }
    return result;
}

// Modes 1 to 3 at a position already clamped onto the picture.
template <typename Source>
Pixel bilinearOn(double sx, double sy, const Source& source)
{
    const Neighbourhood block = neighbourhoodOf(sx, sy);
    std::int32_t blue = 0, green = 0, red = 0, reserved = 0;
    for (int k = 0; k < 4; ++k) {
        if (const std::optional<Pixel> pixel = readPixel(block.ix + kColumnStep[k], block.iy + kRowStep[k], source)) {
            accumulateWeighted(blue, green, red, reserved, *pixel, block.weights[k]);
        }
    }
    return pixelOfSums(blue, green, red, reserved);
}

template <typename Source, typename Settings>
Pixel blendOn(double sx, double sy, const Source& source, const Settings& settings)
{
    const Neighbourhood block = neighbourhoodOf(sx, sy);
    std::int32_t blue = 0, green = 0, red = 0, reserved = 0;
    std::int32_t backgroundCount = 0;
    for (int k = 0; k < 4; ++k) {
        const std::optional<Pixel> read = readPixel(block.ix + kColumnStep[k], block.iy + kRowStep[k], source);
        if (!read) {
            continue;
        }
        Pixel pixel = *read;
        if (pixel == settings.background) {
            ++backgroundCount;
            pixel = settings.blend;
        }
        accumulateWeighted(blue, green, red, reserved, pixel, block.weights[k]);
    }
    if (backgroundCount >= 4) {
        return settings.background;
    }
    return pixelOfSums(blue, green, red, reserved);
}

template <typename Source, typename Settings>
Pixel exceptBackgroundOn(double sx, double sy, const Source& source, const Settings& settings)
{
    const Neighbourhood block = neighbourhoodOf(sx, sy);
    Pixel pixels[4];
    std::int32_t nonBackgroundCount = 0;
    for (int k = 0; k < 4; ++k) {
        const std::optional<Pixel> read = readPixel(block.ix + kColumnStep[k], block.iy + kRowStep[k], source);
        pixels[k] = read.value_or(settings.background);
        if (read && !(*read == settings.background)) {
            ++nonBackgroundCount;
        }
    }
    if (nonBackgroundCount != 4) {
        return nearestOn(sx, sy, source, settings);
    }
    std::int32_t blue = 0, green = 0, red = 0, reserved = 0;
    for (int k = 0; k < 4; ++k) {
        accumulateWeighted(blue, green, red, reserved, pixels[k], block.weights[k]);
    }
    return pixelOfSums(blue, green, red, reserved);
}

template <typename Source>
Pixel sampleOn(double sx, double sy, const Source& source, const SamplingSettings& settings)
{
    clampPosition(sx, sy, widthOf(source), heightOf(source));
    switch (settings.mode) {
    case Mode::Bilinear:
        return bilinearOn(sx, sy, source);
    case Mode::Blend:
        return blendOn(sx, sy, source, settings);
    case Mode::ExceptBackground:
        return exceptBackgroundOn(sx, sy, source, settings);
    case Mode::Nearest:
        break;
    }
    return nearestOn(sx, sy, source, settings);
}

}  // namespace veerix::sampling
