#include "mpfr_support.h"

#include <mpfr.h>

namespace veerix::testing {
namespace {

// The words of the fraction of value (0 <= value < 1), 32 bits at a time so
// that nothing depends on the width of unsigned long.
std::vector<std::uint64_t> fractionWords(mpfr_t value, int count)
{
    std::vector<std::uint64_t> words;
    mpfr_t whole;
    mpfr_init2(whole, mpfr_get_prec(value));
    for (int j = 0; j < count; ++j) {
        std::uint64_t word = 0;
        for (int half = 0; half < 2; ++half) {
            mpfr_mul_2ui(value, value, 32, MPFR_RNDN);  // exact
            mpfr_floor(whole, value);
            mpfr_sub(value, value, whole, MPFR_RNDN);  // exact
            word = (word << 32) | static_cast<std::uint32_t>(mpfr_get_ui(whole, MPFR_RNDZ));
        }
        words.push_back(word);
    }
    mpfr_clear(whole);
    return words;
}

// Enough bits for every word asked for, with a wide margin for the one
// rounding of the constant itself.
constexpr mpfr_prec_t kConstantBits = 16384;

// Runs f with MPFR's exponent range narrowed to the double's, so that a
// result in the subnormal range is rounded once, to its real precision.
template <typename F>
double inDoubleRange(F f)
{
    const mpfr_exp_t oldMin = mpfr_get_emin();
    const mpfr_exp_t oldMax = mpfr_get_emax();
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_t y;
    mpfr_init2(y, 53);
    const int ternary = f(y);
    mpfr_subnormalize(y, ternary, MPFR_RNDN);
    const double result = mpfr_get_d(y, MPFR_RNDN);
    mpfr_clear(y);
    mpfr_set_emin(oldMin);
    mpfr_set_emax(oldMax);
    return result;
}

}  // namespace

std::vector<std::uint64_t> twoOverPiWords(int count)
{
    mpfr_t value;
    mpfr_init2(value, kConstantBits);
    mpfr_const_pi(value, MPFR_RNDN);
    mpfr_ui_div(value, 2, value, MPFR_RNDN);
    std::vector<std::uint64_t> words = fractionWords(value, count);
    mpfr_clear(value);
    return words;
}

std::vector<std::uint64_t> halfPiMinusOneWords(int count)
{
    mpfr_t value;
    mpfr_init2(value, kConstantBits);
    mpfr_const_pi(value, MPFR_RNDN);
    mpfr_div_2ui(value, value, 1, MPFR_RNDN);
    mpfr_sub_ui(value, value, 1, MPFR_RNDN);
    std::vector<std::uint64_t> words = fractionWords(value, count);
    mpfr_clear(value);
    return words;
}

// f(y, x) of the double x, rounded as above.
double ofDouble(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double x)
{
    return inDoubleRange([f, x](mpfr_t y) {
        mpfr_t a;
        mpfr_init2(a, 53);
        mpfr_set_d(a, x, MPFR_RNDN);  // exact
        const int ternary = f(y, a, MPFR_RNDN);
        mpfr_clear(a);
        return ternary;
    });
}

double mpfrSine(double x)
{
    return ofDouble(mpfr_sin, x);
}

double mpfrCosine(double x)
{
    return ofDouble(mpfr_cos, x);
}

double mpfrReadNumber(const char* text, const char** end)
{
    return inDoubleRange([text, end](mpfr_t y) {
        char* stop = nullptr;
        const int ternary = mpfr_strtofr(y, text, &stop, 0, MPFR_RNDN);
        *end = stop;
        return ternary;
    });
}

}  // namespace veerix::testing
