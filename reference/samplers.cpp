#include "reference/samplers.h"

#include "sample/sampling_rules.h"

namespace veerix::reference {

namespace {

SamplingSettings typed(const ReferenceSettings& settings)
{
    return SamplingSettings{samplerMode(settings.mode), settings.background, settings.blend};
}

}  // namespace

ReferenceSettings referenceSettings(const SamplingSettings& settings)
{
    return ReferenceSettings{static_cast<std::int32_t>(settings.mode), settings.background, settings.blend};
}

Mode samplerMode(std::int32_t mode)
{
    switch (mode) {
    case 1:
        return Mode::Bilinear;
    case 2:
        return Mode::Blend;
    case 3:
        return Mode::ExceptBackground;
    default:
        return Mode::Nearest;
    }
}

Pixel sampleNearest(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    return sampling::nearestOn(sx, sy, source, typed(settings));
}
Pixel sampleBilinear(double sx, double sy, const Image& source)
{
    clampPosition(sx, sy, source.width, source.height);
    return sampling::bilinearOn(sx, sy, source);
}
Pixel sampleBlend(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    clampPosition(sx, sy, source.width, source.height);
    return sampling::blendOn(sx, sy, source, typed(settings));
}
Pixel sampleExceptBackground(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    clampPosition(sx, sy, source.width, source.height);
    return sampling::exceptBackgroundOn(sx, sy, source, typed(settings));
}
Pixel samplePixel(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    return sampling::sampleOn(sx, sy, source, typed(settings));
}

}  // namespace veerix::reference
