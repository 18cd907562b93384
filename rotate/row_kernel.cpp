#include "rotate/row_kernel.h"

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
        const Pixel pixel =
            samplePixel(sampling.centreX + u, sampling.centreY - v, sampling.source, sampling.settings);
        out[0] = pixel.blue;
        out[1] = pixel.green;
        out[2] = pixel.red;
        out += 3;
    }
}

}  // namespace

RowSampling rowSamplingFor(const RotationPlan& plan, const PixelRows& source, const SamplingSettings& settings)
{
    RowSampling sampling;
    sampling.source = source;
    sampling.c = plan.c;
    sampling.s = plan.s;
    sampling.centreX = plan.centre.x;
    sampling.centreY = plan.centre.y;
    sampling.originX = plan.origin.x;
    sampling.originY = plan.origin.y;
    sampling.settings = settings;
    sampling.settings.mode = effectiveMode(settings.mode);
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
    return kernel == RowKernel::Plain;
}

RowKernel bestRowKernel()
{
    return RowKernel::Plain;
}

void sampleCanvasRow(RowKernel kernel, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                     std::int32_t last, std::uint8_t* out)
{
    (void)kernel;
    sampleRowPlain(sampling, r, first, last, out);
}

}  // namespace veerix
