#include "reference/samplers.h"

#include <optional>

#include "sample/sampling_rules.h"

namespace veerix::reference {

namespace {

// The picture as the sampling rules read a source: its sizes as fields and
// readPixel beside it.
struct ImageSource {
    const Image& image;
    std::int32_t width;
    std::int32_t height;
};

ImageSource sourceOf(const Image& image)
{
    return ImageSource{image, image.width(), image.height()};
}

std::optional<Pixel> readPixel(std::int32_t x, std::int32_t y, const ImageSource& source)
{
    return reference::readPixel(x, y, source.image);
}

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
    return sampling::nearestOn(sx, sy, sourceOf(source), typed(settings));
}
Pixel sampleBilinear(double sx, double sy, const Image& source)
{
    clampPosition(sx, sy, source.width(), source.height());
    return sampling::bilinearOn(sx, sy, sourceOf(source));
}
Pixel sampleBlend(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    clampPosition(sx, sy, source.width(), source.height());
    return sampling::blendOn(sx, sy, sourceOf(source), typed(settings));
}
Pixel sampleExceptBackground(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    clampPosition(sx, sy, source.width(), source.height());
    return sampling::exceptBackgroundOn(sx, sy, sourceOf(source), typed(settings));
}
Pixel samplePixel(double sx, double sy, const Image& source, const ReferenceSettings& settings)
{
    return sampling::sampleOn(sx, sy, sourceOf(source), typed(settings));
}

}  // namespace veerix::reference
