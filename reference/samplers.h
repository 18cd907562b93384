// The samplers on the reference's column-major Image (see
// reference/rotation.h): each mode on its own, and samplePixel, which clamps
// and dispatches on the int mode. They follow the very rules that the
// library's samplePixel follows on a file's rows (sample/sampling_rules.h).
#pragma once

#include <cstdint>

#include "reference/image.h"
#include "sample/samplers.h"

namespace veerix::reference {

// The reference's settings: those of the production path (SamplingSettings),
// but with the mode as the plain int of the rotation's definition, for which
// every value means something. The production path takes the enum class Mode
// instead, where only the four modes can be spelt; the two records differ so
// that the reference's rules for other values stay pinned down by its tests.
struct ReferenceSettings {
    std::int32_t mode = 1;
    Pixel background;
    Pixel blend;
};

// The same settings with the typed mode's value as the int.
ReferenceSettings referenceSettings(const SamplingSettings& settings);

// The mode the samplers take an int mode as: 1, 2 and 3 are themselves, any
// other value is mode 0.
Mode samplerMode(std::int32_t mode);

// Mode 0: the pixel under the truncated position; the background colour
// wherever that is not a pixel of the picture (any position is safe).
Pixel sampleNearest(double sx, double sy, const Image& source, const ReferenceSettings& settings);

// Modes 1 to 3 are defined on the picture's extent, the positions that
// samplePixel hands on; a position outside it is first clamped onto it, so
// any position is safe.
// Mode 1: the four neighbours, each weighted and truncated on its own.
Pixel sampleBilinear(double sx, double sy, const Image& source);
// Mode 2: like mode 1, with background-coloured neighbours entering as the
// blend colour; the background itself where all four are background.
Pixel sampleBlend(double sx, double sy, const Image& source, const ReferenceSettings& settings);
// Mode 3: like mode 1 where all four neighbours exist and none is background,
// the nearest pixel everywhere else.
Pixel sampleExceptBackground(double sx, double sy, const Image& source, const ReferenceSettings& settings);

// Clamps the position to the picture and samples it in the settings' mode;
// any mode other than 1, 2 and 3 is mode 0 (samplerMode).
Pixel samplePixel(double sx, double sy, const Image& source, const ReferenceSettings& settings);

}  // namespace veerix::reference
