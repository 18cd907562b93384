// End-to-end runs of the built command compared byte for byte with golden files.
//
// How the golden files were made: this test, run once with VEERIX_UPDATE_GOLDEN=1
// in the environment, writes the command's output for each case into
// tests/data/golden/ instead of comparing. They were made that way by the
// release build, then checked: every one of them was looked at as a picture
// (turned counter-clockwise, background outside the outline, modes 2 and 3
// keeping the white seam out of the edges), the fast path's bytes are proven
// equal to the literal path's by the differential test in rotation_test.cpp,
// and a 2 x 2 picture worked out by hand is checked there too. The goldens
// then hold the bytes still against any later change to either path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace veerix::testing {
namespace {

// A 23 x 17 chart: a white field with a red-to-blue gradient square, a green
// bar and a dark diagonal, so every mode has background pixels to deal with.
Pixel chartPixel(std::int32_t x, std::int32_t y)
{
    if (x == y + 3) {
        return Pixel{40, 30, 20, 0};
    }
    if (x >= 3 && x < 14 && y >= 2 && y < 12) {
        return Pixel{static_cast<std::uint8_t>(20 * (x - 3)), 60, static_cast<std::uint8_t>(250 - 22 * (y - 2)), 0};
    }
    if (y >= 13 && x >= 5) {
        return Pixel{30, static_cast<std::uint8_t>(120 + 5 * x), 10, 0};
    }
    return Pixel{255, 255, 255, 0};
}

struct GoldenCase {
    const char* angle;
    std::vector<std::string> options;
    const char* golden;
};

const GoldenCase kCases[] = {
    {"30", {"-m0"}, "chart-30-m0.bmp"},
    {"30", {}, "chart-30-m1.bmp"},
    {"30", {"-m2", "-b(255,255,255)", "-d(0,0,0)"}, "chart-30-m2.bmp"},
    {"30", {"-m3", "-b(255,255,255)"}, "chart-30-m3.bmp"},
    {"45", {"-m1", "-b(0,128,255)"}, "chart-45-m1.bmp"},
    {"90", {"-m0"}, "chart-90-m0.bmp"},
    {"90", {"-m1"}, "chart-90-m1.bmp"},
    {"-256", {"-m0", "-b(10,20,30)"}, "chart--256-m0.bmp"},
    {"-256", {"-m1"}, "chart--256-m1.bmp"},
    {"-256", {"-m2", "-b(255,255,255)", "-d(40,30,20)"}, "chart--256-m2.bmp"},
    {"-256", {"-m3", "-b(255,255,255)"}, "chart--256-m3.bmp"},
    {"1000000.5", {"-m1"}, "chart-1000000.5-m1.bmp"},
};

TEST(GoldenFiles, CommandOutputMatchesByteForByte)
{
    TempDir dir;
    const std::string input = dir.file("chart.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 23, .height = 17, .pixelAt = chartPixel}));
    const bool update = std::getenv("VEERIX_UPDATE_GOLDEN") != nullptr;
    for (const GoldenCase& c : kCases) {
        const std::string output = dir.file(c.golden);
        std::vector<std::string> words = {c.angle, input, output};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const RunResult run = runVeerix(words);
        ASSERT_EQ(run.exitStatus, 0) << c.golden << "\n" << run.standardOutput;
        EXPECT_EQ(run.standardOutput, bannerLine() + "Rotating " + std::string(46, '*') + "\n\r") << c.golden;
        EXPECT_EQ(run.standardError, "") << c.golden;
        const std::string goldenPath = std::string(VEERIX_TEST_DATA) + "/golden/" + c.golden;
        if (update) {
            writeFile(goldenPath, readFile(output));
            continue;
        }
        ASSERT_TRUE(fileExists(goldenPath)) << goldenPath;
        EXPECT_TRUE(readFile(output) == readFile(goldenPath)) << c.golden << " differs from its golden file";
    }
}

// A picture with no pixels gets the canvas of its turned outline: 0 x 0 a
// 2 x 2 one at every angle, 0 x 5 a 2 x 5 one at 0 degrees. The canvas pixels
// inside the outline have nothing to sample: the bilinear modes make them
// black whatever the background, modes 0 and 3 leave the background.
TEST(GoldenFiles, APictureWithNoPixelsGetsTheCanvasOfItsOutline)
{
    TempDir dir;
    const Pixel black{0, 0, 0, 0};
    const Pixel ground{30, 20, 10, 0};  // -b10,20,30
    struct EmptyCase {
        std::int32_t width, height;
        const char* angle;
        std::vector<std::string> options;
        std::int32_t canvasWidth, canvasHeight;
        Pixel fill;
    };
    const EmptyCase cases[] = {
        {0, 0, "0", {}, 2, 2, black},
        {0, 0, "0", {"-m1", "-b10,20,30"}, 2, 2, black},
        {0, 0, "0", {"-m2", "-b10,20,30", "-d40,50,60"}, 2, 2, black},
        {0, 0, "0", {"-m0", "-b10,20,30"}, 2, 2, ground},
        {0, 0, "0", {"-m3", "-b10,20,30"}, 2, 2, ground},
        {0, 0, "137", {"-m0", "-b10,20,30"}, 2, 2, ground},
        {0, 5, "0", {}, 2, 5, black},
        {0, 5, "0", {"-m1", "-b10,20,30"}, 2, 5, ground},
        {5, 0, "0", {"-m1", "-b10,20,30"}, 5, 2, ground},
        {0, 5, "30", {"-m0", "-b10,20,30"}, 3, 4, ground},
    };
    for (const EmptyCase& c : cases) {
        std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + c.angle;
        for (const std::string& option : c.options) {
            what += " " + option;
        }
        const std::string input = dir.file("empty.bmp");
        const std::string output = dir.file("turned.bmp");
        writeFile(input, makeBmp(BmpFixture{.width = c.width, .height = c.height}));
        std::vector<std::string> words = {c.angle, input, output};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const RunResult run = runVeerix(words);
        ASSERT_EQ(run.exitStatus, 0) << what << "\n" << run.standardOutput;
        const Pixel fill = c.fill;
        const std::string expected =
            bmpBytesOf(makeImage(c.canvasWidth, c.canvasHeight, [fill](std::int32_t, std::int32_t) { return fill; }));
        EXPECT_TRUE(readFile(output) == expected) << what;
    }
}

}  // namespace
}  // namespace veerix::testing
