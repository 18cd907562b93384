// The production path of rotateImage. It computes every quantity exactly as
// rotateImageReference does, operation for operation, so the bytes are the
// same; what changes is the order of the work:
//  - the canvas is walked in bands of kBandRows rows, column by column inside
//    a band, so that writes run down the column-major storage and the source
//    strip under a band stays in the cache;
//  - each canvas pixel is written once, with either the background or its
//    sample, instead of being painted first and sampled later;
//  - the sampler is chosen once per rotation, and for a source of at least
//    2 x 2 pixels (where a clamped position always has its four neighbours
//    inside) it reads the storage directly instead of through readPixel;
//  - pixels travel as their four bytes in one 32-bit word (blue lowest), so
//    that loads, comparisons and stores are single instructions;
//  - with AVX2, four canvas rows of a column that all lie inside the outline
//    are positioned, clamped, split and weighted at once, one per lane.
#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "rotate/progress.h"
#include "rotate/rotation.h"
#include "sample/samplers.h"

namespace veerix {

namespace {

constexpr std::int32_t kBandRows = 32;

using PixelBits = std::uint32_t;

inline PixelBits bitsOf(Pixel pixel)
{
    PixelBits bits;
    std::memcpy(&bits, &pixel, sizeof bits);
    return bits;
}

inline PixelBits loadBits(const Pixel* pixel)
{
    PixelBits bits;
    std::memcpy(&bits, pixel, sizeof bits);
    return bits;
}

inline void storeBits(Pixel* target, PixelBits bits)
{
    std::memcpy(static_cast<void*>(target), &bits, sizeof bits);
}

inline std::int32_t channel(PixelBits bits, int index)
{
    return static_cast<std::int32_t>((bits >> (8 * index)) & 0xFF);
}

// The source seen by the direct samplers: at least 2 x 2 pixels, positions
// clamped into it.
struct DirectSource {
    const Pixel* pixels;  // column-major, column x starts at x * height
    std::int64_t height;
    double lastColumn;
    double lastRow;
    PixelBits background;
    PixelBits blend;
};

// The 2 x 2 block around a position and the weights of its pixels:
//   p1 (ix, iy)      p2 (ix+1, iy)
//   p3 (ix, iy+1)    p4 (ix+1, iy+1)
struct Block {
    PixelBits p1, p2, p3, p4;
    double w1, w2, w3, w4;
};

inline Block blockAt(const DirectSource& source, double sx, double sy)
{
    std::int32_t ix, iy;
    double fx, fy;
    splitCoordinate(sx, ix, fx);
    splitCoordinate(sy, iy, fy);
    const double gx = 1.0 - fx;
    const double gy = 1.0 - fy;
    const Pixel* left = source.pixels + ix * source.height + iy;
    const Pixel* right = left + source.height;
    return Block{loadBits(left), loadBits(right), loadBits(left + 1), loadBits(right + 1),
                 gx * gy,        fx * gy,         gx * fy,            fx * fy};
}

// The weighted sum of a block, computed as accumulateWeighted does it for
// each byte: the channel as a double times the weight, the product truncated
// toward zero, the truncated products added; the result's bytes are the low
// eight bits of the sums. The vector versions put the four channels of a
// pixel in four lanes and do exactly these operations in each.
struct PlainKernel {
    static constexpr bool kFourRows = false;
    static PixelBits weightedSum(const Block& b)
    {
        PixelBits result = 0;
        for (int index = 0; index < 4; ++index) {
            const std::int32_t sum = static_cast<std::int32_t>(b.w1 * channel(b.p1, index)) +
                                     static_cast<std::int32_t>(b.w2 * channel(b.p2, index)) +
                                     static_cast<std::int32_t>(b.w3 * channel(b.p3, index)) +
                                     static_cast<std::int32_t>(b.w4 * channel(b.p4, index));
            result |= static_cast<PixelBits>(sum & 0xFF) << (8 * index);
        }
        return result;
    }
};

#if defined(__x86_64__)
// SSE2 is part of every x86-64 processor: two channels per register.
struct Sse2Kernel {
    static constexpr bool kFourRows = false;
    static __m128i weighted(PixelBits pixel, double weight)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i channels =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(pixel)), zero), zero);
        const __m128d factor = _mm_set1_pd(weight);
        const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(channels), factor));
        const __m128i high = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(channels, 8)), factor));
        return _mm_unpacklo_epi64(low, high);
    }
    static PixelBits weightedSum(const Block& b)
    {
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(weighted(b.p1, b.w1), weighted(b.p2, b.w2)),
                                          _mm_add_epi32(weighted(b.p3, b.w3), weighted(b.p4, b.w4)));
        // Low eight bits of each sum: mask, then pack without saturating anything.
        const __m128i bytes = _mm_and_si128(sum, _mm_set1_epi32(0xFF));
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), _mm_setzero_si128());
        return static_cast<PixelBits>(_mm_cvtsi128_si32(packed));
    }
};

// AVX2: all four channels of a pixel in one register.
struct Avx2Kernel {
    static constexpr bool kFourRows = true;  // see sampleFourRows
    __attribute__((target("avx2"))) static __m128i weighted(PixelBits pixel, double weight)
    {
        const __m128i channels = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(pixel)));
        return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(channels), _mm256_set1_pd(weight)));
    }
    __attribute__((target("avx2"))) static PixelBits weightedSum(const Block& b)
    {
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(weighted(b.p1, b.w1), weighted(b.p2, b.w2)),
                                          _mm_add_epi32(weighted(b.p3, b.w3), weighted(b.p4, b.w4)));
        const __m128i lowBytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        return static_cast<PixelBits>(_mm_cvtsi128_si32(_mm_shuffle_epi8(sum, lowBytes)));
    }
};
#endif

inline PixelBits nearestAt(const DirectSource& source, double sx, double sy)
{
    return loadBits(source.pixels + static_cast<std::int32_t>(sx) * source.height + static_cast<std::int32_t>(sy));
}

// Modes 1 to 3 at a clamped position whose block is known.
template <int Mode, typename Kernel>
inline PixelBits sampleBlock(const DirectSource& source, Block b, double sx, double sy)
{
    if constexpr (Mode == 1) {
        return Kernel::weightedSum(b);
    } else if constexpr (Mode == 2) {
        const int backgrounds = (b.p1 == source.background) + (b.p2 == source.background) +
                                (b.p3 == source.background) + (b.p4 == source.background);
        if (backgrounds == 4) {
            return source.background;
        }
        b.p1 = b.p1 == source.background ? source.blend : b.p1;
        b.p2 = b.p2 == source.background ? source.blend : b.p2;
        b.p3 = b.p3 == source.background ? source.blend : b.p3;
        b.p4 = b.p4 == source.background ? source.blend : b.p4;
        return Kernel::weightedSum(b);
    } else {
        if (b.p1 == source.background || b.p2 == source.background || b.p3 == source.background ||
            b.p4 == source.background) {
            return nearestAt(source, sx, sy);
        }
        return Kernel::weightedSum(b);
    }
}

template <int Mode, typename Kernel>
inline PixelBits sampleDirect(const DirectSource& source, double sx, double sy)
{
    if (sx < 0.0) {
        sx = 0.0;
    }
    if (sy < 0.0) {
        sy = 0.0;
    }
    if (sx > source.lastColumn) {
        sx = source.lastColumn;
    }
    if (sy > source.lastRow) {
        sy = source.lastRow;
    }
    if constexpr (Mode == 0) {
        return nearestAt(source, sx, sy);
    } else {
        return sampleBlock<Mode, Kernel>(source, blockAt(source, sx, sy), sx, sy);
    }
}

#if defined(__x86_64__)
// Four consecutive canvas rows of one column at once, one row per AVX2 lane:
// u = columnCos + rowSin[k], v = rowCos[k] - columnSin, sx = centre.x + u,
// sy = centre.y - v, the clamp, the split and the weights, each lane doing the
// scalar path's operations on the same doubles. Two steps use other
// instructions with the same results: the clamp takes max/min, which can
// turn a -0.0 into +0.0 (a zero of either sign gives the same products,
// truncations and pixel); the split takes whole = max(ceil(v) - 1, 0), which
// is 0 exactly when v is at most 1 (v being at least 0 here), and
// fraction = v - whole, which is v itself then.
// Where (column, row) of each lane starts in the column-major storage.
__attribute__((target("avx2"))) inline void storageOffsets(__m256d column, __m256d row, std::int64_t height,
                                                           std::int64_t* result)
{
    const __m256i columns = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(column));
    const __m256i rows = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(row));
    _mm256_store_si256(reinterpret_cast<__m256i*>(result),
                       _mm256_add_epi64(_mm256_mul_epi32(columns, _mm256_set1_epi64x(height)), rows));
}

template <int Mode>
__attribute__((target("avx2"))) inline void sampleFourRows(const DirectSource& source, double centreX, double centreY,
                                                           double columnCos, double columnSin, const double* rowCos,
                                                           const double* rowSin, Pixel* out)
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d u = _mm256_add_pd(_mm256_set1_pd(columnCos), _mm256_loadu_pd(rowSin));
    const __m256d v = _mm256_sub_pd(_mm256_loadu_pd(rowCos), _mm256_set1_pd(columnSin));
    const __m256d sx = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(_mm256_set1_pd(centreX), u), zero),
                                     _mm256_set1_pd(source.lastColumn));
    const __m256d sy = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(_mm256_set1_pd(centreY), v), zero),
                                     _mm256_set1_pd(source.lastRow));
    alignas(32) std::int64_t offset[4];
    if constexpr (Mode == 0) {
        storageOffsets(sx, sy, source.height, offset);
        for (int lane = 0; lane < 4; ++lane) {
            storeBits(out + lane, loadBits(source.pixels + offset[lane]));
        }
    } else {
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d ix = _mm256_max_pd(_mm256_sub_pd(_mm256_round_pd(sx, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), one), zero);
        const __m256d iy = _mm256_max_pd(_mm256_sub_pd(_mm256_round_pd(sy, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), one), zero);
        const __m256d fx = _mm256_sub_pd(sx, ix);
        const __m256d fy = _mm256_sub_pd(sy, iy);
        const __m256d gx = _mm256_sub_pd(one, fx);
        const __m256d gy = _mm256_sub_pd(one, fy);
        alignas(32) double w1[4], w2[4], w3[4], w4[4], px[4], py[4];
        _mm256_store_pd(w1, _mm256_mul_pd(gx, gy));
        _mm256_store_pd(w2, _mm256_mul_pd(fx, gy));
        _mm256_store_pd(w3, _mm256_mul_pd(gx, fy));
        _mm256_store_pd(w4, _mm256_mul_pd(fx, fy));
        storageOffsets(ix, iy, source.height, offset);
        if constexpr (Mode == 3) {
            _mm256_store_pd(px, sx);
            _mm256_store_pd(py, sy);
        }
        for (int lane = 0; lane < 4; ++lane) {
            const Pixel* left = source.pixels + offset[lane];
            const Pixel* right = left + source.height;
            const Block b{loadBits(left), loadBits(right), loadBits(left + 1), loadBits(right + 1),
                          w1[lane],       w2[lane],        w3[lane],           w4[lane]};
            storeBits(out + lane, sampleBlock<Mode, Avx2Kernel>(source, b, px[lane], py[lane]));
        }
    }
}
#endif

// Fallback for sources narrower or lower than 2 pixels, where neighbours can
// be outside: the reference sampler, which tests each one.
struct SmallSource {
    const Image* image;
    std::int32_t mode;
};

template <int Mode, typename Kernel, typename Source>
inline PixelBits sampleAt(const Source& source, double sx, double sy)
{
    if constexpr (Mode < 0) {
        return bitsOf(samplePixel(sx, sy, *source.image, source.mode));
    } else {
        return sampleDirect<Mode, Kernel>(source, sx, sy);
    }
}

// Source rows are contiguous, but consecutive canvas columns land in
// consecutive source columns, a whole column apart in memory, where no
// hardware prefetcher follows. So the source lines that a canvas column a few
// columns ahead will read are requested early. The position is approximate
// (stepped, not computed as the samples are): it only moves data into the
// cache and never decides a value. Four canvas rows move the position about
// four source rows, well inside one cache line of a column, so every fourth
// row asks. (Always inlined: a separate function whose
// only effect is a prefetch counts as having none, and its calls are dropped.)
constexpr double kPrefetchColumns = 8.0;

inline void prefetchSource(const SmallSource&, double, double) {}

__attribute__((always_inline)) inline void prefetchSource(const DirectSource& source, double sx, double sy)
{
    if (sx >= 0.0 && sy >= 0.0 && sx < source.lastColumn && sy < source.lastRow) {
        const Pixel* left = source.pixels + static_cast<std::int32_t>(sx) * source.height + static_cast<std::int32_t>(sy);
        __builtin_prefetch(left);
        __builtin_prefetch(left + source.height);
    }
}

// The source and the plan's numbers are copied into locals: the canvas
// stores could otherwise alias them, and every pixel would reload them.
template <int Mode, typename Kernel, typename Source>
void rotateBands(const RotationPlan& plan, const SpanTable& spans, const Source sourceCopy, Image& output)
{
    const Source source = sourceCopy;
    const double c = plan.c;
    const double s = plan.s;
    const double centreX = plan.centre.x;
    const double centreY = plan.centre.y;
    const double originX = plan.origin.x;
    const double originY = plan.origin.y;
    const PixelBits background = bitsOf(output.background);
    const std::int32_t rows = output.height;
    const std::int32_t width = output.width;
    Pixel* const* const columns = output.columns;
    const double aheadX = kPrefetchColumns * c;  // sx moves by c per canvas column
    const double aheadY = kPrefetchColumns * s;  // and sy by s
    double rowCos[kBandRows];
    double rowSin[kBandRows];
    std::int32_t left[kBandRows];
    std::int32_t right[kBandRows];
    std::int32_t groupLeft[kBandRows / 4];
    std::int32_t groupRight[kBandRows / 4];
    for (std::int32_t firstRow = 0; firstRow < rows; firstRow += kBandRows) {
        const std::int32_t bandRows = rows - firstRow < kBandRows ? rows - firstRow : kBandRows;
        std::int32_t bandLeft = width;
        std::int32_t bandRight = -1;
        for (std::int32_t k = 0; k < bandRows; ++k) {
            const std::int32_t r = firstRow + k;
            // dy = origin.y - r; its products with c and s are the row's half of u and v.
            const double dy = originY - r;
            rowCos[k] = c * dy;
            rowSin[k] = s * dy;
            left[k] = spans.left[r];
            right[k] = spans.right[r];
            if (left[k] <= right[k]) {
                bandLeft = std::min(bandLeft, left[k]);
                bandRight = std::max(bandRight, right[k]);
            }
        }
        // A group of four rows takes the four-lane path in the columns that
        // all four of its rows cover.
        for (std::int32_t g = 0; g < kBandRows / 4; ++g) {
            groupLeft[g] = width;
            groupRight[g] = -1;
            if (4 * g + 3 < bandRows) {
                groupLeft[g] = std::max(std::max(left[4 * g], left[4 * g + 1]), std::max(left[4 * g + 2], left[4 * g + 3]));
                groupRight[g] =
                    std::min(std::min(right[4 * g], right[4 * g + 1]), std::min(right[4 * g + 2], right[4 * g + 3]));
            }
        }
        for (std::int32_t x = 0; x < width; ++x) {
            Pixel* column = columns[x] + firstRow;
            if (x < bandLeft || x > bandRight) {
                for (std::int32_t k = 0; k < bandRows; ++k) {
                    storeBits(column + k, background);
                }
                continue;
            }
            const double dx = x - originX;
            const double columnCos = c * dx;
            const double columnSin = s * dx;
            for (std::int32_t k = 0; k < bandRows; ++k) {
#if defined(__x86_64__)
                if constexpr (Mode >= 0 && Kernel::kFourRows) {
                    if (k % 4 == 0 && x >= groupLeft[k / 4] && x <= groupRight[k / 4]) {
                        prefetchSource(source, centreX + (columnCos + rowSin[k]) + aheadX,
                                       centreY - (rowCos[k] - columnSin) + aheadY);
                        sampleFourRows<Mode>(source, centreX, centreY, columnCos, columnSin, rowCos + k, rowSin + k,
                                             column + k);
                        k += 3;
                        continue;
                    }
                }
#endif
                if (x < left[k] || x > right[k]) {
                    storeBits(column + k, background);
                    continue;
                }
                const double u = columnCos + rowSin[k];  // c*dx + s*dy
                const double v = rowCos[k] - columnSin;  // c*dy - s*dx
                const double sx = centreX + u;
                const double sy = centreY - v;
                if (k % 4 == 0) {
                    prefetchSource(source, sx + aheadX, sy + aheadY);
                }
                storeBits(column + k, sampleAt<Mode, Kernel>(source, sx, sy));
            }
        }
        for (std::int32_t k = 0; k < bandRows; ++k) {
            showProgress(firstRow + k + 1, rows);
        }
    }
}

template <typename Kernel>
inline void rotateDirectWith(const RotationPlan& plan, const SpanTable& spans, std::int32_t mode,
                             const DirectSource& direct, Image& output)
{
    switch (mode) {
    case 1:
        rotateBands<1, Kernel>(plan, spans, direct, output);
        break;
    case 2:
        rotateBands<2, Kernel>(plan, spans, direct, output);
        break;
    case 3:
        rotateBands<3, Kernel>(plan, spans, direct, output);
        break;
    default:
        rotateBands<0, Kernel>(plan, spans, direct, output);
        break;
    }
}

// The band loops and samplers are inlined whole (flatten) into one function
// per instruction set, so that the AVX2 one is compiled for AVX2 throughout;
// the processor's own support picks between them.
#if defined(__x86_64__)
__attribute__((target("avx2"), flatten)) void rotateDirectAvx2(const RotationPlan& plan, const SpanTable& spans,
                                                               std::int32_t mode, const DirectSource& direct,
                                                               Image& output)
{
    rotateDirectWith<Avx2Kernel>(plan, spans, mode, direct, output);
}

__attribute__((flatten)) void rotateDirectSse2(const RotationPlan& plan, const SpanTable& spans, std::int32_t mode,
                                               const DirectSource& direct, Image& output)
{
    rotateDirectWith<Sse2Kernel>(plan, spans, mode, direct, output);
}
#endif

void rotateDirect(RotationKernel kernel, const RotationPlan& plan, const SpanTable& spans, std::int32_t mode,
                  const DirectSource& direct, Image& output)
{
    switch (kernel) {
#if defined(__x86_64__)
    case RotationKernel::Avx2:
        rotateDirectAvx2(plan, spans, mode, direct, output);
        return;
    case RotationKernel::Sse2:
        rotateDirectSse2(plan, spans, mode, direct, output);
        return;
#endif
    default:
        rotateDirectWith<PlainKernel>(plan, spans, mode, direct, output);
        return;
    }
}

RotationKernel bestKernel()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") ? RotationKernel::Avx2 : RotationKernel::Sse2;
#else
    return RotationKernel::Plain;
#endif
}

}  // namespace

bool rotationKernelAvailable(RotationKernel kernel)
{
    switch (kernel) {
    case RotationKernel::Plain:
        return true;
#if defined(__x86_64__)
    case RotationKernel::Sse2:
        return true;
    case RotationKernel::Avx2:
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

void rotateImageWith(RotationKernel kernel, const RotationPlan& plan, const SpanTable& spans, std::int32_t mode,
                     const Image& source, Image& output)
{
    const std::int32_t sampled = effectiveMode(mode);
    if (source.width < 2 || source.height < 2) {
        rotateBands<-1, PlainKernel>(plan, spans, SmallSource{&source, sampled}, output);
        return;
    }
    const DirectSource direct{source.storage,
                              source.height,
                              static_cast<double>(source.width - 1),
                              static_cast<double>(source.height - 1),
                              bitsOf(source.background),
                              bitsOf(source.blend)};
    rotateDirect(kernel, plan, spans, sampled, direct, output);
}

void rotateImage(const RotationPlan& plan, const SpanTable& spans, std::int32_t mode, const Image& source,
                 Image& output)
{
    static const RotationKernel kernel = bestKernel();
    rotateImageWith(kernel, plan, spans, mode, source, output);
}

}  // namespace veerix
