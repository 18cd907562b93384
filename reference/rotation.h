// The reference path: the literal, slow, obviously-correct rotation, kept as
// the oracle that every faster path is measured against. It holds the whole
// picture in memory column by column (reference/image.h), paints a whole
// canvas, finds the covered columns from a table of spans
// (reference/span_table.h) and samples every covered pixel through
// samplePixel, one pixel at a time. The library and the command never use
// it; the tests, the fuzzers, the benchmarks and the example generator link
// it to hold the production path (rotate/band_rotation.h) to the same bytes.
//
// Its mode is the plain int of the rotation's definition (ReferenceSettings,
// reference/samplers.h), with that definition's rule for values outside 0 to
// 3: above 3 is sampled as 1 (effectiveMode), and what the samplers are
// handed outside 1 to 3 is nearest (samplerMode). The reference keeps the
// rule so that its tests go on pinning it down. The production path and the
// public API take the enum class Mode instead (SamplingSettings,
// sample/samplers.h), where such a value cannot be spelt; the command's option
// words give only 0 to 3.
#pragma once

#include <cstdint>

#include "reference/image.h"
#include "reference/samplers.h"
#include "rotate/progress.h"
#include "rotate/turn.h"
#include "veerix/types.hpp"

namespace veerix::reference {

// The mode handed to the samplers: a mode above 3 samples as mode 1.
inline std::int32_t effectiveMode(std::int32_t mode)
{
    return mode > 3 ? 1 : mode;
}

// The production path's settings that rotate as these do in the reference:
// the mode after effectiveMode and samplerMode. For comparing the two paths
// on modes the production path cannot take.
SamplingSettings productionSettings(const ReferenceSettings& settings);

// The literal rotation: plan the canvas, allocate it, paint it with the
// background, then row by row call samplePixel for each covered pixel,
// reporting progress after each row. SaveFailure::CanvasTooLarge or NoMemory
// when the canvas cannot be made (output then holds nothing).
SaveFailure rotateImageReference(const Turn& turn, const ReferenceSettings& settings, const Image& source,
                                 Image& output, const ProgressReport& progress = {});

}  // namespace veerix::reference
