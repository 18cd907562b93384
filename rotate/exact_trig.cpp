// Correctly rounded sine and cosine from integer arithmetic alone.
//
// Why not the C library: its sin and cos differ between implementations (and
// between the code paths of one implementation) in the last bit, and that
// bit reaches the picture. The exact values are the same everywhere, and so
// is the double nearest to them; this file computes that double.
//
// How, for x = m * 2^e (m a 53-bit integer), working precision F = 64n bits,
// u = 2^-F:
//
// 1. Tiny x, |x| < 2^-27: sin x rounds to x and cos x to 1, no arithmetic.
//    0 < x - sin x < x^3/6 < x * 2^-54, less than half the gap to the double
//    below x (that gap is at least x * 2^-53; for subnormal x the cube is
//    far below the gap); 0 < 1 - cos x < x^2/2 < 2^-55, less than half the
//    gap 2^-53 below 1. The inequalities are strict, so no tie arises.
//
// 2. Reduction. For |x| < 0.785 (below pi/4) r = |x| exactly: its lowest bit
//    is 2^-79 or above and fits in F >= 128 bits. Otherwise Payne-Hanek:
//    |x| * 2/pi = sum of m * b_i * 2^(e-i) over the bits b_i of 2/pi. The
//    terms with i <= e-2 are multiples of 4 (m is an integer) and change
//    neither the quadrant nor the fraction, so only the bits from b_(e-1) on
//    are needed: B = 64(n+2) bits starting there, from the table of 2/pi.
//    m * B modulo 4 gives the quadrant q (2 bits) and the fraction f, F bits
//    kept. The bits of 2/pi left out are worth less than m * 2^(2 - 64(n+2))
//    < 2^(53 - 64n - 126), the bits of f dropped less than u: the computed
//    fraction is below the exact one by less than u(1 + 2^-73). Where
//    f >= 1/2 the nearer multiple of pi/2 is the next one: q + 1 and the
//    negative g = 1 - f; otherwise g = f. Then r = g * pi/2, computed as
//    g + g * (pi/2 - 1) so that every quantity stays a fraction below 1:
//    |r - r_exact| < (pi/2)(1 + 2^-73)u + u/2 (pi/2 - 1 cut to F bits, times
//    g <= 1/2) + u (the product cut to F bits) < 3.1u, counted as 4u, and
//    |r| <= 0.7854. The largest exponent, e = 971, reads up to bit
//    971 - 1 + 64(n+2) - 1 of 2/pi: bit 2633 at n = 24, within the 3072 bits
//    of the table.
//
// 3. Series. t_1 = r, t_k = (t_(k-1) * r cut to F bits) / k cut to F bits,
//    sin r = t_1 - t_3 + t_5 ..., 1 - cos r = t_2 - t_4 + t_6 ... . Against
//    the exact r^k / k! of the same r, the error E_k of t_k obeys
//    E_k <= E_(k-1) * r / k + u/k + u <= 0.4 E_(k-1) + 1.5u, E_1 = 0, so
//    E_k <= 2.5u for every k (counted as 3u per term used). The loop stops
//    at the first t_k that is 0: then r^k/k! <= 2.5u, the terms after it
//    shrink at least by 0.4 each, and all left out together are below 4.2u
//    (counted as 5u). The computed terms never grow (each is cut down from
//    t * r / k < t), so the alternating partial sums stay within [0, t_1]
//    and [0, t_2]: no fraction overflows or goes negative. Since sin and cos
//    change by at most |dr|, the error of r adds as it is. Every error is
//    thus an integer count of u, known when the series ends.
//
// 4. Rounding (Ziv). With the approximation v and the bound E the exact
//    value lies strictly between v - E and v + E. Both ends are rounded to
//    nearest (ties to even, from the integer bits); if they give the same
//    double, so does everything between them, the exact value included,
//    and that double is the answer. Otherwise the precision grows (128,
//    256, 512, 1024, then 1536 bits) and steps 2 and 3 run again. For
//    x != 0, sin x and cos x are transcendental (Lindemann-Weierstrass),
//    never a double nor a midpoint between two, so some precision always
//    settles it. At 128 bits the bound is about 2^-121: a result near 1/2
//    is known to some 68 bits beyond its 53, and even the smallest result
//    after a reduction, about 2^-61 (the closest a double comes to a
//    multiple of pi/2, which the tests find by continued fractions), to
//    about 7. A retry thus needs an exact value that close to a midpoint;
//    among the tests' inputs, many built to come close, none needed more
//    than 256 bits.
//    Should even 1536 not settle, the nearest double to the last
//    approximation is returned (the trace tells the tests). A call costs
//    about a microsecond at 128 bits and some 0.2 ms at 1536.
//
// Only integer operations on 64-bit words are used: products through a
// 32-bit split and divisions by small numbers through 32-bit halves, so no
// 128-bit type and no library function is needed.
#include "rotate/exact_trig.h"

#include <bit>
#include <cstdint>
#include <span>

#include "rotate/exact_trig_tables.h"

namespace veerix {
namespace {

using Limb = std::uint64_t;

constexpr int kPrecisionLimbs[] = {2, 4, 8, 16, 24};
constexpr int kMaxLimbs = 24;
constexpr int kReductionExtraLimbs = 2;  // the extra words of 2/pi beyond F bits
constexpr int kLargestExponent = 971;    // of m * 2^e, for the largest double
static_assert((kLargestExponent - 1 + 64 * (kMaxLimbs + kReductionExtraLimbs - 1) - 1) / 64 + 1 < kTwoOverPiWordCount,
              "the table of 2/pi must cover the widest reduction of the largest double");
static_assert(kMaxLimbs <= kHalfPiMinusOneWordCount, "pi/2 - 1 must have a word for every word of the precision");

// A number in 64-bit words, the most significant first. As a fraction word j
// weighs 2^(-64(j+1)); as a scaled number (for rounding) word 0 is the whole
// part and word j weighs 2^(-64j). Every operation gets the count of words.
struct Words {
    Limb word[kMaxLimbs + kReductionExtraLimbs + 1] = {};
};

struct Wide {
    Limb high = 0;
    Limb low = 0;
};

// a * b in full, from four 32 x 32-bit products.
Wide multiplyWide(Limb a, Limb b)
{
    constexpr Limb kLowHalf = 0xffffffffu;
    const Limb lowLow = (a & kLowHalf) * (b & kLowHalf);
    const Limb lowHigh = (a & kLowHalf) * (b >> 32);
    const Limb highLow = (a >> 32) * (b & kLowHalf);
    const Limb highHigh = (a >> 32) * (b >> 32);
    const Limb middle = (lowLow >> 32) + (lowHigh & kLowHalf) + (highLow & kLowHalf);
    return Wide{highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32), (middle << 32) | (lowLow & kLowHalf)};
}

void add(Words& a, const Words& b, int count)
{
    Limb carry = 0;
    for (int j = count - 1; j >= 0; --j) {
        const Limb sum = a.word[j] + carry;
        carry = sum < carry ? 1 : 0;
        a.word[j] = sum + b.word[j];
        carry += a.word[j] < sum ? 1u : 0u;
    }
}

void subtract(Words& a, const Words& b, int count)
{
    Limb borrow = 0;
    for (int j = count - 1; j >= 0; --j) {
        const Limb before = a.word[j];
        const Limb difference = before - b.word[j] - borrow;
        borrow = (before < b.word[j] || before - b.word[j] < borrow) ? 1 : 0;
        a.word[j] = difference;
    }
}

// a + small or a - small on the last word; false when a - small would go
// below zero.
bool addSmall(Words& a, Limb small, int count)
{
    for (int j = count - 1; j >= 0 && small != 0; --j) {
        a.word[j] += small;
        small = a.word[j] < small ? 1 : 0;
    }
    return small == 0;
}

bool subtractSmall(Words& a, Limb small, int count)
{
    for (int j = count - 1; j >= 0 && small != 0; --j) {
        const Limb before = a.word[j];
        a.word[j] = before - small;
        small = before < small ? 1 : 0;
    }
    return small == 0;
}

// 1 - a for a fraction 0 < a < 1 (the two's complement).
void complement(Words& a, int count)
{
    for (int j = 0; j < count; ++j) {
        a.word[j] = ~a.word[j];
    }
    addSmall(a, 1, count);
}

bool isZero(const Words& a, int count)
{
    for (int j = 0; j < count; ++j) {
        if (a.word[j] != 0) {
            return false;
        }
    }
    return true;
}

// The product of two fractions, cut to count words (less than one unit of
// the last word below the exact product).
Words multiplyFractions(const Words& a, const Words& b, int count)
{
    Limb full[2 * kMaxLimbs] = {};
    for (int i = count - 1; i >= 0; --i) {
        Limb carry = 0;
        for (int j = count - 1; j >= 0; --j) {
            // a_i b_j weighs 2^(-64(i+j+2)): its low word goes to i+j+1.
            const Wide product = multiplyWide(a.word[i], b.word[j]);
            Limb low = product.low + carry;
            Limb high = product.high + (low < carry ? 1 : 0);
            const Limb before = full[i + j + 1];
            full[i + j + 1] = before + low;
            high += full[i + j + 1] < before ? 1u : 0u;
            carry = high;  // a*b + two words fits in two words
        }
        full[i] = carry;
    }
    Words result;
    for (int j = 0; j < count; ++j) {
        result.word[j] = full[j];
    }
    return result;
}

// a / divisor, cut (divisor below 2^32, so each half-word step fits 64 bits).
void divideSmall(Words& a, Limb divisor, int count)
{
    Limb remainder = 0;
    for (int j = 0; j < count; ++j) {
        Limb part = (remainder << 32) | (a.word[j] >> 32);
        const Limb high = part / divisor;
        remainder = part % divisor;
        part = (remainder << 32) | (a.word[j] & 0xffffffffu);
        const Limb low = part / divisor;
        remainder = part % divisor;
        a.word[j] = (high << 32) | low;
    }
}

// The 64 bits b_first ... b_(first+63) of 2/pi, b_1 the first after the
// binary point; the bits before it (first < 1) are 0, since 2/pi < 1.
Limb twoOverPiBits(int first)
{
    if (first <= 0) {
        const int zeros = 1 - first;
        return zeros >= 64 ? 0 : kTwoOverPiWords[0] >> zeros;
    }
    const int index = (first - 1) / 64;
    const int shift = (first - 1) % 64;
    Limb bits = kTwoOverPiWords[index] << shift;
    if (shift != 0) {
        bits |= kTwoOverPiWords[index + 1] >> (64 - shift);
    }
    return bits;
}

struct Reduced {
    Words r;  // |r| as a fraction, below 0.7854
    unsigned quadrant = 0;
    bool negative = false;
    Limb errorUnits = 0;  // |r - exact| below this many units of the last word
};

// |x| = mantissa * 2^exponent, mantissa < 2^53, |x| >= 2^-27 (normal).
Reduced reduce(Limb mantissa, int exponent, double magnitude, int count)
{
    Reduced reduced;
    if (magnitude < 0.785) {
        // Below pi/4: r = |x| exactly, its bits placed at 2^exponent.
        const int shift = 64 * count + exponent;  // of the lowest bit, counted from the last word's
        const int word = count - 1 - shift / 64;
        const int offset = shift % 64;
        reduced.r.word[word] = mantissa << offset;
        if (offset > 11) {
            reduced.r.word[word - 1] = mantissa >> (64 - offset);
        }
        return reduced;
    }
    const int wide = count + kReductionExtraLimbs;
    Words product;
    Limb carry = 0;
    for (int j = wide - 1; j >= 0; --j) {
        const Wide part = multiplyWide(mantissa, twoOverPiBits(exponent - 1 + 64 * j));
        product.word[j] = part.low + carry;
        carry = part.high + (product.word[j] < carry ? 1 : 0);
    }
    // The last carry and above are multiples of 4: dropped. The top two bits
    // are the quadrant, the rest the fraction.
    reduced.quadrant = static_cast<unsigned>(product.word[0] >> 62);
    Words fraction;
    for (int j = 0; j < count; ++j) {
        fraction.word[j] = (product.word[j] << 2) | (product.word[j + 1] >> 62);
    }
    if ((fraction.word[0] >> 63) != 0) {
        reduced.quadrant = (reduced.quadrant + 1) % 4;
        reduced.negative = true;
        complement(fraction, count);
    }
    Words halfPiMinusOne;
    for (int j = 0; j < count; ++j) {
        halfPiMinusOne.word[j] = kHalfPiMinusOneWords[j];
    }
    reduced.r = multiplyFractions(fraction, halfPiMinusOne, count);
    add(reduced.r, fraction, count);
    reduced.errorUnits = 4;
    return reduced;
}

// A value to round: as a scaled number of count + 1 words (whole part
// first), within errorUnits units of its last word of the exact value.
struct Estimate {
    Words scaled;
    Limb errorUnits = 0;
    bool negative = false;
};

struct Approximation {
    Estimate sine;
    Estimate cosine;
};

Words scaledFromFraction(Limb whole, const Words& fraction, int count)
{
    Words scaled;
    scaled.word[0] = whole;
    for (int j = 0; j < count; ++j) {
        scaled.word[j + 1] = fraction.word[j];
    }
    return scaled;
}

// sin |x| and cos |x| at count words.
Approximation approximate(Limb mantissa, int exponent, double magnitude, int count)
{
    const Reduced reduced = reduce(mantissa, exponent, magnitude, count);
    Words term = reduced.r;
    Words sine = reduced.r;
    Words oneMinusCosine;
    Limb sineTerms = 0;
    Limb cosineTerms = 0;
    for (Limb k = 2;; ++k) {
        term = multiplyFractions(term, reduced.r, count);
        divideSmall(term, k, count);
        if (isZero(term, count)) {
            break;
        }
        switch (k % 4) {
        case 0:
            subtract(oneMinusCosine, term, count);
            ++cosineTerms;
            break;
        case 1:
            add(sine, term, count);
            ++sineTerms;
            break;
        case 2:
            add(oneMinusCosine, term, count);
            ++cosineTerms;
            break;
        default:
            subtract(sine, term, count);
            ++sineTerms;
            break;
        }
    }
    Estimate sineOfR{scaledFromFraction(0, sine, count), reduced.errorUnits + 3 * sineTerms + 5, reduced.negative};
    Estimate cosineOfR{scaledFromFraction(1, Words{}, count), reduced.errorUnits + 3 * cosineTerms + 5, false};
    if (!isZero(oneMinusCosine, count)) {
        complement(oneMinusCosine, count);
        cosineOfR.scaled = scaledFromFraction(0, oneMinusCosine, count);
    }
    // |x| = quadrant * pi/2 + r.
    const auto flipped = [](Estimate estimate) {
        estimate.negative = !estimate.negative;
        return estimate;
    };
    switch (reduced.quadrant) {
    case 0:
        return Approximation{sineOfR, cosineOfR};
    case 1:
        return Approximation{cosineOfR, flipped(sineOfR)};
    case 2:
        return Approximation{flipped(sineOfR), flipped(cosineOfR)};
    default:
        return Approximation{flipped(cosineOfR), sineOfR};
    }
}

// The 64 bits of a scaled number from bit index `first` on (index 0 is the
// top bit of word 0), zeros past the end.
Limb bitsFrom(const Words& scaled, int words, int first)
{
    const int index = first / 64;
    const int shift = first % 64;
    Limb bits = index < words ? scaled.word[index] << shift : 0;
    if (shift != 0 && index + 1 < words) {
        bits |= scaled.word[index + 1] >> (64 - shift);
    }
    return bits;
}

bool anyBitFrom(const Words& scaled, int words, int first)
{
    const int index = first / 64;
    if (index >= words) {
        return false;
    }
    if ((scaled.word[index] << (first % 64)) != 0) {
        return true;
    }
    for (int j = index + 1; j < words; ++j) {
        if (scaled.word[j] != 0) {
            return true;
        }
    }
    return false;
}

// The double nearest to a positive scaled number, ties to even; false for 0
// and for values below the normal range (never met: the results here are
// far above it).
bool roundToNearest(const Words& scaled, int words, double& result)
{
    int top = 0;
    while (top < words && scaled.word[top] == 0) {
        ++top;
    }
    if (top == words) {
        return false;
    }
    const int first = 64 * top + std::countl_zero(scaled.word[top]);  // the leading bit's index
    int exponent = 63 - first;                                        // and its weight, 2^exponent
    const Limb window = bitsFrom(scaled, words, first);
    Limb significand = window >> 11;
    const bool roundBit = ((window >> 10) & 1) != 0;
    const bool sticky = (window & 0x3ffu) != 0 || anyBitFrom(scaled, words, first + 64);
    if (roundBit && (sticky || (significand & 1) != 0)) {
        ++significand;
        if (significand == (Limb{1} << 53)) {
            significand >>= 1;
            ++exponent;
        }
    }
    if (exponent < -1022 || exponent > 1023) {
        return false;
    }
    const Limb bits = (static_cast<Limb>(exponent + 1023) << 52) | (significand & ((Limb{1} << 52) - 1));
    result = std::bit_cast<double>(bits);
    return true;
}

// The double nearest to the exact value, when the estimate settles it.
bool settle(const Estimate& estimate, int count, double& result)
{
    Words low = estimate.scaled;
    Words high = estimate.scaled;
    double lowRounded = 0.0;
    double highRounded = 0.0;
    if (!subtractSmall(low, estimate.errorUnits, count + 1) || !addSmall(high, estimate.errorUnits, count + 1) ||
        !roundToNearest(low, count + 1, lowRounded) || !roundToNearest(high, count + 1, highRounded) ||
        lowRounded != highRounded) {
        return false;
    }
    result = estimate.negative ? -lowRounded : lowRounded;
    return true;
}

double nearest(const Estimate& estimate, int count)
{
    double rounded = 0.0;
    roundToNearest(estimate.scaled, count + 1, rounded);
    return estimate.negative ? -rounded : rounded;
}

// sin x and cos x, trying the given working precisions (in words) in turn.
SineCosineTrace sineCosineTrying(double x, std::span<const int> limbCounts)
{
    const Limb bits = std::bit_cast<Limb>(x);
    const bool negative = (bits >> 63) != 0;
    const Limb magnitudeBits = bits & ~(Limb{1} << 63);
    const double magnitude = std::bit_cast<double>(magnitudeBits);
    SineCosineTrace trace;
    if ((magnitudeBits >> 52) == 0x7ff) {
        const double notANumber = x - x;  // NaN for an infinite or NaN x
        trace.value = SineCosine{notANumber, notANumber};
        return trace;
    }
    if (magnitude < 0x1p-27) {
        trace.value = SineCosine{x, 1.0};
        return trace;
    }
    // Normal from here on.
    const Limb mantissa = (magnitudeBits & ((Limb{1} << 52) - 1)) | (Limb{1} << 52);
    const int exponent = static_cast<int>(magnitudeBits >> 52) - 1075;
    bool sineSettled = false;
    bool cosineSettled = false;
    Approximation last;
    int lastCount = 0;
    for (const int count : limbCounts) {
        last = approximate(mantissa, exponent, magnitude, count);
        lastCount = count;
        trace.precisionBits = 64 * count;
        sineSettled = sineSettled || settle(last.sine, count, trace.value.sine);
        cosineSettled = cosineSettled || settle(last.cosine, count, trace.value.cosine);
        if (sineSettled && cosineSettled) {
            break;
        }
    }
    if (!sineSettled) {
        trace.value.sine = nearest(last.sine, lastCount);
        trace.settled = false;
    }
    if (!cosineSettled) {
        trace.value.cosine = nearest(last.cosine, lastCount);
        trace.settled = false;
    }
    if (negative) {
        trace.value.sine = -trace.value.sine;
    }
    return trace;
}

}  // namespace

SineCosineTrace traceExactSineCosine(double x)
{
    return sineCosineTrying(x, kPrecisionLimbs);
}

SineCosineTrace traceSineCosineAtPrecision(double x, int precisionBits)
{
    const int count[] = {precisionBits < 128 ? 2 : precisionBits > 64 * kMaxLimbs ? kMaxLimbs : precisionBits / 64};
    return sineCosineTrying(x, count);
}

SineCosine exactSineCosine(double x)
{
    return traceExactSineCosine(x).value;
}

}  // namespace veerix
