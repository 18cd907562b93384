#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "api/rotation_output.h"
#include "cli/progress_bar.h"
#include "format/bmp_format.h"
#include "reference/bmp.h"
#include "reference/rotation.h"
#include "rotate/band_rotation.h"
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
            EXPECT_EQ(plan.outputCorners[k], c.corners[k])
                << "corner " << k << " of " << c.width << "x" << c.height << " at " << c.degrees;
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

// Angles where canvases are smallest or change fastest: whole and half
// quarter turns, a hair off them either way, and a fine sweep between.
std::vector<double> sweepOfAngles()
{
    std::vector<double> angles;
    angles.reserve(std::size_t{4} * 360);
    for (int quarterDegrees = 0; quarterDegrees < 4 * 360; ++quarterDegrees) {
        angles.push_back(0.25 * quarterDegrees);
    }
    for (double quarter : {0.0, 90.0, 180.0, 270.0}) {
        for (double hair : {1e-300, 1e-12, 1e-9, 1e-6, 1e-4, 1e-3, 0.01, 0.1}) {
            angles.push_back(quarter + hair);
            angles.push_back(quarter - hair);
        }
    }
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> anyAngle(-720.0, 720.0);
    for (int k = 0; k < 500; ++k) {
        angles.push_back(anyAngle(random));
    }
    return angles;
}

std::uint64_t fileBytesOf(const RotationPlan& plan)
{
    return kBmpHeaderBytes +
           static_cast<std::uint64_t>(plan.canvasHeight) * bmpRowStride(static_cast<std::uint64_t>(plan.canvasWidth));
}

TEST(PlanRotation, NoTurnsFileGoesUnderTheSmallestTurnedFileBound)
{
    const std::vector<double> angles = sweepOfAngles();
    for (std::int32_t width = 1; width <= 24; ++width) {
        for (std::int32_t height = 1; height <= 24; ++height) {
            const std::uint64_t bound = smallestTurnedFileBytes(width, height);
            for (double degrees : angles) {
                RotationPlan plan;
                ASSERT_TRUE(planRotation(turnFromDegrees(degrees), width, height, plan));
                ASSERT_GE(fileBytesOf(plan), bound) << width << "x" << height << " at " << degrees;
            }
        }
    }
    // Shapes of every proportion up to 20000 pixels a side, at the sweep's
    // angles near the quarter turns and at random ones.
    std::mt19937_64 random(5);
    std::uniform_int_distribution<std::int32_t> anySide(1, 20000);
    std::uniform_int_distribution<std::size_t> anyAngle(0, angles.size() - 1);
    for (int shape = 0; shape < 3000; ++shape) {
        const std::int32_t width = anySide(random);
        const std::int32_t height = shape % 3 == 0 ? anySide(random) % 8 + 1 : anySide(random);
        const std::uint64_t bound = smallestTurnedFileBytes(width, height);
        for (int k = 0; k < 40; ++k) {
            const double degrees = angles[anyAngle(random)];
            RotationPlan plan;
            ASSERT_TRUE(planRotation(turnFromDegrees(degrees), width, height, plan));
            ASSERT_GE(fileBytesOf(plan), bound) << width << "x" << height << " at " << degrees;
        }
    }
    // The bound is reached: a line turned by a hair loses a column.
    RotationPlan plan;
    ASSERT_TRUE(planRotation(turnFromDegrees(0.01), 1000, 1, plan));
    EXPECT_EQ(plan.canvasWidth, 999);
    EXPECT_EQ(plan.canvasHeight, 1);
    EXPECT_EQ(fileBytesOf(plan), smallestTurnedFileBytes(1000, 1));
    EXPECT_EQ(smallestTurnedFileBytes(1, 1000), smallestTurnedFileBytes(1000, 1));
}

// For each short side, the shortest long side the bound refuses, in both
// orientations: no angle of the sweep gives it a canvas a BMP file can hold.
TEST(PlanRotation, EveryPictureTheBoundRefusesHasNoTurnThatFits)
{
    const std::vector<double> angles = sweepOfAngles();
    for (std::int64_t shortSide : {1, 2, 3, 4, 5, 7, 85, 86, 1000, 4096, 37837, 37838}) {
        std::int64_t accepted = shortSide;  // the bound grows with the long side
        std::int64_t refused = INT32_MAX;
        ASSERT_GT(smallestTurnedFileBytes(shortSide, refused), UINT32_MAX);
        if (smallestTurnedFileBytes(shortSide, accepted) > UINT32_MAX) {
            refused = accepted;
        }
        while (refused - accepted > 1) {
            const std::int64_t middle = accepted + (refused - accepted) / 2;
            (smallestTurnedFileBytes(shortSide, middle) > UINT32_MAX ? refused : accepted) = middle;
        }
        for (const auto& [width, height] : {std::pair{refused, shortSide}, std::pair{shortSide, refused}}) {
            for (double degrees : angles) {
                RotationPlan plan;
                EXPECT_FALSE(planRotation(turnFromDegrees(degrees), static_cast<std::int32_t>(width),
                                          static_cast<std::int32_t>(height), plan))
                    << width << "x" << height << " at " << degrees << " fits";
            }
        }
    }
    // 37838 x 37838 is refused: at no angle do its padded rows fit.
    EXPECT_GT(smallestTurnedFileBytes(37838, 37838), UINT32_MAX);
    // A line one pixel high fits up to the longest row the format holds.
    RotationPlan plan;
    EXPECT_LE(smallestTurnedFileBytes(1431655744, 1), UINT32_MAX);
    EXPECT_TRUE(planRotation(turnFromDegrees(0.0), 1431655744, 1, plan));
}

TEST(PrepareBandRotation, ReportsCanvasTooLargeWithoutAllocating)
{
    PixelRows rows;  // never read: only its size matters here
    rows.width = 60000;
    rows.height = 60000;
    BandRotation rotation;
    EXPECT_EQ(prepareBandRotation(turnFromDegrees(30), rows, SamplingSettings{}, BandOptions{}, rotation),
              SaveFailure::CanvasTooLarge);
    EXPECT_EQ(rotation.bufferCount(), 0U);
    Image source;
    source.setSizeWithoutPixels(60000, 60000);
    Image output;
    EXPECT_EQ(rotateImageReference(turnFromDegrees(30), SamplingSettings{}, source, output),
              SaveFailure::CanvasTooLarge);
    EXPECT_FALSE(output.holdsPixels());
}

// Taller bands keep their source in the cache, but they must not cost
// workers or memory: whatever shape the engine chooses, every thread asked
// for (up to one a band) still gets its bands in flight, and all band
// buffers together stay within 32 MiB. Pictures of 12 and 48 megapixels and
// long thin ones (canvas rows of 120 KiB), at quarter turns (copied) and
// other angles (sampled), on 1, 4 and 15 threads.
TEST(PrepareBandRotation, ChosenBandsCostNoWorkerAndStayWithinTheBufferBudget)
{
    constexpr std::uint64_t kAllBuffersBytes = std::uint64_t{32} << 20;
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{4000, 3000}, {8000, 6000}, {40000, 20}, {20, 40000}};
    for (const auto& [width, height] : sizes) {
        PixelRows rows;  // never read: only its size matters here
        rows.width = width;
        rows.height = height;
        for (const double degrees : {0.0, 5.0, 30.0, 90.0, 120.0}) {
            for (const std::int32_t threads : {1, 4, 15}) {
                SCOPED_TRACE(::testing::Message()
                             << width << "x" << height << " at " << degrees << " degrees, " << threads << " threads");
                BandRotation rotation;
                ASSERT_EQ(prepareBandRotation(turnFromDegrees(degrees), rows, SamplingSettings{},
                                              BandOptions{.threads = threads}, rotation),
                          SaveFailure::None);
                const std::int64_t canvasRows = rotation.plan().canvasHeight;
                const std::int64_t bands = (canvasRows + rotation.bandRows() - 1) / rotation.bandRows();
                // A quarter turn's bands are copies: two workers hide the
                // copying, and more would only slow the writing.
                const std::int64_t most = rotation.copiesQuarterTurn() ? std::min(threads, 2) : threads;
                EXPECT_EQ(rotation.workers(), std::min<std::int64_t>(most, bands));
                ASSERT_EQ(rotation.piecesPerRow(), 1);
                const std::uint64_t bandBytes = static_cast<std::uint64_t>(rotation.bandRows()) * rotation.stride();
                EXPECT_LE(bandBytes * rotation.bufferCount(), kAllBuffersBytes);
                EXPECT_EQ(rotation.bufferCount(),
                          threads == 1 ? 1U : 2U * static_cast<std::size_t>(rotation.workers()));
            }
        }
    }
}

// What a rotation reported: every call in order, the last one with done == total.
struct ProgressLog {
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    std::size_t stopAfter = 0;  // when not 0, the call that asks to stop
    ProgressReport report()
    {
        return [this](std::int32_t done, std::int32_t total) {
            calls.emplace_back(done, total);
            return calls.size() != stopAfter;
        };
    }
    // Empty when the calls climb to total and give 46 stars at the end.
    std::string fault(std::int32_t rows) const
    {
        if (calls.empty()) {
            return "no progress was reported";
        }
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (calls[k].second != rows || (k > 0 && calls[k].first <= calls[k - 1].first)) {
                return "call " + std::to_string(k) + " reports " + std::to_string(calls[k].first) + " of " +
                       std::to_string(calls[k].second);
            }
        }
        if (calls.back().first != rows || starsDue(calls.back().first, rows) != kProgressStars) {
            return "the last call reports " + std::to_string(calls.back().first) + " of " + std::to_string(rows);
        }
        return "";
    }
};

// The settings of mode 0 to 3, with these colours.
SamplingSettings settingsOf(std::int32_t mode, Pixel background = {}, Pixel blend = {})
{
    return SamplingSettings{static_cast<Mode>(mode), background, blend};
}

// The literal path on the file's bytes: loadBitmap's reader, the literal
// rotation, saveBitmap's writer. The BMP file bytes it would write.
std::string literalRotation(const std::string& file, double degrees, const SamplingSettings& settings,
                            ProgressLog* log = nullptr)
{
    Image source;
    EXPECT_EQ(readImageFromBytes(file, source), LoadFailure::None);
    Image output;
    ProgressLog ignored;
    EXPECT_EQ(rotateImageReference(turnFromDegrees(degrees), settings, source, output,
                                   (log != nullptr ? log : &ignored)->report()),
              SaveFailure::None);
    return bmpBytesOf(output);
}

// Everything a prepared output hands its sink in the layout, one call after
// the other.
std::string gathered(RotationOutput& output, Layout layout, const ProgressReport& progress = {})
{
    std::string bytes;
    EXPECT_EQ(output.writeTo(
                  layout,
                  [&bytes](const std::uint8_t* data, std::size_t size) {
                      bytes.append(reinterpret_cast<const char*>(data), size);
                      return true;
                  },
                  progress),
              SaveFailure::None);
    return bytes;
}

// The production path on the same bytes: the rows as stored, the band
// engine, the header and the bands, put together as the command's output is.
std::string bandRotation(const std::string& file, double degrees, const SamplingSettings& settings,
                         const BandOptions& options, ProgressLog* log = nullptr)
{
    BmpPixels source;
    EXPECT_EQ(readRowsFromBytes(file, source), LoadFailure::None);
    RotationOutput output;
    if (output.prepare(turnFromDegrees(degrees), source.rows, settings, options) != SaveFailure::None) {
        ADD_FAILURE() << "cannot prepare the rotation";
        return "";
    }
    ProgressLog ignored;
    return gathered(output, Layout::BmpFile, (log != nullptr ? log : &ignored)->report());
}

// Where two BMP files first differ, or an empty string.
std::string difference(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return "lengths differ: " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    }
    const auto at = std::mismatch(a.begin(), a.end(), b.begin());
    return at.first == a.end() ? "" : "byte " + std::to_string(at.first - a.begin()) + " differs";
}

// How a caller keeps the two pictures: each top row first or last in memory,
// and the bytes of padding after each row's pixels.
struct CallerLayout {
    bool sourceBottomUp = false;
    std::size_t sourcePadding = 0;
    bool targetBottomUp = false;
    std::size_t targetPadding = 0;
};

// The picture in a caller's rows, against a guard page, as they are read in
// place: no slack after the row that lies last in memory.
GuardedRows callerSource(const BmpFixture& picture, const CallerLayout& layout)
{
    GuardedRows rows(picture.width, picture.height, 3 * static_cast<std::size_t>(picture.width) + layout.sourcePadding,
                     layout.sourceBottomUp, 0x5C);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const Pixel pixel = picture.pixelAt(x, y);
            std::uint8_t* bgr = rows.row(y) + 3 * static_cast<std::ptrdiff_t>(x);
            bgr[0] = pixel.blue;
            bgr[1] = pixel.green;
            bgr[2] = pixel.red;
        }
    }
    return rows;
}

PixelRows pixelRowsOf(const GuardedRows& rows)
{
    return PixelRows{rows.row(0), rows.rowStep(), rows.width(), rows.height()};
}

// Marks the target's bytes before the rotation: the bytes between its rows
// must keep it.
constexpr std::uint8_t kTargetMarker = 0xA5;

// Where the target's bytes first differ from the literal canvas (row by row,
// three bytes a pixel) or from the marker between its rows; empty if nowhere.
std::string canvasFault(const Image& literal, const GuardedRows& target)
{
    if (target.width() != literal.width() || target.height() != literal.height()) {
        return "the canvas is " + std::to_string(target.width()) + " x " + std::to_string(target.height()) + ", not " +
               std::to_string(literal.width()) + " x " + std::to_string(literal.height());
    }
    for (std::int32_t r = 0; r < literal.height(); ++r) {
        for (std::int32_t x = 0; x < literal.width(); ++x) {
            const Pixel expected = literal.at(x, r);
            const std::uint8_t* got = target.row(r) + 3 * static_cast<std::ptrdiff_t>(x);
            if (got[0] != expected.blue || got[1] != expected.green || got[2] != expected.red) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(r) + ") differs";
            }
        }
    }
    for (std::size_t at = 0; at < target.block().size(); ++at) {
        if (target.isPadding(at) && target.block().data()[at] != kTargetMarker) {
            return "byte " + std::to_string(at) + " between the rows was written";
        }
    }
    return "";
}

// The band engine straight into a caller's rows, reading the source in place
// from a caller's rows, both against a guard page: where it differs from the
// literal canvas, or an empty string. Prepared as options say, for a
// caller's rows or not (then its band buffers go unused).
std::string intoCallerRowsFault(const BmpFixture& picture, double degrees, const SamplingSettings& settings,
                                BandOptions options, const CallerLayout& layout, const Image& literal,
                                ProgressLog* log = nullptr)
{
    const GuardedRows source = callerSource(picture, layout);
    options.sourceHasSlack = false;
    BandRotation rotation;
    if (prepareBandRotation(turnFromDegrees(degrees), pixelRowsOf(source), settings, options, rotation) !=
        SaveFailure::None) {
        return "cannot prepare the rotation";
    }
    if (options.intoCallerRows && rotation.bufferCount() != 0) {
        return "band buffers were taken";
    }
    const RotationPlan& plan = rotation.plan();
    GuardedRows target(plan.canvasWidth, plan.canvasHeight,
                       3 * static_cast<std::size_t>(plan.canvasWidth) + layout.targetPadding, layout.targetBottomUp,
                       kTargetMarker);
    ProgressLog ignored;
    if (!runBandRotationInto(rotation, CanvasRows{target.row(0), target.rowStep()},
                             (log != nullptr ? log : &ignored)->report())) {
        return "the rotation stopped";
    }
    return canvasFault(literal, target);
}

// The literal canvas of a BMP file's bytes.
Image canvasOf(const std::string& literal)
{
    Image canvas;
    EXPECT_EQ(readImageFromBytes(literal, canvas), LoadFailure::None);
    return canvas;
}

Pixel patterned(std::int32_t x, std::int32_t y)
{
    return Pixel{static_cast<std::uint8_t>(x * 29 + y), static_cast<std::uint8_t>(y * 53), 200, 0};
}

TEST(RotateImage, AngleZeroGivesTheSourceBackInModesZeroAndOne)
{
    for (const auto& [width, height] : {std::pair{2, 2}, std::pair{5, 3}, std::pair{3, 7}, std::pair{64, 2}}) {
        const std::string file = makeBmp(BmpFixture{.width = width, .height = height, .pixelAt = patterned});
        for (double zero : {0.0, -0.0}) {
            for (std::int32_t mode : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << width << "x" << height << " at " << zero << ", mode " << mode);
                EXPECT_EQ(difference(literalRotation(file, zero, settingsOf(mode)), file), "");
                EXPECT_EQ(difference(bandRotation(file, zero, settingsOf(mode), BandOptions{}), file), "");
            }
        }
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
    const auto grey = [](std::uint8_t v) { return Pixel{v, v, v, 0}; };
    const std::string file = makeBmp(BmpFixture{
        .width = 2, .height = 2, .pixelAt = [&](std::int32_t x, std::int32_t y) { return grey(values[x][y]); }});
    const Pixel background{7, 7, 7, 0};
    const Pixel expected[2][4] = {
        {grey(11), grey(11), grey(101), background},  // mode 0: (0,0) (0,1) (1,0) (1,1)
        {grey(55), grey(18), grey(121), background},  // mode 1
    };
    for (std::int32_t mode : {0, 1}) {
        const std::string literal = literalRotation(file, 45, settingsOf(mode, background));
        Image output;
        ASSERT_EQ(readImageFromBytes(literal, output), LoadFailure::None);
        ASSERT_EQ(output.width(), 2);
        ASSERT_EQ(output.height(), 2);
        EXPECT_EQ(output.at(0, 0), expected[mode][0]) << "mode " << mode;
        EXPECT_EQ(output.at(0, 1), expected[mode][1]) << "mode " << mode;
        EXPECT_EQ(output.at(1, 0), expected[mode][2]) << "mode " << mode;
        EXPECT_EQ(output.at(1, 1), expected[mode][3]) << "mode " << mode;
        EXPECT_EQ(difference(bandRotation(file, 45, settingsOf(mode, background), BandOptions{}), literal), "");
    }
}

TEST(RotateImage, SourceWithNoColumnsLeavesTheCanvasBackground)
{
    const Pixel background{1, 2, 3, 0};
    const std::string file = makeBmp(BmpFixture{.width = 0, .height = 3});
    Image canvas = makeImage(2, 3, [&](std::int32_t, std::int32_t) { return background; });
    ProgressLog literalLog;
    ProgressLog bandLog;
    EXPECT_EQ(difference(literalRotation(file, 0, settingsOf(1, background), &literalLog), bmpBytesOf(canvas)), "");
    EXPECT_EQ(difference(bandRotation(file, 0, settingsOf(1, background), BandOptions{}, &bandLog), bmpBytesOf(canvas)),
              "");
    EXPECT_EQ(literalLog.fault(3), "");
    EXPECT_EQ(bandLog.fault(3), "");
}

// Several rotations in one process: each bar starts from nothing and ends
// with exactly 46 stars, whichever path reports to it.
TEST(RotateImage, EveryRotationInOneProcessShowsFortySixStars)
{
    CapturedStdout captured;
    for (const auto& [width, height] : {std::pair{20, 10}, std::pair{3, 1}, std::pair{50, 97}, std::pair{1, 1}}) {
        const std::string file = makeBmp(BmpFixture{.width = width, .height = height});
        for (int path = 0; path < 2; ++path) {
            ProgressBar bar;
            ProgressLog log;
            if (path == 0) {
                literalRotation(file, 30, settingsOf(1), &log);
            } else {
                bandRotation(file, 30, settingsOf(1), BandOptions{.threads = 2, .bandRows = 3}, &log);
            }
            for (const auto& [done, total] : log.calls) {
                showProgress(bar, done, total);
            }
            EXPECT_EQ(captured.take(), std::string(46, '*')) << width << "x" << height << " path " << path;
        }
    }
}

// One picture of few colours in blobs, so that colours taken from it as the
// background and blend colours match many of its pixels, in whole blocks too.
struct BlobPicture {
    BmpFixture fixture;
    std::vector<Pixel> colours;
};

BlobPicture blobPicture(std::mt19937& random, std::int32_t width, std::int32_t height, bool topDown, bool padLastRow)
{
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    BlobPicture picture;
    const int palette = uniform(2, 6);
    for (int c = 0; c < palette; ++c) {
        picture.colours.push_back(Pixel{static_cast<std::uint8_t>(uniform(0, 255)),
                                        static_cast<std::uint8_t>(uniform(0, 255)),
                                        static_cast<std::uint8_t>(uniform(0, 255)), 0});
    }
    const int blob = uniform(1, 9);
    const unsigned salt = static_cast<unsigned>(uniform(0, 1 << 20));
    picture.fixture = BmpFixture{.width = width, .height = height, .topDown = topDown, .padLastRow = padLastRow};
    picture.fixture.pixelAt = [colours = picture.colours, blob, salt](std::int32_t x, std::int32_t y) {
        const unsigned cell =
            static_cast<unsigned>(x / blob) * 7919u + static_cast<unsigned>(y / blob) * 104729u + salt;
        return colours[(cell * 2654435761u >> 16) % colours.size()];
    };
    return picture;
}

// The band engine's bytes and progress against the literal path's for one
// file, turn, mode and band layout: from the file's rows, and read in place
// from a caller's rows (layout) as BMP rows and straight into a caller's
// rows; true when the quarter-turn copy made every band.
void expectLiteralBytes(const BlobPicture& picture, double degrees, const SamplingSettings& settings,
                        const BandOptions& options, const CallerLayout& layout, bool* copied = nullptr)
{
    const BmpFixture& fixture = picture.fixture;
    SCOPED_TRACE(::testing::Message() << fixture.width << "x" << fixture.height << (fixture.topDown ? " top-down" : "")
                                      << (fixture.padLastRow ? "" : " unpadded") << " at " << degrees
                                      << " degrees, mode " << static_cast<int>(settings.mode) << ", " << options.threads
                                      << " threads, bands of " << options.bandRows << " rows, tiles of "
                                      << options.tileColumns << " columns, pieces of " << options.pieceColumns
                                      << " columns");
    const std::string file = makeBmp(fixture);
    const std::string literal = literalRotation(file, degrees, settings);
    ProgressLog log;
    ASSERT_EQ(difference(bandRotation(file, degrees, settings, options, &log), literal), "");
    RotationPlan plan;
    ASSERT_TRUE(planRotation(turnFromDegrees(degrees), fixture.width, fixture.height, plan));
    ASSERT_EQ(log.fault(plan.canvasHeight), "");

    SCOPED_TRACE(::testing::Message() << "caller's rows: source " << (layout.sourceBottomUp ? "bottom-up" : "top-down")
                                      << " padded by " << layout.sourcePadding << ", target "
                                      << (layout.targetBottomUp ? "bottom-up" : "top-down") << " padded by "
                                      << layout.targetPadding);
    {
        const GuardedRows source = callerSource(fixture, layout);
        BandOptions inPlace = options;
        inPlace.sourceHasSlack = false;
        RotationOutput output;
        ASSERT_EQ(output.prepare(turnFromDegrees(degrees), pixelRowsOf(source), settings, inPlace), SaveFailure::None);
        ASSERT_EQ(difference(gathered(output, Layout::BmpFile), literal), "") << "read in place";
    }
    ProgressLog intoLog;
    BandOptions into = options;
    into.intoCallerRows = (layout.sourcePadding + layout.targetPadding) % 4 != 3;
    ASSERT_EQ(intoCallerRowsFault(fixture, degrees, settings, into, layout, canvasOf(literal), &intoLog), "");
    ASSERT_EQ(intoLog.fault(plan.canvasHeight), "") << "into a caller's rows";
    if (copied != nullptr) {
        BmpPixels source;
        ASSERT_EQ(readRowsFromBytes(file, source), LoadFailure::None);
        BandRotation rotation;
        ASSERT_EQ(prepareBandRotation(turnFromDegrees(degrees), source.rows, settings, options, rotation),
                  SaveFailure::None);
        *copied = rotation.copiesQuarterTurn();
    }
}

// The band engine against the literal path on many files and angles: sizes
// from 0 to about 300 (1 x N and N x 1 among them), top-down and bottom-up
// files, files whose last row lacks its padding, all four modes,
// background and blend colours taken from the picture itself so that modes 2
// and 3 take every branch, band heights that do not divide the canvas, bands
// taller than the engine chooses, tiles down to one column (narrower than a
// kernel's group of pixels) and as wide as the canvas, rows made in pieces,
// and 1, 2, 3 and 8 threads. Quarter turns, which copy
// pixels instead of sampling them, get a sweep of their own: every mode at
// every quarter turn on each size that has an edge case of its own. The copy
// at 90 and 270 degrees moves blocks of 4 x 4 pixels and fetches the source
// rows 96 columns ahead: canvases of 1 to 3 columns or rows beyond whole
// blocks, and ones wider than the fetch (150 x 203, 203 x 150), are among them.
TEST(BandRotation, GivesTheLiteralBytesForEveryThreadCountAndBandHeight)
{
    std::mt19937 random(20261222);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<double> angles = {0.0,    -0.0, 90.0, 180.0,  270.0, -90.0, 360.0, 720.0,     1e-9,
                                  -1e-12, 45.0, 30.0, -256.0, 1e6,   1e15,  1e300, 89.999999, 135.0};
    for (int i = 0; i < 40; ++i) {
        angles.push_back(std::uniform_real_distribution<double>(-720.0, 720.0)(random));
    }
    const std::int32_t threadCounts[] = {1, 2, 3, 8};
    const auto colourOf = [&](const BlobPicture& picture) {
        return picture.colours[static_cast<std::size_t>(uniform(0, static_cast<int>(picture.colours.size()) - 1))];
    };
    // Rows in pieces of a few columns now and then, down to one column.
    const auto pieceColumns = [&](std::int32_t width) { return uniform(0, 2) == 0 ? uniform(1, width + 1) : 0; };
    // Tile shapes from a generator of their own, so that the pictures,
    // angles and layouts drawn above stay what they were: the engine's own
    // shape half of the time, else tall bands and tiles of a few columns.
    std::mt19937 shapes(20270103);
    const auto shape = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(shapes); };
    const auto withTiles = [&](BandOptions options) {
        if (shape(0, 1) == 0) {
            if (shape(0, 2) == 0) {
                options.bandRows = shape(65, 300);
            }
            options.tileColumns = shape(0, 2) == 0 ? shape(1, 5) : shape(1, 400);
        }
        return options;
    };
    // A caller's rows of either direction, half of them without padding.
    const auto padding = [&] { return uniform(0, 1) == 0 ? std::size_t{0} : static_cast<std::size_t>(uniform(1, 9)); };
    const auto callerLayout = [&] {
        return CallerLayout{uniform(0, 1) == 0, padding(), uniform(0, 1) == 0, padding()};
    };
    for (int round = 0; round < 360; ++round) {
        std::int32_t width, height;
        switch (round % 6) {
        case 0:
            width = 1;
            height = uniform(0, 300);
            break;
        case 1:
            width = uniform(0, 300);
            height = 1;
            break;
        case 2:
            width = uniform(0, 3);
            height = uniform(0, 3);
            break;
        default:
            width = uniform(2, 300);
            height = uniform(2, 300);
            break;
        }
        if (round % 31 == 0) {
            width = uniform(0, 1) * 7;
            height = width == 0 ? uniform(1, 20) : 0;
        }
        const BlobPicture picture = blobPicture(random, width, height, round % 3 == 1, round % 4 != 2);
        const std::int32_t mode = (round / 5) % 4;  // apart from the top-down and padding choices
        const SamplingSettings settings{static_cast<Mode>(mode), colourOf(picture), colourOf(picture)};
        const double degrees = angles[static_cast<std::size_t>(round) % angles.size()];
        const std::int32_t columns = pieceColumns(std::max(width, height));
        const BandOptions options = withTiles(
            BandOptions{.threads = threadCounts[round % 4], .bandRows = uniform(0, 9), .pieceColumns = columns});
        expectLiteralBytes(picture, degrees, settings, options, callerLayout());
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }

    const double quarterTurns[] = {0.0, 90.0, 180.0, 270.0, 360.0, -90.0, 450.0, 9e15};
    const std::pair<std::int32_t, std::int32_t> sizes[] = {
        {1, 1}, {1, 2},   {2, 1},   {1, 77},  {77, 1},   {2, 2},   {3, 5},   {5, 3},     {2, 9},
        {9, 2}, {33, 17}, {17, 33}, {64, 40}, {101, 67}, {130, 3}, {3, 130}, {150, 203}, {203, 150}};
    int case_ = 0;
    for (const auto& [width, height] : sizes) {
        for (const double degrees : quarterTurns) {
            for (const std::int32_t mode : {0, 1, 2, 3}) {
                ++case_;
                const BlobPicture picture = blobPicture(random, width, height, case_ % 3 == 1, case_ % 4 != 2);
                const SamplingSettings settings{static_cast<Mode>(mode), colourOf(picture), colourOf(picture)};
                bool copied = false;
                const BandOptions options =
                    withTiles(BandOptions{.threads = threadCounts[case_ % 4],
                                          .bandRows = uniform(0, 9),
                                          .pieceColumns = pieceColumns(std::max(width, height))});
                expectLiteralBytes(picture, degrees, settings, options, callerLayout(), &copied);
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
                EXPECT_TRUE(copied) << width << "x" << height << " at " << degrees << " degrees was sampled";
            }
        }
    }
}

// A band of more than 1 MiB of rows is handed on in runs of whole rows of
// at most 1 MiB, in order: every call holds whole rows (the raw-rows layout
// counts the rows of each), and together they are the bytes of bands of one
// row. A canvas of about 3000 x 700 (rows of 9 KiB, so bands of 128 rows
// hold 1.1 MiB), on one thread and three, and read back as raw rows.
TEST(BandRotation, HandsOnTallBandsInWholeRowsOfAtMostOneMiB)
{
    constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
    const std::string file = makeBmp(BmpFixture{.width = 3000, .height = 200, .pixelAt = patterned});
    BmpPixels source;
    ASSERT_EQ(readRowsFromBytes(file, source), LoadFailure::None);
    const std::string rowByRow = bandRotation(file, 10, settingsOf(1), BandOptions{.bandRows = 1});
    ASSERT_FALSE(rowByRow.empty());
    for (const std::int32_t threads : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        BandRotation rotation;
        ASSERT_EQ(prepareBandRotation(turnFromDegrees(10), source.rows, settingsOf(1),
                                      BandOptions{.threads = threads, .bandRows = 128}, rotation),
                  SaveFailure::None);
        const std::size_t stride = static_cast<std::size_t>(rotation.stride());
        ASSERT_GT(static_cast<std::size_t>(rotation.bandRows()) * stride, kWriteBytes);
        std::string bytes(rowByRow, 0, kBmpHeaderBytes);
        std::size_t faults = 0;
        ASSERT_TRUE(runBandRotation(rotation,
                                    [&](const std::uint8_t* data, std::size_t size) {
                                        faults += size % stride != 0 || size > kWriteBytes ? 1 : 0;
                                        bytes.append(reinterpret_cast<const char*>(data), size);
                                        return true;
                                    },
                                    {}));
        EXPECT_EQ(faults, 0U) << "calls of part of a row, or of more than 1 MiB";
        EXPECT_EQ(difference(bytes, rowByRow), "");
    }
    // The raw rows are the BMP rows without their padding.
    RotationOutput output;
    ASSERT_EQ(
        output.prepare(turnFromDegrees(10), source.rows, settingsOf(1), BandOptions{.bandRows = 128}, Layout::RawRows),
        SaveFailure::None);
    const std::string raw = gathered(output, Layout::RawRows);
    const Image canvas = canvasOf(rowByRow);
    ASSERT_EQ(raw.size(), 3 * static_cast<std::size_t>(canvas.width()) * static_cast<std::size_t>(canvas.height()));
    std::size_t mismatches = 0;
    for (std::int32_t y = 0; y < canvas.height(); ++y) {
        for (std::int32_t x = 0; x < canvas.width(); ++x) {
            // Raw rows go bottom row first, blue, green, red.
            const std::size_t at =
                3 * (static_cast<std::size_t>(canvas.height() - 1 - y) * static_cast<std::size_t>(canvas.width()) +
                     static_cast<std::size_t>(x));
            const Pixel pixel = canvas.at(x, y);
            mismatches += static_cast<std::uint8_t>(raw[at]) != pixel.blue ||
                                  static_cast<std::uint8_t>(raw[at + 1]) != pixel.green ||
                                  static_cast<std::uint8_t>(raw[at + 2]) != pixel.red
                              ? 1
                              : 0;
        }
    }
    EXPECT_EQ(mismatches, 0U);
}

// A sink that refuses a band stops the rotation there: nothing more is
// handed on, and no worker is left running.
TEST(BandRotation, StopsAtTheFirstRefusedBand)
{
    const std::string file = makeBmp(BmpFixture{.width = 120, .height = 80});
    BmpPixels source;
    ASSERT_EQ(readRowsFromBytes(file, source), LoadFailure::None);
    for (std::int32_t threads : {1, 4}) {
        BandRotation rotation;
        ASSERT_EQ(prepareBandRotation(turnFromDegrees(30), source.rows, settingsOf(1),
                                      BandOptions{.threads = threads, .bandRows = 5}, rotation),
                  SaveFailure::None);
        int bands = 0;
        ProgressLog log;
        const bool complete = runBandRotation(
            rotation, [&bands](const std::uint8_t*, std::size_t) { return ++bands < 3; }, log.report());
        EXPECT_FALSE(complete);
        EXPECT_EQ(bands, 3) << threads << " threads";
        ASSERT_EQ(log.calls.size(), 2u);
        EXPECT_EQ(log.calls.back().first, 10);
    }
}

// Both pictures in a caller's rows, each against a guard page that faults at
// the first byte read or written past the row lying last in memory: every
// layout (top row first or last in memory, rows exactly 3 x width bytes
// apart or more), sizes of one pixel, one row and one column, widths whose
// rows end at every offset within a 4-byte word, quarter turns (copied) and
// other angles (sampled), every mode and kernel, one thread and several,
// tiles narrower than the canvas. The canvas must be the literal one, and
// the bytes between its rows untouched.
TEST(BandRotationIntoCallerRows, ReadsAndWritesNothingOutsideEitherPicturesRows)
{
    std::mt19937 random(2602);
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {1, 6}, {6, 1},  {2, 2},  {3, 3},   {2, 5},
                                                           {5, 4}, {7, 2}, {10, 9}, {13, 6}, {34, 21}, {290, 5}};
    const double angles[] = {0.0, 90.0, 180.0, 270.0, 30.0, 13.7, -101.3, 1e-9};
    std::vector<RowKernel> kernels;
    for (const RowKernel kernel : {RowKernel::Plain, RowKernel::Sse2, RowKernel::Avx2, RowKernel::Avx2Integer}) {
        if (rowKernelAvailable(kernel)) {
            kernels.push_back(kernel);
        }
    }
    int runs = 0;
    for (const auto& [width, height] : sizes) {
        // 3 x width mod 4 is 1, 2 or 3 among them, and 0 for width 4k.
        const BlobPicture picture = blobPicture(random, width, height, false, true);
        const std::string file = makeBmp(picture.fixture);
        for (const double degrees : angles) {
            for (const std::int32_t mode : {0, 1, 2, 3}) {
                const SamplingSettings settings{static_cast<Mode>(mode), picture.colours[0],
                                                picture.colours[picture.colours.size() - 1]};
                const Image literal = canvasOf(literalRotation(file, degrees, settings));
                for (int layout = 0; layout < 16; ++layout) {
                    const CallerLayout caller{(layout & 1) != 0, (layout & 2) != 0 ? std::size_t{5} : 0,
                                              (layout & 4) != 0, (layout & 8) != 0 ? std::size_t{2} : 0};
                    for (const RowKernel kernel : kernels) {
                        const std::int32_t threads = (layout + runs) % 2 == 0 ? 1 : 3;
                        // Tiles of one to four columns (0: the engine's) end
                        // inside a row, where a kernel's overrun falls on
                        // pixels of the next tile.
                        const BandOptions options{.threads = threads,
                                                  .bandRows = 1 + runs % 3,
                                                  .tileColumns = runs % 5,
                                                  .kernel = kernel,
                                                  .intoCallerRows = true};
                        ++runs;
                        ASSERT_EQ(intoCallerRowsFault(picture.fixture, degrees, settings, options, caller, literal), "")
                            << width << "x" << height << " at " << degrees << " degrees, mode " << mode << ", "
                            << rowKernelName(kernel) << ", " << threads << " threads, tiles of " << options.tileColumns
                            << " columns, source " << (caller.sourceBottomUp ? "bottom-up" : "top-down")
                            << " padded by " << caller.sourcePadding << ", target "
                            << (caller.targetBottomUp ? "bottom-up" : "top-down") << " padded by "
                            << caller.targetPadding;
                    }
                }
            }
        }
    }
}

// Red, green, blue pixels are turned as blue, green, red ones with the
// background and blend colours' red and blue swapped: every channel is
// sampled alike, so the result is the red, green, blue form of the blue,
// green, red result, in every mode, copied or sampled.
TEST(BandRotationIntoCallerRows, OtherByteOrderIsTheSwappedColours)
{
    std::mt19937 random(26);
    const auto swapped = [](Pixel pixel) { return Pixel{pixel.red, pixel.green, pixel.blue, pixel.reserved}; };
    for (const auto& [width, height] : {std::pair{23, 17}, std::pair{2, 9}, std::pair{40, 3}}) {
        const BlobPicture picture = blobPicture(random, width, height, false, true);
        BmpFixture other = picture.fixture;
        other.pixelAt = [&picture, &swapped](std::int32_t x, std::int32_t y) {
            return swapped(picture.fixture.pixelAt(x, y));
        };
        for (const double degrees : {0.0, 90.0, 180.0, 270.0, 30.0, -61.7}) {
            for (const std::int32_t mode : {0, 1, 2, 3}) {
                SCOPED_TRACE(::testing::Message() << width << "x" << height << " at " << degrees << ", mode " << mode);
                // Colours of the picture, whose red and blue differ.
                const Pixel background = picture.colours[0];
                const Pixel blend = picture.colours[1];
                ASSERT_NE(background.red, background.blue);
                const SamplingSettings settings{static_cast<Mode>(mode), background, blend};
                const SamplingSettings otherSettings{static_cast<Mode>(mode), swapped(background), swapped(blend)};
                const Image literal = canvasOf(literalRotation(makeBmp(picture.fixture), degrees, settings));
                const Image swappedLiteral =
                    makeImage(literal.width(), literal.height(),
                              [&](std::int32_t x, std::int32_t r) { return swapped(literal.at(x, r)); });
                const BandOptions options{.intoCallerRows = true};
                ASSERT_EQ(intoCallerRowsFault(picture.fixture, degrees, settings, options, CallerLayout{}, literal),
                          "");
                EXPECT_EQ(intoCallerRowsFault(other, degrees, otherSettings, options, CallerLayout{}, swappedLiteral),
                          "");
            }
        }
    }
}

// A progress report that asks to stop ends both runs there: false, no
// report after it, no band handed on after it, and (into a caller's rows)
// the rows of the bands beyond the few in flight never written.
TEST(BandRotation, StopsWhenTheProgressReportSaysSo)
{
    const BmpFixture picture{.width = 60, .height = 150};
    const std::string file = makeBmp(picture);
    BmpPixels source;
    ASSERT_EQ(readRowsFromBytes(file, source), LoadFailure::None);
    for (const std::int32_t threads : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        const BandOptions options{.threads = threads, .bandRows = 1};
        {
            BandRotation rotation;
            ASSERT_EQ(prepareBandRotation(turnFromDegrees(30), source.rows, settingsOf(1), options, rotation),
                      SaveFailure::None);
            int bands = 0;
            ProgressLog log;
            log.stopAfter = 3;
            EXPECT_FALSE(runBandRotation(
                rotation,
                [&bands](const std::uint8_t*, std::size_t) {
                    ++bands;
                    return true;
                },
                log.report()));
            EXPECT_EQ(bands, 3);
            EXPECT_EQ(log.calls.size(), 3U);
        }
        BandOptions into = options;
        into.intoCallerRows = true;
        BandRotation rotation;
        ASSERT_EQ(prepareBandRotation(turnFromDegrees(30), source.rows, settingsOf(1), into, rotation),
                  SaveFailure::None);
        const RotationPlan& plan = rotation.plan();
        ASSERT_GT(plan.canvasHeight, 100);
        GuardedRows target(plan.canvasWidth, plan.canvasHeight, 3 * static_cast<std::size_t>(plan.canvasWidth), false,
                           kTargetMarker);
        ProgressLog log;
        log.stopAfter = 3;
        EXPECT_FALSE(runBandRotationInto(rotation, CanvasRows{target.row(0), target.rowStep()}, log.report()));
        EXPECT_EQ(log.calls.size(), 3U);
        // The bands go up from the bottom row; the top half is far beyond
        // the bands a few workers have in flight.
        const auto untouched = [&](std::int32_t r) {
            const std::uint8_t* row = target.row(r);
            return std::all_of(row, row + 3 * static_cast<std::ptrdiff_t>(plan.canvasWidth),
                               [](std::uint8_t b) { return b == kTargetMarker; });
        };
        for (std::int32_t r = 0; r < plan.canvasHeight / 2; ++r) {
            ASSERT_TRUE(untouched(r)) << "row " << r << " was computed after the stop";
        }
        // The rows done before it hold their pixels.
        EXPECT_FALSE(untouched(plan.canvasHeight - 1));
    }
}

}  // namespace
}  // namespace veerix::testing
