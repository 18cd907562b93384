// Turns by a whole number of quarter turns as copies of source pixels.
//
// When the cosine and the sine are 0 and +-1, every canvas pixel maps back to
// an exact whole source position, an integer affine function of its column and
// row, and the samplers' weights are exactly 0 and 1. Then modes 0, 1 and 3
// give the source pixel itself, and mode 2 gives it too unless it is the
// background colour: that stays the background colour only where the whole
// 2 x 2 block mode 2 reads around the position (columns and rows {n - 1, n},
// {0, 1} at n = 0) exists and is of the background colour, and is the blend
// colour everywhere else. So a band is a blocked copy: a row copy at 0
// degrees, a reversal at 180, a transpose in tiles at 90 and 270.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/pixel_rows.h"
#include "rotate/rotation.h"
#include "sample/samplers.h"

namespace veerix {

// Where each canvas pixel of the plan comes from; the source and the
// settings stay the rotation's, and copyQuarterRows takes them.
struct QuarterTurn {
    bool exact = false;  // false: the row kernels sample every pixel
    // Canvas pixel (x, r) comes from source pixel
    // (column + columnPerX * x + columnPerR * r, row + rowPerX * x + rowPerR * r).
    std::int64_t column = 0;
    std::int64_t columnPerX = 0;
    std::int64_t columnPerR = 0;
    std::int64_t row = 0;
    std::int64_t rowPerX = 0;
    std::int64_t rowPerR = 0;
};

// The copy for the plan, with exact = true only where the turn is a quarter
// turn, the picture has pixels, every canvas pixel is covered and maps onto
// a whole source pixel.
QuarterTurn quarterTurnFor(const RotationPlan& plan, const PixelRows& source);

// Stores, from the source the copy was worked out for, canvas columns
// first..last of the canvas rows firstRow, firstRow - 1, ...,
// firstRow - rows + 1 (a band's stored rows, bottom row of the canvas
// first), row k at out + k * rowPitch (rowPitch may be negative) with column
// first at its start, three bytes a pixel. Writes no byte of out outside
// those pixels, and reads none; in mode 2 it reads back what it wrote. With
// sourceSlack it may read the kPixelRowsSlack bytes after any source row;
// without, nothing after the row that lies last in memory.
void copyQuarterRows(const QuarterTurn& turn, const PixelRows& source, const SamplingSettings& settings,
                     std::int32_t firstRow, std::int32_t rows, std::int32_t first, std::int32_t last, std::uint8_t* out,
                     std::ptrdiff_t rowPitch, bool sourceSlack = true);

}  // namespace veerix
