// The SSE2 row kernel: two pixels per register. Every x86-64 processor has
// it, and this file is compiled for the baseline (rotate/row_kernel_simd.h).
//
// Positions, clamps, splits and weights are computed for two pixels at once,
// as in the AVX2 kernel (rotate/row_kernel_avx2.cpp; the clamp here in the
// scalar order); SSE2 has no rounding instruction, so ceil(v) of a clamped
// coordinate (0 <= v < 2^31) is trunc(v), plus 1 where that is below v, both
// exact. The sums are then formed pixel by pixel, the three channels of a
// neighbour in one register (two doubles at a time), each product truncated
// by cvttpd2dq exactly as the scalar cast truncates it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "rotate/pixel_word.h"
#include "rotate/row_kernel_simd.h"

namespace veerix::sse2 {

namespace {

// The row's constants in registers, and the scalars the loop reads, kept
// here where no store through the output can change them.
struct Sse2Row {
    __m128d originX, c, s, sdy, cdy, centreX, centreY, lastColumn, lastRow;
    const std::uint8_t* top;
    std::ptrdiff_t rowStep;
    std::uint32_t backgroundKey;
    std::uint32_t background;
    std::uint32_t blend;
};

Sse2Row sse2Row(const KernelRow& constants)
{
    Sse2Row row;
    row.originX = _mm_set1_pd(constants.originX);
    row.c = _mm_set1_pd(constants.c);
    row.s = _mm_set1_pd(constants.s);
    row.sdy = _mm_set1_pd(constants.sdy);
    row.cdy = _mm_set1_pd(constants.cdy);
    row.centreX = _mm_set1_pd(constants.centreX);
    row.centreY = _mm_set1_pd(constants.centreY);
    row.lastColumn = _mm_set1_pd(constants.lastColumn);
    row.lastRow = _mm_set1_pd(constants.lastRow);
    row.top = constants.top;
    row.rowStep = constants.rowStep;
    row.backgroundKey = constants.backgroundKey;
    row.background = constants.background;
    row.blend = constants.blend;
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

template <Mode M>
void pairSse2(const Sse2Row& row, std::int32_t x0, int count, std::uint8_t* out)
{
    __m128d sx, sy;
    positionsSse2(row, x0, sx, sy);
    alignas(16) std::int32_t column[4];
    alignas(16) std::int32_t line[4];
    if constexpr (M == Mode::Nearest) {
        _mm_store_si128(reinterpret_cast<__m128i*>(column), _mm_cvttpd_epi32(sx));
        _mm_store_si128(reinterpret_cast<__m128i*>(line), _mm_cvttpd_epi32(sy));
        for (int k = 0; k < count; ++k) {
            storeColour(pixelWord(row.top + line[k] * row.rowStep + 3 * static_cast<std::ptrdiff_t>(column[k])),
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
            std::uint32_t colour[4] = {pixelWord(upper), pixelWord(upper + 3), pixelWord(lower), pixelWord(lower + 3)};
            const double w[4] = {weight[0][k], weight[1][k], weight[2][k], weight[3][k]};
            std::uint32_t result;
            if constexpr (M == Mode::Bilinear) {
                result = weightedSumSse2(colour, w);
            } else if constexpr (M == Mode::Blend) {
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

template <Mode M>
void sampleRowSse2(const KernelRow& constants, std::int32_t first, std::int32_t last, std::uint8_t* out)
{
    const Sse2Row row = sse2Row(constants);
    for (std::int32_t x = first; x <= last; x += 2) {
        pairSse2<M>(row, x, x < last ? 2 : 1, out + 3 * static_cast<std::ptrdiff_t>(x - first));
    }
}

}  // namespace

void sampleRow(const KernelRow& row, std::int32_t first, std::int32_t last, std::uint8_t* out)
{
    switch (row.mode) {
    case Mode::Nearest:
        sampleRowSse2<Mode::Nearest>(row, first, last, out);
        return;
    case Mode::Bilinear:
        sampleRowSse2<Mode::Bilinear>(row, first, last, out);
        return;
    case Mode::Blend:
        sampleRowSse2<Mode::Blend>(row, first, last, out);
        return;
    case Mode::ExceptBackground:
        sampleRowSse2<Mode::ExceptBackground>(row, first, last, out);
        return;
    }
}

}  // namespace veerix::sse2

#endif  // __x86_64__
