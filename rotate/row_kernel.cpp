// The row kernels. The plain kernel is the reference order of work: one
// pixel at a time through samplePixel. The others do the same arithmetic on
// several pixels of the row at once.
//
// What every fast kernel relies on, for a source at least 2 x 2 pixels:
//  - after the clamp, 0 <= sx <= width - 1 and 0 <= sy <= height - 1, so all
//    four neighbours (ix, iy) .. (ix + 1, iy + 1) lie inside and no bounds
//    test is needed; a narrower or lower source takes the plain kernel;
//  - a pixel read from PixelRows has reserved 0, so its reserved products
//    are 0 and are skipped, and two pixels are equal when their three colour
//    bytes are (a background or blend colour with reserved not 0 can never
//    match a source pixel, and its reserved byte never reaches the output);
//  - the two pixels of one neighbour row, ix and ix + 1, are 6 consecutive
//    bytes, and the row slack makes an 8-byte load of them safe;
//  - mode 3's nearest pixel is one of the four neighbours: truncating the
//    clamped sx gives ix + 1 exactly when the split's fraction fx is 1.0 (sx
//    a whole number of 1 or more) and ix otherwise, and likewise for sy. So
//    the fall-back is the bilinear sum with the weight 1.0 on that neighbour
//    and 0.0 on the others: 1.0 x channel truncates to the channel, 0.0 x
//    channel to 0.
#include "rotate/row_kernel.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veerix {

namespace {

// The reference order of work: one pixel at a time through samplePixel.
void sampleRowPlain(const RowSampling& sampling, std::int32_t r, std::int32_t first, std::int32_t last,
                    std::uint8_t* out)
{
    const double dy = sampling.originY - r;
    for (std::int32_t x = first; x <= last; ++x) {
        const double dx = x - sampling.originX;
        const double u = sampling.c * dx + sampling.s * dy;
        const double v = sampling.c * dy - sampling.s * dx;
        const Pixel pixel = samplePixel(sampling.centreX + u, sampling.centreY - v, sampling.source, sampling.settings);
        out[0] = pixel.blue;
        out[1] = pixel.green;
        out[2] = pixel.red;
        out += 3;
    }
}

// Neighbours can lie outside such a source; only the plain kernel tests for them.
bool needsPlainKernel(const RowSampling& sampling)
{
    return sampling.source.width < 2 || sampling.source.height < 2;
}

#if defined(__x86_64__)

// A colour as the 24-bit value of its three bytes (blue lowest), the way the
// kernels compare pixels; a colour whose reserved byte is not 0 gets a value
// no source pixel has.
std::uint64_t colourKey(Pixel colour)
{
    if (colour.reserved != 0) {
        return std::uint64_t{1} << 32;
    }
    return std::uint64_t{colour.blue} | std::uint64_t{colour.green} << 8 | std::uint64_t{colour.red} << 16;
}

// ---- SSE2: two pixels per register -------------------------------------
//
// Every x86-64 processor has it. Positions, clamps, splits and weights are
// computed for two pixels at once, as in the AVX2 kernel below (the clamp in
// the scalar order); SSE2 has no rounding instruction, so ceil(v) of a clamped
// coordinate (0 <= v < 2^31) is trunc(v), plus 1 where that is below v, both
// exact. The sums are then formed pixel by pixel, the three channels of a
// neighbour in one register (two doubles at a time), each product truncated
// by cvttpd2dq exactly as the scalar cast truncates it.

struct Sse2Row {
    __m128d originX, c, s, sdy, cdy, centreX, centreY, lastColumn, lastRow;
    const std::uint8_t* top;
    std::ptrdiff_t rowStep;
    std::uint64_t backgroundKey;  // colourKey of the background
    std::uint32_t background;     // its three colour bytes
    std::uint32_t blend;
};

Sse2Row sse2Row(const RowSampling& sampling, std::int32_t r)
{
    const double dy = sampling.originY - r;
    Sse2Row row;
    row.originX = _mm_set1_pd(sampling.originX);
    row.c = _mm_set1_pd(sampling.c);
    row.s = _mm_set1_pd(sampling.s);
    row.sdy = _mm_set1_pd(sampling.s * dy);
    row.cdy = _mm_set1_pd(sampling.c * dy);
    row.centreX = _mm_set1_pd(sampling.centreX);
    row.centreY = _mm_set1_pd(sampling.centreY);
    row.lastColumn = _mm_set1_pd(sampling.source.width - 1);
    row.lastRow = _mm_set1_pd(sampling.source.height - 1);
    row.top = sampling.source.top;
    row.rowStep = sampling.source.rowStep;
    const Pixel background = sampling.settings.background;
    const Pixel blend = sampling.settings.blend;
    row.backgroundKey = colourKey(background);
    row.background = static_cast<std::uint32_t>(colourKey(Pixel{background.blue, background.green, background.red, 0}));
    row.blend = static_cast<std::uint32_t>(colourKey(Pixel{blend.blue, blend.green, blend.red, 0}));
    return row;
}

inline void positionsSse2(const Sse2Row& row, std::int32_t x0, __m128d& sx, __m128d& sy)
{
    const __m128d zero = _mm_setzero_pd();
    const __m128d x = _mm_add_pd(_mm_set1_pd(static_cast<double>(x0)), _mm_setr_pd(0.0, 1.0));
    const __m128d dx = _mm_sub_pd(x, row.originX);
    const __m128d u = _mm_add_pd(_mm_mul_pd(row.c, dx), row.sdy);
    const __m128d v = _mm_sub_pd(row.cdy, _mm_mul_pd(row.s, dx));
    sx = _mm_add_pd(row.centreX, u);
    sy = _mm_sub_pd(row.centreY, v);
    sx = _mm_andnot_pd(_mm_cmpnge_pd(sx, zero), sx);
    sy = _mm_andnot_pd(_mm_cmpnge_pd(sy, zero), sy);
    sx = _mm_min_pd(sx, row.lastColumn);
    sy = _mm_min_pd(sy, row.lastRow);
}

inline void splitSse2(__m128d value, __m128d& whole, __m128d& fraction)
{
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d truncated = _mm_cvtepi32_pd(_mm_cvttpd_epi32(value));
    const __m128d ceiling = _mm_add_pd(truncated, _mm_and_pd(_mm_cmplt_pd(truncated, value), one));
    whole = _mm_and_pd(_mm_cmpgt_pd(value, one), _mm_sub_pd(ceiling, one));
    fraction = _mm_sub_pd(value, whole);
}

// The pixel at `bytes` as its three colour bytes, blue lowest.
inline std::uint32_t colourAt(const std::uint8_t* bytes)
{
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word & 0xFFFFFFu;
}

// trunc(weight * channel) for blue, green and red (and 0 for the fourth lane).
inline __m128i weightedSse2(std::uint32_t colour, double weight)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i channels =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(colour)), zero), zero);
    const __m128d factor = _mm_set1_pd(weight);
    const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(channels), factor));
    const __m128i high = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(channels, 8)), factor));
    return _mm_unpacklo_epi64(low, high);
}

inline std::uint32_t weightedSumSse2(const std::uint32_t colour[4], const double weight[4])
{
    const __m128i sum =
        _mm_add_epi32(_mm_add_epi32(weightedSse2(colour[0], weight[0]), weightedSse2(colour[1], weight[1])),
                      _mm_add_epi32(weightedSse2(colour[2], weight[2]), weightedSse2(colour[3], weight[3])));
    // Each sum lies in 0..255: packing saturates nothing.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
}

inline void storeColour(std::uint32_t colour, std::uint8_t* out)
{
    out[0] = static_cast<std::uint8_t>(colour);
    out[1] = static_cast<std::uint8_t>(colour >> 8);
    out[2] = static_cast<std::uint8_t>(colour >> 16);
}

template <int Mode>
void pairSse2(const Sse2Row& row, std::int32_t x0, int count, std::uint8_t* out)
{
    __m128d sx, sy;
    positionsSse2(row, x0, sx, sy);
    alignas(16) std::int32_t column[4];
    alignas(16) std::int32_t line[4];
    if constexpr (Mode == 0) {
        _mm_store_si128(reinterpret_cast<__m128i*>(column), _mm_cvttpd_epi32(sx));
        _mm_store_si128(reinterpret_cast<__m128i*>(line), _mm_cvttpd_epi32(sy));
        for (int k = 0; k < count; ++k) {
            storeColour(colourAt(row.top + line[k] * row.rowStep + 3 * static_cast<std::ptrdiff_t>(column[k])),
                        out + 3 * std::ptrdiff_t{k});
        }
    } else {
        __m128d ix, iy, fx, fy;
        splitSse2(sx, ix, fx);
        splitSse2(sy, iy, fy);
        const __m128d one = _mm_set1_pd(1.0);
        const __m128d gx = _mm_sub_pd(one, fx);
        const __m128d gy = _mm_sub_pd(one, fy);
        alignas(16) double weight[4][2];
        _mm_store_pd(weight[0], _mm_mul_pd(gx, gy));
        _mm_store_pd(weight[1], _mm_mul_pd(fx, gy));
        _mm_store_pd(weight[2], _mm_mul_pd(gx, fy));
        _mm_store_pd(weight[3], _mm_mul_pd(fx, fy));
        _mm_store_si128(reinterpret_cast<__m128i*>(column), _mm_cvttpd_epi32(ix));
        _mm_store_si128(reinterpret_cast<__m128i*>(line), _mm_cvttpd_epi32(iy));
        const int right = _mm_movemask_pd(_mm_cmpeq_pd(fx, one));
        const int down = _mm_movemask_pd(_mm_cmpeq_pd(fy, one));
        for (int k = 0; k < count; ++k) {
            const std::uint8_t* upper = row.top + line[k] * row.rowStep + 3 * static_cast<std::ptrdiff_t>(column[k]);
            const std::uint8_t* lower = upper + row.rowStep;
            std::uint32_t colour[4] = {colourAt(upper), colourAt(upper + 3), colourAt(lower), colourAt(lower + 3)};
            const double w[4] = {weight[0][k], weight[1][k], weight[2][k], weight[3][k]};
            std::uint32_t result;
            if constexpr (Mode == 1) {
                result = weightedSumSse2(colour, w);
            } else if constexpr (Mode == 2) {
                int backgrounds = 0;
                for (std::uint32_t& c : colour) {
                    if (c == row.backgroundKey) {
                        ++backgrounds;
                        c = row.blend;
                    }
                }
                result = backgrounds == 4 ? row.background : weightedSumSse2(colour, w);
            } else {
                if (colour[0] == row.backgroundKey || colour[1] == row.backgroundKey ||
                    colour[2] == row.backgroundKey || colour[3] == row.backgroundKey) {
                    result = colour[((down >> k) & 1) * 2 + ((right >> k) & 1)];
                } else {
                    result = weightedSumSse2(colour, w);
                }
            }
            storeColour(result, out + 3 * std::ptrdiff_t{k});
        }
    }
}

template <int Mode>
void sampleRowSse2(const RowSampling& sampling, std::int32_t r, std::int32_t first, std::int32_t last,
                   std::uint8_t* out)
{
    const Sse2Row row = sse2Row(sampling, r);
    for (std::int32_t x = first; x <= last; x += 2) {
        pairSse2<Mode>(row, x, x < last ? 2 : 1, out + 3 * static_cast<std::ptrdiff_t>(x - first));
    }
}

// ---- AVX2: four pixels of the row per register, one lane each -------------
//
// For four pixels x0..x0+3 a group computes, lane by lane, exactly the
// operations of the plain path on the same doubles:
//   dx = x - originX, u = c*dx + s*dy, v = c*dy - s*dx (s*dy and c*dy are the
//   row's, computed once as the plain path computes them for every pixel),
//   sx = centreX + u, sy = centreY - v;
//   clamp: a lane that is not >= 0 becomes +0.0 (cmp + andnot, so a -0.0
//   stays -0.0 as in the scalar test), any other min(sx, width - 1), which
//   picks width - 1 exactly when sx is greater or equal;
//   split: below = ceil(v) - 1 where v > 1 and +0.0 elsewhere, whole = below,
//   fraction = v - below (v - (+0.0) is v, its sign included);
//   weights gx*gy, fx*gy, gx*fy, fx*fy.
// The channels of the neighbours become doubles exactly (a byte placed in the
// mantissa of 2^52, minus 2^52); each product weight x channel is one
// multiplication, truncated toward zero on its own by vroundpd, which gives
// the same whole number as the scalar cast. The truncated products are whole
// numbers from 0 to 255, so adding them as doubles is exact and gives the
// scalar path's integer sums.

struct Avx2Row {
    __m256d laneOffsets;  // 0, 1, 2, 3
    __m256d originX;
    __m256d c, s;
    __m256d sdy, cdy;  // s * dy and c * dy of the row
    __m256d centreX, centreY;
    __m256d lastColumn, lastRow;
    const std::uint8_t* top;
    std::ptrdiff_t rowStep;
    __m256d rowStepDouble;
};

#define VEERIX_AVX2 __attribute__((target("avx2"), always_inline)) inline

VEERIX_AVX2 Avx2Row avx2Row(const RowSampling& sampling, std::int32_t r)
{
    const double dy = sampling.originY - r;
    Avx2Row row;
    row.laneOffsets = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    row.originX = _mm256_set1_pd(sampling.originX);
    row.c = _mm256_set1_pd(sampling.c);
    row.s = _mm256_set1_pd(sampling.s);
    row.sdy = _mm256_set1_pd(sampling.s * dy);
    row.cdy = _mm256_set1_pd(sampling.c * dy);
    row.centreX = _mm256_set1_pd(sampling.centreX);
    row.centreY = _mm256_set1_pd(sampling.centreY);
    row.lastColumn = _mm256_set1_pd(sampling.source.width - 1);
    row.lastRow = _mm256_set1_pd(sampling.source.height - 1);
    row.top = sampling.source.top;
    row.rowStep = sampling.source.rowStep;
    row.rowStepDouble = _mm256_set1_pd(static_cast<double>(sampling.source.rowStep));
    return row;
}

// The clamped source positions of the four pixels whose columns x holds.
VEERIX_AVX2 void positionsAvx2(const Avx2Row& row, __m256d x, __m256d& sx, __m256d& sy)
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d dx = _mm256_sub_pd(x, row.originX);
    const __m256d u = _mm256_add_pd(_mm256_mul_pd(row.c, dx), row.sdy);
    const __m256d v = _mm256_sub_pd(row.cdy, _mm256_mul_pd(row.s, dx));
    sx = _mm256_add_pd(row.centreX, u);
    sy = _mm256_sub_pd(row.centreY, v);
    // The two bounds are tested side by side rather than one after the
    // other: with width - 1 and height - 1 at least 1 the result is the same
    // (a lane that is not >= 0 ends at +0.0, any other is min(v, bound)).
    const __m256d belowX = _mm256_cmp_pd(sx, zero, _CMP_NGE_UQ);
    const __m256d belowY = _mm256_cmp_pd(sy, zero, _CMP_NGE_UQ);
    sx = _mm256_andnot_pd(belowX, _mm256_min_pd(sx, row.lastColumn));
    sy = _mm256_andnot_pd(belowY, _mm256_min_pd(sy, row.lastRow));
}

// The columns x0..x0+3 as doubles. The loops then add 4.0 for each group:
// whole numbers below 2^31, so every lane holds exactly its own column, as
// converting that column would give it.
VEERIX_AVX2 __m256d columnsFrom(const Avx2Row& row, std::int32_t x0)
{
    return _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x0)), row.laneOffsets);
}

// The split of a clamped coordinate, and where its fraction is 1.0: the
// fraction is the value itself up to 1 and value - (ceil(value) - 1) above,
// which is 1.0 exactly when value = ceil(value) (both subtractions are
// exact), so the fraction is 1.0 where value >= 1 and value = ceil(value).
VEERIX_AVX2 void splitAvx2(__m256d value, __m256d& whole, __m256d& fraction, __m256d& fractionIsOne)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d ceiling = _mm256_round_pd(value, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    whole = _mm256_and_pd(_mm256_cmp_pd(value, one, _CMP_GT_OQ), _mm256_sub_pd(ceiling, one));
    fraction = _mm256_sub_pd(value, whole);
    fractionIsOne = _mm256_and_pd(_mm256_cmp_pd(value, ceiling, _CMP_EQ_OQ), _mm256_cmp_pd(value, one, _CMP_GE_OQ));
}

VEERIX_AVX2 __m256d truncated(__m256d value)
{
    return _mm256_round_pd(value, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// The byte offsets of the pixels (column, line) from the first byte of
// picture row 0, line * rowStep + 3 * column. For a pixel of the picture
// every term is a whole number no larger than the bytes the rows take, far
// below 2^51, so each step is exact in doubles; adding
// 1.5 * 2^52 then leaves the offset, as a two's complement integer, in the
// low bits of the double, from which the bits of 1.5 * 2^52 are subtracted.
VEERIX_AVX2 __m256i pixelOffsets(const Avx2Row& row, __m256d column, __m256d line)
{
    const __m256d magic = _mm256_set1_pd(0x1.8p52);
    const __m256d offset = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(line, row.rowStepDouble), _mm256_mul_pd(column, _mm256_set1_pd(3.0))), magic);
    return _mm256_sub_epi64(_mm256_castpd_si256(offset), _mm256_castpd_si256(magic));
}

VEERIX_AVX2 std::uint64_t load8(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// One neighbour row of the four pixels, 8 bytes a lane: the pixel (ix, row)
// in bytes 0-2, (ix + 1, row) in bytes 3-5; bytes 6 and 7 become 0x30 0x43,
// the top of the double 2^52, for the conversions below.
VEERIX_AVX2 __m256i neighbourRow(const std::uint8_t* const address[4], std::ptrdiff_t offset)
{
    const __m256i bytes = _mm256_setr_epi64x(
        static_cast<long long>(load8(address[0] + offset)), static_cast<long long>(load8(address[1] + offset)),
        static_cast<long long>(load8(address[2] + offset)), static_cast<long long>(load8(address[3] + offset)));
    return _mm256_blend_epi16(bytes, _mm256_set1_epi64x(0x4330000000000000LL), 0x88);
}

// Byte `Index` (0-5) of each lane's neighbour row as a double: the byte is
// the low mantissa byte of 2^52 + byte, from which 2^52 is subtracted exactly.
template <int Index>
VEERIX_AVX2 __m256d channelOf(__m256i neighbours)
{
    const __m256i select = _mm256_setr_epi8(Index, -1, -1, -1, -1, -1, 6, 7, 8 + Index, -1, -1, -1, -1, -1, 14, 15,
                                            Index, -1, -1, -1, -1, -1, 6, 7, 8 + Index, -1, -1, -1, -1, -1, 14, 15);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_shuffle_epi8(neighbours, select)),
                         _mm256_set1_pd(4503599627370496.0));
}

// The three colour bytes of the left (Index 0) or right (Index 3) pixel of a
// neighbour row, as a 64-bit integer per lane.
template <int Index>
VEERIX_AVX2 __m256i colourOf(__m256i neighbours)
{
    const __m256i select = _mm256_setr_epi8(Index, Index + 1, Index + 2, -1, -1, -1, -1, -1, 8 + Index, 9 + Index,
                                            10 + Index, -1, -1, -1, -1, -1, Index, Index + 1, Index + 2, -1, -1, -1, -1,
                                            -1, 8 + Index, 9 + Index, 10 + Index, -1, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(neighbours, select);
}

// sum over k of trunc(weight[k] * channel[k]), as a double.
VEERIX_AVX2 __m256d weightedSum(const __m256d weight[4], const __m256d channel[4])
{
    const __m256d first =
        _mm256_add_pd(truncated(_mm256_mul_pd(weight[0], channel[0])), truncated(_mm256_mul_pd(weight[1], channel[1])));
    const __m256d second =
        _mm256_add_pd(truncated(_mm256_mul_pd(weight[2], channel[2])), truncated(_mm256_mul_pd(weight[3], channel[3])));
    return _mm256_add_pd(first, second);
}

// blue + 256 green + 65536 red of whole numbers 0..255: exact as a double.
VEERIX_AVX2 __m256d packedColour(__m256d blue, __m256d green, __m256d red)
{
    return _mm256_add_pd(_mm256_add_pd(blue, _mm256_mul_pd(green, _mm256_set1_pd(256.0))),
                         _mm256_mul_pd(red, _mm256_set1_pd(65536.0)));
}

// Stores four packed colours as 12 bytes, blue green red each, and 4 bytes
// of no meaning after them.
VEERIX_AVX2 void storeColours(__m256d packed, std::uint8_t* out)
{
    const __m128i colours = _mm256_cvttpd_epi32(packed);
    const __m128i bytes =
        _mm_shuffle_epi8(colours, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

struct Avx2Colours {
    __m256i backgroundKey;
    __m256d background;  // packed, as packedColour gives it
    __m256d blendBlue, blendGreen, blendRed;
};

VEERIX_AVX2 Avx2Colours avx2Colours(const SamplingSettings& settings)
{
    Avx2Colours colours;
    colours.backgroundKey = _mm256_set1_epi64x(static_cast<long long>(colourKey(settings.background)));
    colours.background = _mm256_set1_pd(settings.background.blue + 256.0 * settings.background.green +
                                        65536.0 * settings.background.red);
    colours.blendBlue = _mm256_set1_pd(settings.blend.blue);
    colours.blendGreen = _mm256_set1_pd(settings.blend.green);
    colours.blendRed = _mm256_set1_pd(settings.blend.red);
    return colours;
}

// Mode 0: the pixel under the truncated clamped position, as a 4-byte load
// and a 4-byte store each (the store's fourth byte is overwritten by the
// next pixel, or is one of the bytes the caller allows). Truncating the
// clamped coordinates (0 <= v < 2^31) as doubles gives the scalar cast's
// whole numbers.
VEERIX_AVX2 void nearestGroupAvx2(const Avx2Row& row, __m256d x, std::uint8_t* out)
{
    __m256d sx, sy;
    positionsAvx2(row, x, sx, sy);
    alignas(32) std::int64_t offset[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offset), pixelOffsets(row, truncated(sx), truncated(sy)));
    for (int k = 0; k < 4; ++k) {
        std::memcpy(out + 3 * std::ptrdiff_t{k}, row.top + offset[k], 4);
    }
}

// Modes 1 to 3 go in two passes over a chunk of the row: the first computes
// every group's positions, splits and weights into the chunk, the second
// reads the neighbours and forms the sums. A group's work is one long chain
// of dependent steps (position, split, address, load, conversion, product,
// sum); in one pass the processor's queues fill with one group's waiting
// steps before the next group's independent ones can start.
constexpr int kChunkGroups = 8;

struct Avx2Chunk {
    alignas(32) std::int64_t offset[kChunkGroups][4];  // of pixel (ix, iy) from the top row's start
    alignas(32) double weight[kChunkGroups][4][4];
    alignas(32) double nearest[kChunkGroups][4][4];  // mode 3: the nearest pixel's weights
};

template <int Mode>
VEERIX_AVX2 void weighGroupAvx2(const Avx2Row& row, __m256d x, Avx2Chunk& chunk, int g)
{
    __m256d sx, sy;
    positionsAvx2(row, x, sx, sy);
    __m256d ix, iy, fx, fy, right, down;
    splitAvx2(sx, ix, fx, right);
    splitAvx2(sy, iy, fy, down);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d gx = _mm256_sub_pd(one, fx);
    const __m256d gy = _mm256_sub_pd(one, fy);
    _mm256_store_pd(chunk.weight[g][0], _mm256_mul_pd(gx, gy));
    _mm256_store_pd(chunk.weight[g][1], _mm256_mul_pd(fx, gy));
    _mm256_store_pd(chunk.weight[g][2], _mm256_mul_pd(gx, fy));
    _mm256_store_pd(chunk.weight[g][3], _mm256_mul_pd(fx, fy));
    _mm256_store_si256(reinterpret_cast<__m256i*>(chunk.offset[g]), pixelOffsets(row, ix, iy));
    if constexpr (Mode == 3) {
        _mm256_store_pd(chunk.nearest[g][0], _mm256_andnot_pd(_mm256_or_pd(right, down), one));
        _mm256_store_pd(chunk.nearest[g][1], _mm256_and_pd(_mm256_andnot_pd(down, right), one));
        _mm256_store_pd(chunk.nearest[g][2], _mm256_and_pd(_mm256_andnot_pd(right, down), one));
        _mm256_store_pd(chunk.nearest[g][3], _mm256_and_pd(_mm256_and_pd(right, down), one));
    }
}

VEERIX_AVX2 void loadGroupRows(const Avx2Row& row, const Avx2Chunk& chunk, int g, __m256i& upper, __m256i& lower)
{
    const std::uint8_t* address[4];
    for (int k = 0; k < 4; ++k) {
        // The offsets were stored by weighGroupAvx2 through a vector store,
        // which the static analyser does not follow.
        address[k] = row.top + chunk.offset[g][k];  // NOLINT(clang-analyzer-core.UndefinedBinaryOperatorResult)
    }
    upper = neighbourRow(address, 0);
    lower = neighbourRow(address, row.rowStep);
}

// The weighted sum of channel C (0 blue, 1 green, 2 red) of the four
// neighbours; in mode 2 a background neighbour enters as the blend colour.
template <int Mode, int C>
VEERIX_AVX2 __m256d channelSum(__m256i upper, __m256i lower, const __m256d weight[4], const __m256d isBackground[4],
                               __m256d blend)
{
    __m256d channel[4] = {channelOf<C>(upper), channelOf<C + 3>(upper), channelOf<C>(lower), channelOf<C + 3>(lower)};
    if constexpr (Mode == 2) {
        for (int k = 0; k < 4; ++k) {
            channel[k] = _mm256_blendv_pd(channel[k], blend, isBackground[k]);
        }
    }
    return weightedSum(weight, channel);
}

// Modes 1 to 3 for the chunk's group g, into out.
template <int Mode>
VEERIX_AVX2 void sumGroupAvx2(const Avx2Row& row, const Avx2Colours& colours, const Avx2Chunk& chunk, int g,
                              std::uint8_t* out)
{
    __m256i upper, lower;
    loadGroupRows(row, chunk, g, upper, lower);
    __m256d weight[4];
    for (int k = 0; k < 4; ++k) {
        weight[k] = _mm256_load_pd(chunk.weight[g][k]);
    }
    __m256d isBackground[4];
    __m256d allBackground = _mm256_setzero_pd();
    if constexpr (Mode == 2 || Mode == 3) {
        isBackground[0] = _mm256_castsi256_pd(_mm256_cmpeq_epi64(colourOf<0>(upper), colours.backgroundKey));
        isBackground[1] = _mm256_castsi256_pd(_mm256_cmpeq_epi64(colourOf<3>(upper), colours.backgroundKey));
        isBackground[2] = _mm256_castsi256_pd(_mm256_cmpeq_epi64(colourOf<0>(lower), colours.backgroundKey));
        isBackground[3] = _mm256_castsi256_pd(_mm256_cmpeq_epi64(colourOf<3>(lower), colours.backgroundKey));
        if constexpr (Mode == 2) {
            allBackground = _mm256_and_pd(_mm256_and_pd(isBackground[0], isBackground[1]),
                                          _mm256_and_pd(isBackground[2], isBackground[3]));
        } else {
            const __m256d anyBackground = _mm256_or_pd(_mm256_or_pd(isBackground[0], isBackground[1]),
                                                       _mm256_or_pd(isBackground[2], isBackground[3]));
            for (int k = 0; k < 4; ++k) {
                weight[k] = _mm256_blendv_pd(weight[k], _mm256_load_pd(chunk.nearest[g][k]), anyBackground);
            }
        }
    }
    const __m256d blue = channelSum<Mode, 0>(upper, lower, weight, isBackground, colours.blendBlue);
    const __m256d green = channelSum<Mode, 1>(upper, lower, weight, isBackground, colours.blendGreen);
    const __m256d red = channelSum<Mode, 2>(upper, lower, weight, isBackground, colours.blendRed);
    __m256d packed = packedColour(blue, green, red);
    if constexpr (Mode == 2) {
        packed = _mm256_blendv_pd(packed, colours.background, allBackground);
    }
    storeColours(packed, out);
}

template <int Mode>
__attribute__((target("avx2"))) void sampleRowAvx2(const RowSampling& sampling, std::int32_t r, std::int32_t first,
                                                   std::int32_t last, std::uint8_t* out)
{
    const Avx2Row row = avx2Row(sampling, r);
    if constexpr (Mode == 0) {
        std::int32_t x = first;
        __m256d columns = columnsFrom(row, x);
        for (; x <= last - 3; x += 4) {
            nearestGroupAvx2(row, columns, out + 3 * static_cast<std::ptrdiff_t>(x - first));
            columns = _mm256_add_pd(columns, _mm256_set1_pd(4.0));
        }
        if (x <= last) {
            // The last one to three pixels: a whole group into a scratch
            // buffer (the lanes past `last` sample clamped positions too, so
            // they read inside the source), of which only those are kept.
            alignas(16) std::uint8_t scratch[16];
            nearestGroupAvx2(row, columns, scratch);
            std::memcpy(out + 3 * static_cast<std::ptrdiff_t>(x - first), scratch,
                        3 * static_cast<std::size_t>(last - x + 1));
        }
    } else {
        const Avx2Colours colours = avx2Colours(sampling.settings);
        Avx2Chunk chunk;
        for (std::int32_t x = first; x <= last; x += 4 * kChunkGroups) {
            const std::int32_t remaining = last - x + 1;
            const int groups = remaining >= 4 * kChunkGroups ? kChunkGroups : (remaining + 3) / 4;
            __m256d columns = columnsFrom(row, x);
            for (int g = 0; g < groups; ++g) {
                weighGroupAvx2<Mode>(row, columns, chunk, g);
                columns = _mm256_add_pd(columns, _mm256_set1_pd(4.0));
            }
            std::uint8_t* target = out + 3 * static_cast<std::ptrdiff_t>(x - first);
            const int whole = remaining >= 4 * groups ? groups : groups - 1;
            for (int g = 0; g < whole; ++g) {
                sumGroupAvx2<Mode>(row, colours, chunk, g, target + 12 * std::ptrdiff_t{g});
            }
            if (whole < groups) {
                // As in mode 0: the last one to three pixels of the row.
                alignas(16) std::uint8_t scratch[16];
                sumGroupAvx2<Mode>(row, colours, chunk, whole, scratch);
                std::memcpy(target + 12 * std::ptrdiff_t{whole}, scratch,
                            3 * static_cast<std::size_t>(remaining - 4 * whole));
            }
        }
    }
}

#undef VEERIX_AVX2

#endif  // __x86_64__

}  // namespace

RowSampling rowSamplingFor(const RotationPlan& plan, const PixelRows& source, const SamplingSettings& settings)
{
    RowSampling sampling;
    sampling.source = source;
    sampling.c = plan.turn.c;
    sampling.s = plan.turn.s;
    sampling.centreX = plan.centre.x;
    sampling.centreY = plan.centre.y;
    sampling.originX = plan.origin.x;
    sampling.originY = plan.origin.y;
    sampling.settings = settings;
    return sampling;
}

const char* rowKernelName(RowKernel kernel)
{
    switch (kernel) {
    case RowKernel::Plain:
        return "plain";
    case RowKernel::Sse2:
        return "SSE2";
    case RowKernel::Avx2:
        return "AVX2";
    case RowKernel::Avx512:
        return "AVX-512";
    }
    return "unknown";
}

bool rowKernelAvailable(RowKernel kernel)
{
    switch (kernel) {
#if defined(__x86_64__)
    case RowKernel::Sse2:  // part of every x86-64 processor
#endif
    case RowKernel::Plain:
        return true;
#if defined(__x86_64__)
    case RowKernel::Avx2:
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

RowKernel bestRowKernel()
{
    static const RowKernel best = [] {
        for (RowKernel kernel : {RowKernel::Avx512, RowKernel::Avx2, RowKernel::Sse2}) {
            if (rowKernelAvailable(kernel)) {
                return kernel;
            }
        }
        return RowKernel::Plain;
    }();
    return best;
}

void sampleCanvasRow(RowKernel kernel, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                     std::int32_t last, std::uint8_t* out)
{
    // A source narrower or lower than 2 pixels has neighbours outside it,
    // which only the plain kernel tests for.
    const RowKernel chosen = needsPlainKernel(sampling) ? RowKernel::Plain : kernel;
#if defined(__x86_64__)
    // The kernels are instantiated per mode; call(mode) picks the one.
    const auto withMode = [&sampling](auto call) {
        switch (sampling.settings.mode) {
        case Mode::Nearest:
            call(std::integral_constant<int, 0>{});
            return;
        case Mode::Bilinear:
            call(std::integral_constant<int, 1>{});
            return;
        case Mode::Blend:
            call(std::integral_constant<int, 2>{});
            return;
        case Mode::ExceptBackground:
            call(std::integral_constant<int, 3>{});
            return;
        }
    };
    switch (chosen) {
    case RowKernel::Avx2:
        withMode([&](auto mode) { sampleRowAvx2<decltype(mode)::value>(sampling, r, first, last, out); });
        return;
    case RowKernel::Sse2:
        withMode([&](auto mode) { sampleRowSse2<decltype(mode)::value>(sampling, r, first, last, out); });
        return;
    default:
        break;
    }
#else
    (void)chosen;
#endif
    sampleRowPlain(sampling, r, first, last, out);
}

}  // namespace veerix
