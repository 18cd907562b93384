// Helpers for the tests that take MPFR as the oracle of the correctly rounded
// functions and of the constants the library carries as tables.
#pragma once

#include <cstdint>
#include <vector>

#ifndef VEERIX_MPFR_SHARE
#define VEERIX_MPFR_SHARE 1
#endif

namespace veerix::testing {

// The checks against MPFR take one input in this many: all of them (1) in
// the release build, a share under the sanitizers, where each costs more.
inline constexpr long kMpfrShare = VEERIX_MPFR_SHARE;

// The first `count` 64-bit words of the binary fraction of 2/pi (word j holds
// the bits 64j+1 to 64j+64 after the binary point, the first bit the most
// significant).
std::vector<std::uint64_t> twoOverPiWords(int count);

// The same for pi/2 - 1.
std::vector<std::uint64_t> halfPiMinusOneWords(int count);

// The double nearest to the exact sine and cosine of x (MPFR at 53 bits,
// round to nearest, in the double exponent range with its subnormals).
double mpfrSine(double x);
double mpfrCosine(double x);

// The double nearest to the number the text spells (mpfr_strtofr, base 0:
// decimal or 0x hexadecimal), and the place where the reading stopped.
double mpfrReadNumber(const char* text, const char** end);

}  // namespace veerix::testing
