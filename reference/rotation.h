// The reference path: the literal, slow, obviously-correct rotation, kept as
// the oracle that every faster path is measured against. It holds the whole
// picture in memory column by column (reference/image.h), paints a whole
// canvas, finds the covered columns from a table of spans
// (reference/span_table.h) and samples every covered pixel through
// samplePixel, one pixel at a time. The library and the command never use
// it; the tests, the fuzzers, the benchmarks and the example generator link
// it to hold the production path (rotate/band_rotation.h) to the same bytes.
// It takes the production path's settings (SamplingSettings,
// sample/samplers.h), whose mode is one of the four.
#pragma once

#include <cstdint>

#include "reference/image.h"
#include "reference/samplers.h"
#include "rotate/progress.h"
#include "rotate/turn.h"
#include "veerix/types.hpp"

namespace veerix::reference {

// The literal rotation: plan the canvas, allocate it, paint it with the
// background, then row by row call samplePixel for each covered pixel,
// reporting progress after each row (the literal path always finishes: what
// the report answers is not asked). SaveFailure::CanvasTooLarge or NoMemory
// when the canvas cannot be made (output then holds nothing).
SaveFailure rotateImageReference(const Turn& turn, const SamplingSettings& settings, const Image& source, Image& output,
                                 const ProgressReport& progress = {});

}  // namespace veerix::reference
