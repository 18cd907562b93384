// Compiled with -mavx2 and no optimisation, for the test that
// avx2_stays_in_its_kernels.sh tells a kernel's own AVX code from what a file
// compiled for AVX2 leaves for other callers: every inline function and
// template instantiation below is then emitted out of line, as a copy that
// the linker may keep for any caller.
#include <immintrin.h>

#include <algorithm>

namespace veerix {

// As an inline template of a shared header would be: ymm code.
template <typename Lanes>
Lanes probeTwice(Lanes lanes)
{
    return lanes + lanes;
}

namespace avx2 {

// The kernel's own: allowed.
__m256d probeKernel(__m256d a, __m256d b)
{
    return probeTwice(_mm256_add_pd(a, b));
}

// A standard template: VEX-encoded scalar code.
double probeLarger(double a, double b)
{
    return std::max(a, b);
}

}  // namespace avx2

}  // namespace veerix
