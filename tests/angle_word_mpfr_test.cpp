// The angle word is read by the C library's strtod; these checks pin that
// reading to the correctly rounded one (MPFR's mpfr_strtofr, 53 bits, to
// nearest) on every form the command accepts: decimals, exponents,
// hexadecimal, long digit strings, and the exact decimal spellings of the
// midpoints between neighbouring doubles, where a reader that rounds twice
// or stops early goes wrong. Where the number stops must agree too.
#include <gmp.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>

#include "cli/angle.h"
#include "mpfr_support.h"

namespace veerix::testing {
namespace {

constexpr long kShare = kMpfrShare;

struct ReadingTally {
    long checked = 0;
    long mismatched = 0;
    std::string firstMismatches;

    void check(const std::string& word)
    {
        ++checked;
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        const char* expectedEnd = nullptr;
        const double expected = mpfrReadNumber(word.c_str(), &expectedEnd);
        const bool sameValue = std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(expected);
        // The command's reading is strtod's, refused where not finite.
        double degrees = 0.0;
        const bool accepted = parseAngle(word.c_str(), degrees);
        const bool sameAngle =
            !accepted || std::bit_cast<std::uint64_t>(degrees) == std::bit_cast<std::uint64_t>(expected);
        if (!sameValue || end != expectedEnd || !sameAngle) {
            ++mismatched;
            if (mismatched <= 10) {
                char line[160];
                std::snprintf(line, sizeof line,
                              ": strtod %a (stops at %td), parseAngle %s %a, MPFR %a (stops at %td)\n", value,
                              end - word.c_str(), accepted ? "accepts" : "refuses", degrees, expected,
                              expectedEnd - word.c_str());
                firstMismatches += word.substr(0, 80) + line;
            }
        }
    }

    void expectAllMatched(long atLeast) const
    {
        EXPECT_GE(checked, atLeast);
        EXPECT_EQ(mismatched, 0) << firstMismatches;
    }
};

std::string digits(std::mt19937_64& random, std::size_t count, const char* alphabet, unsigned base)
{
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        text += alphabet[random() % base];
    }
    return text;
}

std::string decimalDigits(std::mt19937_64& random, std::size_t count)
{
    return digits(random, count, "0123456789", 10);
}

// The pieces one after the other (appended, in the order written: the
// random pieces are drawn in that order too).
std::string joined(std::initializer_list<std::string> pieces)
{
    std::string word;
    for (const std::string& piece : pieces) {
        word += piece;
    }
    return word;
}

const char* signOf(std::mt19937_64& random)
{
    const char* const signs[] = {"", "-", "+"};
    return signs[random() % 3];
}

TEST(AngleWordAgainstMpfr, DecimalsExponentsHexAndLongDigitStrings)
{
    std::mt19937_64 random(90);
    ReadingTally tally;
    const long count = 40000 / kShare;
    const char* const tails[] = {"", "deg", " 30", "x"};
    for (long k = 0; k < count; ++k) {
        const std::string tail = tails[random() % 4];
        // 277.443, -13005.44, 0.000001, 5., .5
        tally.check(joined({signOf(random), decimalDigits(random, 1 + random() % 12), ".",
                            decimalDigits(random, random() % 12), tail}));
        tally.check(joined({signOf(random), ".", decimalDigits(random, 1 + random() % 20)}));
        // Exponents, from underflow to overflow: 1.5e-320, 4e308, 2E+17
        tally.check(
            joined({signOf(random), decimalDigits(random, 1 + random() % 17), ".", decimalDigits(random, random() % 17),
                    (random() & 1) != 0 ? "e" : "E", signOf(random), std::to_string(random() % 420), tail}));
        // Hexadecimal: 0x1p4, 0X1.8P-3, 0xab.cdp+1000
        tally.check(joined({signOf(random), (random() & 1) != 0 ? "0x" : "0X",
                            digits(random, 1 + random() % 16, "0123456789abcdefABCDEF", 22), ".",
                            digits(random, random() % 16, "0123456789abcdef", 16), (random() & 1) != 0 ? "p" : "P",
                            signOf(random), std::to_string(random() % 1100), (random() & 1) != 0 ? "" : " deg"}));
        // Long digit strings, beyond what a double holds, some with exponents.
        tally.check(joined({signOf(random), decimalDigits(random, 1 + random() % 400), ".",
                            decimalDigits(random, random() % 400),
                            (random() & 1) != 0 ? "e-" + std::to_string(random() % 700) : "", tail}));
    }
    // Blanks before the number and the shortest forms.
    for (const char* word : {" 30",
                             "\t\n 45.5",
                             "  -0",
                             "0",
                             "-0.0",
                             "1e",
                             "1e+",
                             "2.5E-",
                             "0x",
                             "0x1p",
                             "00090",
                             "9e15",
                             "1e-400",
                             "-1e400",
                             "4.9e-324",
                             "2.4703282292062328e-324",
                             "1.7976931348623158e308",
                             "1.7976931348623159e308",
                             "0x1.fffffffffffffp1023",
                             "0x1p-1074",
                             "0x1p-1075",
                             "0x3p-1076"}) {
        tally.check(word);
    }
    tally.expectAllMatched(5 * count);
}

// The exact decimal spelling of the midpoint between two neighbouring
// doubles (it ends in 5 or is a whole number), and the same a hair above and
// below it: a tie must go to the even neighbour, the others to the nearer
// one, however many digits it takes to see which.
TEST(AngleWordAgainstMpfr, ExactSpellingsOfMidpoints)
{
    std::mt19937_64 random(2024);
    ReadingTally tally;
    mpz_t value;
    mpz_init(value);
    const long perExponent = 20 / kShare + 1;
    for (int biased = 0; biased <= 2046; ++biased) {
        for (long k = 0; k < perExponent; ++k) {
            // The midpoint (2M + 1) 2^(e-1) of M 2^e and (M + 1) 2^e.
            const std::uint64_t fraction = random() & ((std::uint64_t{1} << 52) - 1);
            const std::uint64_t significand = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
            const int exponent = (biased == 0 ? 1 : biased) - 1075 - 1;
            mpz_set_ui(value, static_cast<unsigned long>(significand >> 32));
            mpz_mul_2exp(value, value, 32);
            mpz_add_ui(value, value, static_cast<unsigned long>(significand & 0xffffffffu));
            mpz_mul_2exp(value, value, 1);
            mpz_add_ui(value, value, 1);
            int decimalExponent = 0;
            if (exponent >= 0) {
                mpz_mul_2exp(value, value, static_cast<mp_bitcnt_t>(exponent));
            } else {
                // (2M + 1) / 2^k = (2M + 1) 5^k / 10^k.
                mpz_t five;
                mpz_init(five);
                mpz_ui_pow_ui(five, 5, static_cast<unsigned long>(-exponent));
                mpz_mul(value, value, five);
                mpz_clear(five);
                decimalExponent = exponent;
            }
            const auto spelled = [&value](int shift) {
                char* text = mpz_get_str(nullptr, 10, value);
                std::string word = text;
                void (*release)(void*, std::size_t) = nullptr;
                mp_get_memory_functions(nullptr, nullptr, &release);
                release(text, std::strlen(text) + 1);
                word += 'e';
                word += std::to_string(shift);
                return word;
            };
            tally.check(spelled(decimalExponent));
            mpz_mul_ui(value, value, 10);
            mpz_add_ui(value, value, 1);
            tally.check(spelled(decimalExponent - 1));  // a hair above
            mpz_sub_ui(value, value, 2);
            tally.check(joined({"-", spelled(decimalExponent - 1)}));  // a hair below, negative
        }
    }
    mpz_clear(value);
    tally.expectAllMatched(2047 * perExponent * 3);
}

}  // namespace
}  // namespace veerix::testing
