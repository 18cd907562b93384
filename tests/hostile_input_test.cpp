// Hostile input: every corruption of small valid files, files that announce
// enormous pictures under a 64 MiB address-space limit, the BMP Suite and the
// fuzzers' kept findings. Each variant must either load or be refused with
// one of the reader's reasons, and through the command either rotate or end
// in exactly the load report, the usage text and the exit status 1, with
// nothing on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "reference/bmp.h"
#include "reference/rotation.h"
#include "rotate/rotation.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

namespace fs = std::filesystem;

// What one read gave: the cause, or the picture.
struct LoadOutcome {
    LoadFailure failure = LoadFailure::None;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // blue, green, red, reserved of every pixel, column by column

    friend bool operator==(const LoadOutcome&, const LoadOutcome&) = default;
};

LoadOutcome outcomeOf(LoadFailure failure, const Image& image)
{
    LoadOutcome outcome;
    outcome.failure = failure;
    if (failure != LoadFailure::None) {
        return outcome;
    }
    outcome.width = image.width();
    outcome.height = image.height();
    for (std::int32_t x = 0; x < image.width(); ++x) {
        for (std::int32_t y = 0; y < image.height(); ++y) {
            const Pixel p = image.at(x, y);
            outcome.pixels.insert(outcome.pixels.end(), {p.blue, p.green, p.red, p.reserved});
        }
    }
    return outcome;
}

// Through a descriptor without a length, as from a pipe.
LoadOutcome loadFromPipe(const std::string& bytes)
{
    Image image;
    const LoadFailure failure =
        readThroughPipe(bytes, [&image](int descriptor) { return readBitmap(descriptor, image); });
    return outcomeOf(failure, image);
}

LoadOutcome loadFromFile(const std::string& path)
{
    Image image;
    const LoadFailure failure = loadBitmap(path.c_str(), image);
    return outcomeOf(failure, image);
}

// The file's bytes in a buffer of their own, so that a read past them is
// the sanitizers' to see; tail more bytes follow them in the buffer, but not
// in the size the reader is given.
LoadOutcome loadFromMemory(const std::string& bytes, const std::string& tail = "")
{
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    buffer.insert(buffer.end(), tail.begin(), tail.end());
    BmpPixels pixels;
    LoadOutcome outcome;
    outcome.failure = readBmpBytes(buffer.data(), buffer.size(), pixels);
    if (outcome.failure != LoadFailure::None) {
        return outcome;
    }
    outcome.width = pixels.rows.width;
    outcome.height = pixels.rows.height;
    for (std::int32_t x = 0; x < outcome.width; ++x) {
        for (std::int32_t y = 0; y < outcome.height; ++y) {
            const Pixel p = *readPixel(x, y, pixels.rows);
            outcome.pixels.insert(outcome.pixels.end(), {p.blue, p.green, p.red, p.reserved});
        }
    }
    return outcome;
}

// Loads the bytes every way: a file, a pipe and the bytes in memory must
// agree, and a loaded picture must be paid for by the file's bytes. Bytes
// that load give the same picture from memory with bytes after them, which
// the memory reader then takes in place.
LoadOutcome loadBothWays(const std::string& bytes, const TempDir& dir, const std::string& what)
{
    const std::string path = dir.file("variant.bmp");
    writeFile(path, bytes);
    LoadOutcome fromFile = loadFromFile(path);
    const LoadOutcome fromPipe = loadFromPipe(bytes);
    EXPECT_EQ(fromFile, fromPipe) << what << ": a file and a pipe of the same bytes disagree";
    EXPECT_EQ(fromFile, loadFromMemory(bytes)) << what << ": a file and the same bytes in memory disagree";
    if (fromFile.failure == LoadFailure::None) {
        EXPECT_EQ(fromFile, loadFromMemory(bytes, std::string(kPixelRowsSlack, '\xA5')))
            << what << ": the bytes in memory, followed by more, read in place, differ";
    }
    EXPECT_NE(fromFile.failure, LoadFailure::NoMemory) << what;
    if (fromFile.failure == LoadFailure::None) {
        EXPECT_GE(fromFile.width, 0) << what;
        EXPECT_GE(fromFile.height, 0) << what;
        // A picture with area costs its file three bytes a pixel.
        EXPECT_LE(3 * fromFile.pixels.size() / 4, bytes.size()) << what << ": more pixels than the file holds";
    }
    return fromFile;
}

std::string successOutput()
{
    return bannerLine() + "Rotating " + std::string(46, '*') + "\n\r";
}

// Runs the command on the file at path and holds it to what the reader said
// about the same bytes in this process.
void expectCleanRun(const std::string& path, const LoadOutcome& expected, const TempDir& dir, const std::string& what)
{
    const std::string output = dir.file("out.bmp");
    std::remove(output.c_str());
    const RunResult run = runVeerix({"30", path, output});
    EXPECT_EQ(run.standardError, "") << what;
    if (expected.failure == LoadFailure::None) {
        EXPECT_EQ(run.exitStatus, 0) << what;
        EXPECT_EQ(run.standardOutput, successOutput()) << what;
        EXPECT_TRUE(fileExists(output)) << what;
    } else {
        EXPECT_EQ(run.exitStatus, 1) << what << " (signal " << run.signal << ")";
        // A refused header size is named; such a file holds all 54 header bytes.
        const std::uint32_t infoHeaderSize =
            expected.failure == LoadFailure::UnknownHeaderSize ? fieldAt(readFile(path), 14) : 0;
        EXPECT_EQ(run.standardOutput, bannerLine() + loadReport(path, expected.failure, infoHeaderSize)) << what;
        EXPECT_FALSE(fileExists(output)) << what << ": a refused input left an output file";
    }
}

struct Layout {
    const char* name;
    BmpFixture fixture;
};

// Small valid files of each layout the reader meets: widths with and without
// row padding, every information header size, a palette ahead of the pixels,
// both storage orders, a last row without its padding.
std::vector<Layout> sweepLayouts()
{
    return {
        {"info40", BmpFixture{.width = 5, .height = 3}},
        {"info40 palette", BmpFixture{.width = 5, .height = 3, .paletteBytes = 8}},
        {"info108", BmpFixture{.width = 3, .height = 2, .infoHeaderSize = 108}},
        {"info124 top-down", BmpFixture{.width = 2, .height = 3, .topDown = true, .infoHeaderSize = 124}},
        {"palette", BmpFixture{.width = 3, .height = 2, .paletteBytes = 16}},
        {"top-down", BmpFixture{.width = 5, .height = 2, .topDown = true}},
        {"unpadded last row", BmpFixture{.width = 1, .height = 3, .padLastRow = false}},
    };
}

// Bytes the pixel data needs: up to the last pixel of the last stored row,
// whose padding may be missing.
std::size_t requiredLength(const BmpFixture& f)
{
    const std::size_t stride = 3 * static_cast<std::size_t>(f.width) + static_cast<std::size_t>(f.width) % 4;
    return 14 + f.infoHeaderSize + f.paletteBytes + (static_cast<std::size_t>(f.height) - 1) * stride +
           3 * static_cast<std::size_t>(f.width);
}

// Whether the reader consults the header byte at this offset: bfOffBits,
// biSize (a 12-byte core header has its own layout), biWidth, biHeight,
// biBitCount and biCompression. Everything else in the
// headers (the signature and file size included) is read past.
bool isConsultedByte(std::size_t offset)
{
    return (offset >= 10 && offset < 26) || (offset >= 28 && offset < 34);
}

constexpr std::uint8_t kCorruptValues[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};

TEST(CorruptionSweep, EveryTruncationIsRefusedUntilThePixelsAreComplete)
{
    TempDir dir;
    for (const Layout& layout : sweepLayouts()) {
        const std::string whole = makeBmp(layout.fixture);
        const LoadOutcome original = loadBothWays(whole, dir, layout.name);
        ASSERT_EQ(original.failure, LoadFailure::None) << layout.name;
        const std::size_t required = requiredLength(layout.fixture);
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const std::string what = std::string(layout.name) + " cut to " + std::to_string(length) + " bytes";
            const LoadOutcome cut = loadBothWays(whole.substr(0, length), dir, what);
            if (length >= required) {
                EXPECT_EQ(cut, original) << what << ": only the last row's padding is missing";
            } else {
                EXPECT_EQ(cut.failure, length < kBmpHeaderBytes ? LoadFailure::TooShort : LoadFailure::Truncated)
                    << what;
            }
        }
    }
}

TEST(CorruptionSweep, EveryHeaderByteSetToEachExtremeLoadsOrIsRefusedCleanly)
{
    TempDir dir;
    for (const Layout& layout : sweepLayouts()) {
        const std::string whole = makeBmp(layout.fixture);
        const LoadOutcome original = loadBothWays(whole, dir, layout.name);
        const std::size_t headerEnd = 14 + layout.fixture.infoHeaderSize + layout.fixture.paletteBytes;
        for (std::size_t offset = 0; offset < headerEnd; ++offset) {
            for (const std::uint8_t value : kCorruptValues) {
                std::string variant = whole;
                variant[offset] = static_cast<char>(value);
                const std::string what = std::string(layout.name) + " with byte " + std::to_string(offset) +
                                         " set to " + std::to_string(value);
                const LoadOutcome corrupted = loadBothWays(variant, dir, what);
                if (!isConsultedByte(offset)) {
                    EXPECT_EQ(corrupted, original) << what << ": a byte the reader skips changed the picture";
                }
            }
        }
    }
}

// The same sweep through the built command, for the plainest layout and for
// the longest header, top-down: the exact load report or a rotated picture.
TEST(CorruptionSweep, TheCommandEndsEveryTruncationCleanly)
{
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    for (const Layout& layout : {sweepLayouts()[0], sweepLayouts()[3]}) {
        const std::string whole = makeBmp(layout.fixture);
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            const std::string bytes = whole.substr(0, length);
            const std::string what = std::string(layout.name) + " cut to " + std::to_string(length) + " bytes";
            const LoadOutcome expected = loadBothWays(bytes, dir, what);
            writeFile(path, bytes);
            expectCleanRun(path, expected, dir, what);
        }
    }
}

TEST(CorruptionSweep, TheCommandEndsEveryHeaderCorruptionCleanly)
{
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    const std::string whole = makeBmp(sweepLayouts()[0].fixture);
    for (std::size_t offset = 0; offset < kBmpHeaderBytes; ++offset) {
        for (const std::uint8_t value : kCorruptValues) {
            std::string variant = whole;
            variant[offset] = static_cast<char>(value);
            const std::string what = "byte " + std::to_string(offset) + " set to " + std::to_string(value);
            const LoadOutcome expected = loadBothWays(variant, dir, what);
            writeFile(path, variant);
            expectCleanRun(path, expected, dir, what);
        }
    }
}

// 54 header bytes announcing a picture of the given size, with no pixel data.
std::string headersAnnouncing(std::int32_t width, std::int32_t height)
{
    const std::string bytes = makeBmp(BmpFixture{.width = 0, .height = 0});
    return withField(withField(bytes, 18, static_cast<std::uint32_t>(width)), 22, static_cast<std::uint32_t>(height));
}

// The limit under which files announcing huge pictures must still get their
// report: the memory a run may take beyond its input's size, for inputs of a
// few bytes. Far below what any of them would take if believed.
constexpr std::uint64_t kAddressSpaceLimit = std::uint64_t{64} << 20;
// A run that goes past this is stuck: even the sanitizer build rotates the
// largest picture here in well under a second.
constexpr int kHangSeconds = 60;

struct HugeAnnouncement {
    const char* name;
    std::string bytes;
    LoadFailure failure;
    bool endless = false;  // from a pipe, zeros follow the bytes for ever
    // From a pipe, where it differs: rows that a file's length shows to be
    // missing must be taken in as they come, and here they pass the limit.
    LoadFailure fromPipe = LoadFailure::None;
};

// Every announcement is read from a file and from a pipe (the command's
// standard input). A pipe has no length to check the header against, so the
// reader must refuse from the announced sizes alone, skip up to the pixels
// without storing them, and read no more than the announced rows.
TEST(MemoryLimits, HugeAnnouncementsAreRefusedWithin64MiBFromFilesAndPipes)
{
    if (const std::string why = whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    std::string farOffset = headersAnnouncing(3, 2);
    farOffset[10] = farOffset[11] = farOffset[12] = 0;
    farOffset[13] = 0x40;  // the pixels 1 GiB after the start
    std::vector<HugeAnnouncement> cases = {
        {"2147483647 x 1", headersAnnouncing(2147483647, 1), LoadFailure::TooLarge},
        {"0 x 2147483647", headersAnnouncing(0, 2147483647), LoadFailure::TooLarge},
        {"2147483647 x 0", headersAnnouncing(2147483647, 0), LoadFailure::TooLarge},
        {"one column past the limit, no rows", headersAnnouncing(kMaxDimension + 1, 0), LoadFailure::TooLarge},
        {"one row past the limit, no columns", headersAnnouncing(0, -(kMaxDimension + 1)), LoadFailure::TooLarge},
        {"16777216 x 16777216, zeros for ever", headersAnnouncing(kMaxDimension, kMaxDimension),
         LoadFailure::NoRotationFits, true},
        {"16777216 x 87", headersAnnouncing(kMaxDimension, 87), LoadFailure::NoRotationFits, true},
        // Even unturned, its padded rows pass 4 GiB.
        {"37838 x 37838, zeros for ever", headersAnnouncing(37838, 37838), LoadFailure::NoRotationFits, true},
        // Within every limit of the format, but 1.2 GB of rows: the file is too
        // short, and from a pipe the rows cannot be held under the limit.
        {"20000 x 20000 without its pixels", headersAnnouncing(20000, 20000), LoadFailure::Truncated, true,
         LoadFailure::NoMemory},
        {"the widest picture the reader takes, without its pixels", headersAnnouncing(kMaxDimension, 1),
         LoadFailure::Truncated},
        // No pixels, so the file justifies no columns or rows beyond a few.
        {"the widest picture with no rows", headersAnnouncing(kMaxDimension, 0), LoadFailure::EmptyTooLarge},
        {"one column past the limit for no rows", headersAnnouncing(kMaxEmptySide + 1, 0), LoadFailure::EmptyTooLarge},
        {"one row past the limit for no columns", headersAnnouncing(0, kMaxEmptySide + 1), LoadFailure::EmptyTooLarge},
        {"pixels 1 GiB after the start", farOffset, LoadFailure::Truncated},
        {"b/reallybig.bmp", readFile(bmpSuiteDirectory() + "/b/reallybig.bmp"), LoadFailure::NoRotationFits},
    };
    for (const HugeAnnouncement& huge : cases) {
        writeFile(path, huge.bytes);
        const RunResult fromFile =
            runVeerix({"30", path, output}, {.addressSpaceBytes = kAddressSpaceLimit, .timeoutSeconds = kHangSeconds});
        EXPECT_EQ(fromFile.exitStatus, 1) << huge.name << " (signal " << fromFile.signal << ")";
        EXPECT_EQ(fromFile.standardOutput, bannerLine() + loadReport(path, huge.failure)) << huge.name;
        EXPECT_EQ(fromFile.standardError, "") << huge.name;

        const RunResult fromPipe = runVeerix({"30", "/dev/stdin", output}, {.addressSpaceBytes = kAddressSpaceLimit,
                                                                            .timeoutSeconds = kHangSeconds,
                                                                            .standardInput = huge.bytes,
                                                                            .endlessInput = huge.endless});
        EXPECT_EQ(fromPipe.exitStatus, 1) << huge.name << " from a pipe (signal " << fromPipe.signal << ")";
        const LoadFailure expected = huge.fromPipe != LoadFailure::None ? huge.fromPipe : huge.failure;
        EXPECT_EQ(fromPipe.standardOutput, bannerLine() + loadReport("/dev/stdin", expected)) << huge.name;
        EXPECT_EQ(fromPipe.standardError, "") << huge.name;
        EXPECT_FALSE(fileExists(output)) << huge.name;
    }

    // The same picture with every one of its pixel bytes there, as a sparse
    // file: refused from its headers, so its 4.3 GB are never read.
    writeFile(path, headersAnnouncing(37838, 37838));
    std::error_code resized;
    std::filesystem::resize_file(utf8Path(path), std::uintmax_t{54} + std::uintmax_t{37838} * (3 * 37838 + 2), resized);
    ASSERT_FALSE(resized) << resized.message();
    const RunResult sparse =
        runVeerix({"30", path, output}, {.addressSpaceBytes = kAddressSpaceLimit, .timeoutSeconds = kHangSeconds});
    EXPECT_EQ(sparse.exitStatus, 1) << "signal " << sparse.signal;
    EXPECT_EQ(sparse.standardOutput, bannerLine() + loadReport(path, LoadFailure::NoRotationFits));
    EXPECT_FALSE(fileExists(output));
}

// The production path holds the file's rows and a few bands of the canvas,
// never the whole picture in 4-byte pixels: a 3000 x 3000 picture turned by
// 45 degrees (27 MB of rows; 36 MB as a 4-byte source and 72 MB as a 4-byte
// canvas) rotates within 64 MiB, to the literal path's bytes computed here
// without a limit. Rows larger than the limit are still reported.
TEST(MemoryLimits, TheBandsRotateWhatTheWholeCanvasCouldNotHold)
{
    if (const std::string why = whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const std::string output = dir.file("out.bmp");
    const RunLimits limits{.addressSpaceBytes = std::uint64_t{64} << 20, .timeoutSeconds = kHangSeconds};
    const std::string large = makeBmp(BmpFixture{.width = 3000, .height = 3000});
    writeFile(dir.file("large.bmp"), large);
    for (const std::string& threads : {std::string("1"), std::string("4")}) {
        setenv("VEERIX_THREADS", threads.c_str(), 1);
        const RunResult run = runVeerix({"45", dir.file("large.bmp"), output}, limits);
        EXPECT_EQ(run.exitStatus, 0) << threads << " threads, signal " << run.signal << ": " << run.standardOutput;
        EXPECT_EQ(run.standardOutput, successOutput());
        unsetenv("VEERIX_THREADS");
    }
    Image source;
    ASSERT_EQ(readImageFromBytes(large, source), LoadFailure::None);
    Image turned;
    ASSERT_EQ(rotateImageReference(turnFromDegrees(45), SamplingSettings{}, source, turned), SaveFailure::None);
    EXPECT_TRUE(readFile(output) == bmpBytesOf(turned)) << "the output differs from the literal rotation";
    std::remove(output.c_str());

    writeFile(dir.file("larger.bmp"), makeBmp(BmpFixture{.width = 5000, .height = 5000}));
    const RunResult load = runVeerix({"45", dir.file("larger.bmp"), output}, limits);
    EXPECT_EQ(load.exitStatus, 1) << "signal " << load.signal;
    EXPECT_EQ(load.standardOutput, bannerLine() + loadReport(dir.file("larger.bmp"), LoadFailure::NoMemory));
    EXPECT_EQ(load.standardError, "");

    // A line one pixel wide: its outline as a table of limits would take
    // twice its file's 64 MiB; found row by row it takes nothing, and the
    // line turned by 0 degrees is its own file again.
    const std::string line = makeBmp(BmpFixture{.width = 1, .height = 1 << 24});
    writeFile(dir.file("line.bmp"), line);
    const RunResult rotate = runVeerix({"0", dir.file("line.bmp"), output},
                                       {.addressSpaceBytes = std::uint64_t{128} << 20, .timeoutSeconds = kHangSeconds});
    EXPECT_EQ(rotate.exitStatus, 0) << "signal " << rotate.signal << ": " << rotate.standardOutput;
    EXPECT_EQ(rotate.standardError, "");
    EXPECT_TRUE(readFile(output) == line);
    std::remove(output.c_str());
    EXPECT_FALSE(fileExists(output));
}

// A canvas row longer than a band is made in pieces, and the background
// colour comes from a short run, so that no buffer holds a whole row: a wide
// canvas rotates within its input's size and 64 MiB of address space on 1, 4
// and all threads, where a band of one whole row, beside a background row as
// long, took more than that (a line 1 pixel wide turned to lie across held
// its file's 64 MiB, a 48 MiB band and a 48 MiB background row).
TEST(MemoryLimits, WideCanvasesRotateWithinTheirInputAnd64MiB)
{
    if (const std::string why = whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const std::string input = dir.file("wide.bmp");
    const std::string output = dir.file("out.bmp");
    const auto shade = [](std::int32_t x, std::int32_t y) {
        return Pixel{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x >> 8),
                     static_cast<std::uint8_t>(x >> 16), 0};
    };
    struct WideCase {
        const char* name;
        BmpFixture picture;
        const char* degrees;
        BmpFixture expected;  // the turned picture, built here from its definition
    };
    const std::int32_t line = kMaxDimension;
    const WideCase cases[] = {
        // At 90 degrees the top of the line comes to its left end.
        {"1 x 16777216 at 90 degrees", BmpFixture{.width = 1, .height = line, .pixelAt = shade}, "90",
         BmpFixture{.width = line, .height = 1, .pixelAt = [&](std::int32_t x, std::int32_t) { return shade(0, x); }}},
        {"16777216 x 1 at 0 degrees", BmpFixture{.width = line, .height = 1, .pixelAt = shade}, "0",
         BmpFixture{.width = line, .height = 1, .pixelAt = shade}},
        {"8388608 x 8 at 0 degrees", BmpFixture{.width = line / 2, .height = 8, .pixelAt = shade}, "0",
         BmpFixture{.width = line / 2, .height = 8, .pixelAt = shade}},
    };
    for (const WideCase& wide : cases) {
        const std::string bytes = makeBmp(wide.picture);
        writeFile(input, bytes);
        const std::string expected = makeBmp(wide.expected);
        const RunLimits limits{.addressSpaceBytes = bytes.size() + (std::uint64_t{64} << 20),
                               .timeoutSeconds = kHangSeconds};
        for (const char* threads : {"1", "4", "0"}) {
            setenv("VEERIX_THREADS", threads, 1);
            const RunResult run = runVeerix({wide.degrees, input, output}, limits);
            unsetenv("VEERIX_THREADS");
            EXPECT_EQ(run.exitStatus, 0) << wide.name << ", VEERIX_THREADS=" << threads << ", signal " << run.signal
                                         << ": " << run.standardOutput;
            EXPECT_EQ(run.standardError, "") << wide.name;
            EXPECT_TRUE(readFile(output) == expected) << wide.name << ", VEERIX_THREADS=" << threads;
            std::remove(output.c_str());
        }
    }
}

// A save that cannot finish (here for a file-size limit below the output's
// length) reports it and leaves what stood at the output path, and nothing
// beside it.
TEST(FailedSave, ThePreviousOutputSurvivesAWriteThatCannotFinish)
{
#if defined(_WIN32)
    GTEST_SKIP() << "a file-size limit (RLIMIT_FSIZE) is POSIX's; a Windows process has none";
#endif
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 40, .height = 30}));
    const std::string previous = makeBmp(BmpFixture{.width = 2, .height = 2});
    writeFile(output, previous);
    const RunResult run = runVeerix({"30", input, output}, {.fileSizeBytes = 1000, .timeoutSeconds = kHangSeconds});
    EXPECT_EQ(run.exitStatus, 1) << "signal " << run.signal;
    // The picture would pass the limit: refused before the rotation begins.
    EXPECT_EQ(run.standardOutput, bannerLine() + saveReport(output, SaveFailure::FileSizeLimit));
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(readFile(output), previous);
    std::vector<std::string> left = listDirectory(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

// Every file of the suite, good, questionable or bad: it rotates or it gets
// the report the reader gives it in this process.
TEST(ForeignFiles, EveryBmpSuiteFileRotatesOrIsRefusedCleanly)
{
    const std::string suite = bmpSuiteDirectory();
    ASSERT_TRUE(fs::is_directory(suite)) << "the BMP Suite is missing from " << suite;
    TempDir dir;
    std::size_t tried = 0;
    for (const auto& entry : fs::recursive_directory_iterator(suite)) {
        if (entry.path().extension() != ".bmp") {
            continue;
        }
        const std::string path = entry.path().string();
        const LoadOutcome expected = loadBothWays(readFile(path), dir, path);
        expectCleanRun(path, expected, dir, path);
        ++tried;
    }
    EXPECT_EQ(tried, 27u + 41u + 20u) << ".bmp files under " << suite;  // good, questionable, bad
}

// Inputs that once broke the reader, kept beside the fuzz targets: each must
// now be refused, through the command, with its report.
TEST(ForeignFiles, EveryKeptReaderFindingFailsCleanly)
{
    const fs::path kept = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions" / "bmp_reader";
    ASSERT_TRUE(fs::is_directory(kept)) << kept;
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(kept)) {
        const std::string path = entry.path().string();
        const LoadOutcome expected = loadBothWays(readFile(path), dir, path);
        EXPECT_NE(expected.failure, LoadFailure::None)
            << path << " now loads; it was kept as a file that must be refused";
        expectCleanRun(path, expected, dir, path);
    }
}

// An input cut short while the command reads it: whenever the cut lands, the
// run either read the whole file first and wrote the right picture, or ends
// in the load report with the cause, an output-free folder and no signal.
// The command maps a regular input whose output is replaced, so a cut that
// comes once the rotation has begun is found before the commit, after the
// progress line: the pages it took read zeros, never SIGBUS.
TEST(ChangingInput, AFileCutWhileItIsReadEndsInAReport)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    const std::string whole = makeBmp(BmpFixture{.width = 3000, .height = 2000});
    writeFile(input, whole);
    ASSERT_EQ(runVeerix({"0", input, output}).exitStatus, 0);
    const std::string expected = readFile(output);
    std::remove(output.c_str());
    std::map<std::string, int> outcomes;
    for (int delayMicroseconds : {0, 200, 500, 1000, 2000, 3000, 5000, 8000, 12000, 20000}) {
        writeFile(input, whole);
        std::thread cutter([&input, delayMicroseconds] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
            std::error_code error;
            fs::resize_file(utf8Path(input), 1000, error);
            EXPECT_FALSE(error) << error.message();
        });
        const RunResult run = runVeerix({"0", input, output});
        cutter.join();
        SCOPED_TRACE(::testing::Message() << "cut after " << delayMicroseconds << " us");
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.standardError, "");
        if (run.exitStatus == 0) {
            EXPECT_TRUE(readFile(output) == expected);
            ++outcomes["read whole"];
        } else {
            EXPECT_EQ(run.exitStatus, 1);
            const std::string changedReport = loadReport(input, LoadFailure::ChangedWhileReading);
            const bool changed = run.standardOutput == bannerLine() + changedReport;
            const bool changedWhileRotated = run.standardOutput == successOutput() + changedReport;
            const bool cut = run.standardOutput == bannerLine() + loadReport(input, LoadFailure::Truncated);
            EXPECT_TRUE(changed || changedWhileRotated || cut) << run.standardOutput;
            EXPECT_FALSE(fileExists(output));
            ++outcomes[changed               ? "changed while read"
                       : changedWhileRotated ? "changed while rotated"
                                             : "cut before read"];
        }
        std::remove(output.c_str());
    }
    for (const auto& [outcome, count] : outcomes) {
        std::printf("%s: %d\n", outcome.c_str(), count);
    }
}

}  // namespace
}  // namespace veerix::testing
