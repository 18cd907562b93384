#include "reference/samplers.h"

#include "sample/sampling_rules.h"

namespace veerix::reference {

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
    return sampling::nearestOn(sx, sy, source, settings);
}
Pixel sampleBilinear(double sx, double sy, const Image& source)
{
    clampPosition(sx, sy, source.width(), source.height());
    return sampling::bilinearOn(sx, sy, source);
}
Pixel sampleBlend(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    clampPosition(sx, sy, source.width(), source.height());
    return sampling::blendOn(sx, sy, source, settings);
}
Pixel sampleExceptBackground(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    clampPosition(sx, sy, source.width(), source.height());
    return sampling::exceptBackgroundOn(sx, sy, source, settings);
}
Pixel samplePixel(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    clampPosition(sx, sy, source.width(), source.height());
    switch (samplerMode(settings.mode)) {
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
