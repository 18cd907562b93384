#include "sample/samplers.h"

namespace veerix {

Pixel samplePixel(double sx, double sy, const Image& source, std::int32_t mode)
{
    // Lower bounds first: for a picture with no columns (rows) the upper
    // bound, -1, is tested last and wins, and every neighbour is outside.
    if (sx < 0.0) {
        sx = 0.0;
    }
    if (sy < 0.0) {
        sy = 0.0;
    }
    if (sx > source.width - 1) {
        sx = source.width - 1;
    }
    if (sy > source.height - 1) {
        sy = source.height - 1;
    }
    switch (mode) {
    case 1:
        return sampleBilinear(sx, sy, source);
    case 2:
        return sampleBlend(sx, sy, source);
    case 3:
        return sampleExceptBackground(sx, sy, source);
    default:
        return sampleNearest(sx, sy, source);
    }
}

}  // namespace veerix
