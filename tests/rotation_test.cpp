#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include "image/bmp.h"
#include "rotate/progress.h"
#include "rotate/rotation.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

struct CanvasCase {
    std::int32_t width, height;
    double degrees;
    std::int32_t canvasWidth, canvasHeight;
    IntPoint corners[4];
};

TEST(PlanRotation, CanvasSizesAndOutputCorners)
{
    const CanvasCase cases[] = {
        {20, 10, 30, 21, 18, {{0, 9}, {16, 0}, {20, 7}, {4, 17}}},
        {20, 10, -30, 21, 18, {{4, 0}, {20, 9}, {16, 17}, {0, 7}}},
        {10, 10, 45, 13, 13, {{0, 6}, {6, 0}, {12, 6}, {6, 12}}},
        {4, 3, 0, 4, 3, {{0, 0}, {3, 0}, {3, 2}, {0, 2}}},
        {4, 3, -0.0, 4, 3, {{0, 0}, {3, 0}, {3, 2}, {0, 2}}},
        {0, 3, 0, 2, 3, {{1, 0}, {0, 0}, {0, 2}, {1, 2}}},  // no columns: corners 1 and 2 at x = -1
        {1, 5, 0, 1, 5, {{0, 0}, {0, 0}, {0, 4}, {0, 4}}},
        {6, 1, 0, 6, 1, {{0, 0}, {5, 0}, {5, 0}, {0, 0}}},
    };
    for (const CanvasCase& c : cases) {
        RotationPlan plan;
        ASSERT_TRUE(planRotation(turnFromDegrees(c.degrees), c.width, c.height, plan));
        EXPECT_EQ(plan.canvasWidth, c.canvasWidth) << c.width << "x" << c.height << " at " << c.degrees;
        EXPECT_EQ(plan.canvasHeight, c.canvasHeight) << c.width << "x" << c.height << " at " << c.degrees;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(plan.outputCorners[k], c.corners[k]) << "corner " << k << " of " << c.width << "x" << c.height
                                                           << " at " << c.degrees;
        }
    }
}

TEST(PlanRotation, OnePixelStaysOnePixelAtAnyAngle)
{
    for (double degrees : {0.0, 17.0, 45.0, 90.0, 180.0, -256.0, 1e9, 1e300}) {
        RotationPlan plan;
        ASSERT_TRUE(planRotation(turnFromDegrees(degrees), 1, 1, plan));
        EXPECT_EQ(plan.canvasWidth, 1) << degrees;
        EXPECT_EQ(plan.canvasHeight, 1) << degrees;
    }
}

TEST(PlanRotation, RefusesCanvasesABmpCannotHold)
{
    RotationPlan plan;
    // 50000 x 50000 at 45 degrees needs a 70711-pixel square: over 4 GiB of pixel data.
    EXPECT_FALSE(planRotation(turnFromDegrees(45), 50000, 50000, plan));
    // 2^31 - 1 rows turned by 90 degrees give 2^31 - 1 columns, each row 3 bytes: too long for bfSize.
    EXPECT_FALSE(planRotation(turnFromDegrees(90), 1, 2147483647, plan));
    // Wider than a signed 32-bit width, whatever the bytes.
    EXPECT_FALSE(planRotation(turnFromDegrees(45), 2147483647, 2147483647, plan));
    EXPECT_TRUE(planRotation(turnFromDegrees(45), 3000, 3000, plan));
}

TEST(PrepareRotation, ReportsCanvasTooLargeWithoutAllocating)
{
    Image source;
    source.width = 60000;  // never allocated: only its size matters here
    source.height = 60000;
    Image output;
    RotationPlan plan;
    SpanTable spans;
    char errorText[255] = {};
    EXPECT_EQ(prepareRotation(turnFromDegrees(30), source, output, plan, spans, errorText), 1);
    EXPECT_STREQ(errorText, kReasonCanvasTooLarge);
    EXPECT_EQ(output.columns, nullptr);
    EXPECT_EQ(spans.left, nullptr);
}

// Rotates with the literal path (no kernel) or the fast path with a kernel,
// and returns the output; stars go to a capture.
Image rotateWith(std::optional<RotationKernel> kernel, double degrees, std::int32_t mode, const Image& source,
                 std::string* stars = nullptr)
{
    Image output;
    output.background = source.background;
    output.blend = source.blend;
    RotationPlan plan;
    SpanTable spans;
    char errorText[255];
    if (prepareRotation(turnFromDegrees(degrees), source, output, plan, spans, errorText) != 0) {
        ADD_FAILURE() << "cannot prepare the rotation: " << errorText;
        return output;
    }
    CapturedStdout captured;
    // The bar's count lives for the whole process: give both paths the same start.
    showProgress(1, 1);
    captured.take();
    if (kernel) {
        rotateImageWith(*kernel, plan, spans, mode, source, output);
    } else {
        rotateImageReference(plan, spans, mode, source, output);
    }
    if (stars != nullptr) {
        *stars = captured.take();
    }
    releaseSpanTable(spans);
    return output;
}

// The literal path and every fast kernel this processor can run.
std::vector<std::optional<RotationKernel>> allPaths()
{
    std::vector<std::optional<RotationKernel>> paths = {std::nullopt};
    for (RotationKernel kernel : {RotationKernel::Plain, RotationKernel::Sse2, RotationKernel::Avx2}) {
        if (rotationKernelAvailable(kernel)) {
            paths.emplace_back(kernel);
        }
    }
    return paths;
}

std::string pathName(const std::optional<RotationKernel>& path)
{
    if (!path) {
        return "literal";
    }
    return *path == RotationKernel::Plain ? "plain" : (*path == RotationKernel::Sse2 ? "sse2" : "avx2");
}

// First difference between two pictures, or an empty string.
std::string difference(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height) {
        return "sizes differ: " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    }
    for (std::int32_t x = 0; x < a.width; ++x) {
        for (std::int32_t y = 0; y < a.height; ++y) {
            if (!(a.columns[x][y] == b.columns[x][y])) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
            }
        }
    }
    return "";
}

TEST(RotateImage, AngleZeroGivesTheSourceBackInModesZeroAndOne)
{
    for (const auto& [width, height] : {std::pair{2, 2}, std::pair{5, 3}, std::pair{3, 7}, std::pair{64, 2}}) {
        Image source = makeImage(width, height, [](std::int32_t x, std::int32_t y) {
            return Pixel{static_cast<std::uint8_t>(x * 29 + y), static_cast<std::uint8_t>(y * 53), 200, 0};
        });
        for (double zero : {0.0, -0.0}) {
            for (std::int32_t mode : {0, 1}) {
                for (const std::optional<RotationKernel>& path : allPaths()) {
                    Image output = rotateWith(path, zero, mode, source);
                    EXPECT_EQ(difference(output, source), "")
                        << width << "x" << height << " mode " << mode << " " << pathName(path);
                    releasePixels(output);
                }
            }
        }
        releasePixels(source);
    }
}

// A 2 x 2 picture turned by 45 degrees, worked out by hand.
//   c = s = 0.70710678..., centre (1, 1). The turned corners are
//   (-1.41421, -0.00000), (-0.70711, 0.70711), (0, 0), (-0.70711, -0.70711),
//   so minX = -1.41421 (corner 0), maxY = 0.70711 (corner 1), the output
//   corners are (0, 0), (0, 0), (1, 0), (0, 1) and the canvas is 2 x 2.
//   Span table: top corner 0, bottom corner 3; left walk 0 -> 3 gives 0, 0;
//   right walk 0 -> 1 -> 2 (flat) -> 3 (diagonal) gives 1, 0. So pixel (1, 1)
//   keeps the background and three pixels are sampled:
//     (0, 0): sx = 1 + u = 0.50000, sy = 1 - v = -0.5 -> clamped to 0
//     (1, 0): sx = 1.20711 -> clamped to 1, sy = 0.20711
//     (0, 1): sx = -0.20711 -> clamped to 0, sy = 0.20711
//   Mode 0 truncates: A, B and A. Mode 1 (A = 11, B = 101, C = 51, D = 201 in
//   every channel; the weights at 0.5 fall on odd values, so the few ulps by
//   which they miss 0.5 cannot move a truncation):
//     (0, 0): trunc(0.5 * 11) + trunc(0.5 * 101)         = 5 + 50  = 55
//     (1, 0): trunc(0.79289 * 101) + trunc(0.20711 * 201) = 80 + 41 = 121
//     (0, 1): trunc(0.79289 * 11) + trunc(0.20711 * 51)   = 8 + 10  = 18
TEST(RotateImage, SmallPictureAtFortyFiveDegreesWorkedByHand)
{
    const std::uint8_t values[2][2] = {{11, 51}, {101, 201}};  // [x][y]: A B / C D
    Image source = makeImage(2, 2, [&](std::int32_t x, std::int32_t y) {
        return Pixel{values[x][y], values[x][y], values[x][y], 0};
    });
    source.background = Pixel{7, 7, 7, 0};
    const auto grey = [](std::uint8_t v) { return Pixel{v, v, v, 0}; };
    const Pixel expected[2][4] = {
        {grey(11), grey(11), grey(101), source.background},  // mode 0: (0,0) (0,1) (1,0) (1,1)
        {grey(55), grey(18), grey(121), source.background},  // mode 1
    };
    for (std::int32_t mode : {0, 1}) {
        for (const std::optional<RotationKernel>& path : allPaths()) {
            Image output = rotateWith(path, 45, mode, source);
            ASSERT_EQ(output.width, 2);
            ASSERT_EQ(output.height, 2);
            EXPECT_EQ(output.columns[0][0], expected[mode][0]) << "mode " << mode;
            EXPECT_EQ(output.columns[0][1], expected[mode][1]) << "mode " << mode;
            EXPECT_EQ(output.columns[1][0], expected[mode][2]) << "mode " << mode;
            EXPECT_EQ(output.columns[1][1], expected[mode][3]) << "mode " << mode;
            releasePixels(output);
        }
    }
    releasePixels(source);
}

TEST(RotateImage, SourceWithNoColumnsLeavesTheCanvasBackground)
{
    Image source = makeImage(0, 3, [](std::int32_t, std::int32_t) { return Pixel{}; });
    source.background = Pixel{1, 2, 3, 0};
    for (const std::optional<RotationKernel>& path : allPaths()) {
        std::string stars;
        Image output = rotateWith(path, 0, 1, source, &stars);
        ASSERT_EQ(output.width, 2);
        ASSERT_EQ(output.height, 3);
        for (std::int32_t x = 0; x < 2; ++x) {
            for (std::int32_t y = 0; y < 3; ++y) {
                EXPECT_EQ(output.columns[x][y], source.background);
            }
        }
        EXPECT_EQ(stars.find_first_not_of('*'), std::string::npos);
        releasePixels(output);
    }
    releasePixels(source);
}

TEST(RotateImage, ModesAboveThreeSampleAsModeOne)
{
    Image source = makeImage(9, 7, [](std::int32_t x, std::int32_t y) {
        return Pixel{static_cast<std::uint8_t>(x * 31), static_cast<std::uint8_t>(y * 37), 90, 0};
    });
    for (const std::optional<RotationKernel>& path : allPaths()) {
        Image one = rotateWith(path, 33, 1, source);
        Image four = rotateWith(path, 33, 4, source);
        Image big = rotateWith(path, 33, std::numeric_limits<std::int32_t>::max(), source);
        EXPECT_EQ(difference(one, four), "");
        EXPECT_EQ(difference(one, big), "");
        releasePixels(one);
        releasePixels(four);
        releasePixels(big);
    }
    releasePixels(source);
}

// The fast path against the literal one, on many pictures and angles: sizes
// from 0 to about 300 (1 x N and N x 1 among them), all modes, and background
// and blend colours taken from the picture itself so that modes 2 and 3 take
// every branch.
TEST(RotateImage, FastPathGivesTheReferenceBytes)
{
    std::mt19937 random(20261222);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<double> angles = {0.0,   -0.0,  90.0,   180.0, 270.0,  -90.0, 360.0, 720.0, 1e-9,
                                  -1e-12, 45.0, 30.0,  -256.0, 1e6,   1e15,   1e300, 89.999999, 135.0};
    for (int i = 0; i < 40; ++i) {
        angles.push_back(std::uniform_real_distribution<double>(-720.0, 720.0)(random));
    }
    for (int round = 0; round < 360; ++round) {
        std::int32_t width, height;
        switch (round % 6) {
        case 0: width = 1; height = uniform(0, 300); break;
        case 1: width = uniform(0, 300); height = 1; break;
        case 2: width = uniform(0, 3); height = uniform(0, 3); break;
        default: width = uniform(2, 300); height = uniform(2, 300); break;
        }
        if (round % 31 == 0) {
            width = uniform(0, 1) * 7;
            height = width == 0 ? uniform(1, 20) : 0;
        }
        // Few distinct colours, in blobs, so background matches are common.
        const int palette = uniform(2, 6);
        std::vector<Pixel> colours;
        for (int c = 0; c < palette; ++c) {
            colours.push_back(Pixel{static_cast<std::uint8_t>(uniform(0, 255)), static_cast<std::uint8_t>(uniform(0, 255)),
                                    static_cast<std::uint8_t>(uniform(0, 255)), 0});
        }
        const int blob = uniform(1, 9);
        const unsigned salt = static_cast<unsigned>(uniform(0, 1 << 20));
        Image source = makeImage(width, height, [&](std::int32_t x, std::int32_t y) {
            const unsigned cell = static_cast<unsigned>(x / blob) * 7919u + static_cast<unsigned>(y / blob) * 104729u + salt;
            return colours[(cell * 2654435761u >> 16) % colours.size()];
        });
        source.background = colours[static_cast<std::size_t>(uniform(0, palette - 1))];
        source.blend = colours[static_cast<std::size_t>(uniform(0, palette - 1))];
        const double degrees = angles[static_cast<std::size_t>(round) % angles.size()];
        const std::int32_t mode = round % 5 == 4 ? uniform(4, 9) : round % 4;
        std::string referenceStars;
        Image reference = rotateWith(std::nullopt, degrees, mode, source, &referenceStars);
        for (const std::optional<RotationKernel>& path : allPaths()) {
            if (!path) {
                continue;
            }
            std::string fastStars;
            Image fast = rotateWith(path, degrees, mode, source, &fastStars);
            ASSERT_EQ(difference(fast, reference), "")
                << width << "x" << height << " at " << degrees << " degrees, mode " << mode << ", " << pathName(path);
            ASSERT_EQ(fastStars, referenceStars) << width << "x" << height << " at " << degrees;
            releasePixels(fast);
        }
        releasePixels(reference);
        releasePixels(source);
    }
}

}  // namespace
}  // namespace veerix::testing
