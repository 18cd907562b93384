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
//    inside) it reads the storage directly instead of through readPixel.
#include <cstring>
#include <initializer_list>

#include "rotate/progress.h"
#include "rotate/rotation.h"
#include "sample/samplers.h"

namespace veerix {

namespace {

constexpr std::int32_t kBandRows = 16;

inline std::uint32_t bitsOf(Pixel pixel)
{
    std::uint32_t bits;
    std::memcpy(&bits, &pixel, sizeof bits);
    return bits;
}

// The source seen by the direct samplers: at least 2 x 2 pixels, positions
// already clamped into it.
struct DirectSource {
    const Pixel* pixels;  // column-major, column x starts at x * height
    std::int64_t height;
    double lastColumn;
    double lastRow;
    Pixel background;
    Pixel blend;
    std::uint32_t backgroundBits;
};

struct Block {
    Pixel p1, p2, p3, p4;  // (ix, iy) (ix+1, iy) / (ix, iy+1) (ix+1, iy+1)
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
    return Block{left[0], right[0], left[1], right[1], gx * gy, fx * gy, gx * fy, fx * fy};
}

// The four channels of a pixel side by side, so that the weight multiplies
// all of them at once. Each lane does what accumulateWeighted does for one
// byte: the product taken as a double, then truncated toward zero; that is
// exactly what vector multiplication and conversion do, lane by lane.
typedef std::int32_t Channels __attribute__((vector_size(16)));
typedef double WideChannels __attribute__((vector_size(32)));

inline Channels weighted(Pixel pixel, double weight)
{
    const Channels channels = {pixel.blue, pixel.green, pixel.red, pixel.reserved};
    return __builtin_convertvector(__builtin_convertvector(channels, WideChannels) * weight, Channels);
}

inline Pixel weightedSum(const Block& b)
{
    const Channels sum = weighted(b.p1, b.w1) + weighted(b.p2, b.w2) + weighted(b.p3, b.w3) + weighted(b.p4, b.w4);
    return Pixel{static_cast<std::uint8_t>(sum[0]), static_cast<std::uint8_t>(sum[1]), static_cast<std::uint8_t>(sum[2]),
                 static_cast<std::uint8_t>(sum[3])};
}

inline Pixel nearestAt(const DirectSource& source, double sx, double sy)
{
    return source.pixels[static_cast<std::int32_t>(sx) * source.height + static_cast<std::int32_t>(sy)];
}

template <int Mode>
inline Pixel sampleDirect(const DirectSource& source, double sx, double sy)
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
    } else if constexpr (Mode == 1) {
        return weightedSum(blockAt(source, sx, sy));
    } else if constexpr (Mode == 2) {
        Block b = blockAt(source, sx, sy);
        int backgrounds = 0;
        for (Pixel* p : {&b.p1, &b.p2, &b.p3, &b.p4}) {
            if (bitsOf(*p) == source.backgroundBits) {
                ++backgrounds;
                *p = source.blend;
            }
        }
        return backgrounds == 4 ? source.background : weightedSum(b);
    } else {
        const Block b = blockAt(source, sx, sy);
        if (bitsOf(b.p1) == source.backgroundBits || bitsOf(b.p2) == source.backgroundBits ||
            bitsOf(b.p3) == source.backgroundBits || bitsOf(b.p4) == source.backgroundBits) {
            return nearestAt(source, sx, sy);
        }
        return weightedSum(b);
    }
}

// Fallback for sources narrower or lower than 2 pixels, where neighbours can
// be outside: the reference sampler, which tests each one.
struct SmallSource {
    const Image* image;
    std::int32_t mode;
};

template <int Mode, typename Source>
inline Pixel sampleAt(const Source& source, double sx, double sy)
{
    if constexpr (Mode < 0) {
        return samplePixel(sx, sy, *source.image, source.mode);
    } else {
        return sampleDirect<Mode>(source, sx, sy);
    }
}

// Source rows are contiguous, but consecutive canvas columns land in
// consecutive source columns, a whole column apart in memory, where no
// hardware prefetcher follows. So the source lines that a canvas column a few
// columns ahead will read are requested early. The position is approximate
// (stepped, not computed as the samples are): it only moves data into the
// cache and never decides a value.
constexpr double kPrefetchColumns = 8.0;

inline void prefetchSource(const SmallSource&, double, double) {}

inline void prefetchSource(const DirectSource& source, double sx, double sy)
{
    if (sx >= 0.0 && sy >= 0.0 && sx < source.lastColumn && sy < source.lastRow) {
        const Pixel* left = source.pixels + static_cast<std::int32_t>(sx) * source.height + static_cast<std::int32_t>(sy);
        __builtin_prefetch(left);
        __builtin_prefetch(left + source.height);
    }
}

template <int Mode, typename Source>
void rotateBands(const RotationPlan& plan, const SpanTable& spans, const Source& source, Image& output)
{
    const Pixel background = output.background;
    const std::int32_t rows = output.height;
    const double aheadX = kPrefetchColumns * plan.c;  // sx moves by c per canvas column
    const double aheadY = kPrefetchColumns * plan.s;  // and sy by s
    double rowCos[kBandRows];
    double rowSin[kBandRows];
    for (std::int32_t firstRow = 0; firstRow < rows; firstRow += kBandRows) {
        const std::int32_t bandRows = rows - firstRow < kBandRows ? rows - firstRow : kBandRows;
        std::int32_t bandLeft = output.width;
        std::int32_t bandRight = -1;
        for (std::int32_t k = 0; k < bandRows; ++k) {
            const std::int32_t r = firstRow + k;
            // dy = origin.y - r; its products with c and s are the row's half of u and v.
            const double dy = plan.origin.y - r;
            rowCos[k] = plan.c * dy;
            rowSin[k] = plan.s * dy;
            if (spans.left[r] <= spans.right[r]) {
                bandLeft = spans.left[r] < bandLeft ? spans.left[r] : bandLeft;
                bandRight = spans.right[r] > bandRight ? spans.right[r] : bandRight;
            }
        }
        const std::int32_t* left = spans.left + firstRow;
        const std::int32_t* right = spans.right + firstRow;
        for (std::int32_t x = 0; x < output.width; ++x) {
            Pixel* column = output.columns[x] + firstRow;
            if (x < bandLeft || x > bandRight) {
                for (std::int32_t k = 0; k < bandRows; ++k) {
                    column[k] = background;
                }
                continue;
            }
            const double dx = x - plan.origin.x;
            const double columnCos = plan.c * dx;
            const double columnSin = plan.s * dx;
            for (std::int32_t k = 0; k < bandRows; ++k) {
                if (x < left[k] || x > right[k]) {
                    column[k] = background;
                    continue;
                }
                const double u = columnCos + rowSin[k];  // c*dx + s*dy
                const double v = rowCos[k] - columnSin;  // c*dy - s*dx
                const double sx = plan.centre.x + u;
                const double sy = plan.centre.y - v;
                prefetchSource(source, sx + aheadX, sy + aheadY);
                column[k] = sampleAt<Mode>(source, sx, sy);
            }
        }
        for (std::int32_t k = 0; k < bandRows; ++k) {
            showProgress(firstRow + k + 1, rows);
        }
    }
}

// Compiled once for AVX2 and once for the portable baseline, the loops and
// samplers inlined into each (flatten); the processor picks one at start-up.
// Both do the same IEEE double operations, so both give the same bytes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VEERIX_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define VEERIX_CLONES __attribute__((flatten))
#endif

VEERIX_CLONES void rotateDirect(const RotationPlan& plan, const SpanTable& spans, std::int32_t mode,
                                const DirectSource& direct, Image& output)
{
    switch (mode) {
    case 1:
        rotateBands<1>(plan, spans, direct, output);
        break;
    case 2:
        rotateBands<2>(plan, spans, direct, output);
        break;
    case 3:
        rotateBands<3>(plan, spans, direct, output);
        break;
    default:
        rotateBands<0>(plan, spans, direct, output);
        break;
    }
}

}  // namespace

void rotateImage(const RotationPlan& plan, const SpanTable& spans, std::int32_t mode, const Image& source,
                 Image& output)
{
    const std::int32_t sampled = effectiveMode(mode);
    if (source.width < 2 || source.height < 2) {
        rotateBands<-1>(plan, spans, SmallSource{&source, sampled}, output);
        return;
    }
    const DirectSource direct{source.storage,
                              source.height,
                              static_cast<double>(source.width - 1),
                              static_cast<double>(source.height - 1),
                              source.background,
                              source.blend,
                              bitsOf(source.background)};
    rotateDirect(plan, spans, sampled, direct, output);
}

}  // namespace veerix
