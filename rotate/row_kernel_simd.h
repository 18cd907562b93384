// What the dispatch (rotate/row_kernel.cpp) hands the SIMD row kernels, each
// in a file of its own compiled for its instruction set: row_kernel_sse2.cpp
// (SSE2, part of every x86-64 processor) and row_kernel_avx2.cpp (-mavx2,
// called only where the processor has AVX2).
//
// Only plain data and plain calls cross here. A file compiled with -mavx2
// emits its own copy of every inline function and template it uses, and the
// linker may keep that copy for every caller, which would then fault on a
// processor without AVX2. So the AVX2 file includes nothing of the project
// but this header, defines everything it needs in its own namespace, and
// the test avx2_stays_in_its_kernels checks the built code for AVX outside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veerix/types.hpp"

namespace veerix {

// What every SIMD kernel relies on, for a source at least 2 x 2 pixels:
//  - after the clamp, 0 <= sx <= width - 1 and 0 <= sy <= height - 1, so all
//    four neighbours (ix, iy) .. (ix + 1, iy + 1) lie inside and no bounds
//    test is needed; a narrower or lower source takes the plain kernel;
//  - a pixel read from PixelRows has reserved 0, so its reserved products
//    are 0 and are skipped, and two pixels are equal when their three colour
//    bytes are (a background or blend colour with reserved not 0 can never
//    match a source pixel, and its reserved byte never reaches the output);
//  - the two pixels of one neighbour row, ix and ix + 1, are 6 consecutive
//    bytes, and the row slack makes an 8-byte load of them safe (a
//    caller's rows without slack keep the loads that would pass their end
//    away from these kernels: sampleCanvasRow with a KernelRoom);
//  - mode 3's nearest pixel is one of the four neighbours: truncating the
//    clamped sx gives ix + 1 exactly when the split's fraction fx is 1.0 (sx
//    a whole number of 1 or more) and ix otherwise, and likewise for sy. So
//    the fall-back is the bilinear sum with the weight 1.0 on that neighbour
//    and 0.0 on the others: 1.0 x channel truncates to the channel, 0.0 x
//    channel to 0.

// One canvas row r's constants, worked out once for every kernel from the
// plan, the source (at least 2 x 2 pixels) and the settings: a plain record,
// with no code of its own. Canvas pixel (x, r) maps to
// (centreX + (c dx + sdy), centreY - (cdy - s dx)), dx = x - originX: the
// operations of sourcePosition (rotate/rotation.h), which computes s dy and
// c dy, dy = origin.y - r, for every pixel.
struct KernelRow {
    double originX;
    double c;
    double s;
    double sdy;
    double cdy;
    double centreX;
    double centreY;
    double lastColumn;        // the source's width - 1
    double lastRow;           // and height - 1
    const std::uint8_t* top;  // the source's PixelRows
    std::ptrdiff_t rowStep;
    Mode mode;
    // Colours as pixel words (rotate/pixel_word.h): the background as a
    // source pixel's word would equal it (kNoPixelWord where none can, its
    // reserved byte not being 0), its colour bytes, and the blend colour's.
    std::uint32_t backgroundKey;
    std::uint32_t background;
    std::uint32_t blend;
};

#if defined(__x86_64__)

// Each samples columns first..last of the row into out, as sampleCanvasRow.
namespace sse2 {
void sampleRow(const KernelRow& row, std::int32_t first, std::int32_t last, std::uint8_t* out);
}  // namespace sse2

namespace avx2 {
void sampleRow(const KernelRow& row, std::int32_t first, std::int32_t last, std::uint8_t* out);
void sampleRowInteger(const KernelRow& row, std::int32_t first, std::int32_t last, std::uint8_t* out);
// integerProductStep of rotate/row_kernel.h.
bool integerProductStep(const double weight[8], const std::uint8_t byte[8], std::int32_t whole[8]);
// interiorSplitStep of rotate/row_kernel.h.
void interiorSplitStep(const double value[4], double whole[4], double fraction[4], double complement[4]);
}  // namespace avx2

// Counts one group that the integer kernel sent to the double path. Defined
// by the dispatch, so that the counter's atomic code is compiled there.
void countTieGroup();

#endif

}  // namespace veerix
