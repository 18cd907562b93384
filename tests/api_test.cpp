// The public calls of veerix/veerix.hpp and veerix/veerix.h: the command's
// bytes from a file and from rows in memory in every layout, the order of the
// callbacks, cancelling, the refusals and the text of every cause, options
// of an older caller, the version. (tests/memory_api_test.cpp holds the
// calls for pictures in memory to the command's bytes in every layout.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "reference/bmp.h"
#include "reference/rotation.h"
#include "rotate/turn.h"
#include "test_support.h"
#include "veerix/veerix.h"
#include "veerix/veerix.hpp"

namespace veerix::testing {
namespace {

// One choice of settings in two spellings. Nothing derives one from the other, so a change to
// settings needs the same change to words, or the comparison in RotateFileWritesTheCommandsBytes
// fails. The thread count has no word here because that test sets it itself.
struct SettingsCase {
    Settings settings;
    std::vector<std::string> words;  // the same settings as the command's option words
};

std::vector<SettingsCase> settingsCases()
{
    const Colour white{255, 255, 255};
    const Colour teal{0, 128, 128};
    return {
        {apiSettings(Mode::Nearest, teal), {"-m0", "-b(0,128,128)"}},
        {apiSettings(Mode::Bilinear), {}},
        {apiSettings(Mode::Blend, white, teal), {"-m2", "-b(255,255,255)", "-d(0,128,128)"}},
        {apiSettings(Mode::ExceptBackground, white), {"-m3", "-b(255,255,255)"}},
    };
}

// A picture with background-coloured pixels in it, so that modes 2 and 3 differ from 1.
Pixel speckled(std::int32_t x, std::int32_t y)
{
    // Along a row the sum grows by 7 a step, so one pixel in every five is white. In row 0 these
    // are x = 0, 5, 10; in row 1 the first is x = 1, where 7 + 3 = 10. The white must equal the
    // background the tests pass for modes 2 and 3.
    if ((x * 7 + y * 3) % 5 == 0) {
        return Pixel{255, 255, 255, 0};
    }
    // The casts wrap modulo 256: x = 7, y = 0 gives a blue of 259 - 256 = 3. Red stays at 90, so
    // none of these pixels can turn out white by chance and be taken for background.
    return Pixel{static_cast<std::uint8_t>(x * 37 + y), static_cast<std::uint8_t>(y * 41), 90, 0};
}

// rotateFile writes exactly what the command writes, for every mode and any
// thread count.
TEST(PublicApi, RotateFileWritesTheCommandsBytes)
{
    // Both the command and the library write into this one folder, each under its own name, and
    // the loops below reuse those two names.
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 23, .height = 17, .pixelAt = speckled}));
    for (const SettingsCase& c : settingsCases()) {
        for (const double degrees : {30.0, -117.5, 90.0}) {
            // std::to_string writes six decimals, so 30 becomes "30.000000" and -117.5 becomes
            // "-117.500000". Both read back as the same double, which the byte comparison needs.
            // An angle with more decimals would reach the command rounded and the library
            // unrounded.
            std::vector<std::string> words{std::to_string(degrees), input, dir.file("command.bmp")};
            words.insert(words.end(), c.words.begin(), c.words.end());
            const RunResult run = runVeerix(words);
            ASSERT_EQ(run.exitStatus, 0) << run.standardOutput;
            // Read once for each angle and mode, before the next turn of the loop writes
            // command.bmp again. Both thread counts are held against these same bytes, so they are
            // also held against each other.
            const std::string expected = readFile(dir.file("command.bmp"));
            for (const std::int32_t threads : {1, 3}) {
                SCOPED_TRACE(::testing::Message() << degrees << " degrees, mode " << static_cast<int>(c.settings.mode)
                                                  << ", " << threads << " threads");
                // A copy, because the case itself is const and serves every angle. Only the thread
                // count differs between the copies.
                Settings settings = c.settings;
                settings.threads = threads;
                const Result result = rotateFile(degrees, input.c_str(), dir.file("api.bmp").c_str(), settings);
                // This has to stop the test, not just report. api.bmp is written again and again
                // under one name, and after a failed call the bytes of an earlier turn could still
                // stand there and compare equal.
                ASSERT_TRUE(result.ok()) << describe(result);
                EXPECT_EQ(readFile(dir.file("api.bmp")), expected);
            }
        }
    }
}

// The file's rows handed over in memory, in either order and with any
// stride, give the file's rotation in each layout: BmpFile the whole file,
// BmpRows the file without its header, RawRows those rows without padding.
TEST(PublicApi, RotateRowsGivesTheFilesRotationInEveryLayout)
{
    const std::int32_t width = 13;
    const std::int32_t height = 9;
    const std::string file = makeBmp(BmpFixture{.width = width, .height = height, .pixelAt = speckled});
    const Settings settings = apiSettings(Mode::Blend, {255, 255, 255}, {10, 20, 30});
    SamplingSettings literal;
    literal.mode = Mode::Blend;
    literal.background = Pixel{255, 255, 255, 0};
    literal.blend = Pixel{30, 20, 10, 0};
    Image source;
    ASSERT_EQ(readImageFromBytes(file, source), LoadFailure::None);
    Image turned;
    ASSERT_EQ(reference::rotateImageReference(turnFromDegrees(41), literal, source, turned), SaveFailure::None);
    const std::string expectedFile = bmpBytesOf(turned);
    const std::string expectedRows = expectedFile.substr(54);
    const std::size_t stored = (3 * static_cast<std::size_t>(turned.width()) + 3) / 4 * 4;
    std::string expectedRaw;
    for (std::size_t at = 0; at < expectedRows.size(); at += stored) {
        expectedRaw += expectedRows.substr(at, 3 * static_cast<std::size_t>(turned.width()));
    }

    for (const std::ptrdiff_t padding : {0, 1, 5}) {
        for (const bool topDown : {true, false}) {
            for (const bool negativeStride : {false, true}) {
                // Row y of the picture (0 at the top) as the caller stores it.
                const std::ptrdiff_t reach = 3 * std::ptrdiff_t{width} + padding;
                std::vector<std::uint8_t> memory(static_cast<std::size_t>(reach * height), 0xEE);
                for (std::int32_t y = 0; y < height; ++y) {
                    const std::int32_t order = topDown ? y : height - 1 - y;
                    const std::int32_t place = negativeStride ? height - 1 - order : order;
                    for (std::int32_t x = 0; x < width; ++x) {
                        const Pixel pixel = speckled(x, y);
                        std::uint8_t* bgr = memory.data() + place * reach + 3 * std::ptrdiff_t{x};
                        bgr[0] = pixel.blue;
                        bgr[1] = pixel.green;
                        bgr[2] = pixel.red;
                    }
                }
                const Rows rows{.first = memory.data() + (negativeStride ? (height - 1) * reach : 0),
                                .width = width,
                                .height = height,
                                .stride = negativeStride ? -reach : reach,
                                .topDown = topDown};
                for (const auto& [layout, expected] :
                     {std::pair{Layout::BmpFile, expectedFile}, std::pair{Layout::BmpRows, expectedRows},
                      std::pair{Layout::RawRows, expectedRaw}}) {
                    SCOPED_TRACE(::testing::Message() << "padding " << padding << (topDown ? ", top-down" : "")
                                                      << (negativeStride ? ", negative stride" : "") << ", layout "
                                                      << static_cast<int>(layout));
                    std::string bytes;
                    const Result result = rotateRows(
                        41, rows, layout,
                        [&bytes](const std::uint8_t* data, std::size_t size) {
                            bytes.append(reinterpret_cast<const char*>(data), size);
                            return true;
                        },
                        settings);
                    ASSERT_TRUE(result.ok()) << describe(result);
                    EXPECT_EQ(bytes, expected);
                }
            }
        }
    }
}

// started comes once, with the canvas, before the first band; the bands'
// reports run in order to the last row. Nothing is told when the input
// cannot be read or the output cannot be created.
TEST(PublicApi, StartedComesOnceBeforeTheBandsAndOnlyWhenTheOutputIsSettled)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 200, .height = 120}));
    std::vector<std::string> events;
    const Progress progress{
        .started = [&events](
                       std::int32_t w,
                       std::int32_t h) { events.push_back("started " + std::to_string(w) + "x" + std::to_string(h)); },
        .advanced =
            [&events](std::int32_t done, std::int32_t total) {
                events.push_back(std::to_string(done) + "/" + std::to_string(total));
                return true;
            },
    };
    const Result result = rotateFile(90, input.c_str(), dir.file("out.bmp").c_str(), Settings{}, progress);
    ASSERT_TRUE(result.ok()) << describe(result);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "started 120x200");
    EXPECT_EQ(events.back(), "200/200");
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e[0] == 's'; }), 1);

    events.clear();
    const Result missing =
        rotateFile(90, dir.file("none.bmp").c_str(), dir.file("out2.bmp").c_str(), Settings{}, progress);
    EXPECT_EQ(missing.cause, Cause::InputCannotOpen);
    const Result noFolder = rotateFile(90, input.c_str(), dir.file("no/such/folder.bmp").c_str(), Settings{}, progress);
    EXPECT_EQ(noFolder.cause, Cause::OutputCannotCreate);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fileExists(dir.file("out2.bmp")));
}

// A sink that refuses its bytes stops the rotation with a write error, which
// is not a cancel.
TEST(PublicApi, ARefusingSinkEndsInAWriteError)
{
    // Tall enough for several bands.
    const std::vector<std::uint8_t> pixels(std::size_t{3} * 40 * 300, 77);
    const Rows rows{.first = pixels.data(), .width = 40, .height = 300, .stride = 120};
    for (const Layout layout : {Layout::BmpFile, Layout::BmpRows, Layout::RawRows}) {
        int calls = 0;
        const Result result = rotateRows(
            10, rows, layout, [&calls](const std::uint8_t*, std::size_t) { return ++calls < 2; },
            apiSettings(Mode::Bilinear, {}, {}, 2));
        EXPECT_EQ(result.cause, Cause::OutputWriteError) << static_cast<int>(layout);
        EXPECT_EQ(calls, 2);
    }
}

// An exception from the sink or the progress callback comes out of the call
// as it went in, whatever the thread count: worker threads are stopped and
// joined on the way, not left to end the process.
TEST(PublicApi, AnExceptionFromACallbackComesThroughOnEveryThreadCount)
{
    const std::vector<std::uint8_t> pixels(std::size_t{3} * 40 * 300, 77);
    const Rows rows{.first = pixels.data(), .width = 40, .height = 300, .stride = 120};
    struct Refused {};
    for (const std::int32_t threads : {1, 4}) {
        for (const Layout layout : {Layout::BmpFile, Layout::RawRows}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, layout " << static_cast<int>(layout));
            int calls = 0;
            EXPECT_THROW(rotateRows(
                             10, rows, layout,
                             [&calls](const std::uint8_t*, std::size_t) {
                                 if (++calls == 3) {
                                     throw Refused{};
                                 }
                                 return true;
                             },
                             apiSettings(Mode::Bilinear, {}, {}, threads)),
                         Refused);
            EXPECT_EQ(calls, 3);
            Progress progress;
            progress.advanced = [](std::int32_t done, std::int32_t) {
                if (done > 0) {
                    throw Refused{};
                }
                return true;
            };
            EXPECT_THROW(rotateRows(
                             10, rows, layout, [](const std::uint8_t*, std::size_t) { return true; },
                             apiSettings(Mode::Bilinear, {}, {}, threads), progress),
                         Refused);
        }
    }
}

// A canvas row longer than a band may hold comes in pieces, in every layout:
// the file's bytes as the literal rotation gives them, the BMP rows, and the
// raw rows, which are those rows without their padding.
TEST(PublicApi, AWideCanvasComesInPiecesInEveryLayout)
{
    const std::int32_t width = 200001;  // 600003 bytes a row: longer than a band, and padded
    const std::int32_t height = 2;
    std::vector<std::uint8_t> pixels(std::size_t{3} * width * height);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        pixels[k] = static_cast<std::uint8_t>(k * 7 + k / 3);
    }
    const Rows rows{.first = pixels.data(), .width = width, .height = height, .stride = 3 * std::ptrdiff_t{width}};
    const Image source = makeImage(width, height, [&pixels](std::int32_t x, std::int32_t y) {
        const std::uint8_t* bgr = pixels.data() + 3 * (std::size_t{width} * static_cast<std::size_t>(y) + x);
        return Pixel{bgr[0], bgr[1], bgr[2], 0};
    });
    for (const double degrees : {0.0, 180.0}) {
        SCOPED_TRACE(degrees);
        Image turned;
        ASSERT_EQ(reference::rotateImageReference(turnFromDegrees(degrees), SamplingSettings{}, source, turned),
                  SaveFailure::None);
        const std::string expectedFile = bmpBytesOf(turned);
        const std::size_t stored = (3 * std::size_t{width} + 3) / 4 * 4;
        std::string expectedRaw;
        for (std::size_t at = 54; at < expectedFile.size(); at += stored) {
            expectedRaw += expectedFile.substr(at, 3 * std::size_t{width});
        }
        for (const auto& [layout, expected] :
             {std::pair{Layout::BmpFile, expectedFile}, std::pair{Layout::BmpRows, expectedFile.substr(54)},
              std::pair{Layout::RawRows, expectedRaw}}) {
            SCOPED_TRACE(static_cast<int>(layout));
            std::string bytes;
            int calls = 0;
            const Result result = rotateRows(degrees, rows, layout, [&](const std::uint8_t* data, std::size_t size) {
                bytes.append(reinterpret_cast<const char*>(data), size);
                ++calls;
                return true;
            });
            ASSERT_TRUE(result.ok()) << describe(result);
            const auto differ = std::mismatch(bytes.begin(), bytes.end(), expected.begin(), expected.end());
            EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes of " << expected.size()
                                           << ", first difference at " << (differ.first - bytes.begin());
            EXPECT_GE(calls, 2 * height) << "the rows did not come in pieces";
        }
    }
}

struct Refusal {
    const char* name;
    std::function<Cause()> call;
    Cause cause;
};

// Each refusal of every call, found before anything is read or made: the
// arguments first (the settings before the rest), then the limits of a file.
TEST(PublicApi, EveryCallRefusesWhatItCannotUse)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{}));
    const std::string output = dir.file("out.bmp");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const auto file = [&](double degrees, const Settings& settings, const char* in, const char* out) {
        return [=] { return rotateFile(degrees, in, out, settings).cause; };
    };
    const std::vector<std::uint8_t> pixels(std::size_t{3} * 4 * 3, 1);
    const RowSink keep = [](const std::uint8_t*, std::size_t) { return true; };
    const auto rows = [&](const Rows& given, Layout layout = Layout::BmpFile, const RowSink& sink = {},
                          const Settings& settings = {}) {
        return [=] { return rotateRows(5, given, layout, sink ? sink : keep, settings).cause; };
    };
    const Rows good{.first = pixels.data(), .width = 4, .height = 3, .stride = 12};
    const auto withOrder = [](Rows given, std::int32_t order) {
        given.order = static_cast<ByteOrder>(order);
        return given;
    };
    // The canvas of good at 5 degrees, and a target for it.
    CanvasSize canvas;
    ASSERT_TRUE(canvasSize(5, 4, 3, canvas).ok());
    std::vector<std::uint8_t> turned(std::size_t{3} * canvas.width * canvas.height);
    const TargetRows target{turned.data(), canvas.width, canvas.height, 3 * std::ptrdiff_t{canvas.width}};
    const auto pixelsCall = [&](const Rows& source, const TargetRows& into, const Settings& settings = {},
                                double degrees = 5) {
        return [=] { return rotatePixels(degrees, source, into, settings).cause; };
    };
    const auto targetWith = [&](std::uint8_t* first, std::int32_t width, std::int32_t height, std::ptrdiff_t stride,
                                std::int32_t order = 0) {
        return TargetRows{first, width, height, stride, true, static_cast<ByteOrder>(order)};
    };
    const std::int32_t huge = 1 << 24;
    const Rows wide{.first = pixels.data(), .width = huge, .height = 85, .stride = 3 * std::ptrdiff_t{huge}};
    const std::string bmpFile = makeBmp(BmpFixture{});
    const std::vector<std::uint8_t> bmp(bmpFile.begin(), bmpFile.end());
    std::vector<std::uint8_t> out(4096);
    const auto canvasOf = [](double degrees, std::int32_t width, std::int32_t height) {
        return [=] {
            CanvasSize found{1, 1, 1};
            const Cause cause = canvasSize(degrees, width, height, found).cause;
            // Nothing of a refused canvas is given.
            EXPECT_TRUE(cause == Cause::Ok || (found.width == 0 && found.height == 0 && found.bmpFileBytes == 0));
            return cause;
        };
    };

    const Refusal refusals[] = {
        {"rotateFile, a NaN angle", file(nan, {}, input.c_str(), output.c_str()), Cause::AngleNotFinite},
        {"rotateFile, an infinite angle", file(-infinity, {}, input.c_str(), output.c_str()), Cause::AngleNotFinite},
        {"rotateFile, mode 4", file(1, apiSettings(static_cast<Mode>(4)), input.c_str(), output.c_str()),
         Cause::ModeOutOfRange},
        {"rotateFile, mode -1", file(1, apiSettings(static_cast<Mode>(-1)), input.c_str(), output.c_str()),
         Cause::ModeOutOfRange},
        {"rotateFile, -1 threads", file(1, apiSettings(Mode::Bilinear, {}, {}, -1), input.c_str(), output.c_str()),
         Cause::ThreadsOutOfRange},
        {"rotateFile, 1025 threads",
         file(1, apiSettings(Mode::Bilinear, {}, {}, kMaxThreads + 1), input.c_str(), output.c_str()),
         Cause::ThreadsOutOfRange},
        {"rotateFile, no input", file(1, {}, nullptr, output.c_str()), Cause::NoPath},
        {"rotateFile, no output", file(1, {}, input.c_str(), nullptr), Cause::NoPath},
        {"rotateFile, no output and mode 4", file(1, apiSettings(static_cast<Mode>(4)), input.c_str(), nullptr),
         Cause::ModeOutOfRange},
        {"rotateRows, no sink", [&] { return rotateRows(5, good, Layout::BmpFile, RowSink{}).cause; }, Cause::NoSink},
        {"rotateRows, layout 3", rows(good, static_cast<Layout>(3)), Cause::LayoutOutOfRange},
        {"rotateRows, a stride short of the pixels",
         rows(Rows{.first = pixels.data(), .width = 4, .height = 3, .stride = 11}), Cause::BadRows},
        {"rotateRows, a negative stride short of the pixels",
         rows(Rows{.first = pixels.data(), .width = 4, .height = 3, .stride = -11}), Cause::BadRows},
        {"rotateRows, no first byte", rows(Rows{.first = nullptr, .width = 4, .height = 3, .stride = 12}),
         Cause::BadRows},
        {"rotateRows, a negative height", rows(Rows{.first = pixels.data(), .width = 4, .height = -3, .stride = 12}),
         Cause::BadRows},
        {"rotateRows, a negative width", rows(Rows{.first = pixels.data(), .width = -4, .height = 3, .stride = 12}),
         Cause::BadRows},
        {"rotateRows, a negative width and no pixels", rows(Rows{.width = -4, .height = 0}), Cause::BadRows},
        {"rotateRows, order 2", rows(withOrder(good, 2)), Cause::OrderOutOfRange},
        {"rotateRows, order -1", rows(withOrder(good, -1)), Cause::OrderOutOfRange},
        {"rotateRows, bad rows and mode 4",
         rows(Rows{.width = -4, .height = 3}, Layout::BmpFile, {}, apiSettings(static_cast<Mode>(4))),
         Cause::ModeOutOfRange},
        {"rotateRows, no pixels but 1025 rows", rows(Rows{.width = 0, .height = 1025}), Cause::InputEmptyTooLarge},
        {"rotateRows, 2^24 + 1 columns",
         rows(Rows{.first = pixels.data(), .width = huge + 1, .height = 1, .stride = 3 * std::ptrdiff_t{huge + 1}}),
         Cause::InputTooLarge},
        {"rotatePixels, bad source rows", pixelsCall(Rows{.width = 4, .height = 3, .stride = 12}, target),
         Cause::BadRows},
        {"rotatePixels, source order 5", pixelsCall(withOrder(good, 5), target), Cause::OrderOutOfRange},
        {"rotatePixels, no target", pixelsCall(good, targetWith(nullptr, canvas.width, canvas.height, 3 * std::ptrdiff_t{canvas.width})),
         Cause::BadTarget},
        {"rotatePixels, a target stride short of the pixels",
         pixelsCall(good, targetWith(turned.data(), canvas.width, canvas.height, 3 * std::ptrdiff_t{canvas.width} - 1)),
         Cause::BadTarget},
        {"rotatePixels, a negative target height",
         pixelsCall(good, targetWith(turned.data(), canvas.width, -canvas.height, 3 * std::ptrdiff_t{canvas.width})), Cause::BadTarget},
        {"rotatePixels, target order 2",
         pixelsCall(good, targetWith(turned.data(), canvas.width, canvas.height, 3 * std::ptrdiff_t{canvas.width}, 2)),
         Cause::OrderOutOfRange},
        {"rotatePixels, a target a row short",
         pixelsCall(good, targetWith(turned.data(), canvas.width, canvas.height - 1, 3 * std::ptrdiff_t{canvas.width})),
         Cause::BadTarget},
        {"rotatePixels, no target and a NaN angle", pixelsCall(good, TargetRows{}, {}, nan), Cause::AngleNotFinite},
        {"rotatePixels, a source past the limits", pixelsCall(withOrder(wide, 0), target, {}, 0), Cause::BadTarget},
        {"rotatePixels, a canvas no BMP file holds", pixelsCall(wide, target, {}, 45), Cause::CanvasTooLarge},
        {"rotateBmp, a NaN angle",
         [&] {
             std::size_t written = 0;
             return rotateBmp(nan, bmp.data(), bmp.size(), out.data(), out.size(), written).cause;
         },
         Cause::AngleNotFinite},
        {"rotateBmp, 3 threads too many",
         [&] {
             std::size_t written = 0;
             return rotateBmp(1, bmp.data(), bmp.size(), out.data(), out.size(), written,
                              apiSettings(Mode::Bilinear, {}, {}, kMaxThreads + 3))
                 .cause;
         },
         Cause::ThreadsOutOfRange},
        {"canvasSize, a NaN angle", canvasOf(nan, 4, 3), Cause::AngleNotFinite},
        {"canvasSize, a negative width", canvasOf(5, -4, 3), Cause::BadRows},
        {"canvasSize, a negative height", canvasOf(5, 4, -3), Cause::BadRows},
        {"canvasSize, 2^24 + 1 rows", canvasOf(5, 4, huge + 1), Cause::InputTooLarge},
        {"canvasSize, no columns but 1025 rows", canvasOf(5, 0, 1025), Cause::InputEmptyTooLarge},
        {"canvasSize, 40000 x 40000", canvasOf(5, 40000, 40000), Cause::InputNoRotationFits},
        {"canvasSize, 2^24 x 85 at 45 degrees", canvasOf(45, huge, 85), Cause::CanvasTooLarge},
        {"canvasSize, 2^24 x 85 unturned", canvasOf(0, huge, 85), Cause::Ok},
        {"canvasSize, no pixels", canvasOf(30, 0, 0), Cause::Ok},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.call(), r.cause) << r.name;
    }
    EXPECT_FALSE(fileExists(output));
    EXPECT_TRUE(rotateFile(1, input.c_str(), output.c_str(), apiSettings(Mode::Bilinear, {}, {}, 0)).ok());

    // No pixels is a picture too: its canvas is made, all background.
    std::string bytes;
    const Result empty = rotateRows(30, Rows{.width = 0, .height = 0}, Layout::BmpFile,
                                    [&bytes](const std::uint8_t* data, std::size_t size) {
                                        bytes.append(reinterpret_cast<const char*>(data), size);
                                        return true;
                                    });
    EXPECT_TRUE(empty.ok()) << describe(empty);
    Image nothing;
    ASSERT_TRUE(nothing.allocate(0, 0));
    Image turnedNothing;
    const SamplingSettings bilinear;
    ASSERT_EQ(reference::rotateImageReference(turnFromDegrees(30), bilinear, nothing, turnedNothing),
              SaveFailure::None);
    EXPECT_EQ(bytes, bmpBytesOf(turnedNothing));
}

struct DescribedCause {
    Cause cause;
    veerix_cause number;
    const char* text;
};

// Every cause's description, literally, from C++ and from C, and the C
// number of each cause; one table serves both.
TEST(PublicApi, EveryCauseHasItsDescription)
{
    const DescribedCause causes[] = {
        {Cause::Ok, VEERIX_OK, "done"},
        {Cause::AngleNotFinite, VEERIX_ANGLE_NOT_FINITE, "the angle is not a finite number"},
        {Cause::ModeOutOfRange, VEERIX_MODE_OUT_OF_RANGE, "the mode is not one of 0 to 3"},
        {Cause::ThreadsOutOfRange, VEERIX_THREADS_OUT_OF_RANGE, "the thread count is not one of 0 to 1024"},
        {Cause::NoPath, VEERIX_NO_PATH, "a path is missing"},
        {Cause::NoSink, VEERIX_NO_SINK, "no sink was given for the rows"},
        {Cause::BadRows, VEERIX_BAD_ROWS, "the rows are missing, of a negative size, or shorter than their pixels"},
        {Cause::LayoutOutOfRange, VEERIX_LAYOUT_OUT_OF_RANGE, "the layout is not one of the three"},
        {Cause::BadTarget, VEERIX_BAD_TARGET, "the target is not the canvas's size, or its buffer is too small"},
        {Cause::OrderOutOfRange, VEERIX_ORDER_OUT_OF_RANGE, "the byte order is not one of the two"},
        {Cause::InputCannotOpen, VEERIX_INPUT_CANNOT_OPEN, "the input file cannot be opened"},
        {Cause::InputIsFolder, VEERIX_INPUT_IS_FOLDER, "the input is a folder"},
        {Cause::InputReadError, VEERIX_INPUT_READ_ERROR, "the input cannot be read"},
        {Cause::InputChangedWhileReading, VEERIX_INPUT_CHANGED_WHILE_READING,
         "the input file changed while it was read"},
        {Cause::InputTooShort, VEERIX_INPUT_TOO_SHORT, "the input is too short for a BMP file"},
        {Cause::InputNotTwentyFourBit, VEERIX_INPUT_NOT_24_BIT, "the input is not a 24-bit picture"},
        {Cause::InputCompressed, VEERIX_INPUT_COMPRESSED, "the input is compressed"},
        {Cause::InputNegativeWidth, VEERIX_INPUT_NEGATIVE_WIDTH, "the picture has a negative width"},
        {Cause::InputImpossibleHeight, VEERIX_INPUT_IMPOSSIBLE_HEIGHT, "the picture's height is impossible"},
        {Cause::InputTooLarge, VEERIX_INPUT_TOO_LARGE, "the picture is wider or taller than 16777216 pixels"},
        {Cause::InputEmptyTooLarge, VEERIX_INPUT_EMPTY_TOO_LARGE,
         "the picture has no pixels but a side longer than 1024"},
        {Cause::InputNoRotationFits, VEERIX_INPUT_NO_ROTATION_FITS, "no rotation of the picture fits a BMP file"},
        {Cause::InputTruncated, VEERIX_INPUT_TRUNCATED, "the input's pixel rows end early"},
        {Cause::InputNoMemory, VEERIX_INPUT_NO_MEMORY, "there is not enough memory for the input"},
        {Cause::InputUnknownHeaderSize, VEERIX_INPUT_UNKNOWN_HEADER_SIZE,
         "the input's information header has a size no BMP version uses"},
        {Cause::InputTooManyOpenFiles, VEERIX_INPUT_TOO_MANY_OPEN_FILES, "too many files are open to read the input"},
        {Cause::CanvasTooLarge, VEERIX_CANVAS_TOO_LARGE, "the rotated picture is too large for a BMP file"},
        {Cause::OutputNoMemory, VEERIX_OUTPUT_NO_MEMORY, "there is not enough memory for the rotation"},
        {Cause::OutputCannotCreate, VEERIX_OUTPUT_CANNOT_CREATE, "the output file cannot be created"},
        {Cause::OutputPermissionDenied, VEERIX_OUTPUT_PERMISSION_DENIED, "the output may not be written"},
        {Cause::OutputNameTooLong, VEERIX_OUTPUT_NAME_TOO_LONG, "the output's name is too long"},
        {Cause::OutputNoSpace, VEERIX_OUTPUT_NO_SPACE, "the output's device is full"},
        {Cause::OutputFileSizeLimit, VEERIX_OUTPUT_FILE_SIZE_LIMIT, "the output passes the file-size limit"},
        {Cause::OutputWriteError, VEERIX_OUTPUT_WRITE_ERROR, "the output cannot be written"},
        {Cause::OutputNotWritable, VEERIX_OUTPUT_NOT_WRITABLE, "the output names a descriptor not open for writing"},
        {Cause::OutputTooManyOpenFiles, VEERIX_OUTPUT_TOO_MANY_OPEN_FILES,
         "too many files are open to write the output"},
        {Cause::OutputReadOnlyFileSystem, VEERIX_OUTPUT_READ_ONLY_FILE_SYSTEM, "the output's file system is read-only"},
        {Cause::OutputIsFolder, VEERIX_OUTPUT_IS_FOLDER, "the output is a folder"},
        {Cause::Cancelled, VEERIX_CANCELLED, "the rotation was cancelled"},
    };
    for (const DescribedCause& c : causes) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(static_cast<int>(c.cause), static_cast<int>(c.number));
        EXPECT_STREQ(describe(c.cause), c.text);
        EXPECT_STREQ(describe(Result{c.cause, 0}), c.text);
        EXPECT_STREQ(veerix_strerror(c.number), c.text);
    }
    for (const int number : {-1, 10, 99, 100, 117, 200, 213, 300, 302}) {
        EXPECT_STREQ(describe(static_cast<Cause>(number)), "no such cause") << number;
        EXPECT_STREQ(veerix_strerror(static_cast<veerix_cause>(number)), "no such cause") << number;
    }
}

// What collect keeps between calls. The C interface has no closures, so a pointer to this travels
// through the context argument.
struct CollectedBytes {
    std::string bytes;
    int calls = 0;
};

// The context must point to a CollectedBytes, as the cast cannot check it. The return value is 1
// for the first 999 calls and 0 from the 1000th on, and calls runs on when the same object is
// passed to several rotations.
int collect(void* context, const std::uint8_t* bytes, std::size_t size)
{
    auto* collected = static_cast<CollectedBytes*>(context);
    collected->bytes.append(reinterpret_cast<const char*>(bytes), size);
    return ++collected->calls < 1000 ? 1 : 0;
}

// What the C callbacks were told.
struct Told {
    int started = 0;
    std::int32_t width = -1;
    std::int32_t height = -1;
    int progress = 0;
    std::int32_t done = -1;
    std::int32_t total = -1;
    int cancelAt = 0;  // the progress report that answers 0; 0 for none
};

void startedInC(void* context, std::int32_t width, std::int32_t height)
{
    auto* told = static_cast<Told*>(context);
    ++told->started;
    told->width = width;
    told->height = height;
}

int progressInC(void* context, std::int32_t done, std::int32_t total)
{
    auto* told = static_cast<Told*>(context);
    told->done = done;
    told->total = total;
    return ++told->progress == told->cancelAt ? 0 : 1;
}

// The C calls give the C++ calls' bytes and causes, with the callbacks and
// the context of their options.
TEST(PublicApi, TheCCallsGiveTheSameBytesAndCauses)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string file = makeBmp(BmpFixture{.width = 19, .height = 11, .pixelAt = speckled});
    writeFile(input, file);
    veerix_options options;
    veerix_default_options(&options, sizeof options);
    EXPECT_EQ(options.size, sizeof options);
    EXPECT_EQ(options.mode, VEERIX_MODE_BILINEAR);
    EXPECT_EQ(options.threads, 1);
    EXPECT_EQ(options.started, nullptr);
    EXPECT_EQ(options.progress, nullptr);
    EXPECT_EQ(options.context, nullptr);
    options.mode = VEERIX_MODE_EXCEPT_BACKGROUND;
    options.background = veerix_colour{255, 255, 255};
    Told told;
    options.started = startedInC;
    options.progress = progressInC;
    options.context = &told;
    const Settings settings = apiSettings(Mode::ExceptBackground, {255, 255, 255});

    ASSERT_TRUE(rotateFile(-63, input.c_str(), dir.file("cpp.bmp").c_str(), settings).ok());
    ASSERT_EQ(veerix_rotate_file(-63, input.c_str(), dir.file("c.bmp").c_str(), &options), VEERIX_OK);
    const std::string expected = readFile(dir.file("cpp.bmp"));
    EXPECT_EQ(readFile(dir.file("c.bmp")), expected);
    EXPECT_EQ(told.started, 1);
    EXPECT_EQ(told.width, static_cast<std::int32_t>(fieldAt(expected, 18)));
    EXPECT_EQ(told.height, static_cast<std::int32_t>(fieldAt(expected, 22)));
    EXPECT_GT(told.total, 0);
    EXPECT_EQ(told.done, told.total);

    BmpPixels loaded;
    ASSERT_EQ(readRowsFromBytes(file, loaded), LoadFailure::None);
    const veerix_rows rows{loaded.rows.top, loaded.rows.width, loaded.rows.height, loaded.rows.rowStep, 1,
                           VEERIX_ORDER_BGR};
    CollectedBytes collected;
    told = Told{};
    ASSERT_EQ(veerix_rotate_rows(-63, &rows, VEERIX_LAYOUT_BMP_FILE, collect, &collected, &options), VEERIX_OK);
    EXPECT_EQ(collected.bytes, expected);
    EXPECT_EQ(told.started, 1);
    EXPECT_EQ(told.done, told.total);

    EXPECT_EQ(veerix_rotate_rows(-63, &rows, VEERIX_LAYOUT_BMP_FILE, nullptr, nullptr, &options), VEERIX_NO_SINK);
    EXPECT_EQ(veerix_rotate_rows(-63, nullptr, VEERIX_LAYOUT_BMP_FILE, collect, &collected, &options), VEERIX_BAD_ROWS);
    EXPECT_EQ(veerix_rotate_rows(-63, &rows, static_cast<veerix_layout>(9), collect, &collected, nullptr),
              VEERIX_LAYOUT_OUT_OF_RANGE);
    std::vector<std::uint8_t> target(std::size_t{3} * told.width * told.height);
    const veerix_target_rows into{target.data(), told.width, told.height, 3 * std::ptrdiff_t{told.width}, 1, 0};
    EXPECT_EQ(veerix_rotate_pixels(-63, nullptr, &into, &options), VEERIX_BAD_ROWS);
    EXPECT_EQ(veerix_rotate_pixels(-63, &rows, nullptr, &options), VEERIX_BAD_TARGET);
    told = Told{};
    EXPECT_EQ(veerix_rotate_pixels(-63, &rows, &into, &options), VEERIX_OK);
    EXPECT_EQ(told.started, 1);
    EXPECT_EQ(told.done, told.total);
    told = Told{};
    std::vector<std::uint8_t> turnedFile(expected.size());
    std::size_t written = 0;
    EXPECT_EQ(
        veerix_rotate_bmp(-63, file.data(), file.size(), turnedFile.data(), turnedFile.size(), &written, &options),
        VEERIX_OK);
    EXPECT_EQ(std::string(turnedFile.begin(), turnedFile.end()), expected);
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(told.started, 1);
    EXPECT_EQ(told.done, told.total);
    options.mode = 9;
    // Several faults at once give the cause the C++ call gives: the settings first.
    EXPECT_EQ(veerix_rotate_rows(-63, nullptr, VEERIX_LAYOUT_BMP_FILE, nullptr, nullptr, &options),
              VEERIX_MODE_OUT_OF_RANGE);
    EXPECT_EQ(veerix_rotate_pixels(-63, nullptr, nullptr, &options), VEERIX_MODE_OUT_OF_RANGE);
    EXPECT_EQ(veerix_rotate_file(1, input.c_str(), dir.file("c.bmp").c_str(), &options), VEERIX_MODE_OUT_OF_RANGE);
    EXPECT_EQ(veerix_rotate_bmp(1, file.data(), file.size(), target.data(), target.size(), nullptr, &options),
              VEERIX_MODE_OUT_OF_RANGE);
    EXPECT_EQ(veerix_rotate_file(1, dir.file("none.bmp").c_str(), dir.file("c.bmp").c_str(), nullptr),
              VEERIX_INPUT_CANNOT_OPEN);
    EXPECT_EQ(veerix_rotate_file(1, input.c_str(), dir.file("none/c.bmp").c_str(), nullptr),
              VEERIX_OUTPUT_CANNOT_CREATE);
    EXPECT_EQ(veerix_rotate_file(1, nullptr, dir.file("c.bmp").c_str(), nullptr), VEERIX_NO_PATH);
    EXPECT_EQ(veerix_canvas_size(1, 19, 11, nullptr), VEERIX_OK);
}

// A progress report that answers false cancels: the call computes no further
// band, tells nothing more and ends with Cancelled, not a write error; a file
// call leaves the old output and nothing else, even when the last report
// cancels, once every row is written. Through both APIs, on one thread and
// on several.
TEST(PublicApi, AProgressReportCancelsTheCallThroughEitherApi)
{
    TempDir dir;
    const std::int32_t width = 40;
    const std::int32_t height = 300;  // several bands
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = width, .height = height}));
    const std::string output = dir.file("out.bmp");
    const std::string old = "the old output";
    writeFile(output, old);
    const std::vector<std::string> before = listDirectory(dir.path());
    std::vector<std::uint8_t> pixels(std::size_t{3} * width * height, 77);
    const Rows rows{.first = pixels.data(), .width = width, .height = height, .stride = 3 * std::ptrdiff_t{width}};
    CanvasSize canvas;
    ASSERT_TRUE(canvasSize(10, width, height, canvas).ok());
    std::vector<std::uint8_t> target(std::size_t{3} * canvas.width * canvas.height);
    const TargetRows into{target.data(), canvas.width, canvas.height, 3 * std::ptrdiff_t{canvas.width}};
    const std::string bmpFile = readFile(input);
    const std::vector<std::uint8_t> bmp(bmpFile.begin(), bmpFile.end());
    std::vector<std::uint8_t> out(canvas.bmpFileBytes);

    for (const std::int32_t threads : {1, 4}) {
        // The reports of a whole run, to cancel at the first and at the last.
        int reports = 0;
        Progress counting;
        counting.advanced = [&reports](std::int32_t, std::int32_t) { return ++reports > 0; };
        ASSERT_TRUE(rotatePixels(10, rows, into, apiSettings(Mode::Bilinear, {}, {}, threads), counting).ok());
        ASSERT_GT(reports, 2);
        for (const int cancelAt : {1, reports}) {
            SCOPED_TRACE(::testing::Message()
                         << threads << " threads, cancelled at report " << cancelAt << " of " << reports);
            const Settings settings = apiSettings(Mode::Bilinear, {}, {}, threads);
            int told = 0;
            int sinkCalls = 0;
            int sinkCallsAfter = -1;
            Progress progress;
            progress.advanced = [&](std::int32_t, std::int32_t) {
                if (++told == cancelAt) {
                    sinkCallsAfter = sinkCalls;
                    return false;
                }
                return true;
            };
            const RowSink sink = [&sinkCalls](const std::uint8_t*, std::size_t) { return ++sinkCalls > 0; };
            std::size_t written = 7;
            const std::vector<std::pair<const char*, std::function<Result()>>> calls = {
                {"rotateFile", [&] { return rotateFile(10, input.c_str(), output.c_str(), settings, progress); }},
                {"rotatePixels", [&] { return rotatePixels(10, rows, into, settings, progress); }},
                {"rotateBmp",
                 [&] {
                     return rotateBmp(10, bmp.data(), bmp.size(), out.data(), out.size(), written, settings, progress);
                 }},
                {"rotateRows", [&] { return rotateRows(10, rows, Layout::RawRows, sink, settings, progress); }},
            };
            for (const auto& [name, call] : calls) {
                told = 0;
                sinkCalls = 0;
                EXPECT_EQ(call().cause, Cause::Cancelled) << name;
                EXPECT_EQ(told, cancelAt) << name << ": told after the cancel";
                EXPECT_EQ(sinkCalls, sinkCallsAfter) << name << ": the sink was handed bytes after the cancel";
            }
            EXPECT_EQ(written, 0u);
            EXPECT_EQ(readFile(output), old);
            EXPECT_EQ(listDirectory(dir.path()), before);

            veerix_options options;
            veerix_default_options(&options, sizeof options);
            options.threads = threads;
            Told toldInC;
            toldInC.cancelAt = cancelAt;
            options.progress = progressInC;
            options.context = &toldInC;
            EXPECT_EQ(veerix_rotate_file(10, input.c_str(), output.c_str(), &options), VEERIX_CANCELLED);
            EXPECT_EQ(toldInC.progress, cancelAt);
            EXPECT_EQ(readFile(output), old);
            EXPECT_EQ(listDirectory(dir.path()), before);
            const veerix_rows cRows{rows.first, width, height, rows.stride, 1, VEERIX_ORDER_BGR};
            const veerix_target_rows cInto{into.first, into.width, into.height, into.stride, 1, VEERIX_ORDER_BGR};
            toldInC.progress = 0;
            EXPECT_EQ(veerix_rotate_pixels(10, &cRows, &cInto, &options), VEERIX_CANCELLED);
            toldInC.progress = 0;
            EXPECT_EQ(veerix_rotate_bmp(10, bmp.data(), bmp.size(), out.data(), out.size(), &written, &options),
                      VEERIX_CANCELLED);
            EXPECT_EQ(written, 0u);
            toldInC.progress = 0;
            CollectedBytes collected;
            EXPECT_EQ(veerix_rotate_rows(10, &cRows, VEERIX_LAYOUT_BMP_ROWS, collect, &collected, &options),
                      VEERIX_CANCELLED);
            EXPECT_EQ(toldInC.progress, cancelAt);
        }
    }
}

// A caller built against an older header gives a shorter options record:
// veerix_default_options fills only what it holds, and the calls read no
// field past its size, whatever lies there. A newer caller's longer record
// is filled as far as the library knows it.
TEST(PublicApi, OptionsOfAnOlderCallerAreReadOnlyAsFarAsTheirSize)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 19, .height = 11, .pixelAt = speckled}));
    ASSERT_TRUE(
        rotateFile(30, input.c_str(), dir.file("nearest.bmp").c_str(), apiSettings(Mode::Nearest, {1, 2, 3})).ok());
    ASSERT_TRUE(rotateFile(30, input.c_str(), dir.file("default.bmp").c_str()).ok());

    // A record as a caller that knew the fields up to the thread count has it,
    // with more bytes after it in the caller's memory.
    const std::size_t older = offsetof(veerix_options, started);
    struct {
        veerix_options options;
        unsigned char after[16];
    } memory{};
    std::memset(&memory, 0xAB, sizeof memory);
    veerix_default_options(&memory.options, older);
    EXPECT_EQ(memory.options.size, older);
    EXPECT_EQ(memory.options.mode, VEERIX_MODE_BILINEAR);
    EXPECT_EQ(memory.options.threads, 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&memory);
    EXPECT_TRUE(std::all_of(bytes + older, bytes + sizeof memory, [](unsigned char b) { return b == 0xAB; }))
        << "veerix_default_options wrote past the size it was given";

    // The fields past the size hold a callback that must not be called.
    Told told;
    memory.options.started = startedInC;
    memory.options.progress = progressInC;
    memory.options.context = &told;
    memory.options.mode = VEERIX_MODE_NEAREST;
    memory.options.background = veerix_colour{1, 2, 3};
    ASSERT_EQ(veerix_rotate_file(30, input.c_str(), dir.file("older.bmp").c_str(), &memory.options), VEERIX_OK);
    EXPECT_EQ(readFile(dir.file("older.bmp")), readFile(dir.file("nearest.bmp")));
    EXPECT_EQ(told.started, 0);
    EXPECT_EQ(told.progress, 0);

    // Only the size: even a mode that would be refused is not read.
    memory.options.size = sizeof(std::size_t);
    memory.options.mode = 9;
    ASSERT_EQ(veerix_rotate_file(30, input.c_str(), dir.file("oldest.bmp").c_str(), &memory.options), VEERIX_OK);
    EXPECT_EQ(readFile(dir.file("oldest.bmp")), readFile(dir.file("default.bmp")));

    // Callbacks held, their context not: they are told a null context.
    memory.options.mode = VEERIX_MODE_BILINEAR;
    memory.options.size = offsetof(veerix_options, context);
    memory.options.started = nullptr;
    memory.options.progress = [](void* context, std::int32_t, std::int32_t) { return context == nullptr ? 1 : 0; };
    EXPECT_EQ(veerix_rotate_file(30, input.c_str(), dir.file("context.bmp").c_str(), &memory.options), VEERIX_OK);

    // A newer caller's longer record: the part the library knows.
    std::memset(&memory, 0xAB, sizeof memory);
    veerix_default_options(&memory.options, sizeof memory);
    EXPECT_EQ(memory.options.size, sizeof(veerix_options));
    EXPECT_EQ(memory.options.progress, nullptr);
    EXPECT_TRUE(
        std::all_of(memory.after, memory.after + sizeof memory.after, [](unsigned char b) { return b == 0xAB; }));
    // Too short for the size field itself: nothing is written.
    std::memset(&memory, 0xAB, sizeof memory);
    veerix_default_options(&memory.options, sizeof(std::size_t) - 1);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof memory, [](unsigned char b) { return b == 0xAB; }));
    veerix_default_options(nullptr, sizeof memory.options);
}

// The version the library runs with is the one its header names.
TEST(PublicApi, TheVersionIsTheHeadersAtRunTime)
{
    EXPECT_STREQ(veerix_version(), VEERIX_VERSION_STRING);
    EXPECT_EQ(std::string(VEERIX_VERSION_STRING), std::to_string(VEERIX_VERSION_MAJOR) + "." +
                                                      std::to_string(VEERIX_VERSION_MINOR) + "." +
                                                      std::to_string(VEERIX_VERSION_PATCH));
    EXPECT_EQ(VEERIX_VERSION_MAJOR, 2);
}

}  // namespace
}  // namespace veerix::testing
