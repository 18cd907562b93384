// The rotation's sine and cosine against MPFR, bit for bit: random doubles
// of every exponent, the radians of angle words, the extremes of the double
// range, doubles next to multiples of pi/2 (the nearest of them found by
// continued fractions) and inputs whose results lie very close to a rounding
// boundary. Also the constant tables the functions carry.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mpfr_support.h"
#include "reference/image.h"
#include "reference/rotation.h"
#include "rotate/exact_trig.h"
#include "rotate/exact_trig_tables.h"
#include "rotate/rotation.h"
#include "rotate/turn.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

constexpr long kShare = kMpfrShare;
// The working precision the functions try first.
constexpr int kFirstPrecisionBits = 128;

std::uint64_t bitsOf(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

// Checks inputs and keeps the count, the first mismatches and how much
// precision the functions needed.
struct Tally {
    long checked = 0;
    long mismatched = 0;
    long unsettled = 0;
    long retried = 0;  // needed more than the first working precision
    int widestPrecision = 0;
    double closestToAxis = 1.0;  // the least |sin x| or |cos x| met
    std::string firstMismatches;

    void mismatch(const char* what, double x, double got, double expected)
    {
        ++mismatched;
        if (mismatched <= 10) {
            char line[200];
            std::snprintf(line, sizeof line, "%s(%a): got %a, MPFR %a\n", what, x, got, expected);
            firstMismatches += line;
        }
    }

    void check(double x)
    {
        const SineCosineTrace trace = traceExactSineCosine(x);
        ++checked;
        unsettled += trace.settled ? 0 : 1;
        retried += trace.precisionBits > kFirstPrecisionBits ? 1 : 0;
        widestPrecision = std::max(widestPrecision, trace.precisionBits);
        const double sine = mpfrSine(x);
        const double cosine = mpfrCosine(x);
        closestToAxis = std::min({closestToAxis, std::fabs(sine), std::fabs(cosine)});
        if (bitsOf(trace.value.sine) != bitsOf(sine)) {
            mismatch("sin", x, trace.value.sine, sine);
        }
        if (bitsOf(trace.value.cosine) != bitsOf(cosine)) {
            mismatch("cos", x, trace.value.cosine, cosine);
        }
    }

    // x and its `steps` - 1 neighbours on either side (x itself twice).
    void checkAround(double x, int steps)
    {
        double below = x;
        double above = x;
        for (int step = 0; step < steps; ++step) {
            check(below);
            check(above);
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, INFINITY);
        }
    }

    // Every check matched and was settled by the error bound.
    void expectAllMatched(long atLeast) const
    {
        EXPECT_GE(checked, atLeast);
        EXPECT_EQ(mismatched, 0) << firstMismatches;
        EXPECT_EQ(unsettled, 0);
        std::printf(
            "%ld inputs, %ld needed more than the first precision, widest precision %d bits, least |sin| or "
            "|cos| %a\n",
            checked, retried, widestPrecision, closestToAxis);
    }
};

double fromBits(std::uint64_t bits)
{
    return std::bit_cast<double>(bits);
}

TEST(ExactTrigTables, EveryWordIsTheOneMpfrComputes)
{
    const std::vector<std::uint64_t> twoOverPi = twoOverPiWords(kTwoOverPiWordCount);
    for (int j = 0; j < kTwoOverPiWordCount; ++j) {
        EXPECT_EQ(kTwoOverPiWords[j], twoOverPi[static_cast<std::size_t>(j)]) << "2/pi word " << j;
    }
    const std::vector<std::uint64_t> halfPiMinusOne = halfPiMinusOneWords(kHalfPiMinusOneWordCount);
    for (int j = 0; j < kHalfPiMinusOneWordCount; ++j) {
        EXPECT_EQ(kHalfPiMinusOneWords[j], halfPiMinusOne[static_cast<std::size_t>(j)]) << "pi/2 - 1 word " << j;
    }
}

// Every biased exponent from the subnormals (0) to the largest finite (2046),
// random significands, both signs.
TEST(ExactTrigAgainstMpfr, RandomDoublesOfEveryExponent)
{
    std::mt19937_64 random(20261224);
    Tally tally;
    const long perExponent = 200 / kShare;
    for (std::uint64_t exponent = 0; exponent <= 2046; ++exponent) {
        for (long k = 0; k < perExponent; ++k) {
            const std::uint64_t significand = random() & ((std::uint64_t{1} << 52) - 1);
            const std::uint64_t sign = static_cast<std::uint64_t>(k & 1) << 63;
            tally.check(fromBits(sign | (exponent << 52) | significand));
        }
    }
    tally.expectAllMatched(2047 * perExponent);
}

// The angle words people type, through turnFromDegrees: its c and s must be
// MPFR's cosine and sine of degrees * kConversionPi / 180 (of the angle
// reduced to one turn first where that product overflows).
TEST(ExactTrigAgainstMpfr, RadiansOfRandomAngleWords)
{
    std::mt19937_64 random(3141);
    Tally tally;
    long quarterTurns = 0;
    const long count = 300000 / kShare;
    for (long k = 0; k < count; ++k) {
        char word[64];
        const unsigned kind = static_cast<unsigned>(k % 5);
        const long long whole = static_cast<long long>(random() % 1000000);
        const unsigned decimals = static_cast<unsigned>(random() % 1000);
        const char* sign = (random() & 1) != 0 ? "-" : "";
        if (kind == 0) {  // 277.443
            std::snprintf(word, sizeof word, "%s%lld.%03u", sign, whole % 360, decimals);
        } else if (kind == 1) {  // -13005.44
            std::snprintf(word, sizeof word, "%s%lld.%02u", sign, whole % 100000, decimals % 100);
        } else if (kind == 2) {  // whole numbers from 1e5 to 1e15
            const double magnitude = std::pow(10.0, 5.0 + 10.0 * std::uniform_real_distribution<double>(0, 1)(random));
            std::snprintf(word, sizeof word, "%s%.0f", sign, magnitude);
        } else if (kind == 3) {  // 1.234e17, up to the largest doubles
            std::snprintf(word, sizeof word, "%s%lld.%03ue%d", sign, whole % 10, decimals,
                          static_cast<int>(random() % 309));
        } else {  // tenths and hundredths of small angles
            std::snprintf(word, sizeof word, "%s0.%06lld", sign, whole);
        }
        const double degrees = std::strtod(word, nullptr);
        const Turn turn = turnFromDegrees(degrees);
        if (std::fmod(degrees, 90.0) == 0.0) {
            ++quarterTurns;  // exact 0 and +-1, checked elsewhere
            continue;
        }
        double product = degrees * kConversionPi;
        if (!std::isfinite(product)) {
            product = std::fmod(degrees, 360.0) * kConversionPi;
        }
        const double radians = product / 180.0;
        tally.check(radians);
        if (bitsOf(turn.c) != bitsOf(mpfrCosine(radians))) {
            tally.mismatch("turnFromDegrees c", degrees, turn.c, mpfrCosine(radians));
        }
        if (bitsOf(turn.s) != bitsOf(mpfrSine(radians))) {
            tally.mismatch("turnFromDegrees s", degrees, turn.s, mpfrSine(radians));
        }
    }
    tally.expectAllMatched(count * 9 / 10);
    EXPECT_GT(quarterTurns, 0);
}

// The ends of the range: up to the largest double, the subnormals, the
// smallest normals, both zeros, and both sides of the limits where the
// functions change method (2^-27, 0.785) and of pi/4.
TEST(ExactTrigAgainstMpfr, HugeTinyAndMethodLimits)
{
    std::mt19937_64 random(1308);
    Tally tally;
    const long count = 25000 / kShare;
    for (long k = 0; k < count; ++k) {
        const double sign = (k & 1) != 0 ? -1.0 : 1.0;
        tally.check(sign * std::uniform_real_distribution<double>(1e300, DBL_MAX)(random));
        tally.check(sign * fromBits(random() % (std::uint64_t{1} << 52)));  // subnormal
        tally.check(sign * (1.0 + std::uniform_real_distribution<double>(0, 1)(random)) * 0x1p-27);
        tally.check(sign * std::uniform_real_distribution<double>(0.7, 0.9)(random));
    }
    const double limits[] = {DBL_MAX,
                             1.79e308,
                             1e308,
                             5.7e307,
                             DBL_MIN,
                             DBL_TRUE_MIN,
                             0x1p-27,
                             0.785,
                             0.7853981633974483 /* pi/4 */,
                             1.5707963267948966,
                             3.141592653589793,
                             1.0,
                             0x1p-26,
                             0x1p-28};
    for (const double limit : limits) {
        double below = limit;
        double above = limit;
        for (int step = 0; step < 64; ++step) {
            for (const double x : {below, above, -below, -above}) {
                tally.check(x);
            }
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, INFINITY);
        }
    }
    tally.expectAllMatched(4 * count);

    // The zeros keep their sign in the sine.
    EXPECT_EQ(bitsOf(exactSineCosine(0.0).sine), bitsOf(0.0));
    EXPECT_EQ(bitsOf(exactSineCosine(-0.0).sine), bitsOf(-0.0));
    EXPECT_EQ(exactSineCosine(-0.0).cosine, 1.0);
    EXPECT_TRUE(std::isnan(exactSineCosine(INFINITY).sine));
    EXPECT_TRUE(std::isnan(exactSineCosine(-INFINITY).cosine));
    EXPECT_TRUE(std::isnan(exactSineCosine(NAN).sine));
}

// The doubles nearest to k * pi/2 and their neighbours, for k up to a
// million and for random k of every size up to the largest double.
TEST(ExactTrigAgainstMpfr, NextToMultiplesOfHalfPi)
{
    std::mt19937_64 random(2718);
    Tally tally;
    mpfr_t halfPi;
    mpfr_t multiple;
    mpfr_init2(halfPi, 2200);
    mpfr_init2(multiple, 2200);
    mpfr_const_pi(halfPi, MPFR_RNDN);
    mpfr_div_2ui(halfPi, halfPi, 1, MPFR_RNDN);
    const long count = 12000 / kShare;
    for (long k = 0; k < count; ++k) {
        if (k % 2 == 0) {
            mpfr_mul_ui(multiple, halfPi, static_cast<unsigned long>(1 + random() % 1000000), MPFR_RNDN);
        } else {
            // A random whole number of quarter turns of the size of a random double.
            const double size = fromBits(random() % (std::uint64_t{2046} << 52)) + 2.0;
            mpfr_set_d(multiple, size, MPFR_RNDN);
            mpfr_div(multiple, multiple, halfPi, MPFR_RNDN);
            mpfr_rint(multiple, multiple, MPFR_RNDN);
            mpfr_mul(multiple, multiple, halfPi, MPFR_RNDN);
        }
        const double nearest = mpfr_get_d(multiple, MPFR_RNDN);
        if (!std::isfinite(nearest)) {
            continue;
        }
        tally.checkAround(nearest, 8);
    }
    mpfr_clear(halfPi);
    mpfr_clear(multiple);
    tally.expectAllMatched(count * 15);
}

// The closest any double comes to a multiple of pi/2. For x = q * 2^e with a
// whole q below 2^53, x * 2/pi is q * a modulo 1 plus a whole number, where
// a is the fraction of 2^e * 2/pi; q * a is closest to a whole number for
// the denominators q of the continued fraction of a (and their intermediate
// fractions). Every exponent of the double range, each with its neighbours.
TEST(ExactTrigAgainstMpfr, ContinuedFractionsOfTwoOverPi)
{
    Tally tally;
    mpfr_t twoOverPi;
    mpfr_t rest;
    mpfr_t whole;
    mpfr_init2(twoOverPi, 2400);
    mpfr_init2(rest, 2400);
    mpfr_init2(whole, 2400);
    mpfr_const_pi(twoOverPi, MPFR_RNDN);
    mpfr_ui_div(twoOverPi, 2, twoOverPi, MPFR_RNDN);
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 53;
    for (int exponent = -60; exponent <= 971; exponent += static_cast<int>(kShare)) {
        mpfr_mul_2si(rest, twoOverPi, exponent, MPFR_RNDN);
        mpfr_frac(rest, rest, MPFR_RNDN);
        std::uint64_t before = 0;  // q(n-2), q(n-1)
        std::uint64_t last = 1;
        for (int term = 0; term < 80 && mpfr_zero_p(rest) == 0; ++term) {
            mpfr_ui_div(rest, 1, rest, MPFR_RNDN);
            mpfr_floor(whole, rest);
            mpfr_sub(rest, rest, whole, MPFR_RNDN);
            const double partial = mpfr_get_d(whole, MPFR_RNDZ);
            // The intermediate fractions q(n-2) + j q(n-1), j = 1 .. a(n), the
            // last one the convergent; a few of each, from both ends.
            bool done = false;
            for (double j = 1; j <= partial && !done; j = (j < 3 || j >= partial - 3) ? j + 1 : partial - 3) {
                const double q = static_cast<double>(before) + j * static_cast<double>(last);
                if (q >= static_cast<double>(kLimit)) {
                    done = true;
                    break;
                }
                const double x = std::ldexp(q, exponent);
                tally.check(x);
                tally.check(std::nextafter(x, 0.0));
                tally.check(std::nextafter(x, INFINITY));
            }
            if (done ||
                partial * static_cast<double>(last) + static_cast<double>(before) >= static_cast<double>(kLimit)) {
                break;
            }
            const std::uint64_t next = static_cast<std::uint64_t>(partial) * last + before;
            before = last;
            last = next;
        }
    }
    mpfr_clear(twoOverPi);
    mpfr_clear(rest);
    mpfr_clear(whole);
    tally.expectAllMatched(30000 / kShare);
    // The search must reach far closer to the axes than the 2^-52 or so that
    // one exponent's best fraction guarantees; over all exponents it finds
    // a cosine of about -2^-61 (at x = 6381956970095103 * 2^797).
    if (kShare == 1) {
        EXPECT_LT(tally.closestToAxis, 0x1p-60);
    }
}

// Inputs whose sine or cosine lies within a tiny fraction of a unit of a
// midpoint between two doubles, where a weak error bound would round the
// wrong way. For small x the sine is x less x^3/6 - ..., and consecutive
// doubles x move x - sin x by only (1 - cos x) units of x's last place; the
// double next to the exact solution of x - sin x = (j + 1/2) units is thus
// within about x^2/2 units of a midpoint. Likewise 1 - cos x = (j + 1/2)
// 2^-53 for the cosine, which doubles move by about x^2 units. Newton's
// method in MPFR finds the exact solutions.
TEST(ExactTrigAgainstMpfr, CloseToRoundingBoundaries)
{
    std::mt19937_64 random(1618);
    Tally tally;
    mpfr_t x;
    mpfr_t target;
    mpfr_t value;
    mpfr_t slope;
    for (mpfr_t* v : {&x, &target, &value, &slope}) {
        mpfr_init2(*v, 320);
    }
    // The j of a binade: all of them where there are few, else a random
    // choice of perBinade.
    constexpr long perBinade = 500 / kShare;
    const auto multiples = [&random](double low, double high) {
        std::vector<double> js;
        const double first = std::floor(low);
        const double last = std::floor(high);
        for (long k = 0; k < perBinade && first + static_cast<double>(k) <= last; ++k) {
            js.push_back(last - first < static_cast<double>(perBinade)
                             ? first + static_cast<double>(k)
                             : std::floor(std::uniform_real_distribution<double>(first, last)(random)));
        }
        return js;
    };
    long roots = 0;
    const auto checkRoot = [&tally, &roots](mpfr_t root, double lowest) {
        const double nearest = mpfr_get_d(root, MPFR_RNDN);
        if (nearest >= lowest && nearest < 2.0 * lowest) {
            ++roots;
            tally.checkAround(nearest, 4);
        }
    };
    for (int binade = -27; binade <= -1; ++binade) {
        // x in [2^binade, 2^(binade+1)), units of 2^(binade-52).
        const double unit = std::ldexp(1.0, binade - 52);
        const double lowest = std::ldexp(1.0, binade);
        // The sine: x - sin x = (j + 1/2) units, from x^3/6 on by Newton.
        for (const double j :
             multiples(lowest * lowest * lowest / 6.0 / unit, 8.0 * lowest * lowest * lowest / 6.0 / unit)) {
            mpfr_set_d(target, j + 0.5, MPFR_RNDN);
            mpfr_mul_d(target, target, unit, MPFR_RNDN);
            mpfr_mul_ui(x, target, 6, MPFR_RNDN);
            mpfr_cbrt(x, x, MPFR_RNDN);
            for (int iteration = 0; iteration < 12; ++iteration) {
                mpfr_sin(value, x, MPFR_RNDN);
                mpfr_sub(value, x, value, MPFR_RNDN);
                mpfr_sub(value, value, target, MPFR_RNDN);
                mpfr_cos(slope, x, MPFR_RNDN);
                mpfr_ui_sub(slope, 1, slope, MPFR_RNDN);
                mpfr_div(value, value, slope, MPFR_RNDN);
                mpfr_sub(x, x, value, MPFR_RNDN);
            }
            checkRoot(x, lowest);
        }
        // The cosine: 1 - cos x = (j + 1/2) 2^-53, below 1 the doubles' spacing.
        for (const double j : multiples(lowest * lowest / 2.0 * 0x1p53, 2.0 * lowest * lowest * 0x1p53)) {
            mpfr_set_d(target, j + 0.5, MPFR_RNDN);
            mpfr_div_2ui(target, target, 53, MPFR_RNDN);
            mpfr_ui_sub(target, 1, target, MPFR_RNDN);
            mpfr_acos(x, target, MPFR_RNDN);
            checkRoot(x, lowest);
        }
    }
    for (mpfr_t* v : {&x, &target, &value, &slope}) {
        mpfr_clear(*v);
    }
    tally.expectAllMatched(roots * 8);
    EXPECT_GT(roots, 20 * perBinade);
    // The bound of the first precision cannot settle all of these: the
    // retry at a higher precision is what got them right.
    EXPECT_GT(tally.retried, 0);
}

// Each working precision on its own, the retry left out: whatever it
// settles must be MPFR's value, and it settles every ordinary input. The
// higher precisions read far more of the table of 2/pi (up to its bit 2633
// for the largest doubles) than the first ones ever need.
TEST(ExactTrigAgainstMpfr, EveryWorkingPrecisionSettlesOnlyWhatItGetsRight)
{
    std::mt19937_64 random(64);
    std::vector<double> inputs;
    for (std::uint64_t exponent = 0; exponent <= 2046; exponent += static_cast<std::uint64_t>(kShare)) {
        for (std::uint64_t sign : {std::uint64_t{0}, std::uint64_t{1} << 63}) {
            inputs.push_back(fromBits(sign | (exponent << 52) | (random() & ((std::uint64_t{1} << 52) - 1))));
        }
    }
    inputs.push_back(DBL_MAX);
    inputs.push_back(std::ldexp(6381956970095103.0, 797));  // cos about -2^-61
    for (const int bits : {128, 192, 256, 512, 1024, 1536}) {
        long settled = 0;
        long wrong = 0;
        for (const double x : inputs) {
            const SineCosineTrace trace = traceSineCosineAtPrecision(x, bits);
            EXPECT_EQ(trace.precisionBits, std::fabs(x) < 0x1p-27 ? 0 : bits);
            if (trace.settled) {
                ++settled;
                wrong += bitsOf(trace.value.sine) != bitsOf(mpfrSine(x)) ||
                                 bitsOf(trace.value.cosine) != bitsOf(mpfrCosine(x))
                             ? 1
                             : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << bits << " bits";
        EXPECT_EQ(settled, static_cast<long>(inputs.size())) << bits << " bits";
    }
    // A sine within about 2^-51 units of a midpoint: 128 bits cannot tell
    // the side, 256 can.
    const double hard = 0x1.7137449123ef8p-26;
    EXPECT_FALSE(traceSineCosineAtPrecision(hard, 128).settled);
    const SineCosineTrace wider = traceSineCosineAtPrecision(hard, 256);
    EXPECT_TRUE(wider.settled);
    EXPECT_EQ(bitsOf(wider.value.sine), bitsOf(mpfrSine(hard)));
}

// The command on pictures so thin that one unit in the last place of c or s
// moves a pixel, at angles where glibc's cos or sin is one unit off the
// correctly rounded value: the output file is the literal rotation by
// MPFR's values, and each case is shown to be sensitive (the same rotation
// with c or s one unit off gives other bytes).
TEST(ExactTrigThroughTheCommand, ThinPicturesTurnByTheCorrectlyRoundedValues)
{
    struct ThinCase {
        const char* angle;
        std::int32_t width;
        std::int32_t height;
        std::int32_t mode;
    };
    const ThinCase cases[] = {{"-11.752", 2, 1, 1}, {"95769.28", 1, 3, 1}, {"-599903", 1, 27, 0}};
    TempDir dir;
    for (const ThinCase& c : cases) {
        const std::string input = dir.file("thin.bmp");
        const std::string output = dir.file("turned.bmp");
        const std::string file = makeBmp(BmpFixture{.width = c.width, .height = c.height});
        writeFile(input, file);
        const RunResult run = runVeerix({c.angle, input, output, "-m" + std::to_string(c.mode), "-b(255,255,255)"});
        ASSERT_EQ(run.exitStatus, 0) << c.angle << "\n" << run.standardOutput;

        Image source;
        ASSERT_EQ(readImageFromBytes(file, source), LoadFailure::None);
        SamplingSettings settings;
        settings.mode = static_cast<Mode>(c.mode);
        settings.background = Pixel{255, 255, 255, 0};
        const auto literal = [&source, &settings](const Turn& turn) {
            Image turned;
            EXPECT_EQ(reference::rotateImageReference(turn, settings, source, turned), SaveFailure::None);
            return bmpBytesOf(turned);
        };
        const double radians = std::strtod(c.angle, nullptr) * kConversionPi / 180.0;
        const Turn exact{mpfrCosine(radians), mpfrSine(radians)};
        const std::string expected = literal(exact);
        EXPECT_TRUE(readFile(output) == expected) << c.angle << ": not the rotation by the correctly rounded c and s";
        bool sensitive = false;
        for (const Turn& off :
             {Turn{std::nextafter(exact.c, 2.0), exact.s}, Turn{std::nextafter(exact.c, -2.0), exact.s},
              Turn{exact.c, std::nextafter(exact.s, 2.0)}, Turn{exact.c, std::nextafter(exact.s, -2.0)}}) {
            sensitive = sensitive || literal(off) != expected;
        }
        EXPECT_TRUE(sensitive) << c.angle << ": one unit in the last place of c or s changes nothing here";
    }
}

}  // namespace
}  // namespace veerix::testing
