// The reader against the BMP Suite 2.8 (tests/data/bmpsuite, see its
// MANIFEST.md): the four 24-bit uncompressed files hold one picture and load to
// the same pixels; every other file, good, questionable or bad, is refused
// with one of the reader's reason texts, without a crash and without
// allocating what a lying header announces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "reference/bmp.h"
#include "reference/image.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

// The suite is part of the project: a test that finds it missing fails at
// once instead of reading into an empty file.
#define ASSERT_BMPSUITE_PRESENT() \
    ASSERT_TRUE(fileExists(bmpSuiteDirectory() + "/g/rgb24.bmp")) << "the BMP Suite is missing from " VEERIX_BMPSUITE

// The suite's 24-bit uncompressed files and where their pixels begin.
struct TrueColourFile {
    const char* name;
    std::uint32_t pixelOffset;
};
const TrueColourFile kTrueColourFiles[] = {
    {"g/rgb24.bmp", 54},            // plain
    {"g/rgb24pal.bmp", 1078},       // a 256-entry palette ahead of the pixels
    {"q/rgb24largepal.bmp", 1254},  // a 300-entry palette
    {"q/rgb24lprof.bmp", 138},      // a 124-byte V5 header, a profile name after the pixels
};
constexpr std::int32_t kSuiteWidth = 127;
constexpr std::int32_t kSuiteHeight = 64;
constexpr std::size_t kSuiteStride = 384;  // 127 x 3 = 381, padded to 384

std::string suitePath(const std::string& name)
{
    return bmpSuiteDirectory() + "/" + name;
}

struct Loaded {
    LoadFailure failure = LoadFailure::None;
    Image image;
};

Loaded load(const std::string& path)
{
    Loaded loaded;
    loaded.image.width = -77;
    loaded.image.height = -88;
    loaded.failure = loadBitmap(path.c_str(), loaded.image);
    return loaded;
}

// The picture of g/rgb24.bmp decoded here, independently of the reader:
// bottom-up rows of blue, green, red from byte 54. [x][y], row 0 at the top.
std::vector<std::vector<Pixel>> referencePicture()
{
    const std::string bytes = readFile(suitePath("g/rgb24.bmp"));
    std::vector<std::vector<Pixel>> picture(kSuiteWidth, std::vector<Pixel>(kSuiteHeight));
    for (std::int32_t stored = 0; stored < kSuiteHeight; ++stored) {
        for (std::int32_t x = 0; x < kSuiteWidth; ++x) {
            const std::size_t at =
                54 + static_cast<std::size_t>(stored) * kSuiteStride + 3 * static_cast<std::size_t>(x);
            picture[x][kSuiteHeight - 1 - stored] =
                Pixel{static_cast<std::uint8_t>(bytes[at]), static_cast<std::uint8_t>(bytes[at + 1]),
                      static_cast<std::uint8_t>(bytes[at + 2]), 0};
        }
    }
    return picture;
}

void expectReference(const Image& image, const std::vector<std::vector<Pixel>>& reference)
{
    ASSERT_EQ(image.width, kSuiteWidth);
    ASSERT_EQ(image.height, kSuiteHeight);
    std::int32_t mismatches = 0;
    for (std::int32_t x = 0; x < kSuiteWidth; ++x) {
        for (std::int32_t y = 0; y < kSuiteHeight; ++y) {
            if (!(image.columns[x][y] == reference[x][y]) && mismatches++ < 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

std::vector<std::string> suiteFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : listDirectory(suitePath(folder))) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".bmp") {
            names.push_back(folder + "/" + name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BmpSuite, TheFourTrueColourFilesLoadToOnePicture)
{
    ASSERT_BMPSUITE_PRESENT();
    const auto reference = referencePicture();
    for (const TrueColourFile& file : kTrueColourFiles) {
        SCOPED_TRACE(file.name);
        const std::string bytes = readFile(suitePath(file.name));
        // The files are what the manifest says: 24 bits, no compression, and
        // the pixels at these offsets.
        ASSERT_EQ(fieldAt(bytes, 10), file.pixelOffset);
        ASSERT_EQ(bytes[28], 24);
        ASSERT_EQ(fieldAt(bytes, 30), 0u);
        Loaded loaded = load(suitePath(file.name));
        ASSERT_EQ(loaded.failure, LoadFailure::None);
        expectReference(loaded.image, reference);
        releasePixels(loaded.image);
    }
}

TEST(BmpSuite, ThePictureWrittenBackHasTheSamePixelBytes)
{
    ASSERT_BMPSUITE_PRESENT();
    const std::string original = readFile(suitePath("g/rgb24.bmp"));
    Loaded loaded = load(suitePath("g/rgb24.bmp"));
    ASSERT_EQ(loaded.failure, LoadFailure::None);
    TempDir dir;
    ASSERT_EQ(saveBitmap(dir.file("out.bmp").c_str(), loaded.image), SaveFailure::None);
    const std::string written = readFile(dir.file("out.bmp"));
    ASSERT_EQ(written.size(), original.size());
    // The suite's pad bytes are zero, like ours; only the pixel densities differ.
    EXPECT_EQ(written.substr(54), original.substr(54));
    EXPECT_EQ(written.substr(0, 38), original.substr(0, 38));
    releasePixels(loaded.image);
}

TEST(BmpSuite, ATopDownCopyLoadsToTheSamePicture)
{
    ASSERT_BMPSUITE_PRESENT();
    // The suite has no 24-bit top-down file: flip the rows of g/rgb24.bmp and
    // negate its height.
    const std::string original = readFile(suitePath("g/rgb24.bmp"));
    std::string flipped = original.substr(0, 54);
    for (std::int32_t stored = kSuiteHeight - 1; stored >= 0; --stored) {
        flipped += original.substr(54 + stored * kSuiteStride, kSuiteStride);
    }
    const std::uint32_t negative = static_cast<std::uint32_t>(-kSuiteHeight);
    for (int k = 0; k < 4; ++k) {
        flipped[22 + k] = static_cast<char>((negative >> (8 * k)) & 0xFF);
    }
    TempDir dir;
    writeFile(dir.file("topdown.bmp"), flipped);
    Loaded loaded = load(dir.file("topdown.bmp"));
    ASSERT_EQ(loaded.failure, LoadFailure::None);
    expectReference(loaded.image, referencePicture());
    releasePixels(loaded.image);
}

TEST(BmpSuite, TheLastRowMayLackItsPadding)
{
    ASSERT_BMPSUITE_PRESENT();
    const std::string original = readFile(suitePath("g/rgb24.bmp"));
    TempDir dir;
    for (std::size_t cut = 1; cut <= 4; ++cut) {
        SCOPED_TRACE(cut);
        writeFile(dir.file("cut.bmp"), original.substr(0, original.size() - cut));
        Loaded loaded = load(dir.file("cut.bmp"));
        if (cut <= 3) {  // only pad bytes are missing
            ASSERT_EQ(loaded.failure, LoadFailure::None);
            expectReference(loaded.image, referencePicture());
            releasePixels(loaded.image);
        } else {
            EXPECT_EQ(loaded.failure, LoadFailure::Truncated);
        }
    }
}

TEST(BmpSuite, EveryOtherFileIsRefusedWithAReason)
{
    ASSERT_BMPSUITE_PRESENT();
    std::set<std::string> accepted;
    for (const TrueColourFile& file : kTrueColourFiles) {
        accepted.insert(file.name);
    }
    // Where the reason is worth pinning down; every other file must give one
    // of the reader's reason texts.
    const std::vector<std::pair<std::string, LoadFailure>> pinned = {
        {"b/reallybig.bmp", LoadFailure::NoRotationFits},    // 3000000 x 2000000 announced: no turn fits a BMP file
        {"q/rgb24rle24.bmp", LoadFailure::Compressed},       // 24 bits, but RLE24
        {"q/rgb24jpeg.bmp", LoadFailure::NotTwentyFourBit},  // bit count 0, an embedded JPEG
        {"q/rgb24png.bmp", LoadFailure::NotTwentyFourBit},   // bit count 0, an embedded PNG
        {"b/badbitcount.bmp", LoadFailure::NotTwentyFourBit},
        {"b/badwidth.bmp", LoadFailure::NotTwentyFourBit},   // 1 bit: the depth is tested before the width
        {"b/shortfile.bmp", LoadFailure::NotTwentyFourBit},  // 1 bit: the depth is tested before the length
        {"g/rgb32.bmp", LoadFailure::NotTwentyFourBit},
        {"g/pal8.bmp", LoadFailure::NotTwentyFourBit},
    };
    std::size_t refused = 0;
    std::set<std::string> seen;
    for (const char* folder : {"g", "q", "b"}) {
        for (const std::string& name : suiteFiles(folder)) {
            seen.insert(name);
            if (accepted.count(name) != 0) {
                continue;
            }
            SCOPED_TRACE(name);
            Loaded loaded = load(suitePath(name));
            EXPECT_NE(loaded.failure, LoadFailure::None);
            EXPECT_NE(loaded.failure, LoadFailure::NoMemory);
            EXPECT_EQ(loaded.image.columns, nullptr);
            EXPECT_EQ(loaded.image.width, -77);
            EXPECT_EQ(loaded.image.height, -88);
            ++refused;
        }
    }
    for (const auto& [name, reason] : pinned) {
        SCOPED_TRACE(name);
        ASSERT_EQ(seen.count(name), 1u) << "missing from the suite";
        EXPECT_EQ(load(suitePath(name)).failure, reason);
    }
    for (const TrueColourFile& file : kTrueColourFiles) {
        EXPECT_EQ(seen.count(file.name), 1u) << file.name << " missing from the suite";
    }
    // 27 good, 41 questionable and 20 bad files, less the four that load.
    EXPECT_EQ(refused, 27u + 41u + 20u - 4u);
}

TEST(BmpSuite, TheCommandRefusesEveryBadFileWithTheLoadReport)
{
    ASSERT_BMPSUITE_PRESENT();
    TempDir dir;
    for (const std::string& name : suiteFiles("b")) {
        SCOPED_TRACE(name);
        const std::string path = suitePath(name);
        const LoadFailure failure = load(path).failure;
        ASSERT_NE(failure, LoadFailure::None);
        const RunResult run = runVeerix({"30", path, dir.file("out.bmp")});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.standardOutput, bannerLine() + loadReport(path, failure));
        EXPECT_EQ(run.standardError, "");
    }
    EXPECT_TRUE(listDirectory(dir.path()).empty());
}

TEST(BmpSuite, ReallyBigIsRefusedWithoutAllocatingWhatItAnnounces)
{
    ASSERT_BMPSUITE_PRESENT();
    if (const std::string why = whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // 3000000 x 2000000 pixels are 24 TB; the limit leaves room for no more
    // than the program itself.
    TempDir dir;
    const std::string path = suitePath("b/reallybig.bmp");
    const RunResult run = runVeerix({"30", path, dir.file("out.bmp")}, RunLimits{.addressSpaceBytes = 64u << 20});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, bannerLine() + loadReport(path, LoadFailure::NoRotationFits));
    EXPECT_EQ(run.standardError, "");
}

TEST(BmpSuite, TheCommandTurnsEachTrueColourFileTheSameWay)
{
    ASSERT_BMPSUITE_PRESENT();
    TempDir dir;
    std::string first;
    for (const TrueColourFile& file : kTrueColourFiles) {
        SCOPED_TRACE(file.name);
        const RunResult run = runVeerix({"30", suitePath(file.name), dir.file("out.bmp"), "-m1"});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.standardOutput, bannerLine() + "Rotating " + std::string(46, '*') + "\n\r");
        EXPECT_EQ(run.standardError, "");
        const std::string output = readFile(dir.file("out.bmp"));
        if (first.empty()) {
            first = output;
            EXPECT_GT(first.size(), 54u);
        } else {
            EXPECT_EQ(output, first);
        }
    }
}

}  // namespace
}  // namespace veerix::testing
