// The angle through the built command: quarter turns rearrange the pixels
// exactly, in every mode; every finite angle turns; a word that does not
// start with a number is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace veerix::testing {
namespace {

const std::string kProgressLine = "Rotating " + std::string(46, '*') + "\n\r";

constexpr Pixel kBackground{200, 30, 140, 0};
constexpr Pixel kBlend{5, 250, 60, 0};
const std::string kBackgroundWord = "-b(140,30,200)";  // red, green, blue
const std::string kBlendWord = "-d(60,250,5)";

// Pixels that never equal the background (its green is 30, theirs is not).
Pixel plainPixel(std::int32_t x, std::int32_t y)
{
    return Pixel{static_cast<std::uint8_t>(x * 19 + y * 3 + 1), static_cast<std::uint8_t>(40 + x * 7 + y * 11),
                 static_cast<std::uint8_t>(y * 29 + 5), 0};
}

// The background colour in 2 x 2 blocks (columns 0-1, 4-5, 8-9 ... of rows
// 0-1, 3-4, 6-7), and in the bottom-right pixel, so that mode 2 meets blocks
// that are all background, blocks that are partly background, and lone
// background pixels.
Pixel spottedPixel(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    if ((x % 4 < 2 && y % 3 < 2) || (x == width - 1 && y == height - 1)) {
        return kBackground;
    }
    return plainPixel(x, y);
}

struct Size {
    std::int32_t width, height;
};
const Size kSizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {4, 2}, {5, 3}, {13, 8}};

struct QuarterAngle {
    const char* word;
    int quarters;  // counter-clockwise quarter turns, 0 to 3
};
const QuarterAngle kQuarterAngles[] = {
    {"-450", 3}, {"-270", 1}, {"-180", 2}, {"-90", 3}, {"-0", 0},  {"0", 0},    {"90", 1},
    {"180", 2},  {"270", 3},  {"360", 0},  {"450", 1}, {"720", 0}, {"9e15", 0},  // 9e15 = 25e12 turns
};

struct Source {
    std::int32_t width, height;
    bool spotted;
    Pixel at(std::int32_t x, std::int32_t y) const
    {
        return spotted ? spottedPixel(x, y, width, height) : plainPixel(x, y);
    }
};

// The source pixel that lands on canvas pixel (x, y) when the picture is
// turned counter-clockwise by this many quarter turns (y grows downward).
void sourceIndex(int quarters, const Source& source, std::int32_t x, std::int32_t y, std::int32_t& n, std::int32_t& m)
{
    const std::int32_t w = source.width;
    const std::int32_t h = source.height;
    switch (quarters) {
    case 0:
        n = x;
        m = y;
        break;
    case 1:
        n = w - 1 - y;
        m = x;
        break;  // the top row becomes the left column, read upward
    case 2:
        n = w - 1 - x;
        m = h - 1 - y;
        break;
    default:
        n = y;
        m = h - 1 - x;
        break;  // the top row becomes the right column, read downward
    }
}

// What mode 2 gives at the whole-numbered position (n, m): a pixel that is
// not the background is itself (it has all the weight). A background pixel
// enters as the blend colour, unless the whole block of four neighbours
// around the position lies inside and is background, which gives the
// background itself. The block is columns n - 1 and n (0 and 1 at n = 0),
// and the same for rows.
Pixel modeTwoAt(const Source& source, std::int32_t n, std::int32_t m)
{
    const Pixel pixel = source.at(n, m);
    if (!(pixel == kBackground)) {
        return pixel;
    }
    const std::int32_t column = n > 0 ? n - 1 : 0;
    const std::int32_t row = m > 0 ? m - 1 : 0;
    if (column + 1 >= source.width || row + 1 >= source.height) {
        return kBlend;
    }
    for (std::int32_t dx = 0; dx < 2; ++dx) {
        for (std::int32_t dy = 0; dy < 2; ++dy) {
            if (!(source.at(column + dx, row + dy) == kBackground)) {
                return kBlend;
            }
        }
    }
    return kBackground;
}

std::vector<std::string> modeWords(int mode)
{
    switch (mode) {
    case 0:
        return {"-m0", kBackgroundWord};
    case 1:
        return {"-m1", kBackgroundWord};
    case 2:
        return {"-m2", kBackgroundWord, kBlendWord};
    default:
        return {"-m3", kBackgroundWord};
    }
}

// Every size, quarter angle and kind of picture in one mode: the output file
// must be the source's pixels rearranged, byte for byte. Modes 0, 1 and 3
// give the source pixel itself at a whole-numbered position; mode 2 swaps
// the blend colour in for background pixels.
void expectExactQuarterTurns(int mode)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    for (const Size& size : kSizes) {
        for (const bool spotted : {false, true}) {
            const Source source{size.width, size.height, spotted};
            writeFile(input,
                      makeBmp(BmpFixture{.width = size.width,
                                         .height = size.height,
                                         .pixelAt = [&](std::int32_t x, std::int32_t y) { return source.at(x, y); }}));
            for (const QuarterAngle& angle : kQuarterAngles) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                             (spotted ? " with background pixels" : " without background pixels") + " at " +
                             angle.word + " degrees, mode " + std::to_string(mode));
                const bool sideways = angle.quarters % 2 == 1;
                const std::int32_t width = sideways ? size.height : size.width;
                const std::int32_t height = sideways ? size.width : size.height;
                const std::string expected = makeBmp(
                    BmpFixture{.width = width, .height = height, .pixelAt = [&](std::int32_t x, std::int32_t y) {
                                   std::int32_t n = 0;
                                   std::int32_t m = 0;
                                   sourceIndex(angle.quarters, source, x, y, n, m);
                                   return mode == 2 ? modeTwoAt(source, n, m) : source.at(n, m);
                               }});
                std::vector<std::string> words = {angle.word, input, output};
                for (const std::string& word : modeWords(mode)) {
                    words.push_back(word);
                }
                const RunResult run = runVeerix(words);
                EXPECT_EQ(run.exitStatus, 0);
                EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
                EXPECT_EQ(run.standardError, "");
                EXPECT_TRUE(readFile(output) == expected) << "the output is not the exact quarter turn";
                std::remove(output.c_str());
            }
        }
    }
}

TEST(QuarterTurns, ModeZeroRearrangesThePixelsExactly)
{
    expectExactQuarterTurns(0);
}

TEST(QuarterTurns, ModeOneRearrangesThePixelsExactly)
{
    expectExactQuarterTurns(1);
}

TEST(QuarterTurns, ModeTwoRearrangesThePixelsWithTheBlendColourSwappedIn)
{
    expectExactQuarterTurns(2);
}

TEST(QuarterTurns, ModeThreeRearrangesThePixelsExactly)
{
    expectExactQuarterTurns(3);
}

// Angles whose conversion to radians would overflow turn like the angle
// reduced by whole turns. The reduced angle is below 360 and, for these,
// a whole number, so "%.17g" writes it exactly.
TEST(HugeAngles, TurnLikeTheAngleReducedByWholeTurns)
{
    TempDir dir;
    const std::string picture = makeBmp(BmpFixture{.width = 13, .height = 8, .pixelAt = plainPixel});
    writeFile(dir.file("in.bmp"), picture);
    // -1e300 is a whole number of turns, and takes the exact quarter-turn
    // path: it gives the picture back.
    for (const char* word : {"1e308", "-1e308", "1.7e308", "-1.7976931348623157e308", "5.8e307", "-1e300"}) {
        const double degrees = std::strtod(word, nullptr);
        const double reduced = std::fmod(degrees, 360.0);
        char reducedWord[64];
        std::snprintf(reducedWord, sizeof reducedWord, "%.17g", reduced);
        SCOPED_TRACE(std::string(word) + " reduced to " + reducedWord);
        ASSERT_TRUE(std::isfinite(degrees));
        ASSERT_EQ(std::strtod(reducedWord, nullptr), reduced);
        ASSERT_EQ(std::signbit(std::strtod(reducedWord, nullptr)), std::signbit(reduced));
        for (const char* mode : {"-m0", "-m1"}) {
            const RunResult huge = runVeerix({word, dir.file("in.bmp"), dir.file("huge.bmp"), mode});
            const RunResult small = runVeerix({reducedWord, dir.file("in.bmp"), dir.file("reduced.bmp"), mode});
            EXPECT_EQ(huge.exitStatus, 0) << mode;
            EXPECT_EQ(huge.standardOutput, bannerLine() + kProgressLine) << mode;
            EXPECT_EQ(small.exitStatus, 0) << mode;
            const std::string turned = readFile(dir.file("huge.bmp"));
            EXPECT_GT(turned.size(), 54u) << mode;
            EXPECT_TRUE(turned == readFile(dir.file("reduced.bmp"))) << mode;
            if (reduced == 0.0) {
                EXPECT_TRUE(turned == picture) << mode;
            }
        }
    }
}

// Only an overflowing conversion reduces the angle: 5.7e307 degrees (whose
// product with pi is still finite) keeps its literal conversion, which does
// not give the picture that its reduced angle, 48, gives.
TEST(HugeAngles, AnAngleThatConvertsIsNotReduced)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 13, .height = 8, .pixelAt = plainPixel}));
    ASSERT_EQ(std::fmod(5.7e307, 360.0), 48.0);
    const RunResult huge = runVeerix({"5.7e307", dir.file("in.bmp"), dir.file("huge.bmp")});
    const RunResult reduced = runVeerix({"48", dir.file("in.bmp"), dir.file("reduced.bmp")});
    ASSERT_EQ(huge.exitStatus, 0);
    ASSERT_EQ(reduced.exitStatus, 0);
    EXPECT_FALSE(readFile(dir.file("huge.bmp")) == readFile(dir.file("reduced.bmp")));
}

std::string angleReport(const std::string& word)
{
    return "\n\rERROR: Invalid angle \"" + word + "\" \n\r" +
           "       The angle must be a finite number of degrees. \n\r" + "\n\r" + usageText();
}

// A first word in which no number starts is refused like a non-finite
// angle, before the input is opened and without writing anything; whether
// the input exists or not, the angle is what is reported.
TEST(AngleWords, AWordWithoutANumberAtItsStartIsRefused)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{}));
    for (const std::string word : {"", "abc", "in.bmp", "-h", "--help", ".", "e5", "+", "-", " ", "+-1", "x30"}) {
        SCOPED_TRACE("angle word \"" + word + "\"");
        for (const std::string& input : {dir.file("in.bmp"), dir.file("missing.bmp")}) {
            const RunResult run = runVeerix({word, input, dir.file("out.bmp"), "-m0"});
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.standardOutput, bannerLine() + angleReport(word));
            EXPECT_EQ(run.standardError, "");
            EXPECT_FALSE(fileExists(dir.file("out.bmp")));
        }
    }
}

// The words in the wrong order, paths first: the input path is refused as
// the angle, and no file named like the third word appears.
TEST(AngleWords, PathsFirstAreRefusedAndWriteNothing)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string bytes = makeBmp(BmpFixture{});
    writeFile(input, bytes);
    const RunResult run = runVeerix({input, dir.file("out.bmp"), dir.file("30")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, bannerLine() + angleReport(input));
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
    EXPECT_TRUE(readFile(input) == bytes);
}

// A word that starts with a number is read as far as the number goes.
TEST(AngleWords, AWordThatStartsWithANumberIsReadUpToItsEnd)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 9, .height = 4}));
    struct SameAngle {
        const char* word;
        const char* number;
    };
    for (const SameAngle& c : {SameAngle{"30deg", "30"}, SameAngle{" 30", "30"}, SameAngle{"\t30", "30"},
                               SameAngle{"+30", "30"}, SameAngle{"30.", "30"}, SameAngle{".5", "0.5"},
                               SameAngle{"5e1x", "50"}, SameAngle{"-12.5 degrees", "-12.5"}}) {
        SCOPED_TRACE(std::string("angle word \"") + c.word + "\"");
        const RunResult word = runVeerix({c.word, dir.file("in.bmp"), dir.file("word.bmp")});
        const RunResult number = runVeerix({c.number, dir.file("in.bmp"), dir.file("number.bmp")});
        EXPECT_EQ(word.exitStatus, 0);
        EXPECT_EQ(word.standardOutput, bannerLine() + kProgressLine);
        EXPECT_EQ(number.exitStatus, 0);
        EXPECT_TRUE(readFile(dir.file("word.bmp")) == readFile(dir.file("number.bmp")));
    }
    // The angles above turn the picture, so the comparisons mean something.
    runVeerix({"0", dir.file("in.bmp"), dir.file("zero.bmp")});
    EXPECT_FALSE(readFile(dir.file("zero.bmp")) == readFile(dir.file("word.bmp")));
}

}  // namespace
}  // namespace veerix::testing
