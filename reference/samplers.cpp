#include "reference/samplers.h"

#include "sample/sampling_rules.h"

namespace veerix::reference {

Pixel sampleNearest(double sx, double sy, const Image& source, const SamplingSettings& settings)
{
    return sampling::nearestOn(sx, sy, source, settings);
}
Pixel sampleBilinear(double sx, double sy, const Image& source)
{
    clampPosition(sx, sy, source.width(), source.height());
    return sampling::bilinearOn(sx, sy, source);
}
Pixel sampleBlend(double sx, double sy, const Image& source, const SamplingSettings& settings)
{
    clampPosition(sx, sy, source.width(), source.height());
    return sampling::blendOn(sx, sy, source, settings);
}
Pixel sampleExceptBackground(double sx, double sy, const Image& source, const SamplingSettings& settings)
{
    clampPosition(sx, sy, source.width(), source.height());
    return sampling::exceptBackgroundOn(sx, sy, source, settings);
}
Pixel samplePixel(double sx, double sy, const Image& source, const SamplingSettings& settings)
{
    clampPosition(sx, sy, source.width(), source.height());
    switch (settings.mode) {
    case Mode::Bilinear:
        return sampling::bilinearOn(sx, sy, source);
    case Mode::Blend:
        return sampling::blendOn(sx, sy, source, settings);
    case Mode::ExceptBackground:
        return sampling::exceptBackgroundOn(sx, sy, source, settings);
    case Mode::Nearest:
        break;
    }
    return sampling::nearestOn(sx, sy, source, settings);
}

}  // namespace veerix::reference
