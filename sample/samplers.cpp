#include "sample/samplers.h"

namespace veerix {

namespace {

// The 2x2 block around a position, named by place:
//   p1 (ix, iy)      p2 (ix+1, iy)
//   p3 (ix, iy+1)    p4 (ix+1, iy+1)
// with the weights w1..w4 to match.
struct Neighbourhood {
    std::int32_t ix, iy;
    double weights[4];
};

Neighbourhood neighbourhoodOf(double sx, double sy)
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

constexpr std::int32_t kColumnStep[4] = {0, 1, 0, 1};
constexpr std::int32_t kRowStep[4] = {0, 0, 1, 1};

Pixel pixelOfSums(std::int32_t blue, std::int32_t green, std::int32_t red, std::int32_t reserved)
{
    // The weights are at most 1 and add up to 1, so no sum leaves 0..255;
    // the low eight bits are the sum.
    return Pixel{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(red),
                 static_cast<std::uint8_t>(reserved)};
}

}  // namespace

Pixel sampleNearest(double sx, double sy, const Image& source)
{
    Pixel result = source.background;
    readPixel(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), source, result);
    return result;
}

Pixel sampleBilinear(double sx, double sy, const Image& source)
{
    const Neighbourhood block = neighbourhoodOf(sx, sy);
    std::int32_t blue = 0, green = 0, red = 0, reserved = 0;
    for (int k = 0; k < 4; ++k) {
        Pixel pixel;
        if (readPixel(block.ix + kColumnStep[k], block.iy + kRowStep[k], source, pixel) == 0) {
            accumulateWeighted(blue, green, red, reserved, pixel, block.weights[k]);
        }
    }
    return pixelOfSums(blue, green, red, reserved);
}

Pixel sampleBlend(double sx, double sy, const Image& source)
{
    const Neighbourhood block = neighbourhoodOf(sx, sy);
    std::int32_t blue = 0, green = 0, red = 0, reserved = 0;
    std::int32_t backgroundCount = 0;
    for (int k = 0; k < 4; ++k) {
        Pixel pixel;
        if (readPixel(block.ix + kColumnStep[k], block.iy + kRowStep[k], source, pixel) != 0) {
            continue;
        }
        if (pixel == source.background) {
            ++backgroundCount;
            pixel = source.blend;
        }
        accumulateWeighted(blue, green, red, reserved, pixel, block.weights[k]);
    }
    if (backgroundCount >= 4) {
        return source.background;
    }
    return pixelOfSums(blue, green, red, reserved);
}

Pixel sampleExceptBackground(double sx, double sy, const Image& source)
{
    const Neighbourhood block = neighbourhoodOf(sx, sy);
    Pixel pixels[4];
    std::int32_t nonBackgroundCount = 0;
    for (int k = 0; k < 4; ++k) {
        if (readPixel(block.ix + kColumnStep[k], block.iy + kRowStep[k], source, pixels[k]) == 0 &&
            !(pixels[k] == source.background)) {
            ++nonBackgroundCount;
        }
    }
    if (nonBackgroundCount != 4) {
        return sampleNearest(sx, sy, source);
    }
    std::int32_t blue = 0, green = 0, red = 0, reserved = 0;
    for (int k = 0; k < 4; ++k) {
        accumulateWeighted(blue, green, red, reserved, pixels[k], block.weights[k]);
    }
    return pixelOfSums(blue, green, red, reserved);
}

}  // namespace veerix
