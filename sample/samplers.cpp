/*
 * Compiles the shared sampling templates for PixelRows behind one plain function, samplePixel.
 */
#include "sample/samplers.h"

#include "sample/sampling_rules.h"

namespace veerix {

Pixel samplePixel(double sx, double sy, const PixelRows& source, const SamplingSettings& settings)
{
    return sampling::sampleOn(sx, sy, source, settings);
}

}  // namespace veerix
