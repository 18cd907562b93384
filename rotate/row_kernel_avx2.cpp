// The AVX2 row kernels: four pixels of the row per register, one lane each,
// the products in doubles (Avx2) or in integers (Avx2Integer). This file is
// compiled with -mavx2 and is called only where the processor has AVX2, so
// it shares no inline function or template with the rest of the program
// (rotate/row_kernel_simd.h): everything it uses is its own or an intrinsic.
// The kernels are flattened, every helper below inlined into them, so that
// a group's values stay in registers from one step to the next.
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
#if defined(__x86_64__)

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "rotate/row_kernel_simd.h"

namespace veerix::avx2 {

namespace {

// The row's constants in registers, and the two scalars the loads take.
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
    // kSignedTwoTo52 - (rowStep + 3): the pixel offsets from the ceilings.
    __m256d interiorMagic;
};

// 2^52, whose last mantissa place is worth 1: the double whose bits are those
// of 2^52 with a whole number n < 2^52 in the low mantissa bits is 2^52 + n,
// so subtracting 2^52 converts n exactly.
constexpr double kTwoTo52 = 0x1p52;
constexpr long long kTwoTo52Bits = std::bit_cast<long long>(kTwoTo52);
// 1.5 x 2^52: the same for a two's complement n with |n| < 2^51, which
// leaves the top mantissa bit set.
constexpr double kSignedTwoTo52 = 0x1.8p52;
constexpr long long kSignedTwoTo52Bits = std::bit_cast<long long>(kSignedTwoTo52);

Avx2Row avx2Row(const KernelRow& constants)
{
    Avx2Row row;
    row.laneOffsets = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    row.originX = _mm256_set1_pd(constants.originX);
    row.c = _mm256_set1_pd(constants.c);
    row.s = _mm256_set1_pd(constants.s);
    row.sdy = _mm256_set1_pd(constants.sdy);
    row.cdy = _mm256_set1_pd(constants.cdy);
    row.centreX = _mm256_set1_pd(constants.centreX);
    row.centreY = _mm256_set1_pd(constants.centreY);
    row.lastColumn = _mm256_set1_pd(constants.lastColumn);
    row.lastRow = _mm256_set1_pd(constants.lastRow);
    row.top = constants.top;
    row.rowStep = constants.rowStep;
    row.rowStepDouble = _mm256_set1_pd(static_cast<double>(constants.rowStep));
    row.interiorMagic = _mm256_set1_pd(kSignedTwoTo52 - static_cast<double>(constants.rowStep + 3));
    return row;
}

// The source positions of the four pixels whose columns x holds, unclamped.
void unclampedPositionsAvx2(const Avx2Row& row, __m256d x, __m256d& sx, __m256d& sy)
{
    const __m256d dx = _mm256_sub_pd(x, row.originX);
    const __m256d u = _mm256_add_pd(_mm256_mul_pd(row.c, dx), row.sdy);
    const __m256d v = _mm256_sub_pd(row.cdy, _mm256_mul_pd(row.s, dx));
    sx = _mm256_add_pd(row.centreX, u);
    sy = _mm256_sub_pd(row.centreY, v);
}

// The same, clamped.
void positionsAvx2(const Avx2Row& row, __m256d x, __m256d& sx, __m256d& sy)
{
    const __m256d zero = _mm256_setzero_pd();
    unclampedPositionsAvx2(row, x, sx, sy);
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
__m256d columnsFrom(const Avx2Row& row, std::int32_t x0)
{
    return _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x0)), row.laneOffsets);
}

// The split of a clamped coordinate, and where its fraction is 1.0: the
// fraction is the value itself up to 1 and value - (ceil(value) - 1) above,
// which is 1.0 exactly when value = ceil(value) (both subtractions are
// exact), so the fraction is 1.0 where value >= 1 and value = ceil(value).
void splitAvx2(__m256d value, __m256d& whole, __m256d& fraction, __m256d& fractionIsOne)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d ceiling = _mm256_round_pd(value, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    whole = _mm256_and_pd(_mm256_cmp_pd(value, one, _CMP_GT_OQ), _mm256_sub_pd(ceiling, one));
    fraction = _mm256_sub_pd(value, whole);
    fractionIsOne = _mm256_and_pd(_mm256_cmp_pd(value, ceiling, _CMP_EQ_OQ), _mm256_cmp_pd(value, one, _CMP_GE_OQ));
}

__m256d truncated(__m256d value)
{
    return _mm256_round_pd(value, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// The byte offsets of the pixels (column, line) from the first byte of
// picture row 0, line * rowStep + 3 * column. For a pixel of the picture
// every term is a whole number no larger than the bytes the rows take, far
// below 2^51, so each step is exact in doubles; adding kSignedTwoTo52 then
// leaves the offset, as a two's complement integer, in the low bits of the
// double, from which the bits of kSignedTwoTo52 are subtracted.
__m256i pixelOffsets(const Avx2Row& row, __m256d column, __m256d line)
{
    const __m256d magic = _mm256_set1_pd(kSignedTwoTo52);
    const __m256d offset = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(line, row.rowStepDouble), _mm256_mul_pd(column, _mm256_set1_pd(3.0))), magic);
    return _mm256_sub_epi64(_mm256_castpd_si256(offset), _mm256_castpd_si256(magic));
}

std::uint64_t load8(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// One neighbour row of the four pixels, 8 bytes a lane: the pixel (ix, row)
// in bytes 0-2, (ix + 1, row) in bytes 3-5; bytes 6 and 7 become the top two
// bytes of kTwoTo52, for the conversions below.
__m256i neighbourRow(const std::uint8_t* const address[4], std::ptrdiff_t offset)
{
    const __m256i bytes = _mm256_setr_epi64x(
        static_cast<long long>(load8(address[0] + offset)), static_cast<long long>(load8(address[1] + offset)),
        static_cast<long long>(load8(address[2] + offset)), static_cast<long long>(load8(address[3] + offset)));
    return _mm256_blend_epi16(bytes, _mm256_set1_epi64x(kTwoTo52Bits), 0x88);
}

// Byte `Index` (0-5) of each lane's neighbour row as a double: the byte is
// the low mantissa byte of 2^52 + byte, from which 2^52 is subtracted exactly.
template <int Index>
__m256d channelOf(__m256i neighbours)
{
    const __m256i select = _mm256_setr_epi8(Index, -1, -1, -1, -1, -1, 6, 7, 8 + Index, -1, -1, -1, -1, -1, 14, 15,
                                            Index, -1, -1, -1, -1, -1, 6, 7, 8 + Index, -1, -1, -1, -1, -1, 14, 15);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_shuffle_epi8(neighbours, select)), _mm256_set1_pd(kTwoTo52));
}

// The three colour bytes of the left (Index 0) or right (Index 3) pixel of a
// neighbour row, as a 64-bit integer per lane.
template <int Index>
__m256i colourOf(__m256i neighbours)
{
    const __m256i select = _mm256_setr_epi8(Index, Index + 1, Index + 2, -1, -1, -1, -1, -1, 8 + Index, 9 + Index,
                                            10 + Index, -1, -1, -1, -1, -1, Index, Index + 1, Index + 2, -1, -1, -1, -1,
                                            -1, 8 + Index, 9 + Index, 10 + Index, -1, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(neighbours, select);
}

// sum over k of trunc(weight[k] * channel[k]), as a double.
__m256d weightedSum(const __m256d weight[4], const __m256d channel[4])
{
    const __m256d first =
        _mm256_add_pd(truncated(_mm256_mul_pd(weight[0], channel[0])), truncated(_mm256_mul_pd(weight[1], channel[1])));
    const __m256d second =
        _mm256_add_pd(truncated(_mm256_mul_pd(weight[2], channel[2])), truncated(_mm256_mul_pd(weight[3], channel[3])));
    return _mm256_add_pd(first, second);
}

// blue + 256 green + 65536 red of whole numbers 0..255: exact as a double.
__m256d packedColour(__m256d blue, __m256d green, __m256d red)
{
    return _mm256_add_pd(_mm256_add_pd(blue, _mm256_mul_pd(green, _mm256_set1_pd(256.0))),
                         _mm256_mul_pd(red, _mm256_set1_pd(65536.0)));
}

// Stores four packed colours as 12 bytes, blue green red each, and 4 bytes
// of no meaning after them.
void storeColourWords(__m128i colours, std::uint8_t* out)
{
    const __m128i bytes =
        _mm_shuffle_epi8(colours, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

void storeColours(__m256d packed, std::uint8_t* out)
{
    storeColourWords(_mm256_cvttpd_epi32(packed), out);
}

struct Avx2Colours {
    __m256i backgroundKey;
    __m256d background;  // packed, as packedColour gives it
    __m256d blendBlue, blendGreen, blendRed;
};

// A colour word's channel c (0 blue, 1 green, 2 red) as a double.
double channelOfWord(std::uint32_t word, int c)
{
    return static_cast<double>((word >> (8 * c)) & 0xFFu);
}

Avx2Colours avx2Colours(const KernelRow& constants)
{
    Avx2Colours colours;
    // A lane's colour has bytes 3 to 7 0, so kNoPixelWord matches none.
    colours.backgroundKey = _mm256_set1_epi64x(static_cast<long long>(constants.backgroundKey));
    // The packed form of the word's bytes is the word itself.
    colours.background = _mm256_set1_pd(static_cast<double>(constants.background));
    colours.blendBlue = _mm256_set1_pd(channelOfWord(constants.blend, 0));
    colours.blendGreen = _mm256_set1_pd(channelOfWord(constants.blend, 1));
    colours.blendRed = _mm256_set1_pd(channelOfWord(constants.blend, 2));
    return colours;
}

// Mode 0: the pixel under the truncated clamped position, as a 4-byte load
// and a 4-byte store each (the store's fourth byte is overwritten by the
// next pixel, or is one of the bytes the caller allows). Truncating the
// clamped coordinates (0 <= v < 2^31) as doubles gives the scalar cast's
// whole numbers.
void nearestGroupAvx2(const Avx2Row& row, __m256d x, std::uint8_t* out)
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
// steps before the next group's independent ones can start. 16 groups
// measured faster than 8 or 4, and 32 no faster.
constexpr int kChunkGroups = 16;
// Two chunks: the one summed and the next, weighed beside it.
constexpr int kChunkSlots = 2 * kChunkGroups;

struct Avx2Chunk {
    alignas(32) std::int64_t offset[kChunkSlots][4];  // of pixel (ix, iy) from the top row's start
    alignas(32) double weight[kChunkSlots][4][4];
    alignas(32) double nearest[kChunkSlots][4][4];  // mode 3: the nearest pixel's weights
};

// A group's clamped positions split: the whole parts, the fractions f and
// their complements g = 1 - f, and where each fraction is 1.0.
struct GroupSplit {
    __m256d ix, iy, fx, fy, gx, gy, right, down;
};

GroupSplit splitGroupAvx2(const Avx2Row& row, __m256d x)
{
    __m256d sx, sy;
    positionsAvx2(row, x, sx, sy);
    GroupSplit split;
    splitAvx2(sx, split.ix, split.fx, split.right);
    splitAvx2(sy, split.iy, split.fy, split.down);
    const __m256d one = _mm256_set1_pd(1.0);
    split.gx = _mm256_sub_pd(one, split.fx);
    split.gy = _mm256_sub_pd(one, split.fy);
    return split;
}

template <Mode M>
void weighGroupAvx2(const Avx2Row& row, __m256d x, Avx2Chunk& chunk, int g)
{
    const GroupSplit split = splitGroupAvx2(row, x);
    const __m256d right = split.right;
    const __m256d down = split.down;
    const __m256d one = _mm256_set1_pd(1.0);
    _mm256_store_pd(chunk.weight[g][0], _mm256_mul_pd(split.gx, split.gy));
    _mm256_store_pd(chunk.weight[g][1], _mm256_mul_pd(split.fx, split.gy));
    _mm256_store_pd(chunk.weight[g][2], _mm256_mul_pd(split.gx, split.fy));
    _mm256_store_pd(chunk.weight[g][3], _mm256_mul_pd(split.fx, split.fy));
    _mm256_store_si256(reinterpret_cast<__m256i*>(chunk.offset[g]), pixelOffsets(row, split.ix, split.iy));
    if constexpr (M == Mode::ExceptBackground) {
        _mm256_store_pd(chunk.nearest[g][0], _mm256_andnot_pd(_mm256_or_pd(right, down), one));
        _mm256_store_pd(chunk.nearest[g][1], _mm256_and_pd(_mm256_andnot_pd(down, right), one));
        _mm256_store_pd(chunk.nearest[g][2], _mm256_and_pd(_mm256_andnot_pd(right, down), one));
        _mm256_store_pd(chunk.nearest[g][3], _mm256_and_pd(_mm256_and_pd(right, down), one));
    }
}

void loadGroupRows(const Avx2Row& row, const Avx2Chunk& chunk, int g, __m256i& upper, __m256i& lower)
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
template <Mode M, int C>
__m256d channelSum(__m256i upper, __m256i lower, const __m256d weight[4], const __m256d isBackground[4], __m256d blend)
{
    __m256d channel[4] = {channelOf<C>(upper), channelOf<C + 3>(upper), channelOf<C>(lower), channelOf<C + 3>(lower)};
    if constexpr (M == Mode::Blend) {
        for (int k = 0; k < 4; ++k) {
            channel[k] = _mm256_blendv_pd(channel[k], blend, isBackground[k]);
        }
    }
    return weightedSum(weight, channel);
}

// Modes 1 to 3 for the chunk's group g, into out.
template <Mode M>
void sumGroupAvx2(const Avx2Row& row, const Avx2Colours& colours, const Avx2Chunk& chunk, int g, std::uint8_t* out)
{
    __m256i upper, lower;
    loadGroupRows(row, chunk, g, upper, lower);
    __m256d weight[4];
    for (int k = 0; k < 4; ++k) {
        weight[k] = _mm256_load_pd(chunk.weight[g][k]);
    }
    __m256d isBackground[4];
    __m256d allBackground = _mm256_setzero_pd();
    if constexpr (M == Mode::Blend || M == Mode::ExceptBackground) {
        isBackground[0] = _mm256_castsi256_pd(_mm256_cmpeq_epi64(colourOf<0>(upper), colours.backgroundKey));
        isBackground[1] = _mm256_castsi256_pd(_mm256_cmpeq_epi64(colourOf<3>(upper), colours.backgroundKey));
        isBackground[2] = _mm256_castsi256_pd(_mm256_cmpeq_epi64(colourOf<0>(lower), colours.backgroundKey));
        isBackground[3] = _mm256_castsi256_pd(_mm256_cmpeq_epi64(colourOf<3>(lower), colours.backgroundKey));
        if constexpr (M == Mode::Blend) {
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
    const __m256d blue = channelSum<M, 0>(upper, lower, weight, isBackground, colours.blendBlue);
    const __m256d green = channelSum<M, 1>(upper, lower, weight, isBackground, colours.blendGreen);
    const __m256d red = channelSum<M, 2>(upper, lower, weight, isBackground, colours.blendRed);
    __m256d packed = packedColour(blue, green, red);
    if constexpr (M == Mode::Blend) {
        packed = _mm256_blendv_pd(packed, colours.background, allBackground);
    }
    storeColours(packed, out);
}

// ---- AVX2, the products in integers ----------------------------------------
//
// The same positions, clamps, splits and weights as above, in doubles; the
// products weight x byte are formed in 32-bit integers instead, and checked.
// Why that gives the literal bytes:
//
// For a weight w (a double, 0 <= w <= 1) and a byte v (0..255; in mode 2 the
// blend colour's byte for a background neighbour), the literal path computes
// trunc(fl(w * v)), fl the rounding of the exact product t = w v to a double.
// Here:
//  - W = trunc(w 2^23), 0 <= W <= 2^23, and w 2^23 = W + e with 0 <= e < 1.
//    The kernel forms w 2^23 as fl((2^23 g) f) for the weight w = fl(g f):
//    2^23 g is exact, and scaling by a power of two commutes with rounding,
//    so fl((2^23 g) f) = 2^23 fl(g f) wherever g f >= 2^-1022; below that
//    both are under 2^-999 and truncate to W = 0 alike. Truncating to a whole
//    number (vroundpd) is exact, and adding 2^52 to a whole number up to 2^23
//    is exact too and leaves W in the low 32 bits of the double.
//  - P = W v <= 2^23 x 255 < 2^31, exact in 32 bits. Then t 2^23 = P + e v,
//    so P <= t 2^23 <= P + v <= P + 255.
//  - Let q = P >> 23 and l = P - q 2^23, its low 23 bits. Where
//    l <= 2^23 - 256, P + 255 <= q 2^23 + 2^23 - 1, so
//    q <= t <= q + 1 - 2^-23. Both bounds are doubles (q + 1 - 2^-23 < 256
//    has 31 significant bits), and rounding to the nearest double is
//    monotonic, so q <= fl(t) <= q + 1 - 2^-23 and trunc(fl(t)) = q: the
//    integer result is the literal one, however fl rounds.
//  - Where l >= 2^23 - 255 the product is "near a tie" and nothing is
//    claimed: t 2^23 may reach (q + 1) 2^23 or pass it, and a t just below
//    q + 1 may round up to it. The group with such a product takes the
//    double path above instead.
// One bound suffices. The integer result can only fall short of the exact
// one (P <= t 2^23), and rounding can only lift t onto the next whole number,
// never below the one under it (fl(t) >= q since q is a double); both need
// t 2^23 within 255 of the next multiple of 2^23 above P, which is the upper
// margin. Products just above a whole number (l small) are always right, and
// they are the common ones: a byte 0, or a weight 0, 1/2 or 1, gives l = 0
// or 2^22, so a lower margin would send most groups to the double path.
// The exact weights are the same argument's cases: w = 0 (or -0.0) gives
// W = 0 and P = 0; w = 1 gives W = 2^23, P = v 2^23, l = 0 and q = v; mode
// 3's nearest-pixel weights are 1 and 0.
// With l spread evenly, a product is near a tie with chance 255 / 2^23, about
// 3 in 100,000; a group of four pixels forms 48 products, so at most about
// 1 group in 700 takes the double path (1 in 870 of a photo).
//
// The check: l = P with its whole part 2^23 q cleared away; the group keeps
// the largest l of its 48 products and compares it once.
// The sums: q of each product is a whole number from 0 to 255 and so is each
// pixel's sum of four (the literal path's own sum), so the sums are formed on
// 2^23 q and shifted once at the end.
//
// Lanes: a neighbour row of four pixels is four 8-byte lanes (pixel k's left
// and right neighbour, 3 bytes each), so the products of one channel of one
// neighbour row are 8 integer lanes in the order (left of pixel 0, left of 1,
// right of 0, right of 1, left of 2, left of 3, right of 2, right of 3): a
// byte shuffle never crosses the two halves of a register. The first pass
// stores the weights in that order.
//
// What bounds it: a group of four pixels inside the picture, weighed and
// summed in mode 1, is about 84 vector micro-operations: about 34 to weigh
// it (positions, splits, four weight vectors truncated, the offsets; mostly
// additions and roundings) and 50 to sum it (the eight 8-byte loads put into
// lanes, 6 channel shuffles, 6 eight-lane products, 18 steps for their whole
// and low parts, the sums and the packing). llvm-mca (znver3, the closest
// model it has to this Zen 5 EPYC) spreads them over four pipes: 20 cycles a
// group, 1.12 ns a pixel at 4.45 GHz. The processor does not: measured with
// runs of independent instructions, at most four vector operations issue a
// cycle and every load into a vector register takes one of the four, folded
// into an operation or not (four vmovq and four vpaddd take 2 cycles, four
// vpaddd alone 1). The loop holds some 20 constants, more than the 16
// registers, so about 14 of them are loaded again in each group, beside the
// 8 neighbour loads, 4 of weights and a shuffle pattern: about 111 slots,
// 28 cycles, against 29.6 measured (1.66 ns a pixel). Weighing alone runs at
// 15 cycles a group and summing alone at 18: the two passes compete for the
// same slots rather than fill each other's idle pipes, so going faster needs
// fewer operations and fewer constants a group, not another order of them.

constexpr int kWeightBits = 23;
constexpr double kWeightScale = 0x1p23;
constexpr std::int32_t kWeightScaleInt = std::int32_t{1} << kWeightBits;
constexpr std::int32_t kLowBits = kWeightScaleInt - 1;
// The smallest low part of a product near a tie: 2^23 - 255.
constexpr std::int32_t kNearTie = kWeightScaleInt - 255;

struct Avx2IntegerChunk {
    alignas(32) std::int64_t offset[kChunkSlots][4];
    alignas(32) std::int32_t weight[kChunkSlots][2][8];  // upper row, lower row, in lane order
    // Mode 3: where the fractions are 1.0, right (x) of pixels 0 and 1, down
    // (y) of 0 and 1, then the same of pixels 2 and 3.
    alignas(32) std::int32_t fractionIsOne[kChunkSlots][8];
};

// The whole parts W = trunc(x) of the scaled weights of the left neighbours
// (left) and the right ones (right), each 0 <= x <= 2^23, four pixels each,
// in lane order: the truncation to a whole number is exact, and so is adding
// 2^52 to it, which leaves it in the low mantissa bits (see kTwoTo52). One
// shuffle then takes those of both registers; two vcvttpd2dq and the
// shuffles to put their halves in lane order measured slower.
__m256i laneOrderedWeights(__m256d left, __m256d right)
{
    const __m256d magic = _mm256_set1_pd(kTwoTo52);
    const __m256d l = _mm256_add_pd(truncated(left), magic);
    const __m256d r = _mm256_add_pd(truncated(right), magic);
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(l), _mm256_castpd_ps(r), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The low 32 bits of the lanes of a (the left neighbours' weights) and b (the
// right ones'), four pixels each, in lane order.
__m256i laneOrder(__m256d a, __m256d b)
{
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The products weight x channel of eight lanes: returns 2^23 q of each, and
// keeps in lows the largest low part seen so far.
__m256i wholeProducts(__m256i weight, __m256i channel, __m256i& lows)
{
    const __m256i product = _mm256_mullo_epi32(weight, channel);
    const __m256i whole = _mm256_andnot_si256(_mm256_set1_epi32(kLowBits), product);
    lows = _mm256_max_epi32(lows, _mm256_xor_si256(product, whole));
    return whole;
}

bool anyNearTie(__m256i lows)
{
    return _mm256_movemask_epi8(_mm256_cmpgt_epi32(lows, _mm256_set1_epi32(kNearTie - 1))) != 0;
}

// Whether the positions of every column from..to lie where
// 1 < sx <= width - 1 and 1 < sy <= height - 1. Each step from a column to
// its position is a rounded subtraction, multiplication by a constant or
// addition of a constant, each monotonic in its operand (rounding to the
// nearest double is), so sx and sy are monotonic in the column and those of
// the columns between lie between those of the two ends. A position that
// is not a number fails the test.
bool interiorColumns(const Avx2Row& row, std::int32_t from, std::int32_t to)
{
    __m256d sx, sy;
    unclampedPositionsAvx2(row, _mm256_setr_pd(from, to, from, to), sx, sy);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d insideX =
        _mm256_and_pd(_mm256_cmp_pd(sx, one, _CMP_GT_OQ), _mm256_cmp_pd(sx, row.lastColumn, _CMP_LE_OQ));
    const __m256d insideY =
        _mm256_and_pd(_mm256_cmp_pd(sy, one, _CMP_GT_OQ), _mm256_cmp_pd(sy, row.lastRow, _CMP_LE_OQ));
    return _mm256_movemask_pd(_mm256_and_pd(insideX, insideY)) == 0xF;
}

// The scaled weights of a group, in lane order, into the chunk: gx 2^23 and
// fx 2^23 times gy and fy. fl((2^23 g) f) = 2^23 fl(g f), or both truncate
// to 0 (see above).
void storeWeights(__m256d gxScaled, __m256d fxScaled, __m256d gy, __m256d fy, Avx2IntegerChunk& chunk, int g)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(chunk.weight[g][0]),
                       laneOrderedWeights(_mm256_mul_pd(gxScaled, gy), _mm256_mul_pd(fxScaled, gy)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(chunk.weight[g][1]),
                       laneOrderedWeights(_mm256_mul_pd(gxScaled, fy), _mm256_mul_pd(fxScaled, fy)));
}

template <Mode M>
void weighGroupAvx2Integer(const Avx2Row& row, __m256d x, Avx2IntegerChunk& chunk, int g, std::false_type)
{
    const GroupSplit split = splitGroupAvx2(row, x);
    const __m256d scale = _mm256_set1_pd(kWeightScale);
    storeWeights(_mm256_mul_pd(split.gx, scale), _mm256_mul_pd(split.fx, scale), split.gy, split.fy, chunk, g);
    _mm256_store_si256(reinterpret_cast<__m256i*>(chunk.offset[g]), pixelOffsets(row, split.ix, split.iy));
    if constexpr (M == Mode::ExceptBackground) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(chunk.fractionIsOne[g]), laneOrder(split.right, split.down));
    }
}

// The same for columns whose positions all lie where 1 < sx <= width - 1 and
// 1 < sy <= height - 1 (interiorColumns): for v either one the clamp changes
// nothing,
// the split is i = ceil(v) - 1, f = v - i, and its complement g = 1 - f is
// ceil(v) - v, with two operations fewer a coordinate. All of it exact:
//  - f = v - i is exact, as v lies within a factor 2 of i >= 1 (Sterbenz),
//    so 1 - f = ceil(v) - v as real numbers, and ceil(v) - v is exact too
//    (ceil(v) < v + 1 <= 2 v): the literal g = fl(1 - f) is it;
//  - f = 1 - g then, being a double, is what fl(1 - g) gives, and
//    2^23 f = 2^23 - 2^23 g is fl(2^23 - 2^23 g);
//  - the pixel offset (i_y) rowStep + 3 i_x is ceil(v_y) rowStep + 3
//    ceil(v_x) - (rowStep + 3), whole numbers far below 2^51: the constant
//    goes into the number added to convert it (Avx2Row::interiorMagic).
// The interior split of v (1 < v < 2^31): ceil(v), and the fraction's
// complement g = 1 - f = ceil(v) - v (see below).
void interiorSplit(__m256d value, __m256d& ceiling, __m256d& complement)
{
    ceiling = _mm256_round_pd(value, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    complement = _mm256_sub_pd(ceiling, value);
}

template <Mode M>
void weighGroupAvx2Integer(const Avx2Row& row, __m256d x, Avx2IntegerChunk& chunk, int g, std::true_type)
{
    __m256d sx, sy;
    unclampedPositionsAvx2(row, x, sx, sy);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d scale = _mm256_set1_pd(kWeightScale);
    __m256d ceilingX, gx, ceilingY, gy;
    interiorSplit(sx, ceilingX, gx);
    interiorSplit(sy, ceilingY, gy);
    const __m256d gxScaled = _mm256_mul_pd(gx, scale);
    storeWeights(gxScaled, _mm256_sub_pd(scale, gxScaled), gy, _mm256_sub_pd(one, gy), chunk, g);
    const __m256d offset = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(ceilingY, row.rowStepDouble), _mm256_mul_pd(ceilingX, _mm256_set1_pd(3.0))),
        row.interiorMagic);
    _mm256_store_si256(reinterpret_cast<__m256i*>(chunk.offset[g]),
                       _mm256_sub_epi64(_mm256_castpd_si256(offset), _mm256_set1_epi64x(kSignedTwoTo52Bits)));
    if constexpr (M == Mode::ExceptBackground) {
        // The fraction is 1.0 where its complement is 0.
        const __m256d zero = _mm256_setzero_pd();
        _mm256_store_si256(reinterpret_cast<__m256i*>(chunk.fractionIsOne[g]),
                           laneOrder(_mm256_cmp_pd(gx, zero, _CMP_EQ_OQ), _mm256_cmp_pd(gy, zero, _CMP_EQ_OQ)));
    }
}

// One neighbour row of the four pixels, 8 bytes a lane as above, bytes 6
// and 7 of no meaning.
__m256i neighbourBytes(const std::uint8_t* const address[4], std::ptrdiff_t offset)
{
    return _mm256_setr_epi64x(
        static_cast<long long>(load8(address[0] + offset)), static_cast<long long>(load8(address[1] + offset)),
        static_cast<long long>(load8(address[2] + offset)), static_cast<long long>(load8(address[3] + offset)));
}

// The byte `Index` of the left neighbour and `Index + 3` of the right one, in
// lane order.
template <int Index>
__m256i laneBytes(__m256i neighbours)
{
    return _mm256_shuffle_epi8(neighbours, _mm256_setr_epi8(Index, -1, -1, -1, 8 + Index, -1, -1, -1, 3 + Index, -1, -1,
                                                            -1, 11 + Index, -1, -1, -1, Index, -1, -1, -1, 8 + Index,
                                                            -1, -1, -1, 3 + Index, -1, -1, -1, 11 + Index, -1, -1, -1));
}

// The three colour bytes of each neighbour in lane order, blue lowest.
__m256i laneColours(__m256i neighbours)
{
    return _mm256_shuffle_epi8(neighbours, _mm256_setr_epi8(0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1, 0,
                                                            1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1));
}

// Channel c (0 blue, 1 green, 2 red) of colours in lane order.
__m256i channelOfColours(__m256i colours, int c)
{
    return _mm256_and_si256(_mm256_srli_epi32(colours, 8 * c), _mm256_set1_epi32(0xFF));
}

// Adds lanes 2 and 3 of each half to lanes 0 and 1: the left and right
// neighbours' parts of a pixel.
__m256i pixelSums(__m256i lanes)
{
    return _mm256_add_epi32(lanes, _mm256_shuffle_epi32(lanes, 0x4E));
}

struct Avx2IntegerColours {
    __m256i backgroundKey;  // the background's colour bytes, or a value no lane has
    __m256i background;
    __m256i blend;
};

Avx2IntegerColours avx2IntegerColours(const KernelRow& constants)
{
    Avx2IntegerColours colours;
    // Colours in lanes have their fourth byte 0, so kNoPixelWord matches none.
    colours.backgroundKey = _mm256_set1_epi32(static_cast<std::int32_t>(constants.backgroundKey));
    colours.background = _mm256_set1_epi32(static_cast<std::int32_t>(constants.background));
    colours.blend = _mm256_set1_epi32(static_cast<std::int32_t>(constants.blend));
    return colours;
}

// The double path for one group near a tie: the weights again from its
// columns, then the sums. Rare (see above), so kept out of the loop.
template <Mode M>
__attribute__((noinline, cold, flatten)) void sumGroupByDoubles(const Avx2Row& row, const KernelRow& constants,
                                                                std::int32_t x0, std::uint8_t* out)
{
    countTieGroup();
    Avx2Chunk chunk;
    weighGroupAvx2<M>(row, columnsFrom(row, x0), chunk, 0);
    sumGroupAvx2<M>(row, avx2Colours(constants), chunk, 0, out);
}

// The four pixels' colours from the sums 2^23 q of each channel in lane
// order, into out (12 bytes and 4 of no meaning). A pixel's sum of each
// channel is 0..255, so its two halves are too, and the three channels are
// packed into one word before the halves are added: 2^23 blue >> 23,
// 2^23 green >> 15 = 256 green, 2^23 red >> 7 = 65536 red.
__m256i packedLaneColours(const __m256i sum[3])
{
    return pixelSums(_mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(sum[0], kWeightBits), _mm256_srli_epi32(sum[1], kWeightBits - 8)),
        _mm256_srli_epi32(sum[2], kWeightBits - 16)));
}

// Lanes 0, 1, 4 and 5, the four pixels, stored as 12 bytes and 2 more: each
// half's two pixels packed into its first 6 bytes, stored 8 bytes at a time
// (the second store overwrites the first one's last 2), which spares the
// permutation across the halves.
void storeLaneColours(__m256i packed, std::uint8_t* out)
{
    const __m256i bytes =
        _mm256_shuffle_epi8(packed, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2,
                                                     4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm256_extracti128_si256(bytes, 1));
}

// Modes 1 to 3 for the chunk's group g, into out; false, with nothing
// written, where a product is near a tie.
template <Mode M>
bool sumGroupAvx2Integer(const Avx2Row& row, const Avx2IntegerColours& colours, const Avx2IntegerChunk& chunk, int g,
                         std::uint8_t* out)
{
    const std::uint8_t* address[4];
    for (int k = 0; k < 4; ++k) {
        // As in loadGroupRows.
        address[k] = row.top + chunk.offset[g][k];  // NOLINT(clang-analyzer-core.UndefinedBinaryOperatorResult)
    }
    const __m256i upper = neighbourBytes(address, 0);
    const __m256i lower = neighbourBytes(address, row.rowStep);
    __m256i upperWeight = _mm256_load_si256(reinterpret_cast<const __m256i*>(chunk.weight[g][0]));
    __m256i lowerWeight = _mm256_load_si256(reinterpret_cast<const __m256i*>(chunk.weight[g][1]));
    __m256i allBackground = _mm256_setzero_si256();
    // The channels straight from the neighbour rows; in mode 2 from their
    // colours with the background replaced.
    __m256i upperChannel[3];
    __m256i lowerChannel[3];
    if constexpr (M != Mode::Blend) {
        upperChannel[0] = laneBytes<0>(upper);
        upperChannel[1] = laneBytes<1>(upper);
        upperChannel[2] = laneBytes<2>(upper);
        lowerChannel[0] = laneBytes<0>(lower);
        lowerChannel[1] = laneBytes<1>(lower);
        lowerChannel[2] = laneBytes<2>(lower);
    }
    if constexpr (M == Mode::Blend || M == Mode::ExceptBackground) {
        const __m256i upperColours = laneColours(upper);
        const __m256i lowerColours = laneColours(lower);
        const __m256i upperBackground = _mm256_cmpeq_epi32(upperColours, colours.backgroundKey);
        const __m256i lowerBackground = _mm256_cmpeq_epi32(lowerColours, colours.backgroundKey);
        if constexpr (M == Mode::Blend) {
            const __m256i upperBlended = _mm256_blendv_epi8(upperColours, colours.blend, upperBackground);
            const __m256i lowerBlended = _mm256_blendv_epi8(lowerColours, colours.blend, lowerBackground);
            for (int c = 0; c < 3; ++c) {
                upperChannel[c] = channelOfColours(upperBlended, c);
                lowerChannel[c] = channelOfColours(lowerBlended, c);
            }
            const __m256i both = _mm256_and_si256(upperBackground, lowerBackground);
            allBackground = _mm256_and_si256(both, _mm256_shuffle_epi32(both, 0x4E));
        } else {
            const __m256i either = _mm256_or_si256(upperBackground, lowerBackground);
            const __m256i anyBackground = _mm256_or_si256(either, _mm256_shuffle_epi32(either, 0x4E));
            if (_mm256_testz_si256(anyBackground, anyBackground) == 0) {
                // The nearest pixel's weights, 2^23 on the neighbour
                // (ix + right, iy + down) and 0 on the others.
                const __m256i both = _mm256_load_si256(reinterpret_cast<const __m256i*>(chunk.fractionIsOne[g]));
                const __m256i right = _mm256_shuffle_epi32(both, _MM_SHUFFLE(1, 0, 1, 0));
                const __m256i down = _mm256_shuffle_epi32(both, _MM_SHUFFLE(3, 2, 3, 2));
                const __m256i rightLanes = _mm256_setr_epi32(0, 0, -1, -1, 0, 0, -1, -1);
                const __m256i nearestColumn = _mm256_cmpeq_epi32(right, rightLanes);
                const __m256i scale = _mm256_set1_epi32(kWeightScaleInt);
                upperWeight = _mm256_blendv_epi8(
                    upperWeight, _mm256_and_si256(_mm256_andnot_si256(down, nearestColumn), scale), anyBackground);
                lowerWeight = _mm256_blendv_epi8(
                    lowerWeight, _mm256_and_si256(_mm256_and_si256(down, nearestColumn), scale), anyBackground);
            }
        }
    }
    __m256i lows = _mm256_setzero_si256();
    __m256i sum[3];
    for (int c = 0; c < 3; ++c) {
        sum[c] = _mm256_add_epi32(wholeProducts(upperWeight, upperChannel[c], lows),
                                  wholeProducts(lowerWeight, lowerChannel[c], lows));
    }
    if (anyNearTie(lows)) {
        return false;
    }
    __m256i packed = packedLaneColours(sum);
    if constexpr (M == Mode::Blend) {
        packed = _mm256_blendv_epi8(packed, colours.background, allBackground);
    }
    storeLaneColours(packed, out);
    return true;
}

// Modes 1 to 3 go in two passes over each chunk of the row (see
// kChunkGroups). With Interleave, the second pass of one chunk goes beside
// the first of the next: for the integer kernel the first pass is mostly
// double additions and roundings, the second shuffles and integer products,
// so side by side they share the processor's pipes better than one after the
// other. (The double kernel's second pass is double work too, and it runs
// twice as slow interleaved.) The chunk store holds two chunks, in slots
// 0.. and kChunkGroups...
// weigh(columns, slot, interior) fills a slot, sum(slot, x0, out) writes the
// four pixels of the group in it, whose first column is x0. With
// CheckInterior, interior is std::true_type for a chunk whose positions all
// pass interiorColumns, std::false_type otherwise; without, always the
// latter.
template <bool CheckInterior, bool Interleave, typename Weigh, typename Sum>
void sampleRowInChunks(const Avx2Row& row, std::int32_t first, std::int32_t last, std::uint8_t* out, Weigh weigh,
                       Sum sum)
{
    const auto groupsFrom = [&](std::int32_t x) {
        const std::int32_t remaining = last - x + 1;
        return remaining >= 4 * kChunkGroups ? kChunkGroups : (remaining + 3) / 4;
    };
    // Weighs the chunk at column x (groups of it) into the slots from base,
    // and sums the `along` groups of the one before, at column before from
    // slot beforeBase into target. (Lambdas side by side, not one within
    // another, keep their symbols within the kernels' namespace for
    // avx2_stays_in_its_kernels.)
    const auto weighAndSumAs = [&](auto interior, std::int32_t x, int groups, int base, int along, std::int32_t before,
                                   int beforeBase, std::uint8_t* target) {
        __m256d columns = columnsFrom(row, x);
        int g = 0;
        for (; g < groups && g < along; ++g) {
            weigh(columns, base + g, interior);
            columns = _mm256_add_pd(columns, _mm256_set1_pd(4.0));
            sum(beforeBase + g, before + 4 * g, target + 12 * std::ptrdiff_t{g});
        }
        for (; g < groups; ++g) {
            weigh(columns, base + g, interior);
            columns = _mm256_add_pd(columns, _mm256_set1_pd(4.0));
        }
        for (; g < along; ++g) {
            sum(beforeBase + g, before + 4 * g, target + 12 * std::ptrdiff_t{g});
        }
    };
    const auto weighAndSum = [&](std::int32_t x, int groups, int base, int along, std::int32_t before, int beforeBase,
                                 std::uint8_t* target) {
        // The lanes past `last` in the last group have columns up to
        // x + 4 groups - 1 too.
        if constexpr (CheckInterior) {
            if (interiorColumns(row, x, x + 4 * groups - 1)) {
                weighAndSumAs(std::true_type{}, x, groups, base, along, before, beforeBase, target);
                return;
            }
        }
        weighAndSumAs(std::false_type{}, x, groups, base, along, before, beforeBase, target);
    };
    std::int32_t x = first;
    int groups = groupsFrom(x);
    int base = 0;
    weighAndSum(x, groups, base, 0, x, base, out);
    for (;;) {
        std::uint8_t* target = out + 3 * static_cast<std::ptrdiff_t>(x - first);
        const std::int32_t next = x + 4 * kChunkGroups;
        if (next <= last) {
            // This chunk is whole: all its groups are summed beside the next.
            const int nextGroups = groupsFrom(next);
            if constexpr (Interleave) {
                weighAndSum(next, nextGroups, kChunkGroups - base, kChunkGroups, x, base, target);
            } else {
                for (int g = 0; g < kChunkGroups; ++g) {
                    sum(base + g, x + 4 * g, target + 12 * std::ptrdiff_t{g});
                }
                weighAndSum(next, nextGroups, kChunkGroups - base, 0, x, base, target);
            }
            x = next;
            groups = nextGroups;
            base = kChunkGroups - base;
            continue;
        }
        const std::int32_t remaining = last - x + 1;
        const int whole = remaining >= 4 * groups ? groups : groups - 1;
        for (int g = 0; g < whole; ++g) {
            sum(base + g, x + 4 * g, target + 12 * std::ptrdiff_t{g});
        }
        if (whole < groups) {
            // The last one to three pixels of the row: a whole group into a
            // scratch buffer (the lanes past `last` sample clamped positions
            // too, so they read inside the source), of which only those are
            // kept.
            alignas(16) std::uint8_t scratch[16];
            sum(base + whole, x + 4 * whole, scratch);
            std::memcpy(target + 12 * std::ptrdiff_t{whole}, scratch,
                        3 * static_cast<std::size_t>(remaining - 4 * whole));
        }
        return;
    }
}

// Mode 0, one pass, for both AVX2 kernels (it forms no products).
void sampleRowNearestAvx2(const KernelRow& constants, std::int32_t first, std::int32_t last, std::uint8_t* out)
{
    const Avx2Row row = avx2Row(constants);
    std::int32_t x = first;
    __m256d columns = columnsFrom(row, x);
    for (; x <= last - 3; x += 4) {
        nearestGroupAvx2(row, columns, out + 3 * static_cast<std::ptrdiff_t>(x - first));
        columns = _mm256_add_pd(columns, _mm256_set1_pd(4.0));
    }
    if (x <= last) {
        // As in sampleRowInChunks.
        alignas(16) std::uint8_t scratch[16];
        nearestGroupAvx2(row, columns, scratch);
        std::memcpy(out + 3 * static_cast<std::ptrdiff_t>(x - first), scratch,
                    3 * static_cast<std::size_t>(last - x + 1));
    }
}

template <Mode M>
__attribute__((flatten)) void sampleRowAvx2(const KernelRow& constants, std::int32_t first, std::int32_t last,
                                            std::uint8_t* out)
{
    if constexpr (M == Mode::Nearest) {
        sampleRowNearestAvx2(constants, first, last, out);
    } else {
        const Avx2Row row = avx2Row(constants);
        const Avx2Colours colours = avx2Colours(constants);
        Avx2Chunk chunk;
        sampleRowInChunks<false, false>(
            row, first, last, out,
            [&](__m256d columns, int g, std::false_type) { weighGroupAvx2<M>(row, columns, chunk, g); },
            [&](int g, std::int32_t, std::uint8_t* target) { sumGroupAvx2<M>(row, colours, chunk, g, target); });
    }
}

template <Mode M>
__attribute__((flatten)) void sampleRowAvx2Integer(const KernelRow& constants, std::int32_t first, std::int32_t last,
                                                   std::uint8_t* out)
{
    if constexpr (M == Mode::Nearest) {
        sampleRowNearestAvx2(constants, first, last, out);
    } else {
        const Avx2Row row = avx2Row(constants);
        const Avx2IntegerColours colours = avx2IntegerColours(constants);
        Avx2IntegerChunk chunk;
        sampleRowInChunks<true, true>(
            row, first, last, out,
            [&](__m256d columns, int g, auto interior) { weighGroupAvx2Integer<M>(row, columns, chunk, g, interior); },
            [&](int g, std::int32_t x0, std::uint8_t* target) {
                if (!sumGroupAvx2Integer<M>(row, colours, chunk, g, target)) {
                    sumGroupByDoubles<M>(row, constants, x0, target);
                }
            });
    }
}

}  // namespace

void sampleRow(const KernelRow& row, std::int32_t first, std::int32_t last, std::uint8_t* out)
{
    switch (row.mode) {
    case Mode::Nearest:
        sampleRowAvx2<Mode::Nearest>(row, first, last, out);
        return;
    case Mode::Bilinear:
        sampleRowAvx2<Mode::Bilinear>(row, first, last, out);
        return;
    case Mode::Blend:
        sampleRowAvx2<Mode::Blend>(row, first, last, out);
        return;
    case Mode::ExceptBackground:
        sampleRowAvx2<Mode::ExceptBackground>(row, first, last, out);
        return;
    }
}

void sampleRowInteger(const KernelRow& row, std::int32_t first, std::int32_t last, std::uint8_t* out)
{
    switch (row.mode) {
    case Mode::Nearest:
        sampleRowAvx2Integer<Mode::Nearest>(row, first, last, out);
        return;
    case Mode::Bilinear:
        sampleRowAvx2Integer<Mode::Bilinear>(row, first, last, out);
        return;
    case Mode::Blend:
        sampleRowAvx2Integer<Mode::Blend>(row, first, last, out);
        return;
    case Mode::ExceptBackground:
        sampleRowAvx2Integer<Mode::ExceptBackground>(row, first, last, out);
        return;
    }
}

__attribute__((flatten)) bool integerProductStep(const double weight[8], const std::uint8_t byte[8],
                                                 std::int32_t whole[8])
{
    // The kernel's steps from the scaled weights on: weights 0..3 and 4..7
    // take the places of a left and a right neighbour's, which puts them in
    // lane order 0, 1, 4, 5, 2, 3, 6, 7; the bytes are put in it too, and
    // the results taken back out of it (the same permutation).
    const __m256d scale = _mm256_set1_pd(kWeightScale);
    const __m256i weights = laneOrderedWeights(_mm256_mul_pd(_mm256_loadu_pd(weight), scale),
                                               _mm256_mul_pd(_mm256_loadu_pd(weight + 4), scale));
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m256i bytes = _mm256_permutevar8x32_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(byte))), order);
    __m256i lows = _mm256_setzero_si256();
    const __m256i products = wholeProducts(weights, bytes, lows);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(whole),
                        _mm256_permutevar8x32_epi32(_mm256_srli_epi32(products, kWeightBits), order));
    return anyNearTie(lows);
}

void interiorSplitStep(const double value[4], double whole[4], double fraction[4], double complement[4])
{
    // As weighGroupAvx2Integer's interior groups: the whole part is where
    // the pixel offsets put it, ceil(v) - 1, and f is 1 - g.
    __m256d ceiling, g;
    interiorSplit(_mm256_loadu_pd(value), ceiling, g);
    _mm256_storeu_pd(whole, _mm256_sub_pd(ceiling, _mm256_set1_pd(1.0)));
    _mm256_storeu_pd(fraction, _mm256_sub_pd(_mm256_set1_pd(1.0), g));
    _mm256_storeu_pd(complement, g);
}

}  // namespace veerix::avx2

#endif  // __x86_64__
