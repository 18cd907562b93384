// The row kernels' dispatch, and the plain kernel: the reference order of
// work, one pixel at a time through samplePixel. The SIMD kernels, which do
// the same arithmetic on several pixels of the row at once, live in files of
// their own, compiled for their instruction sets (rotate/row_kernel_simd.h).
#include "rotate/row_kernel.h"

#include <atomic>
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

void sampleCanvasRow(RowKernel kernel, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                     std::int32_t last, std::uint8_t* out)
{
    // A source narrower or lower than 2 pixels has neighbours outside it,
    // which only the plain kernel tests for.
    const RowKernel chosen = needsPlainKernel(sampling) ? RowKernel::Plain : kernel;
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

}  // namespace veerix
