// Hostile input: every corruption of small valid files, files that announce
// enormous pictures under a 1 GiB address-space limit, the BMP Suite and the
// fuzzers' kept findings. Each variant must either load or be refused with
// one of the reader's reasons, and through the command either rotate or end
// in exactly the load report, the usage text and the exit status 1, with
// nothing on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bmp.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

namespace fs = std::filesystem;

bool isReaderReason(const std::string& text)
{
    for (const char* reason : kContentReasons) {
        if (text == reason) {
            return true;
        }
    }
    return false;
}

// What one read gave: the status, the reason, or the picture.
struct LoadOutcome {
    int result = -1;
    std::string reason;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // blue, green, red, reserved of every pixel, column by column

    friend bool operator==(const LoadOutcome&, const LoadOutcome&) = default;
};

LoadOutcome outcomeOf(int result, const char* errorText, Image& image)
{
    LoadOutcome outcome;
    outcome.result = result;
    if (result != 0) {
        outcome.reason = errorText;
        return outcome;
    }
    outcome.width = image.width;
    outcome.height = image.height;
    for (std::int32_t x = 0; x < image.width; ++x) {
        for (std::int32_t y = 0; y < image.height; ++y) {
            const Pixel p = image.columns[x][y];
            outcome.pixels.insert(outcome.pixels.end(), {p.blue, p.green, p.red, p.reserved});
        }
    }
    releasePixels(image);
    return outcome;
}

// Through a stream without a length, as from a pipe.
LoadOutcome loadFromMemory(std::string bytes)
{
    Image image;
    char errorText[255] = "";
    // fmemopen refuses an empty buffer; the empty stream is a pipe whose
    // writing end is already closed.
    int ends[2] = {-1, -1};
    if (bytes.empty() && pipe(ends) == 0) {
        close(ends[1]);
    }
    std::FILE* stream = bytes.empty() ? fdopen(ends[0], "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    if (stream == nullptr) {
        ADD_FAILURE() << "cannot open a stream on " << bytes.size() << " bytes";
        return {};
    }
    const int result = readBitmap(stream, image, errorText);
    std::fclose(stream);
    return outcomeOf(result, errorText, image);
}

LoadOutcome loadFromFile(const std::string& path)
{
    Image image;
    char errorText[255] = "";
    const int result = loadBitmap(path.c_str(), image, errorText);
    return outcomeOf(result, errorText, image);
}

// Loads the bytes both ways; the two must agree, and a refusal must carry one
// of the reader's reasons.
LoadOutcome loadBothWays(const std::string& bytes, const TempDir& dir, const std::string& what)
{
    const std::string path = dir.file("variant.bmp");
    writeFile(path, bytes);
    const LoadOutcome fromFile = loadFromFile(path);
    const LoadOutcome fromMemory = loadFromMemory(bytes);
    EXPECT_EQ(fromFile, fromMemory) << what << ": a file and a stream of the same bytes disagree";
    EXPECT_TRUE(fromFile.result == 0 || isReaderReason(fromFile.reason))
        << what << ": refused with \"" << fromFile.reason << "\"";
    if (fromFile.result == 0) {
        EXPECT_GE(fromFile.width, 0) << what;
        EXPECT_GE(fromFile.height, 0) << what;
        // A picture with area costs its file three bytes a pixel.
        EXPECT_LE(3 * fromFile.pixels.size() / 4, bytes.size()) << what << ": more pixels than the file holds";
    }
    return fromFile;
}

std::string loadReport(const std::string& path, const std::string& reason)
{
    return "\n\rERROR: Unable to load the input bitmap \"" + path + "\" \n\r       " + reason + " \n\r";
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
    if (expected.result == 0) {
        EXPECT_EQ(run.exitStatus, 0) << what;
        EXPECT_EQ(run.standardOutput, successOutput()) << what;
        EXPECT_TRUE(fileExists(output)) << what;
    } else {
        EXPECT_EQ(run.exitStatus, 1) << what << " (signal " << run.signal << ")";
        EXPECT_EQ(run.standardOutput, bannerLine() + loadReport(path, expected.reason) + usageText()) << what;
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
// biWidth, biHeight, biBitCount and biCompression. Everything else in the
// headers (the signature and file size included) is read past.
bool isConsultedByte(std::size_t offset)
{
    return (offset >= 10 && offset < 14) || (offset >= 18 && offset < 26) || (offset >= 28 && offset < 34);
}

constexpr std::uint8_t kCorruptValues[] = {0x00, 0x7F, 0x80, 0xFF};

TEST(CorruptionSweep, EveryTruncationIsRefusedUntilThePixelsAreComplete)
{
    TempDir dir;
    for (const Layout& layout : sweepLayouts()) {
        const std::string whole = makeBmp(layout.fixture);
        const LoadOutcome original = loadBothWays(whole, dir, layout.name);
        ASSERT_EQ(original.result, 0) << layout.name;
        const std::size_t required = requiredLength(layout.fixture);
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const std::string what = std::string(layout.name) + " cut to " + std::to_string(length) + " bytes";
            const LoadOutcome cut = loadBothWays(whole.substr(0, length), dir, what);
            if (length >= required) {
                EXPECT_EQ(cut, original) << what << ": only the last row's padding is missing";
            } else {
                EXPECT_EQ(cut.result, 1) << what;
                EXPECT_EQ(cut.reason, length < kBmpHeaderBytes ? kReasonTooShort : kReasonTruncated) << what;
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
    for (const Layout& layout : {sweepLayouts()[0], sweepLayouts()[2]}) {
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
    std::string bytes = makeBmp(BmpFixture{.width = 0, .height = 0});
    const auto putI32 = [&bytes](std::size_t at, std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[at + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
        }
    };
    putI32(18, width);
    putI32(22, height);
    return bytes;
}

// The limit under which files announcing huge pictures must still get their
// report: far below what any of them would take if believed, far above what
// a small picture needs.
constexpr std::uint64_t kAddressSpaceLimit = std::uint64_t{1} << 30;
// A run that goes past this is stuck: even the sanitizer build rotates the
// largest picture here in well under a second.
constexpr int kHangSeconds = 30;

bool addressSpaceLimitsWork()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of shadow memory at start-up, so
    // the sanitizer build of the command cannot even begin under RLIMIT_AS.
    return false;
#else
    return true;
#endif
}

struct HugeAnnouncement {
    const char* name;
    std::string bytes;
    std::string expectedAfterBanner;  // given the input path
};

TEST(MemoryLimits, FilesAnnouncingHugePicturesAreRefusedWithinOneGibibyte)
{
    if (!addressSpaceLimitsWork()) {
        GTEST_SKIP() << "RLIMIT_AS cannot be combined with AddressSanitizer; the release build runs this test";
    }
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    const std::string saveTooLarge = "\n\rERROR: Unable to save the output bitmap \"" + output + "\" \n\r       " +
                                     kReasonCanvasTooLarge + " \n\r";
    std::vector<HugeAnnouncement> cases = {
        {"2147483647 x 1", headersAnnouncing(2147483647, 1), loadReport(path, kReasonTooLarge)},
        {"0 x 2147483647", headersAnnouncing(0, 2147483647), loadReport(path, kReasonTooLarge)},
        {"2147483647 x 0", headersAnnouncing(2147483647, 0), loadReport(path, kReasonTooLarge)},
        {"one column past the limit, no rows", headersAnnouncing(kMaxDimension + 1, 0),
         loadReport(path, kReasonTooLarge)},
        {"one row past the limit, no columns", headersAnnouncing(0, -(kMaxDimension + 1)),
         loadReport(path, kReasonTooLarge)},
        {"the widest picture the reader takes, without its pixels", headersAnnouncing(kMaxDimension, 1),
         loadReport(path, kReasonTruncated)},
        // No pixels, so the file justifies no columns or rows beyond a few.
        {"the widest picture with no rows", headersAnnouncing(kMaxDimension, 0),
         loadReport(path, kReasonEmptyTooLarge)},
        {"one column past the limit for no rows", headersAnnouncing(kMaxEmptySide + 1, 0),
         loadReport(path, kReasonEmptyTooLarge)},
        {"one row past the limit for no columns", headersAnnouncing(0, kMaxEmptySide + 1),
         loadReport(path, kReasonEmptyTooLarge)},
        // Accepted by the reader (no pixel bytes are missing), yet turned by
        // 30 degrees its canvas would not fit a BMP file.
        // 60000 rows of one column turned by 30 degrees: 30000 x 51962 pixels.
        {"a long line, turned", headersAnnouncing(1, 60000) + std::string(60000 * 4, '\0'), saveTooLarge},
    };
    const std::string reallyBig = readFile(bmpSuiteDirectory() + "/b/reallybig.bmp");
    ASSERT_FALSE(reallyBig.empty()) << "b/reallybig.bmp is missing from " << bmpSuiteDirectory();
    cases.push_back({"b/reallybig.bmp", reallyBig, loadReport(path, kReasonTruncated)});
    for (const HugeAnnouncement& huge : cases) {
        writeFile(path, huge.bytes);
        const RunResult run = runVeerix({"30", path, output}, {.addressSpaceBytes = kAddressSpaceLimit,
                                                               .timeoutSeconds = kHangSeconds});
        EXPECT_EQ(run.exitStatus, 1) << huge.name << " (signal " << run.signal << ")";
        EXPECT_EQ(run.standardOutput, bannerLine() + huge.expectedAfterBanner + usageText()) << huge.name;
        EXPECT_EQ(run.standardError, "") << huge.name;
        EXPECT_FALSE(fileExists(output)) << huge.name;
    }
}

// The limit really is in force, and ordinary pictures live with it: a small
// picture rotates under 1 GiB, while under 64 MiB a 3000 x 3000 picture
// (36 MiB of pixels) loads but its 45-degree canvas (4243 x 4243, 69 MiB)
// cannot be had, and that ends in a report too.
TEST(MemoryLimits, TheLimitHoldsAndSmallPicturesStillRotateUnderIt)
{
    if (!addressSpaceLimitsWork()) {
        GTEST_SKIP() << "RLIMIT_AS cannot be combined with AddressSanitizer; the release build runs this test";
    }
    TempDir dir;
    const std::string output = dir.file("out.bmp");
    writeFile(dir.file("small.bmp"), makeBmp(BmpFixture{.width = 64, .height = 48}));
    const RunResult small = runVeerix({"30", dir.file("small.bmp"), output},
                                      {.addressSpaceBytes = kAddressSpaceLimit, .timeoutSeconds = kHangSeconds});
    EXPECT_EQ(small.exitStatus, 0);
    EXPECT_EQ(small.standardOutput, successOutput());
    EXPECT_TRUE(fileExists(output));
    std::remove(output.c_str());

    writeFile(dir.file("large.bmp"), makeBmp(BmpFixture{.width = 3000, .height = 3000}));
    const RunResult large = runVeerix({"45", dir.file("large.bmp"), output},
                                      {.addressSpaceBytes = std::uint64_t{64} << 20, .timeoutSeconds = kHangSeconds});
    EXPECT_EQ(large.exitStatus, 1) << "signal " << large.signal;
    EXPECT_EQ(large.standardOutput, bannerLine() + "\n\rERROR: Unable to save the output bitmap \"" + output +
                                        "\" \n\r       " + kReasonNoMemoryToRotate + " \n\r" + usageText());
    EXPECT_EQ(large.standardError, "");
    EXPECT_FALSE(fileExists(output));
}

// A save that fails part way (here at a file-size limit below the output's
// length) reports it and leaves what stood at the output path, and nothing
// beside it.
TEST(FailedSave, ThePreviousOutputSurvivesAWriteThatCannotFinish)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 40, .height = 30}));
    const std::string previous = makeBmp(BmpFixture{.width = 2, .height = 2});
    writeFile(output, previous);
    const RunResult run = runVeerix({"30", input, output}, {.fileSizeBytes = 1000, .timeoutSeconds = kHangSeconds});
    EXPECT_EQ(run.exitStatus, 1) << "signal " << run.signal;
    EXPECT_EQ(run.standardOutput, bannerLine() + "Rotating " + std::string(46, '*') + "\n\r" +
                                      "\n\rERROR: Unable to save the output bitmap \"" + output + "\" \n\r       " +
                                      kReasonCannotWrite + " \n\r" + usageText());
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
        EXPECT_EQ(expected.result, 1) << path << " now loads; it was kept as a file that must be refused";
        expectCleanRun(path, expected, dir, path);
    }
}

}  // namespace
}  // namespace veerix::testing
