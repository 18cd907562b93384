// The public calls of veerix/veerix.hpp and veerix/veerix.h: the command's
// bytes from a file and from rows in memory in every layout, the order of the
// callbacks, the refusals and the text of every cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// A settings record field by field (designated initializers that leave
// fields out draw -Wmissing-field-initializers from g++).
Settings settingsOf(Mode mode, Colour background = {}, Colour blend = {}, std::int32_t threads = 1)
{
    Settings settings;
    settings.mode = mode;
    settings.background = background;
    settings.blend = blend;
    settings.threads = threads;
    return settings;
}

struct SettingsCase {
    Settings settings;
    std::vector<std::string> words;  // the same settings as the command's option words
};

std::vector<SettingsCase> settingsCases()
{
    const Colour white{255, 255, 255};
    const Colour teal{0, 128, 128};
    return {
        {settingsOf(Mode::Nearest, teal), {"-m0", "-b(0,128,128)"}},
        {settingsOf(Mode::Bilinear), {}},
        {settingsOf(Mode::Blend, white, teal), {"-m2", "-b(255,255,255)", "-d(0,128,128)"}},
        {settingsOf(Mode::ExceptBackground, white), {"-m3", "-b(255,255,255)"}},
    };
}

// A picture with background-coloured pixels in it, so that modes 2 and 3 differ from 1.
Pixel speckled(std::int32_t x, std::int32_t y)
{
    if ((x * 7 + y * 3) % 5 == 0) {
        return Pixel{255, 255, 255, 0};
    }
    return Pixel{static_cast<std::uint8_t>(x * 37 + y), static_cast<std::uint8_t>(y * 41), 90, 0};
}

// rotateFile writes exactly what the command writes, for every mode and any
// thread count.
TEST(PublicApi, RotateFileWritesTheCommandsBytes)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 23, .height = 17, .pixelAt = speckled}));
    for (const SettingsCase& c : settingsCases()) {
        for (const double degrees : {30.0, -117.5, 90.0}) {
            std::vector<std::string> words{std::to_string(degrees), input, dir.file("command.bmp")};
            words.insert(words.end(), c.words.begin(), c.words.end());
            const RunResult run = runVeerix(words);
            ASSERT_EQ(run.exitStatus, 0) << run.standardOutput;
            const std::string expected = readFile(dir.file("command.bmp"));
            for (const std::int32_t threads : {1, 3}) {
                SCOPED_TRACE(::testing::Message() << degrees << " degrees, mode " << static_cast<int>(c.settings.mode)
                                                  << ", " << threads << " threads");
                Settings settings = c.settings;
                settings.threads = threads;
                const Result result = rotateFile(degrees, input.c_str(), dir.file("api.bmp").c_str(), settings);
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
    const Settings settings = settingsOf(Mode::Blend, {255, 255, 255}, {10, 20, 30});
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
        .advanced = [&events](
                        std::int32_t done,
                        std::int32_t total) { events.push_back(std::to_string(done) + "/" + std::to_string(total)); },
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
    EXPECT_EQ(missing.load, LoadFailure::CannotOpen);
    EXPECT_EQ(missing.save, SaveFailure::None);
    const Result noFolder = rotateFile(90, input.c_str(), dir.file("no/such/folder.bmp").c_str(), Settings{}, progress);
    EXPECT_EQ(noFolder.load, LoadFailure::None);
    EXPECT_EQ(noFolder.save, SaveFailure::CannotCreate);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fileExists(dir.file("out2.bmp")));
}

// A sink that refuses its bytes stops the rotation with WriteError; a file
// whose output cannot be written keeps what stood at the path.
TEST(PublicApi, ARefusingSinkEndsInAWriteError)
{
    // Tall enough for several bands.
    const std::vector<std::uint8_t> pixels(std::size_t{3} * 40 * 300, 77);
    const Rows rows{.first = pixels.data(), .width = 40, .height = 300, .stride = 120};
    for (const Layout layout : {Layout::BmpFile, Layout::BmpRows, Layout::RawRows}) {
        int calls = 0;
        const Result result = rotateRows(
            10, rows, layout, [&calls](const std::uint8_t*, std::size_t) { return ++calls < 2; },
            settingsOf(Mode::Bilinear, {}, {}, 2));
        EXPECT_EQ(result.save, SaveFailure::WriteError) << static_cast<int>(layout);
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
                             settingsOf(Mode::Bilinear, {}, {}, threads)),
                         Refused);
            EXPECT_EQ(calls, 3);
            Progress progress;
            progress.advanced = [](std::int32_t done, std::int32_t) {
                if (done > 0) {
                    throw Refused{};
                }
            };
            EXPECT_THROW(rotateRows(
                             10, rows, layout, [](const std::uint8_t*, std::size_t) { return true; },
                             settingsOf(Mode::Bilinear, {}, {}, threads), progress),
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

// Each refusal of the arguments, found before anything is read.
TEST(PublicApi, RefusesArgumentsItCannotUse)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{}));
    const std::string output = dir.file("out.bmp");
    const auto file = [&](double degrees, const Settings& settings, const char* in, const char* out) {
        return rotateFile(degrees, in, out, settings).argument;
    };
    EXPECT_EQ(file(std::numeric_limits<double>::quiet_NaN(), {}, input.c_str(), output.c_str()),
              ArgumentFailure::AngleNotFinite);
    EXPECT_EQ(file(std::numeric_limits<double>::infinity(), {}, input.c_str(), output.c_str()),
              ArgumentFailure::AngleNotFinite);
    EXPECT_EQ(file(1, settingsOf(static_cast<Mode>(4)), input.c_str(), output.c_str()),
              ArgumentFailure::ModeOutOfRange);
    EXPECT_EQ(file(1, settingsOf(static_cast<Mode>(-1)), input.c_str(), output.c_str()),
              ArgumentFailure::ModeOutOfRange);
    EXPECT_EQ(file(1, settingsOf(Mode::Bilinear, {}, {}, -1), input.c_str(), output.c_str()),
              ArgumentFailure::ThreadsOutOfRange);
    EXPECT_EQ(file(1, settingsOf(Mode::Bilinear, {}, {}, kMaxThreads + 1), input.c_str(), output.c_str()),
              ArgumentFailure::ThreadsOutOfRange);
    EXPECT_EQ(file(1, {}, nullptr, output.c_str()), ArgumentFailure::NoPath);
    EXPECT_EQ(file(1, {}, input.c_str(), nullptr), ArgumentFailure::NoPath);
    EXPECT_FALSE(fileExists(output));
    EXPECT_TRUE(file(1, settingsOf(Mode::Bilinear, {}, {}, 0), input.c_str(), output.c_str()) == ArgumentFailure::None);

    const std::vector<std::uint8_t> pixels(std::size_t{3} * 4 * 3, 1);
    const RowSink keep = [](const std::uint8_t*, std::size_t) { return true; };
    const auto rows = [&](const Rows& given, Layout layout, const RowSink& sink) {
        return rotateRows(5, given, layout, sink);
    };
    const Rows good{.first = pixels.data(), .width = 4, .height = 3, .stride = 12};
    EXPECT_TRUE(rows(good, Layout::BmpFile, keep).ok());
    EXPECT_EQ(rows(good, Layout::BmpFile, {}).argument, ArgumentFailure::NoSink);
    EXPECT_EQ(rows(good, static_cast<Layout>(3), keep).argument, ArgumentFailure::LayoutOutOfRange);
    EXPECT_EQ(rows(Rows{.first = pixels.data(), .width = 4, .height = 3, .stride = 11}, Layout::BmpFile, keep).argument,
              ArgumentFailure::BadRows);
    EXPECT_EQ(
        rows(Rows{.first = pixels.data(), .width = 4, .height = 3, .stride = -11}, Layout::BmpFile, keep).argument,
        ArgumentFailure::BadRows);
    EXPECT_EQ(rows(Rows{.first = nullptr, .width = 4, .height = 3, .stride = 12}, Layout::BmpFile, keep).argument,
              ArgumentFailure::BadRows);
    EXPECT_EQ(
        rows(Rows{.first = pixels.data(), .width = 4, .height = -3, .stride = 12}, Layout::BmpFile, keep).argument,
        ArgumentFailure::BadRows);
    // Rows in memory meet the limits of a file.
    EXPECT_EQ(rows(Rows{.first = pixels.data(), .width = -4, .height = 3, .stride = 12}, Layout::BmpFile, keep).load,
              LoadFailure::NegativeWidth);
    EXPECT_EQ(rows(Rows{.width = 0, .height = 1025}, Layout::BmpFile, keep).load, LoadFailure::EmptyTooLarge);
    EXPECT_EQ(rows(Rows{.first = pixels.data(),
                        .width = (1 << 24) + 1,
                        .height = 1,
                        .stride = 3 * std::ptrdiff_t{(1 << 24) + 1}},
                   Layout::BmpFile, keep)
                  .load,
              LoadFailure::TooLarge);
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
    Image turned;
    const SamplingSettings bilinear;
    ASSERT_EQ(reference::rotateImageReference(turnFromDegrees(30), bilinear, nothing, turned), SaveFailure::None);
    EXPECT_EQ(bytes, bmpBytesOf(turned));
}

Result withArgument(ArgumentFailure failure)
{
    Result result;
    result.argument = failure;
    return result;
}
Result withLoad(LoadFailure failure)
{
    Result result;
    result.load = failure;
    return result;
}
Result withSave(SaveFailure failure)
{
    Result result;
    result.save = failure;
    return result;
}

struct DescribedCause {
    Result result;
    veerix_cause cause;
    const char* text;
};

// Every cause's description, literally, from C++ and from C, and the C
// number of each cause.
TEST(PublicApi, EveryCauseHasItsDescription)
{
    const DescribedCause causes[] = {
        {Result{}, VEERIX_OK, "done"},
        {withArgument(ArgumentFailure::AngleNotFinite), VEERIX_ANGLE_NOT_FINITE, "the angle is not a finite number"},
        {withArgument(ArgumentFailure::ModeOutOfRange), VEERIX_MODE_OUT_OF_RANGE, "the mode is not one of 0 to 3"},
        {withArgument(ArgumentFailure::ThreadsOutOfRange), VEERIX_THREADS_OUT_OF_RANGE,
         "the thread count is not one of 0 to 1024"},
        {withArgument(ArgumentFailure::NoPath), VEERIX_NO_PATH, "a path is missing"},
        {withArgument(ArgumentFailure::NoSink), VEERIX_NO_SINK, "no sink was given for the rows"},
        {withArgument(ArgumentFailure::BadRows), VEERIX_BAD_ROWS, "the rows are missing, or shorter than their pixels"},
        {withArgument(ArgumentFailure::LayoutOutOfRange), VEERIX_LAYOUT_OUT_OF_RANGE,
         "the layout is not one of the three"},
        {withLoad(LoadFailure::CannotOpen), VEERIX_INPUT_CANNOT_OPEN, "the input file cannot be opened"},
        {withLoad(LoadFailure::IsFolder), VEERIX_INPUT_IS_FOLDER, "the input is a folder"},
        {withLoad(LoadFailure::ReadError), VEERIX_INPUT_READ_ERROR, "the input cannot be read"},
        {withLoad(LoadFailure::ChangedWhileReading), VEERIX_INPUT_CHANGED_WHILE_READING,
         "the input file changed while it was read"},
        {withLoad(LoadFailure::TooShort), VEERIX_INPUT_TOO_SHORT, "the input is too short for a BMP file"},
        {withLoad(LoadFailure::NotTwentyFourBit), VEERIX_INPUT_NOT_24_BIT, "the input is not a 24-bit picture"},
        {withLoad(LoadFailure::Compressed), VEERIX_INPUT_COMPRESSED, "the input is compressed"},
        {withLoad(LoadFailure::NegativeWidth), VEERIX_INPUT_NEGATIVE_WIDTH, "the picture has a negative width"},
        {withLoad(LoadFailure::ImpossibleHeight), VEERIX_INPUT_IMPOSSIBLE_HEIGHT, "the picture's height is impossible"},
        {withLoad(LoadFailure::TooLarge), VEERIX_INPUT_TOO_LARGE,
         "the picture is wider or taller than 16777216 pixels"},
        {withLoad(LoadFailure::EmptyTooLarge), VEERIX_INPUT_EMPTY_TOO_LARGE,
         "the picture has no pixels but a side longer than 1024"},
        {withLoad(LoadFailure::NoRotationFits), VEERIX_INPUT_NO_ROTATION_FITS,
         "no rotation of the picture fits a BMP file"},
        {withLoad(LoadFailure::Truncated), VEERIX_INPUT_TRUNCATED, "the input's pixel rows end early"},
        {withLoad(LoadFailure::NoMemory), VEERIX_INPUT_NO_MEMORY, "there is not enough memory for the input"},
        {withLoad(LoadFailure::UnknownHeaderSize), VEERIX_INPUT_UNKNOWN_HEADER_SIZE,
         "the input's information header has a size no BMP version uses"},
        {withSave(SaveFailure::CanvasTooLarge), VEERIX_CANVAS_TOO_LARGE,
         "the rotated picture is too large for a BMP file"},
        {withSave(SaveFailure::NoMemory), VEERIX_OUTPUT_NO_MEMORY, "there is not enough memory for the rotation"},
        {withSave(SaveFailure::CannotCreate), VEERIX_OUTPUT_CANNOT_CREATE, "the output file cannot be created"},
        {withSave(SaveFailure::PermissionDenied), VEERIX_OUTPUT_PERMISSION_DENIED, "the output may not be written"},
        {withSave(SaveFailure::NameTooLong), VEERIX_OUTPUT_NAME_TOO_LONG, "the output's name is too long"},
        {withSave(SaveFailure::NoSpace), VEERIX_OUTPUT_NO_SPACE, "the output's device is full"},
        {withSave(SaveFailure::FileSizeLimit), VEERIX_OUTPUT_FILE_SIZE_LIMIT, "the output passes the file-size limit"},
        {withSave(SaveFailure::WriteError), VEERIX_OUTPUT_WRITE_ERROR, "the output cannot be written"},
        {withSave(SaveFailure::NotWritable), VEERIX_OUTPUT_NOT_WRITABLE,
         "the output names a descriptor not open for writing"},
        {withLoad(LoadFailure::TooManyOpenFiles), VEERIX_INPUT_TOO_MANY_OPEN_FILES,
         "too many files are open to read the input"},
        {withSave(SaveFailure::TooManyOpenFiles), VEERIX_OUTPUT_TOO_MANY_OPEN_FILES,
         "too many files are open to write the output"},
        {withSave(SaveFailure::ReadOnlyFileSystem), VEERIX_OUTPUT_READ_ONLY_FILE_SYSTEM,
         "the output's file system is read-only"},
        {withSave(SaveFailure::IsFolder), VEERIX_OUTPUT_IS_FOLDER, "the output is a folder"},
    };
    for (const DescribedCause& c : causes) {
        EXPECT_STREQ(describe(c.result), c.text);
        EXPECT_STREQ(veerix_strerror(c.cause), c.text);
    }
    EXPECT_STREQ(veerix_strerror(static_cast<veerix_cause>(99)), "no such cause");
    EXPECT_STREQ(veerix_strerror(static_cast<veerix_cause>(-1)), "no such cause");
    EXPECT_STREQ(veerix_strerror(static_cast<veerix_cause>(213)), "no such cause");
    EXPECT_STREQ(veerix_strerror(static_cast<veerix_cause>(117)), "no such cause");
}

struct CollectedBytes {
    std::string bytes;
    int calls = 0;
};

int collect(void* context, const std::uint8_t* bytes, std::size_t size)
{
    auto* collected = static_cast<CollectedBytes*>(context);
    collected->bytes.append(reinterpret_cast<const char*>(bytes), size);
    return ++collected->calls < 1000 ? 1 : 0;
}

void countRows(void* context, std::int32_t done, std::int32_t total)
{
    auto* last = static_cast<std::pair<std::int32_t, std::int32_t>*>(context);
    *last = {done, total};
}

// The C calls give the C++ calls' bytes and causes.
TEST(PublicApi, TheCCallsGiveTheSameBytesAndCauses)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string file = makeBmp(BmpFixture{.width = 19, .height = 11, .pixelAt = speckled});
    writeFile(input, file);
    veerix_options options;
    veerix_default_options(&options);
    EXPECT_EQ(options.mode, VEERIX_MODE_BILINEAR);
    EXPECT_EQ(options.threads, 1);
    options.mode = VEERIX_MODE_EXCEPT_BACKGROUND;
    options.background = veerix_colour{255, 255, 255};
    const Settings settings = settingsOf(Mode::ExceptBackground, {255, 255, 255});

    ASSERT_TRUE(rotateFile(-63, input.c_str(), dir.file("cpp.bmp").c_str(), settings).ok());
    std::pair<std::int32_t, std::int32_t> last{0, 0};
    ASSERT_EQ(veerix_rotate_file(-63, input.c_str(), dir.file("c.bmp").c_str(), &options, countRows, &last), VEERIX_OK);
    EXPECT_EQ(readFile(dir.file("c.bmp")), readFile(dir.file("cpp.bmp")));
    EXPECT_GT(last.second, 0);
    EXPECT_EQ(last.first, last.second);

    BmpPixels loaded;
    ASSERT_EQ(readRowsFromBytes(file, loaded), LoadFailure::None);
    const veerix_rows rows{loaded.rows.top, loaded.rows.width, loaded.rows.height, loaded.rows.rowStep, 1};
    CollectedBytes collected;
    ASSERT_EQ(veerix_rotate_rows(-63, &rows, VEERIX_LAYOUT_BMP_FILE, collect, &collected, &options), VEERIX_OK);
    EXPECT_EQ(collected.bytes, readFile(dir.file("cpp.bmp")));

    EXPECT_EQ(veerix_rotate_rows(-63, &rows, VEERIX_LAYOUT_BMP_FILE, nullptr, nullptr, &options), VEERIX_NO_SINK);
    EXPECT_EQ(veerix_rotate_rows(-63, nullptr, VEERIX_LAYOUT_BMP_FILE, collect, &collected, &options), VEERIX_BAD_ROWS);
    EXPECT_EQ(veerix_rotate_rows(-63, &rows, static_cast<veerix_layout>(9), collect, &collected, nullptr),
              VEERIX_LAYOUT_OUT_OF_RANGE);
    options.mode = 9;
    // Several faults at once give the cause the C++ call gives: the settings first.
    EXPECT_EQ(veerix_rotate_rows(-63, nullptr, VEERIX_LAYOUT_BMP_FILE, nullptr, nullptr, &options),
              VEERIX_MODE_OUT_OF_RANGE);
    EXPECT_EQ(veerix_rotate_file(1, input.c_str(), dir.file("c.bmp").c_str(), &options, nullptr, nullptr),
              VEERIX_MODE_OUT_OF_RANGE);
    EXPECT_EQ(veerix_rotate_file(1, dir.file("none.bmp").c_str(), dir.file("c.bmp").c_str(), nullptr, nullptr, nullptr),
              VEERIX_INPUT_CANNOT_OPEN);
    EXPECT_EQ(veerix_rotate_file(1, input.c_str(), dir.file("none/c.bmp").c_str(), nullptr, nullptr, nullptr),
              VEERIX_OUTPUT_CANNOT_CREATE);
}

}  // namespace
}  // namespace veerix::testing
