#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <random>

#include "reference/samplers.h"
#include "sample/samplers.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

// Equal channels let one number stand for an expected colour. The reserved byte is 0, so a grey
// pixel can equal a background built the same way.
Pixel grey(std::uint8_t value)
{
    return Pixel{value, value, value, 0};
}

// The definition the closed form replaces: subtract 1 while the fraction exceeds 1.
void splitByLoop(double value, std::int32_t& whole, double& fraction)
{
    whole = 0;
    fraction = value;
    // The comparison is strict, so a whole number ends with fraction 1.0, not 0.0: 2.0 becomes 1
    // and 1.0. Values of 1.0 or less, negative ones included, pass through unchanged with whole
    // part 0.
    while (fraction > 1.0) {
        // Subtracting 1 from a double above 1 is exact, so no rounding error builds up over
        // thousands of steps and the closed form can be held to equality.
        fraction -= 1.0;
        ++whole;
    }
}

TEST(SplitCoordinate, KnownValues)
{
    struct Case {
        double value;
        std::int32_t whole;
        double fraction;
    };
    const Case cases[] = {{0.0, 0, 0.0},   {0.25, 0, 0.25}, {0.5, 0, 0.5},      {1.0, 0, 1.0},
                          {1.5, 1, 0.5},   {2.0, 1, 1.0},   {2.5, 2, 0.5},      {3.0, 2, 1.0},
                          {7.75, 7, 0.75}, {-3.2, 0, -3.2}, {1e-300, 0, 1e-300}};
    for (const Case& c : cases) {
        // Neither starting value is expected in a case, so an output left unwritten fails the
        // test.
        std::int32_t whole = -1;
        double fraction = -1.0;
        splitCoordinate(c.value, whole, fraction);
        EXPECT_EQ(whole, c.whole) << c.value;
        EXPECT_EQ(fraction, c.fraction) << c.value;
    }
}

TEST(SplitCoordinate, ClosedFormMatchesTheLoopBitForBit)
{
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> anywhere(-2.0, 5000.0);
    // These sit on or right beside whole numbers, where one step of the double changes the whole
    // part: 2.0 splits into 1 and 1.0, while the next double above it gives 2 and a tiny fraction.
    std::vector<double> values = {std::nextafter(1.0, 2.0),    std::nextafter(2.0, 0.0),
                                  std::nextafter(2.0, 3.0),    4999.0,
                                  std::nextafter(4999.0, 0.0), -0.0};
    for (int i = 0; i < 20000; ++i) {
        values.push_back(anywhere(random));
    }
    for (double value : values) {
        std::int32_t loopWhole, closedWhole;
        double loopFraction, closedFraction;
        splitByLoop(value, loopWhole, loopFraction);
        splitCoordinate(value, closedWhole, closedFraction);
        ASSERT_EQ(closedWhole, loopWhole) << value;
        // -0.0 and 0.0 compare equal, so the sign needs its own check; the loop hands -0.0 back as
        // it came.
        ASSERT_EQ(std::signbit(closedFraction), std::signbit(loopFraction)) << value;
        ASSERT_EQ(closedFraction, loopFraction) << value;
    }
}

TEST(AccumulateWeighted, TruncatesEachContributionOnItsOwn)
{
    std::int32_t blue = 0, green = 0, red = 0, reserved = 0;
    for (int k = 0; k < 4; ++k) {
        // The call adds to the sums it is given, so they must start at 0 and carry over from one
        // neighbour to the next.
        accumulateWeighted(blue, green, red, reserved, Pixel{255, 10, 3, 0}, 0.25);
    }
    EXPECT_EQ(blue, 4 * 63);  // 63.75 truncated four times, not 255
    EXPECT_EQ(green, 4 * 2);  // 2.5
    EXPECT_EQ(red, 0);        // 0.75
    EXPECT_EQ(reserved, 0);
    // The product is taken as a double before truncation: 0.7 * 10 is 7.
    std::int32_t b = 0, g = 0, r = 0, x = 0;
    accumulateWeighted(b, g, r, x, Pixel{10, 10, 10, 10}, 0.7);
    EXPECT_EQ(b, 7);
    // The reserved byte is weighted and truncated like the colour channels.
    EXPECT_EQ(x, 7);
}

class SamplerTest : public ::testing::Test {
protected:
    SamplingSettings inMode(std::int32_t mode) const
    {
        SamplingSettings chosen = settings;
        chosen.mode = static_cast<Mode>(mode);
        return chosen;
    }
    Image image;
    SamplingSettings settings;
};

TEST_F(SamplerTest, NearestTruncatesAndFallsBackToTheBackground)
{
    // The tens digit is the column and the units digit the row, so a result names its pixel: 32 is
    // column 3, row 2.
    image = makeImage(4, 3, [](std::int32_t x, std::int32_t y) { return grey(static_cast<std::uint8_t>(10 * x + y)); });
    settings.background = Pixel{1, 2, 3, 0};
    EXPECT_EQ(sampleNearest(2.9, 0.99, image, settings), grey(20));
    EXPECT_EQ(sampleNearest(3.0, 2.0, image, settings), grey(32));
    // Column 4 is one past the last of a picture 4 wide. Below, -1.5 truncates to row -1, which is
    // outside too.
    EXPECT_EQ(sampleNearest(4.0, 0.0, image, settings), settings.background);
    EXPECT_EQ(sampleNearest(0.0, -1.5, image, settings), settings.background);
}

TEST_F(SamplerTest, BilinearWeightsAndTruncation)
{
    image = makeImage(4, 4,
                      [](std::int32_t x, std::int32_t y) { return grey(static_cast<std::uint8_t>(20 * x + 50 * y)); });
    image.at(1, 2) = image.at(2, 2) = image.at(1, 3) = image.at(2, 3) = grey(255);
    image.at(1, 0) = grey(100);
    image.at(2, 0) = grey(200);
    EXPECT_EQ(sampleBilinear(1.5, 2.5, image), grey(252));   // four times 63, not 255
    EXPECT_EQ(sampleBilinear(1.25, 0.0, image), grey(125));  // 0.75 * 100 + 0.25 * 200
    // Whole-numbered positions give the pixel itself, all four bytes.
    image.at(3, 1) = Pixel{9, 8, 7, 6};
    EXPECT_EQ(sampleBilinear(3.0, 1.0, image), (Pixel{9, 8, 7, 6}));
    EXPECT_EQ(sampleBilinear(0.0, 0.0, image), image.at(0, 0));
}

TEST_F(SamplerTest, OneColumnSourceSkipsTheMissingColumn)
{
    image = makeImage(1, 5, [](std::int32_t, std::int32_t y) { return grey(static_cast<std::uint8_t>(40 * y)); });
    // The position splits into column 0 with fraction 0, so column 1, which does not exist, would
    // have no weight anyway.
    EXPECT_EQ(sampleBilinear(0.0, 2.5, image), grey(100));  // 0.5 * 80 + 0.5 * 120
}

// The worked comparison of the four modes: black background, white blend,
// black pixels in column 1 and 200 in column 2, sampled at (1.5, 1.5).
TEST_F(SamplerTest, ModesCompared)
{
    image = makeImage(4, 4, [](std::int32_t x, std::int32_t) { return x == 2 ? grey(200) : grey(0); });
    settings.background = grey(0);
    settings.blend = grey(255);
    // Mode 0 truncates to (1, 1), which is black. Mode 1 adds 50 twice. Mode 2 takes the two black
    // pixels as white: 63 + 63 + 50 + 50 = 226. Mode 3 meets a background neighbour and falls back
    // to the nearest pixel.
    const std::pair<std::int32_t, std::uint8_t> expected[] = {{0, 0}, {1, 100}, {2, 226}, {3, 0}};
    for (const auto& [mode, value] : expected) {
        EXPECT_EQ(samplePixel(1.5, 1.5, image, inMode(mode)), grey(value)) << "mode " << mode;
    }
}

TEST_F(SamplerTest, BlendCases)
{
    image = makeImage(4, 4, [](std::int32_t, std::int32_t) { return grey(255); });
    settings.background = grey(255);
    settings.blend = grey(0);
    // All four neighbours are background: the background exactly, where mode 1 loses to truncation.
    EXPECT_EQ(sampleBlend(1.5, 1.5, image, settings), grey(255));
    EXPECT_EQ(sampleBilinear(1.5, 1.5, image), grey(252));
    // On a whole-numbered (2, 2) only pixel (2, 2) weighs; it enters as the blend
    // colour once any other pixel of its block is not background.
    image.at(1, 1) = grey(10);
    EXPECT_EQ(sampleBlend(2.0, 2.0, image, settings), settings.blend);
    image.at(2, 2) = grey(77);
    EXPECT_EQ(sampleBlend(2.0, 2.0, image, settings), grey(77));
    // A blend colour equal to the background gives mode 1's results.
    settings.blend = settings.background;
    EXPECT_EQ(sampleBlend(1.5, 1.5, image, settings), sampleBilinear(1.5, 1.5, image));
}

TEST_F(SamplerTest, ExceptBackgroundCases)
{
    image = makeImage(
        5, 6, [](std::int32_t x, std::int32_t y) { return grey(static_cast<std::uint8_t>(30 * x + 7 * y + 1)); });
    settings.background = grey(0);
    EXPECT_EQ(sampleExceptBackground(2.5, 3.5, image, settings), sampleBilinear(2.5, 3.5, image));
    image.at(3, 4) = grey(0);
    EXPECT_EQ(sampleExceptBackground(2.5, 3.5, image, settings), image.at(2, 3));
    EXPECT_EQ(sampleExceptBackground(3.0, 4.0, image, settings), grey(0));  // whole-numbered: the pixel itself
}

TEST_F(SamplerTest, NarrowSourcesNeverReachFourNeighbours)
{
    // A single column leaves at most two neighbours, so mode 2 must weigh them without counting on
    // four: 200 and 90, half each, give 100 + 45.
    image = makeImage(1, 4, [](std::int32_t, std::int32_t y) { return y == 1 ? grey(0) : grey(90); });
    settings.background = grey(0);
    settings.blend = grey(200);
    // Rows 1 and 2, half each; row 1 is background and enters as the blend colour.
    EXPECT_EQ(samplePixel(0.0, 1.5, image, inMode(2)), grey(145));
    EXPECT_EQ(samplePixel(0.0, 1.5, image, inMode(3)), grey(0));  // the nearest pixel, (0, 1)
    EXPECT_EQ(samplePixel(0.0, 2.5, image, inMode(3)), grey(90));
}

TEST_F(SamplerTest, ClampKeepsPositionsOnThePicture)
{
    image =
        makeImage(5, 4, [](std::int32_t x, std::int32_t y) { return grey(static_cast<std::uint8_t>(40 * x + 9 * y)); });
    EXPECT_EQ(samplePixel(-0.5, -0.5, image, inMode(0)), image.at(0, 0));
    EXPECT_EQ(samplePixel(5 - 0.6, 0.0, image, inMode(0)), image.at(4, 0));
    EXPECT_EQ(samplePixel(-3.2, 1.5, image, inMode(1)), samplePixel(0.0, 1.5, image, inMode(1)));
    EXPECT_EQ(samplePixel(-3.2, 1.5, image, inMode(1)), grey(13));  // (0, 1) and (0, 2), half each: 4 + 9
    EXPECT_EQ(samplePixel(4.4, 11.0, image, inMode(1)), image.at(4, 3));
    // Inside the range and on a bound, the position is used as it is.
    EXPECT_EQ(samplePixel(0.3, 0.7, image, inMode(1)), sampleBilinear(0.3, 0.7, image));
    EXPECT_EQ(samplePixel(0.0, 3.0, image, inMode(1)), image.at(0, 3));
}

TEST_F(SamplerTest, EmptySourcesHaveNoNeighbours)
{
    for (const auto& [width, height] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{0, 0}}) {
        Image empty = makeImage(width, height, [](std::int32_t, std::int32_t) { return grey(1); });
        SamplingSettings emptySettings;
        emptySettings.background = Pixel{5, 6, 7, 0};
        emptySettings.blend = Pixel{9, 9, 9, 0};
        for (double sx : {-1.0, 0.0, 0.5, 2.0}) {
            EXPECT_EQ(
                samplePixel(sx, 1.0, empty,
                            SamplingSettings{static_cast<Mode>(0), emptySettings.background, emptySettings.blend}),
                emptySettings.background);
            EXPECT_EQ(
                samplePixel(sx, 1.0, empty,
                            SamplingSettings{static_cast<Mode>(1), emptySettings.background, emptySettings.blend}),
                Pixel{});
            EXPECT_EQ(
                samplePixel(sx, 1.0, empty,
                            SamplingSettings{static_cast<Mode>(2), emptySettings.background, emptySettings.blend}),
                Pixel{});
            EXPECT_EQ(
                samplePixel(sx, 1.0, empty,
                            SamplingSettings{static_cast<Mode>(3), emptySettings.background, emptySettings.blend}),
                emptySettings.background);
        }
    }
}

// Far positions and positions that are not numbers never reach a conversion
// that overflows: mode 0 says "no pixel there", the others sample where the
// clamp puts the position.
TEST_F(SamplerTest, PositionsFarOutsideThePictureAreSafe)
{
    image =
        makeImage(5, 4, [](std::int32_t x, std::int32_t y) { return grey(static_cast<std::uint8_t>(40 * x + 9 * y)); });
    settings.background = Pixel{1, 2, 3, 0};
    settings.blend = Pixel{4, 5, 6, 0};
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> far[] = {{3e9, 1.0},   {-3e9, 1.0}, {1.0, 3e9}, {1.0, -1e300}, {inf, 2.0},
                                             {-inf, -inf}, {nan, 1.0},  {2.0, nan}, {-1.0, 0.0},   {5.0, 0.0}};
    for (const auto& [sx, sy] : far) {
        SCOPED_TRACE(::testing::Message() << "(" << sx << ", " << sy << ")");
        EXPECT_EQ(sampleNearest(sx, sy, image, settings), settings.background);
        double cx = sx;
        double cy = sy;
        clampPosition(cx, cy, image.width(), image.height());
        EXPECT_EQ(sampleBilinear(sx, sy, image), sampleBilinear(cx, cy, image));
        EXPECT_EQ(sampleBlend(sx, sy, image, settings), sampleBlend(cx, cy, image, settings));
        EXPECT_EQ(sampleExceptBackground(sx, sy, image, settings), sampleExceptBackground(cx, cy, image, settings));
        for (std::int32_t mode = 0; mode < 4; ++mode) {
            EXPECT_EQ(samplePixel(sx, sy, image, inMode(mode)), samplePixel(cx, cy, image, inMode(mode)));
        }
    }
    // Just inside the truncation's reach, mode 0 still finds the edge pixels.
    EXPECT_EQ(sampleNearest(-0.5, 3.9, image, settings), image.at(0, 3));
    EXPECT_EQ(sampleNearest(4.99, -0.99, image, settings), image.at(4, 0));
}

}  // namespace
}  // namespace veerix::testing
