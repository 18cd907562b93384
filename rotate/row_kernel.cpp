// The row kernels' dispatch, and the plain kernel: the reference order of
// work, one pixel at a time through samplePixel. The SIMD kernels, which do
// the same arithmetic on several pixels of the row at once, live in files of
// their own, compiled for their instruction sets (rotate/row_kernel_simd.h).
#include "rotate/row_kernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "rotate/pixel_word.h"
#include "rotate/row_kernel_simd.h"

namespace veerix {

namespace {

void sampleRowPlain(const RowSampling& sampling, std::int32_t r, std::int32_t first, std::int32_t last,
                    std::uint8_t* out)
{
    for (std::int32_t x = first; x <= last; ++x) {
        const RealPoint position = sourcePosition(sampling.plan, x, r);
        const Pixel pixel = samplePixel(position.x, position.y, sampling.source, sampling.settings);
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

KernelRow kernelRow(const RowSampling& sampling, std::int32_t r)
{
    const RotationPlan& plan = sampling.plan;
    const double dy = plan.origin.y - r;
    KernelRow row{};
    row.originX = plan.origin.x;
    row.c = plan.turn.c;
    row.s = plan.turn.s;
    row.sdy = plan.turn.s * dy;
    row.cdy = plan.turn.c * dy;
    row.centreX = plan.centre.x;
    row.centreY = plan.centre.y;
    row.lastColumn = sampling.source.width - 1;
    row.lastRow = sampling.source.height - 1;
    row.top = sampling.source.top;
    row.rowStep = sampling.source.rowStep;
    const SamplingSettings& settings = sampling.settings;
    row.mode = settings.mode;
    row.backgroundKey = settings.background.reserved != 0 ? kNoPixelWord : pixelWord(&settings.background);
    row.background = pixelWord(&settings.background);
    row.blend = pixelWord(&settings.blend);
    return row;
}

// How many groups took the double path because a product was near a tie.
std::atomic<std::uint64_t> tieGroups{0};

#endif  // __x86_64__

}  // namespace

#if defined(__x86_64__)

void countTieGroup()
{
    tieGroups.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t rowKernelTieGroups()
{
    return tieGroups.load(std::memory_order_relaxed);
}

bool integerProductStep(const double weight[8], const std::uint8_t byte[8], std::int32_t whole[8])
{
    return avx2::integerProductStep(weight, byte, whole);
}

void interiorSplitStep(const double value[4], double whole[4], double fraction[4], double complement[4])
{
    avx2::interiorSplitStep(value, whole, fraction, complement);
}

#endif  // __x86_64__

const char* rowKernelName(RowKernel kernel)
{
    switch (kernel) {
    case RowKernel::Plain:
        return "plain";
    case RowKernel::Sse2:
        return "SSE2";
    case RowKernel::Avx2:
        return "AVX2";
    case RowKernel::Avx2Integer:
        return "AVX2-integer";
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
    case RowKernel::Avx2Integer:
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

RowKernel bestRowKernel()
{
    static const RowKernel best = [] {
        for (RowKernel kernel : {RowKernel::Avx2Integer, RowKernel::Avx2, RowKernel::Sse2}) {
            if (rowKernelAvailable(kernel)) {
                return kernel;
            }
        }
        return RowKernel::Plain;
    }();
    return best;
}

namespace {

// A source narrower or lower than 2 pixels has neighbours outside it, which
// only the plain kernel tests for.
RowKernel kernelFor(RowKernel kernel, const RowSampling& sampling)
{
    return needsPlainKernel(sampling) ? RowKernel::Plain : kernel;
}

void sampleRowWith(RowKernel chosen, const RowSampling& sampling, std::int32_t r, std::int32_t first, std::int32_t last,
                   std::uint8_t* out)
{
#if defined(__x86_64__)
    switch (chosen) {
    case RowKernel::Avx2Integer:
        avx2::sampleRowInteger(kernelRow(sampling, r), first, last, out);
        return;
    case RowKernel::Avx2:
        avx2::sampleRow(kernelRow(sampling, r), first, last, out);
        return;
    case RowKernel::Sse2:
        sse2::sampleRow(kernelRow(sampling, r), first, last, out);
        return;
    case RowKernel::Plain:
        break;
    }
#else
    (void)chosen;
#endif
    sampleRowPlain(sampling, r, first, last, out);
}

// The columns past the last one of a call that a SIMD kernel's last group
// still computes positions for and loads from: the rest of a group of four.
constexpr std::int32_t kLaneReach = 3;
// The pixels whose bytes the overrun after a pixel can reach.
constexpr std::int32_t kOverrunPixels = static_cast<std::int32_t>((kRowKernelOverrun + 2) / 3);
// A scratch row for the last of them and the overrun after it.
constexpr std::size_t kScratchBytes = 3 * static_cast<std::size_t>(kOverrunPixels) + kRowKernelOverrun;

// Columns first..last; none where first > last.
struct ColumnRange {
    std::int32_t first;
    std::int32_t last;
};

// Where, among the columns lo..hi, a test that is monotonic in the column
// holds: a range at one end, found by bisection.
template <typename Test>
ColumnRange whereHolds(std::int32_t lo, std::int32_t hi, Test holds)
{
    const bool atLo = holds(lo);
    if (atLo == holds(hi)) {
        return atLo ? ColumnRange{lo, hi} : ColumnRange{lo, lo - 1};
    }
    std::int32_t a = lo;  // holds(a) == atLo
    std::int32_t b = hi;  // holds(b) != atLo
    while (b - a > 1) {
        const std::int32_t middle = a + (b - a) / 2;
        (holds(middle) == atLo ? a : b) = middle;
    }
    return atLo ? ColumnRange{lo, a} : ColumnRange{b, hi};
}

// The first of the two neighbours along one axis, as every SIMD kernel
// takes it from a position: clamped to 0..lastIndex, then ceil - 1 above 1
// and 0 elsewhere. Mode 0's pixel is that neighbour or the one after it.
double leftNeighbour(double value, double lastIndex)
{
    const double clamped = value >= 0.0 ? std::min(value, lastIndex) : 0.0;
    return clamped > 1.0 ? std::ceil(clamped) - 1.0 : 0.0;
}

// The columns lo..hi of canvas row r whose neighbours a SIMD kernel loads
// past the end of the source row that lies last in memory: where the left
// neighbour's column is width - 2 or more (a load of two neighbours, 8 bytes
// from the left one, passes the row's end by 2 bytes; mode 0's 4-byte load
// of the last pixel by 1) and one of the two neighbour rows is that row.
// sourcePosition gives the kernels' positions exactly, and each step from
// the column to a neighbour's index is monotonic in it, so each of the two
// tests holds on a range at one end of lo..hi, and both on the overlap.
ColumnRange columnsLoadingPastTheEnd(const RowSampling& sampling, std::int32_t r, std::int32_t lo, std::int32_t hi)
{
    const PixelRows& source = sampling.source;
    const double lastColumn = source.width - 1;
    const double lastRow = source.height - 1;
    const auto inLastRow = [&](std::int32_t x) {
        const double row = leftNeighbour(sourcePosition(sampling.plan, x, r).y, lastRow);
        // Bottom-up rows end with row 0, read as the upper neighbour row
        // only; top-down ones with row height - 1, read as the lower one
        // below row height - 2. Rows in one place are all the last.
        return source.rowStep > 0 ? row >= lastRow - 1 : source.rowStep < 0 ? row <= 0.0 : true;
    };
    const ColumnRange rows = whereHolds(lo, hi, inLastRow);
    if (rows.first > rows.last) {
        return rows;
    }
    const ColumnRange columns = whereHolds(rows.first, rows.last, [&](std::int32_t x) {
        return leftNeighbour(sourcePosition(sampling.plan, x, r).x, lastColumn) >= lastColumn - 1;
    });
    return columns;
}

// A SIMD kernel's call, with its overrun kept within the pixels where
// there is no room for it: the last pixels go through a scratch row.
void sampleRowWithin(RowKernel chosen, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                     std::int32_t last, std::uint8_t* out, bool overrun)
{
    if (overrun) {
        sampleRowWith(chosen, sampling, r, first, last, out);
        return;
    }
    if (last - first + 1 > kOverrunPixels) {
        // Its overrun falls on the pixels held back, written after it.
        const std::int32_t held = last - kOverrunPixels + 1;
        sampleRowWith(chosen, sampling, r, first, held - 1, out);
        out += 3 * static_cast<std::ptrdiff_t>(held - first);
        first = held;
    }
    std::uint8_t scratch[kScratchBytes];
    sampleRowWith(chosen, sampling, r, first, last, scratch);
    std::memcpy(out, scratch, 3 * static_cast<std::size_t>(last - first + 1));
}

}  // namespace

void sampleCanvasRow(RowKernel kernel, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                     std::int32_t last, std::uint8_t* out)
{
    sampleRowWith(kernelFor(kernel, sampling), sampling, r, first, last, out);
}

bool mayLoadPastTheRows(RowKernel kernel, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                        std::int32_t last)
{
    if (kernelFor(kernel, sampling) == RowKernel::Plain) {
        return false;
    }
    const ColumnRange risky = columnsLoadingPastTheEnd(sampling, r, first, last + kLaneReach);
    return risky.first <= risky.last;
}

void sampleCanvasRow(RowKernel kernel, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                     std::int32_t last, std::uint8_t* out, const KernelRoom& room)
{
    const RowKernel chosen = kernelFor(kernel, sampling);
    if (chosen == RowKernel::Plain) {
        // It reads and writes three bytes a pixel, nothing more.
        sampleRowPlain(sampling, r, first, last, out);
        return;
    }
    // The lanes past last load too.
    const ColumnRange risky =
        room.sourceSlack ? ColumnRange{0, -1} : columnsLoadingPastTheEnd(sampling, r, first, last + kLaneReach);
    if (risky.first > risky.last) {
        sampleRowWithin(chosen, sampling, r, first, last, out, room.outputOverrun);
        return;
    }
    // The plain kernel for the risky columns that are sampled and for those
    // whose group would reach them; the SIMD kernel either side. Left to
    // right, so that what an overrun writes is written again.
    const std::int32_t plainFirst = std::max(first, risky.first - kLaneReach);
    const std::int32_t plainLast = std::min(last, risky.last);
    if (first < plainFirst) {
        sampleRowWithin(chosen, sampling, r, first, plainFirst - 1, out,
                        room.outputOverrun || plainFirst - 1 + kOverrunPixels <= last);
    }
    sampleRowPlain(sampling, r, plainFirst, plainLast, out + 3 * static_cast<std::ptrdiff_t>(plainFirst - first));
    if (plainLast < last) {
        sampleRowWithin(chosen, sampling, r, plainLast + 1, last,
                        out + 3 * static_cast<std::ptrdiff_t>(plainLast + 1 - first), room.outputOverrun);
    }
}

}  // namespace veerix
