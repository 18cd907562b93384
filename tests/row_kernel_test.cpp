// Every row kernel the processor has, against the literal samplers: the same
// canvas rows sampled pixel by pixel through sourcePosition and samplePixel
// on the same pixel rows must give the same bytes, from rows with slack into
// room for the overrun, and from a caller's rows without slack into a
// caller's row, both against a guard page.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/pixel_rows.h"
#include "reference/rotation.h"
#include "reference/samplers.h"
#include "reference/span_table.h"
#include "rotate/outline_edges.h"
#include "rotate/rotation.h"
#include "rotate/row_kernel.h"
#include "rotate/turn.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

using reference::SpanTable;

// Pixel rows as a file stores them, in a block that ends exactly
// kPixelRowsSlack bytes after the last pixel of the row stored last (that
// row has no padding), so that a read past the promised slack leaves the
// allocation (the sanitizer build catches it).
struct SourceRows {
    std::unique_ptr<std::uint8_t[]> bytes;
    PixelRows rows;
};

SourceRows makeSourceRows(std::int32_t width, std::int32_t height, bool topDown, std::mt19937& random,
                          const std::vector<Pixel>& palette)
{
    const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
    std::size_t size = kPixelRowsSlack;
    if (width > 0 && height > 0) {
        size += stride * static_cast<std::size_t>(height - 1) + 3 * static_cast<std::size_t>(width);
    }
    SourceRows source;
    source.bytes.reset(new std::uint8_t[size]);
    for (std::size_t k = 0; k < size; ++k) {
        source.bytes[k] = static_cast<std::uint8_t>(random());  // padding and slack hold anything
    }
    source.rows.width = width;
    source.rows.height = height;
    if (topDown || height == 0) {
        source.rows.top = source.bytes.get();
        source.rows.rowStep = static_cast<std::ptrdiff_t>(stride);
    } else {
        source.rows.top = source.bytes.get() + stride * static_cast<std::size_t>(height - 1);
        source.rows.rowStep = -static_cast<std::ptrdiff_t>(stride);
    }
    std::uniform_int_distribution<std::size_t> pick(0, palette.size() - 1);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* bytes = const_cast<std::uint8_t*>(pixelAddress(source.rows, x, y));
            if (!palette.empty()) {
                const Pixel colour = palette[pick(random)];
                bytes[0] = colour.blue;
                bytes[1] = colour.green;
                bytes[2] = colour.red;
            }
        }
    }
    return source;
}

Pixel pixelAt(const PixelRows& rows, std::int32_t x, std::int32_t y)
{
    return readPixel(x, y, rows).value_or(Pixel{});
}

struct KernelCase {
    std::int32_t width;
    std::int32_t height;
    bool topDown;
    Turn turn;
    std::int32_t mode;
    std::string description;
};

// Angles that meet the corner cases of the arithmetic: exact zeros of either
// sign in c and s, whole multiples of 90, tiny and huge angles.
std::vector<Turn> specialTurns()
{
    std::vector<Turn> turns = {Turn{1.0, 0.0},  Turn{1.0, -0.0}, Turn{-0.0, 1.0},
                               Turn{-1.0, 0.0}, Turn{0.0, -1.0}, Turn{-1.0, -0.0}};
    for (double degrees : {0.0, -0.0, 90.0, 180.0, 270.0, -90.0, 450.0, 1e-13, -1e-9, 1e15, -1e15, 30.0, 45.0, -30.0,
                           0.5, 89.999, 179.5}) {
        turns.push_back(turnFromDegrees(degrees));
    }
    return turns;
}

std::vector<KernelCase> kernelCases()
{
    std::mt19937 random(20261222);
    const std::vector<Turn> special = specialTurns();
    std::vector<KernelCase> cases;
    const std::int32_t modes[] = {0, 1, 2, 3};
    auto add = [&](std::int32_t width, std::int32_t height, const Turn& turn, const std::string& why) {
        KernelCase c{width, height, (random() & 1) != 0, turn, modes[random() % 4], why};
        cases.push_back(c);
    };
    // Narrow and low pictures, where neighbours can lie outside.
    for (std::int32_t n : {0, 1, 2, 3, 7, 40}) {
        for (const Turn& turn : {special[0], special[2], special[10], special[13]}) {
            add(1, n, turn, "one column");
            add(n, 1, turn, "one row");
            add(0, n, turn, "no columns");
            add(n, 0, turn, "no rows");
        }
    }
    for (const Turn& turn : special) {
        add(2 + static_cast<std::int32_t>(random() % 60), 2 + static_cast<std::int32_t>(random() % 60), turn,
            "special angle");
        add(2, 2, turn, "two by two");
    }
    std::uniform_real_distribution<double> degrees(-720.0, 720.0);
    for (int k = 0; k < 600; ++k) {
        const bool large = k % 8 == 0;
        const std::int32_t width = static_cast<std::int32_t>(random() % (large ? 300 : 48));
        const std::int32_t height = static_cast<std::int32_t>(random() % (large ? 300 : 48));
        add(width, height, turnFromDegrees(degrees(random)), "random angle");
    }
    return cases;
}

class RowKernels : public ::testing::TestWithParam<RowKernel> {};

// The spans sampled in a row: the whole row, and pieces of lengths 1, 2, 3,
// 5 (the remainders of four and eight lanes) and of any length, at random
// places inside it.
std::vector<std::pair<std::int32_t, std::int32_t>> spansOf(std::int32_t left, std::int32_t right, std::mt19937& random)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> spans = {{left, right}};
    const std::int32_t length = right - left + 1;
    for (std::int32_t piece : {1, 2, 3, 5, 9, 17}) {
        if (piece <= length) {
            const std::int32_t first = left + static_cast<std::int32_t>(random() % (length - piece + 1));
            spans.emplace_back(first, first + piece - 1);
        }
    }
    const std::int32_t first = left + static_cast<std::int32_t>(random() % length);
    const std::int32_t last = first + static_cast<std::int32_t>(random() % (right - first + 1));
    spans.emplace_back(first, last);
    return spans;
}

constexpr std::size_t kGuard = 16;
constexpr std::size_t kAllowedPastEnd = kRowKernelOverrun;
constexpr std::uint8_t kUntouched = 0xA7;

TEST_P(RowKernels, GiveTheLiteralSamplersBytes)
{
    const RowKernel kernel = GetParam();
    if (!rowKernelAvailable(kernel)) {
        GTEST_SKIP() << "the " << rowKernelName(kernel) << " kernel is not tested: this processor lacks it";
    }
    std::mt19937 random(7);
    std::int64_t compared = 0;
#if defined(__x86_64__)
    const std::uint64_t tieGroupsBefore = rowKernelTieGroups();
#endif
    for (const KernelCase& c : kernelCases()) {
        // Few colours make neighbours of the background colour common, many
        // make them rare; both colours come from the picture.
        std::vector<Pixel> palette;
        const int colours = (random() % 3 == 0) ? 0 : 2 + static_cast<int>(random() % 3);
        palette.reserve(static_cast<std::size_t>(colours));
        for (int k = 0; k < colours; ++k) {
            palette.push_back(Pixel{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                    static_cast<std::uint8_t>(random()), 0});
        }
        const SourceRows source = makeSourceRows(c.width, c.height, c.topDown, random, palette);
        SamplingSettings settings;
        settings.mode = static_cast<Mode>(c.mode);
        if (c.width > 0 && c.height > 0) {
            settings.background = pixelAt(source.rows, static_cast<std::int32_t>(random() % c.width),
                                          static_cast<std::int32_t>(random() % c.height));
            settings.blend = pixelAt(source.rows, static_cast<std::int32_t>(random() % c.width),
                                     static_cast<std::int32_t>(random() % c.height));
        }
        if (random() % 16 == 0) {
            settings.background.reserved = 1;  // then no source pixel equals it
        }
        RotationPlan plan;
        ASSERT_TRUE(planRotation(c.turn, c.width, c.height, plan)) << c.description;
        SpanTable spans;
        ASSERT_TRUE(buildSpanTable(plan.outputCorners, spans));
        const RowSampling sampling{plan, source.rows, settings};
        const SamplingSettings& literal = settings;
        // The same rows as a caller keeps them, the row that lies last in
        // memory ending at a guard page, and a caller's canvas row that ends
        // at one.
        const std::size_t padding = random() % 2 == 0 ? 0 : random() % 7;
        GuardedRows callerRows(c.width, c.height, 3 * static_cast<std::size_t>(c.width) + padding, !c.topDown, 0);
        for (std::int32_t y = 0; y < c.height; ++y) {
            std::memcpy(callerRows.row(y), pixelAddress(source.rows, 0, y), 3 * static_cast<std::size_t>(c.width));
        }
        const PixelRows inPlace{callerRows.row(0), callerRows.rowStep(), c.width, c.height};
        const RowSampling inPlaceSampling{plan, inPlace, settings};
        const GuardedBlock callerRow(kGuard + 3 * static_cast<std::size_t>(plan.canvasWidth));

        for (std::int32_t r = 0; r < spans.rowCount; ++r) {
            // Every row of a small canvas; about 20 of a large one.
            if (spans.rowCount > 24 && r != 0 && r != spans.rowCount - 1 && random() % spans.rowCount >= 20) {
                continue;
            }
            const std::int32_t left = spans.left[r];
            const std::int32_t right = spans.right[r];
            if (left > right) {
                continue;
            }
            for (const auto& [first, last] : spansOf(left, right, random)) {
                const std::size_t bytes = 3 * static_cast<std::size_t>(last - first + 1);
                std::vector<std::uint8_t> out(kGuard + bytes + kAllowedPastEnd + kGuard, kUntouched);
                sampleCanvasRow(kernel, sampling, r, first, last, out.data() + kGuard);
                for (std::int32_t x = first; x <= last; ++x) {
                    const RealPoint position = sourcePosition(plan, x, r);
                    const Pixel expected = samplePixel(position.x, position.y, source.rows, literal);
                    const std::uint8_t* got = out.data() + kGuard + 3 * static_cast<std::size_t>(x - first);
                    ASSERT_TRUE(got[0] == expected.blue && got[1] == expected.green && got[2] == expected.red)
                        << rowKernelName(kernel) << ", " << c.description << ": " << c.width << " x " << c.height
                        << (c.topDown ? " top-down" : " bottom-up") << ", c = " << c.turn.c << ", s = " << c.turn.s
                        << ", mode " << c.mode << ", row " << r << ", span " << first << ".." << last << ", pixel " << x
                        << " at (" << position.x << ", " << position.y << "): got " << int{got[0]} << " " << int{got[1]}
                        << " " << int{got[2]} << ", expected " << int{expected.blue} << " " << int{expected.green}
                        << " " << int{expected.red};
                    ++compared;
                }
                for (std::size_t k = 0; k < kGuard; ++k) {
                    ASSERT_EQ(out[k], kUntouched) << "written before the first pixel, " << c.description;
                    ASSERT_EQ(out[kGuard + bytes + kAllowedPastEnd + k], kUntouched)
                        << "written more than " << kAllowedPastEnd << " bytes past the last pixel, " << c.description
                        << ", span " << first << ".." << last;
                }
                std::uint8_t* exact = callerRow.data() + callerRow.size() - bytes;
                std::memset(exact - kGuard, kUntouched, kGuard + bytes);
                sampleCanvasRow(kernel, inPlaceSampling, r, first, last, exact, KernelRoom{false, false});
                ASSERT_EQ(std::memcmp(exact, out.data() + kGuard, bytes), 0)
                    << rowKernelName(kernel) << " in a caller's rows, " << c.description << ": " << c.width << " x "
                    << c.height << (c.topDown ? " top-down" : " bottom-up") << " padded by " << padding
                    << ", c = " << c.turn.c << ", s = " << c.turn.s << ", mode " << c.mode << ", row " << r << ", span "
                    << first << ".." << last;
                for (std::size_t k = 0; k < kGuard; ++k) {
                    ASSERT_EQ((exact - kGuard)[k], kUntouched) << "written before the first pixel, " << c.description;
                }
            }
        }
        releaseSpanTable(spans);
    }
    EXPECT_GT(compared, 100000);  // the cases really sample
#if defined(__x86_64__)
    if (kernel == RowKernel::Avx2Integer) {
        // Some of these groups were near a tie and took the double path, so
        // the comparison above covers that path too.
        EXPECT_GT(rowKernelTieGroups(), tieGroupsBefore);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, RowKernels,
                         ::testing::Values(RowKernel::Plain, RowKernel::Sse2, RowKernel::Avx2, RowKernel::Avx2Integer),
                         [](const ::testing::TestParamInfo<RowKernel>& parameter) {
                             std::string name = rowKernelName(parameter.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

#if defined(__x86_64__)

// The exact product of a double weight and a byte: 53 + 8 significant bits
// fit the 64 of x86's long double.
long double exactProduct(double weight, std::uint8_t byte)
{
    return static_cast<long double>(weight) * byte;
}

struct Product {
    double weight;
    std::uint8_t byte;
};

// Weights whose product with a byte lies within 2^-40 of a whole number n:
// fl(n / byte) and the doubles a few steps either side of it, and
// fl((n -+ 2^-k) / byte), for every byte and every whole number it can reach.
std::vector<Product> productsNearWholeNumbers()
{
    std::vector<Product> products;
    const long double limit = std::ldexp(1.0L, -40);
    const auto add = [&](double weight, int byte, int n) {
        if (weight >= 0.0 && weight <= 1.0 &&
            std::fabs(exactProduct(weight, static_cast<std::uint8_t>(byte)) - n) <= limit) {
            products.push_back(Product{weight, static_cast<std::uint8_t>(byte)});
        }
    };
    for (int byte = 1; byte <= 255; ++byte) {
        for (int n = 1; n <= byte; ++n) {
            const double middle = static_cast<double>(n) / byte;
            double below = middle;
            double above = middle;
            add(middle, byte, n);
            for (int step = 0; step < 6; ++step) {
                below = std::nextafter(below, 0.0);
                above = std::nextafter(above, 2.0);
                add(below, byte, n);
                add(above, byte, n);
            }
            for (int k = 41; k <= 55; k += 2) {
                add((n - std::ldexp(1.0, -k)) / byte, byte, n);
                add((n + std::ldexp(1.0, -k)) / byte, byte, n);
            }
        }
    }
    return products;
}

// One product through the integer kernel's product step, alone in its group
// (the other lanes weigh 0): whether it is near a tie, and the integer result.
bool integerProductAlone(const Product& product, std::int32_t& whole)
{
    double weights[8] = {product.weight};
    std::uint8_t bytes[8] = {product.byte};
    std::int32_t wholes[8];
    const bool nearTie = integerProductStep(weights, bytes, wholes);
    whole = wholes[0];
    return nearTie;
}

std::int32_t doubleProduct(const Product& product)
{
    return static_cast<std::int32_t>(product.weight * product.byte);
}

class IntegerProducts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rowKernelAvailable(RowKernel::Avx2Integer)) {
            GTEST_SKIP() << "the AVX2-integer kernel is not tested: this processor lacks AVX2";
        }
    }
};

// Near whole numbers the double product can round up onto the whole number
// (so its truncation is one more than that of the exact product), and the
// integer product can fall short of it. Each such product must be reported
// near a tie; every other must give the double product's result.
TEST_F(IntegerProducts, NearWholeNumbersAreReportedWhereverTheyCouldDiffer)
{
    const std::vector<Product> products = productsNearWholeNumbers();
    ASSERT_GT(products.size(), 100000U);
    std::int64_t roundedUp = 0;
    std::int64_t integerDiffers = 0;
    std::int64_t nearTies = 0;
    for (const Product& product : products) {
        std::int32_t whole = 0;
        const bool nearTie = integerProductAlone(product, whole);
        const std::int32_t expected = doubleProduct(product);
        const bool rounds = std::floor(exactProduct(product.weight, product.byte)) != expected;
        roundedUp += rounds ? 1 : 0;
        integerDiffers += whole != expected ? 1 : 0;
        nearTies += nearTie ? 1 : 0;
        if (!nearTie) {
            ASSERT_EQ(whole, expected) << "weight " << std::hexfloat << product.weight << " x byte " << std::dec
                                       << int{product.byte} << " not reported near a tie";
        }
        if (rounds || whole != expected) {
            ASSERT_TRUE(nearTie) << "weight " << std::hexfloat << product.weight << " x byte " << std::dec
                                 << int{product.byte};
        }
    }
    // The set holds both faults the check exists for.
    EXPECT_GT(roundedUp, 0);
    EXPECT_GT(integerDiffers, 0);
    EXPECT_GT(nearTies, 0);
}

// Weights whose products are exact (0, 1/2, 1 and others of few bits) and
// bytes of 0 are the common products; the check, being one-sided, never
// sends them to the double path.
TEST_F(IntegerProducts, ExactProductsAreNeverNearATie)
{
    for (double weight : {0.0, -0.0, 0.5, 1.0, 0.25, 0.75, 0.125, 0x1p-23, 0x1p-30}) {
        for (int byte = 0; byte <= 255; ++byte) {
            const Product product{weight, static_cast<std::uint8_t>(byte)};
            std::int32_t whole = -1;
            EXPECT_FALSE(integerProductAlone(product, whole)) << weight << " x " << byte;
            EXPECT_EQ(whole, doubleProduct(product)) << weight << " x " << byte;
        }
    }
    std::mt19937_64 random(23);
    std::uniform_real_distribution<double> anyWeight(0.0, 1.0);
    for (int k = 0; k < 10000; ++k) {
        const Product product{anyWeight(random), 0};
        std::int32_t whole = -1;
        EXPECT_FALSE(integerProductAlone(product, whole)) << product.weight;
        EXPECT_EQ(whole, 0);
    }
}

// Eight products at once, as the kernel forms them: where none is near a
// tie all eight are right, in their own places; and with random weights few
// are near one (255 in 2^23 by the margin).
TEST_F(IntegerProducts, GroupsOfEightKeepTheirPlacesAndRarelyMeetATie)
{
    std::mt19937_64 random(2026);
    std::uniform_real_distribution<double> anyWeight(0.0, 1.0);
    const std::int64_t groups = 200000;
    std::int64_t nearTies = 0;
    for (std::int64_t k = 0; k < groups; ++k) {
        double weights[8];
        std::uint8_t bytes[8];
        for (int lane = 0; lane < 8; ++lane) {
            weights[lane] = anyWeight(random);
            bytes[lane] = static_cast<std::uint8_t>(random());
        }
        std::int32_t wholes[8];
        if (integerProductStep(weights, bytes, wholes)) {
            ++nearTies;
            continue;
        }
        for (int lane = 0; lane < 8; ++lane) {
            ASSERT_EQ(wholes[lane], doubleProduct(Product{weights[lane], bytes[lane]}))
                << "lane " << lane << ": " << weights[lane] << " x " << int{bytes[lane]};
        }
    }
    EXPECT_LT(nearTies, std::int64_t{2} * 8 * groups * 255 / (std::int64_t{1} << 23) + 10);
}

// The integer kernel splits positions inside the picture from ceil(v)
// alone (the complement ceil(v) - v, the fraction 1 - that), where the
// literal path subtracts ceil(v) - 1 and then takes 1 - fraction. Both must
// give the same bits for every v it is used on: whole numbers (fraction 1.0,
// complement 0), values just off them and off powers of two, where a
// subtraction that was not exact would show, and values of every size up to
// 2^31.
TEST_F(IntegerProducts, InteriorSplitsAreTheLiteralOnes)
{
    std::vector<double> values = {1.0 + 0x1p-52, 1.5,          2.0 - 0x1p-52, 2.0,           2.0 + 0x1p-51,
                                  3.0,           1023.9999999, 12345.678,     0x1p30 + 0.25, 0x1p31 - 0x1p-22,
                                  0x1p31 - 1.0};
    for (int k = 1; k <= 30; ++k) {
        const double power = std::ldexp(1.0, k);
        for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, 0x1p32), power + 0.5, power - 0.5,
                             power + 1.0, std::nextafter(power + 1.0, 0.0)}) {
            values.push_back(value);
        }
    }
    std::mt19937_64 random(31);
    std::uniform_real_distribution<double> exponent(0.0, 31.0);
    for (int k = 0; k < 100000; ++k) {
        const double value = std::exp2(exponent(random));
        if (value > 1.0 && value < 0x1p31) {
            values.push_back(value);
        }
    }
    while (values.size() % 4 != 0) {
        values.push_back(2.0);
    }
    const auto sameBits = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    for (std::size_t k = 0; k < values.size(); k += 4) {
        double whole[4];
        double fraction[4];
        double complement[4];
        interiorSplitStep(&values[k], whole, fraction, complement);
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const double value = values[k + lane];
            std::int32_t literalWhole = 0;
            double literalFraction = 0.0;
            splitCoordinate(value, literalWhole, literalFraction);
            const double literalComplement = 1.0 - literalFraction;
            ASSERT_EQ(whole[lane], static_cast<double>(literalWhole)) << std::hexfloat << value;
            ASSERT_TRUE(sameBits(fraction[lane], literalFraction))
                << std::hexfloat << value << ": fraction " << fraction[lane] << ", literal " << literalFraction;
            ASSERT_TRUE(sameBits(complement[lane], literalComplement))
                << std::hexfloat << value << ": complement " << complement[lane] << ", literal " << literalComplement;
        }
    }
}

#endif

TEST(RowKernelChoice, TheBestIsAvailableAndNoBetterOneIs)
{
    const RowKernel best = bestRowKernel();
    EXPECT_TRUE(rowKernelAvailable(best)) << rowKernelName(best);
    EXPECT_TRUE(rowKernelAvailable(RowKernel::Plain));
    // Plain < SSE2 < AVX2 < AVX2-integer: nothing above the best one is there.
    for (RowKernel kernel : {RowKernel::Plain, RowKernel::Sse2, RowKernel::Avx2, RowKernel::Avx2Integer}) {
        if (static_cast<int>(kernel) > static_cast<int>(best)) {
            EXPECT_FALSE(rowKernelAvailable(kernel))
                << rowKernelName(kernel) << " is there but " << rowKernelName(best) << " was chosen";
        }
    }
#if defined(__x86_64__)
    EXPECT_TRUE(rowKernelAvailable(RowKernel::Sse2));  // part of every x86-64 processor
    EXPECT_EQ(rowKernelAvailable(RowKernel::Avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(rowKernelAvailable(RowKernel::Avx2Integer), __builtin_cpu_supports("avx2") != 0);
#endif
}

}  // namespace
}  // namespace veerix::testing
