// The samplers on the reference's column-major Image (see
// reference/rotation.h): each mode on its own, and samplePixel, which clamps
// and dispatches on the mode. They follow the very rules that the
// library's samplePixel follows on a file's rows (sample/sampling_rules.h).
#pragma once

#include <cstdint>

#include "reference/image.h"
#include "sample/samplers.h"

namespace veerix::reference {

// Mode 0: the pixel under the truncated position; the background colour
// wherever that is not a pixel of the picture (any position is safe).
Pixel sampleNearest(double sx, double sy, const Image& source, const SamplingSettings& settings);

// Modes 1 to 3 are defined on the picture's extent, the positions that
// samplePixel hands on; a position outside it is first clamped onto it, so
// any position is safe.
// Mode 1: the four neighbours, each weighted and truncated on its own.
Pixel sampleBilinear(double sx, double sy, const Image& source);
// Mode 2: like mode 1, with background-coloured neighbours entering as the
// blend colour; the background itself where all four are background.
Pixel sampleBlend(double sx, double sy, const Image& source, const SamplingSettings& settings);
// Mode 3: like mode 1 where all four neighbours exist and none is background,
// the nearest pixel everywhere else.
Pixel sampleExceptBackground(double sx, double sy, const Image& source, const SamplingSettings& settings);

// Clamps the position to the picture and samples it in the settings' mode.
Pixel samplePixel(double sx, double sy, const Image& source, const SamplingSettings& settings);

}  // namespace veerix::reference
