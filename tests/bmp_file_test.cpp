// The BMP reader and writer on files built in code: round trips, the exact
// bytes of the headers, where the pixels begin, top-down files, and the order
// and text of every refusal (the file-length checks come before anything large
// is allocated).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/reports.h"
#include "format/bmp_reader.h"
#include "reference/bmp.h"
#include "reference/image.h"
#include "test_support.h"
#include "veerix/veerix.h"
#include "veerix/veerix.hpp"

namespace veerix::testing {
namespace {

// Computes each color channel from the coordinates with its own odd multipliers, so that a swapped
// axis, a flipped row order or exchanged channels all show up as a wrong pixel. The cast keeps the
// low eight bits. At (2, 3) blue is 74 + 33 = 107, green 10 + 213 = 223 and red 202 + 9 + 7 = 218.
// Along a row a channel repeats only after 256 columns.
Pixel patternAt(std::int32_t x, std::int32_t y)
{
    return Pixel{static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(x * 5 + y * 71),
                 static_cast<std::uint8_t>(x * 101 + y * 3 + 7), 0};
}

// Carries the outcome and the image back together, because the tests check both: the reason for a
// refusal, and that the image was left untouched by it.
struct ReadResult {
    LoadFailure failure = LoadFailure::None;
    Image image;
};

// Reads bytes four ways: from a regular file with loadBitmap, from a file in
// memory (a descriptor with a length), from a pipe (one without) and from the
// bytes themselves (readBmpBytes).
enum class Source { kFile, kMemory, kPipe, kBuffer };

const char* sourceName(Source source)
{
    switch (source) {
    case Source::kFile:
        return "file";
    case Source::kMemory:
        return "file in memory";
    case Source::kPipe:
        return "pipe";
    case Source::kBuffer:
        return "bytes in memory";
    }
    return "?";
}

ReadResult readBytes(const std::string& bytes, Source source)
{
    ReadResult read;
    read.image.setSizeWithoutPixels(-77, -88);  // sentinels that must survive a refusal
    if (source == Source::kFile) {
        static TempDir dir;  // one scratch directory for every read of the binary
        writeFile(dir.file("in.bmp"), bytes);
        read.failure = loadBitmap(dir.file("in.bmp").c_str(), read.image);
    } else if (source == Source::kMemory) {
        read.failure = readImageFromBytes(bytes, read.image);
    } else if (source == Source::kBuffer) {
        read.failure = readImageFromBuffer(bytes, read.image);
    } else {
        read.failure = readThroughPipe(bytes, [&read](int descriptor) { return readBitmap(descriptor, read.image); });
    }
    return read;
}

// Compares the size first and then every pixel. The ASSERT macros return from this helper only,
// not from the calling test: a wrong size stops it before at() is asked for a pixel outside the
// image, and the first wrong pixel ends the comparison instead of printing thousands of failures.
void expectPicture(const Image& image, std::int32_t width, std::int32_t height,
                   const std::function<Pixel(std::int32_t, std::int32_t)>& pixelAt)
{
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    for (std::int32_t x = 0; x < width; ++x) {
        for (std::int32_t y = 0; y < height; ++y) {
            Pixel expected = pixelAt(x, y);
            // The file has no room for the reserved byte, so the reader must give 0 whatever the
            // pattern function puts there.
            expected.reserved = 0;
            ASSERT_EQ(image.at(x, y), expected) << "at (" << x << ", " << y << ")";
        }
    }
}

// ---------------------------------------------------------------- the writer

TEST(BmpWriter, OneByOnePictureHasTheseExactBytes)
{
    Image image = makeImage(1, 1, [](std::int32_t, std::int32_t) { return Pixel{0x11, 0x22, 0x33, 0x44}; });
    const std::string bytes = bmpBytesOf(image);
    const unsigned char expectedStart[38] = {0x42, 0x4D, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0x36, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x01, 0x00,
                                             0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    // The length is passed explicitly because the array contains zero bytes. Built from the
    // pointer alone, the string would end at the first of them.
    std::string expected(reinterpret_cast<const char*>(expectedStart), sizeof expectedStart);
    expected += std::string(16, '\0');           // the rest of the headers
    expected += std::string("\x11\x22\x33", 3);  // blue, green, red; reserved is not stored
    expected += std::string(1, '\0');            // the pad byte
    EXPECT_EQ(bytes, expected);
    // 54 header bytes, 3 color bytes and 1 byte of padding make 58.
    EXPECT_EQ(bytes.size(), 58u);
    image.release();
}

TEST(BmpWriter, RowStridesArePaddedToFourBytes)
{
    // A row takes three bytes a pixel, rounded up to a multiple of four: 5 pixels need 15 bytes
    // and take 16, while 4 pixels need exactly 12 and get no padding. A width of 0 gives an empty
    // row, not a row of four bytes.
    const std::vector<std::pair<std::int32_t, std::uint64_t>> strides = {{0, 0},  {1, 4},  {2, 8},  {3, 12}, {4, 12},
                                                                         {5, 16}, {6, 20}, {7, 24}, {8, 24}};
    for (const auto& [width, stride] : strides) {
        SCOPED_TRACE(width);
        EXPECT_EQ(bmpRowStride(static_cast<std::uint64_t>(width)), stride);
        Image image = makeImage(width, 2, patternAt);
        const std::string bytes = bmpBytesOf(image);
        EXPECT_EQ(bytes.size(), 54 + 2 * stride);
        // The pad bytes are zero.
        for (std::uint64_t row = 0; row < 2; ++row) {
            // Starts just after the last color byte of the row. For widths 0, 4 and 8 the start
            // equals the stride, so the loop does not run.
            for (std::uint64_t k = 3 * static_cast<std::uint64_t>(width); k < stride; ++k) {
                EXPECT_EQ(bytes[54 + row * stride + k], '\0');
            }
        }
        image.release();
    }
}

TEST(BmpWriter, HeaderFieldsForTwoByTwoAndFourByThree)
{
    struct HeaderCase {
        std::int32_t width;
        std::int32_t height;
        std::uint32_t sizeImage;
        std::uint32_t fileSize;
    };
    // Each case follows from the stride: 5 x 3 has rows of 16 bytes, so 48 bytes of pixels and 48
    // + 54 = 102 in the file. If either side is 0 there are no pixel bytes, and the file is the 54
    // header bytes alone, though the header still records the other side.
    const std::vector<HeaderCase> cases = {{2, 2, 16, 70}, {4, 3, 36, 90}, {0, 0, 0, 54},
                                           {0, 3, 0, 54},  {5, 0, 0, 54},  {5, 3, 48, 102}};
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        Image image = makeImage(c.width, c.height, patternAt);
        const std::string bytes = bmpBytesOf(image);
        // This has to be an ASSERT, because the checks below read at fixed positions and need all
        // 54 header bytes to be there.
        ASSERT_EQ(bytes.size(), c.fileSize);
        // The two bytes "BM" read as one little-endian number: 0x42 comes first in the file and is
        // the low byte.
        EXPECT_EQ(fieldAt(bytes, 0, 2), 0x4D42);
        EXPECT_EQ(fieldAt(bytes, 2), c.fileSize);
        EXPECT_EQ(fieldAt(bytes, 6, 2), 0);
        EXPECT_EQ(fieldAt(bytes, 8, 2), 0);
        EXPECT_EQ(fieldAt(bytes, 10), 54u);
        EXPECT_EQ(fieldAt(bytes, 14), 40u);
        EXPECT_EQ(static_cast<std::int32_t>(fieldAt(bytes, 18)), c.width);
        EXPECT_EQ(static_cast<std::int32_t>(fieldAt(bytes, 22)), c.height);  // positive: bottom-up
        EXPECT_EQ(fieldAt(bytes, 26, 2), 1);
        EXPECT_EQ(fieldAt(bytes, 28, 2), 24);
        EXPECT_EQ(fieldAt(bytes, 30), 0u);
        EXPECT_EQ(fieldAt(bytes, 34), c.sizeImage);
        for (std::size_t at = 38; at < 54; at += 4) {
            EXPECT_EQ(fieldAt(bytes, at), 0u) << "at byte " << at;
        }
        image.release();
    }
}

// Works out the position of each color byte by hand instead of reading the file back, so a reader
// and a writer that make the same mistake about row order cannot hide it from each other.
TEST(BmpWriter, StoresTheBottomRowFirst)
{
    Image image = makeImage(3, 4, patternAt);
    const std::string bytes = bmpBytesOf(image);
    const std::size_t stride = 12;
    for (std::int32_t stored = 0; stored < 4; ++stored) {
        // The first stored row is the lowest one: stored row 0 is y = 3 and stored row 3 is y = 0.
        const std::int32_t y = 3 - stored;
        for (std::int32_t x = 0; x < 3; ++x) {
            const std::size_t at = 54 + static_cast<std::size_t>(stored) * stride + 3 * static_cast<std::size_t>(x);
            EXPECT_EQ(static_cast<unsigned char>(bytes[at]), patternAt(x, y).blue);
            EXPECT_EQ(static_cast<unsigned char>(bytes[at + 1]), patternAt(x, y).green);
            EXPECT_EQ(static_cast<unsigned char>(bytes[at + 2]), patternAt(x, y).red);
        }
    }
    // Byte 54 holds the bottom left pixel; the last pixel is the top right one.
    EXPECT_EQ(static_cast<unsigned char>(bytes[54]), patternAt(0, 3).blue);
    // 54 + 36 + 6 = 96 is the blue byte of the third pixel in the fourth stored row, which is
    // image row 0.
    EXPECT_EQ(static_cast<unsigned char>(bytes[54 + 3 * stride + 6]), patternAt(2, 0).blue);
    image.release();
}

TEST(BmpWriter, RefusesWhatTheFormatCannotHold)
{
    // Never allocated: the size check comes before any pixel is read.
    struct SizeCase {
        std::int32_t width;
        std::int32_t height;
    };
    // The first two sizes are negative. The other two are positive but too long for the 32-bit
    // file length: 65536 columns take 196608 bytes a row, and 65536 such rows come to about 12.9
    // billion bytes.
    for (const SizeCase c : {SizeCase{-1, 1}, SizeCase{1, -1}, SizeCase{INT32_MAX, 2}, SizeCase{65536, 65536}}) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        Image image;
        // Sets only the two sizes, so there are no pixels behind them. A writer that began with
        // the rows before checking the size would read storage that does not exist.
        image.setSizeWithoutPixels(c.width, c.height);
        EXPECT_FALSE(bmpCanHold(c.width, c.height));
        int pieces = 0;
        // The callback would accept whatever it is given, so the false result can only come from
        // the writer itself, and the count of 0 shows that not even the headers were handed out.
        EXPECT_FALSE(writeBitmap(image, [&pieces](const void*, std::size_t) { return ++pieces > 0; }));
        EXPECT_EQ(pieces, 0);

        TempDir dir;
        EXPECT_EQ(saveBitmap(dir.file("out.bmp").c_str(), image), SaveFailure::CanvasTooLarge);
        // The refusal must leave no file at all, neither an empty out.bmp nor a partial one under
        // another name.
        EXPECT_TRUE(listDirectory(dir.path()).empty());
    }
}

TEST(BmpWriter, TheLargestPictureTheFormatHoldsIsBoundedByTheFileLength)
{
    // bfSize is an unsigned 32-bit field: (stride x height) + 54 must fit.
    EXPECT_TRUE(bmpCanHold(0, 0));
    // With no rows or no columns there are no pixel bytes, so the file length stays 54 and only
    // the signed 32-bit size fields limit the other side.
    EXPECT_TRUE(bmpCanHold(INT32_MAX, 0));
    EXPECT_TRUE(bmpCanHold(0, INT32_MAX));
    EXPECT_TRUE(bmpCanHold(1, 1073741810));  // 4 x 1073741810 + 54 = 2^32 - 1 - 1
    // One row more gives 4 x 1073741811 + 54 = 4294967298, which is 3 above the largest value of
    // the length field.
    EXPECT_FALSE(bmpCanHold(1, 1073741811));
    // The arguments are 64-bit so that a size just above the signed 32-bit range reaches the check
    // whole instead of wrapping to a negative number on the way.
    EXPECT_FALSE(bmpCanHold(std::int64_t{INT32_MAX} + 1, 1));
    EXPECT_FALSE(bmpCanHold(1, std::int64_t{INT32_MAX} + 1));
}

// Lets the callback refuse the first, second, third and fourth piece in turn. The writer must
// return false and must not offer another piece after the refusal, or the count would exceed the
// refused number.
TEST(BmpWriter, ARefusedPieceEndsTheWriting)
{
    Image image = makeImage(2, 3, patternAt);
    for (int refused = 1; refused <= 4; ++refused) {
        int pieces = 0;
        // With refused = 3 the callback answers true, true, false. The test therefore also needs a
        // 2 x 3 picture to be written in at least four pieces; if the writer gathered its output
        // into fewer, the later rounds would fail.
        EXPECT_FALSE(writeBitmap(image, [&pieces, refused](const void*, std::size_t) { return ++pieces < refused; }));
        EXPECT_EQ(pieces, refused);
    }
}

// ------------------------------------------------------------- round trips

TEST(BmpRoundTrip, EverySmallSizeReadsBackUnchanged)
{
    for (std::int32_t width = 0; width <= 5; ++width) {
        for (std::int32_t height = 0; height <= 3; ++height) {
            SCOPED_TRACE(::testing::Message() << width << " x " << height);
            // reserved is set in memory, not stored, and reads back as 0.
            auto pixelAt = [](std::int32_t x, std::int32_t y) {
                Pixel p = patternAt(x, y);
                p.reserved = 0x5A;
                return p;
            };
            Image image = makeImage(width, height, pixelAt);
            const std::string bytes = bmpBytesOf(image);
            EXPECT_EQ(bytes.size(), 54 + bmpRowStride(static_cast<std::uint64_t>(width)) * height);
            for (const Source source : {Source::kFile, Source::kMemory, Source::kPipe, Source::kBuffer}) {
                SCOPED_TRACE(sourceName(source));
                ReadResult read = readBytes(bytes, source);
                ASSERT_EQ(read.failure, LoadFailure::None);
                expectPicture(read.image, width, height, pixelAt);
                read.image.release();
            }
            image.release();
        }
    }
}

// Checks the file functions against the in-memory ones: the saved file must equal the bytes the
// writer produces for the same image, and loading it must give the picture back. A 13 x 7 picture
// has rows of 39 + 1 = 40 bytes.
TEST(BmpRoundTrip, SaveBitmapThenLoadBitmap)
{
    TempDir dir;
    Image image = makeImage(13, 7, patternAt);
    ASSERT_EQ(saveBitmap(dir.file("out.bmp").c_str(), image), SaveFailure::None);
    EXPECT_EQ(readFile(dir.file("out.bmp")), bmpBytesOf(image));
    Image loaded;
    ASSERT_EQ(loadBitmap(dir.file("out.bmp").c_str(), loaded), LoadFailure::None);
    expectPicture(loaded, 13, 7, patternAt);
    loaded.release();
    image.release();
    // The directory must hold the finished file and nothing else, so a save that works through a
    // temporary file has to remove or rename it.
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"out.bmp"});
}

// --------------------------------------------------- where the pixels begin

TEST(BmpReader, PixelsBeginAtTheOffsetTheHeaderGives)
{
    struct OffsetCase {
        std::string name;
        BmpFixture fixture;
    };
    const std::vector<OffsetCase> cases = {
        {"40-byte header", BmpFixture{.width = 5, .height = 3}},
        {"108-byte header", BmpFixture{.width = 5, .height = 3, .infoHeaderSize = 108}},
        {"124-byte header", BmpFixture{.width = 5, .height = 3, .infoHeaderSize = 124}},
        {"palette of 256 entries", BmpFixture{.width = 5, .height = 3, .paletteBytes = 1024}},
        {"four bytes ahead of the pixels (bfOffBits 58)", BmpFixture{.width = 5, .height = 3, .paletteBytes = 4}},
        {"one byte ahead of the pixels", BmpFixture{.width = 2, .height = 2, .paletteBytes = 1}},
        {"124-byte header and a palette, top-down",
         BmpFixture{.width = 4, .height = 3, .topDown = true, .infoHeaderSize = 124, .paletteBytes = 12}},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = makeBmp(c.fixture);
        for (const Source source : {Source::kFile, Source::kMemory, Source::kPipe, Source::kBuffer}) {
            SCOPED_TRACE(sourceName(source));
            ReadResult read = readBytes(bytes, source);
            ASSERT_EQ(read.failure, LoadFailure::None);
            expectPicture(read.image, c.fixture.width, c.fixture.height, c.fixture.pixelAt);
            read.image.release();
        }
    }
}

TEST(BmpReader, AnOffsetBelow54MeansByte54)
{
    const BmpFixture fixture{.width = 3, .height = 2};
    const std::string plain = makeBmp(fixture);
    for (const std::uint32_t offBits : {0u, 1u, 14u, 40u, 53u}) {
        SCOPED_TRACE(offBits);
        const std::string bytes = withField(plain, 10, offBits);
        for (const Source source : {Source::kFile, Source::kMemory, Source::kPipe, Source::kBuffer}) {
            SCOPED_TRACE(sourceName(source));
            ReadResult read = readBytes(bytes, source);
            ASSERT_EQ(read.failure, LoadFailure::None);
            expectPicture(read.image, 3, 2, fixture.pixelAt);
            read.image.release();
        }
    }
}

// The signature is not a reason for refusal: with the two letters overwritten and everything else
// intact, the picture loads as usual.
TEST(BmpReader, AnyFirstTwoBytesAreAccepted)
{
    const BmpFixture fixture{.width = 3, .height = 2};
    std::string bytes = makeBmp(fixture);
    bytes[0] = 'X';
    bytes[1] = 'Y';
    ReadResult read = readBytes(bytes, Source::kFile);
    ASSERT_EQ(read.failure, LoadFailure::None);
    expectPicture(read.image, 3, 2, fixture.pixelAt);
    read.image.release();
}

TEST(BmpReader, BytesAfterThePixelsAreIgnored)
{
    const BmpFixture fixture{.width = 3, .height = 2};
    const std::string bytes = makeBmp(fixture) + std::string(100, '\x7F');
    for (const Source source : {Source::kFile, Source::kMemory, Source::kPipe, Source::kBuffer}) {
        SCOPED_TRACE(sourceName(source));
        ReadResult read = readBytes(bytes, source);
        ASSERT_EQ(read.failure, LoadFailure::None);
        expectPicture(read.image, 3, 2, fixture.pixelAt);
        read.image.release();
    }
}

// ------------------------------------------------------------ top-down files

// The bytes in memory are read in place, without a copy, where the buffer
// holds the slack the row kernels' 4-byte loads need after the last pixel,
// and copied where it does not; either way the picture is the file's.
TEST(BmpReader, TheBytesInMemoryAreReadInPlaceWhereTheSlackAllows)
{
    for (const bool topDown : {false, true}) {
        const BmpFixture fixture{.width = 5, .height = 3, .topDown = topDown, .padLastRow = false};
        const std::string file = makeBmp(fixture);
        for (std::size_t tail = 0; tail <= kPixelRowsSlack + 1; ++tail) {
            SCOPED_TRACE(::testing::Message() << tail << " bytes after the pixels" << (topDown ? ", top-down" : ""));
            std::vector<std::uint8_t> buffer(file.begin(), file.end());
            buffer.resize(file.size() + tail, 0x5A);
            BmpPixels pixels;
            ASSERT_EQ(readBmpBytes(buffer.data(), buffer.size(), pixels), LoadFailure::None);
            const bool inPlace = tail >= kPixelRowsSlack;
            EXPECT_EQ(pixels.storage == nullptr, inPlace);
            const std::uint8_t* lowest = std::min(pixels.rows.top, pixels.rows.top + 2 * pixels.rows.rowStep);
            EXPECT_EQ(lowest >= buffer.data() && lowest < buffer.data() + buffer.size(), inPlace);
            for (std::int32_t y = 0; y < 3; ++y) {
                for (std::int32_t x = 0; x < 5; ++x) {
                    Pixel expected = fixture.pixelAt(x, y);
                    expected.reserved = 0;
                    ASSERT_EQ(*readPixel(x, y, pixels.rows), expected) << x << ", " << y;
                }
            }
        }
    }
}

TEST(BmpReader, ANegativeHeightMeansTopDown)
{
    for (std::int32_t width = 1; width <= 5; ++width) {
        for (std::int32_t height = 1; height <= 3; ++height) {
            SCOPED_TRACE(::testing::Message() << width << " x " << height);
            const BmpFixture fixture{.width = width, .height = height, .topDown = true};
            const std::string bytes = makeBmp(fixture);
            // Confirms that the fixture really stored a negative height. Without this a fixture
            // that ignored topDown would make the whole test pass on ordinary files.
            ASSERT_EQ(static_cast<std::int32_t>(fieldAt(bytes, 22)), -height);
            ReadResult read = readBytes(bytes, Source::kFile);
            ASSERT_EQ(read.failure, LoadFailure::None);
            expectPicture(read.image, width, height, fixture.pixelAt);
            // The first stored row is image row 0.
            EXPECT_EQ(read.image.at(0, 0).blue, static_cast<unsigned char>(bytes[54]));
            // Written back, it is the bottom-up file of the same picture.
            BmpFixture bottomUp = fixture;
            // The writer has no top-down form, so the expected file has the same picture and size
            // with a positive height and its rows in the opposite order.
            bottomUp.topDown = false;
            EXPECT_EQ(bmpBytesOf(read.image), makeBmp(bottomUp));
            read.image.release();
        }
    }
}

TEST(BmpReader, ATopDownFileWithoutRows)
{
    // A height of "-0" is 0; width 0 and a negative height is a picture of no columns.
    const std::string noColumns =
        withField(makeBmp(BmpFixture{.width = 0, .height = 0}), 22, static_cast<std::uint32_t>(-5));
    // The header says 0 columns and -5 rows, so the sign must be removed even though no row
    // follows: the image reports 5 rows, not -5 and not 0.
    ReadResult read = readBytes(noColumns, Source::kFile);
    ASSERT_EQ(read.failure, LoadFailure::None);
    EXPECT_EQ(read.image.width(), 0);
    EXPECT_EQ(read.image.height(), 5);
    read.image.release();
}

// ----------------------------------------------------- refusals, in order

struct RefusalCase {
    std::string name;
    std::string bytes;
    LoadFailure failure;  // None: the file loads
};

// Builds the files for the refusal test. Many have several faults at once, and the expected reason
// is that of the check that comes first: length of the headers, bit count, compression, negative
// width, height of -2^31, the size limits, and last the missing pixel bytes. Moving a check in the
// reader changes the answer for these files.
std::vector<RefusalCase> refusalCases()
{
    const std::string plain = makeBmp(BmpFixture{.width = 3, .height = 2});  // stride 12, 78 bytes
    const std::string eightBit = makeBmp(BmpFixture{.width = 3, .height = 2, .bitCount = 8});
    const std::string rle = makeBmp(BmpFixture{.width = 3, .height = 2, .compression = 1});
    // Just the headers of a sound file. Combined with sized below, it claims a picture of any size
    // while carrying no pixel bytes.
    const std::string header = plain.substr(0, 54);
    // Rewrites only the width and height fields and leaves the length of the data alone, which is
    // what makes the claimed size and the real content disagree.
    auto sized = [](std::string bytes, std::uint32_t width, std::uint32_t height) {
        return withField(withField(std::move(bytes), 18, width), 22, height);
    };
    // Converts a negative number to the field value with the same 32 bits: -3 becomes 0xFFFFFFFD.
    const auto minus = [](std::int64_t value) { return static_cast<std::uint32_t>(value); };
    // The close pairs mark exact limits. A last row of 3 pixels needs 9 bytes, so 54 + 12 + 8 = 74
    // bytes are truncated and 75 load. 16777216 columns take 50331648 bytes a row: 85 rows make
    // 4278190080 bytes, below 2^32, and 86 make 4328521728, above it. Likewise 37837 x 37837 needs
    // 4294953598 bytes with headers and still fits, while 37838 x 37838 does not. The cases that
    // fit go on to the length test and fail there as truncated.
    return {
        // Shorter than the headers: tested first, before the bit count.
        {"empty", "", LoadFailure::TooShort},
        {"one byte", "B", LoadFailure::TooShort},
        {"53 bytes", plain.substr(0, 53), LoadFailure::TooShort},
        {"53 bytes of an 8-bit file", eightBit.substr(0, 53), LoadFailure::TooShort},
        {"53 bytes of an RLE file", rle.substr(0, 53), LoadFailure::TooShort},
        // The bit count, then the compression.
        {"8-bit", eightBit, LoadFailure::NotTwentyFourBit},
        {"32-bit", makeBmp(BmpFixture{.width = 3, .height = 2, .bitCount = 32}), LoadFailure::NotTwentyFourBit},
        {"1-bit", makeBmp(BmpFixture{.width = 3, .height = 2, .bitCount = 1}), LoadFailure::NotTwentyFourBit},
        {"0-bit", makeBmp(BmpFixture{.width = 3, .height = 2, .bitCount = 0}), LoadFailure::NotTwentyFourBit},
        {"8-bit and RLE", makeBmp(BmpFixture{.width = 3, .height = 2, .bitCount = 8, .compression = 1}),
         LoadFailure::NotTwentyFourBit},
        {"8-bit with a negative width", sized(eightBit, minus(-3), 2), LoadFailure::NotTwentyFourBit},
        {"8-bit, 54 bytes, huge", sized(eightBit.substr(0, 54), 0x7FFFFFFF, 0x7FFFFFFF), LoadFailure::NotTwentyFourBit},
        {"RLE", rle, LoadFailure::Compressed},
        {"bitfields", makeBmp(BmpFixture{.width = 3, .height = 2, .compression = 3}), LoadFailure::Compressed},
        {"compression 0x80000000", makeBmp(BmpFixture{.width = 3, .height = 2, .compression = 0x80000000}),
         LoadFailure::Compressed},
        {"RLE with a negative width", sized(rle, minus(-3), 2), LoadFailure::Compressed},
        {"RLE with height -2^31", sized(rle, 3, 0x80000000u), LoadFailure::Compressed},
        // Then a negative width, a height of -2^31 and a file that ends early.
        {"width -1", sized(plain, minus(-1), 2), LoadFailure::NegativeWidth},
        {"width -2^31", sized(plain, 0x80000000u, 2), LoadFailure::NegativeWidth},
        {"width -3 and no rows", sized(header, minus(-3), 0), LoadFailure::NegativeWidth},
        {"width -3 and height -2^31", sized(plain, minus(-3), 0x80000000u), LoadFailure::NegativeWidth},
        {"height -2^31", sized(plain, 3, 0x80000000u), LoadFailure::ImpossibleHeight},
        {"height -2^31 without pixels", sized(header, 3, 0x80000000u), LoadFailure::ImpossibleHeight},
        {"height -2^31 and no columns", sized(header, 0, 0x80000000u), LoadFailure::ImpossibleHeight},
        {"no pixel bytes", header, LoadFailure::Truncated},
        {"first row incomplete", plain.substr(0, 54 + 11), LoadFailure::Truncated},
        {"last row one byte short", plain.substr(0, 54 + 12 + 8), LoadFailure::Truncated},
        {"top-down, last row one byte short",
         makeBmp(BmpFixture{.width = 3, .height = 2, .topDown = true}).substr(0, 54 + 12 + 8), LoadFailure::Truncated},
        {"offset past the end", withField(plain, 10, 79), LoadFailure::Truncated},
        {"offset 2^32 - 1", withField(plain, 10, 0xFFFFFFFF), LoadFailure::Truncated},
        {"palette file cut inside the palette",
         makeBmp(BmpFixture{.width = 3, .height = 2, .paletteBytes = 1024}).substr(0, 600), LoadFailure::Truncated},
        {"2147483647 x 2147483647 in 54 bytes", sized(header, 0x7FFFFFFF, 0x7FFFFFFF), LoadFailure::TooLarge},
        {"2147483647 x -2147483647 in 54 bytes", sized(header, 0x7FFFFFFF, minus(-0x7FFFFFFF)), LoadFailure::TooLarge},
        {"2147483647 x 1 in 54 bytes", sized(header, 0x7FFFFFFF, 1), LoadFailure::TooLarge},
        {"1 x 2147483647 in 54 bytes", sized(header, 1, 0x7FFFFFFF), LoadFailure::TooLarge},
        {"3000000 x 2000000 with 24576 pixel bytes", sized(header + std::string(24576, '\0'), 3000000, 2000000),
         LoadFailure::NoRotationFits},
        // Sizes that need no pixel bytes are bounded by kMaxDimension.
        {"2^24 + 1 columns of no rows", sized(header, (1u << 24) + 1, 0), LoadFailure::TooLarge},
        {"2147483647 columns of no rows", sized(header, 0x7FFFFFFF, 0), LoadFailure::TooLarge},
        // A picture without pixels justifies no storage: a few columns or rows at most.
        {"1025 columns of no rows", sized(header, 1025, 0), LoadFailure::EmptyTooLarge},
        {"no columns of 1025 rows", sized(header, 0, 1025), LoadFailure::EmptyTooLarge},
        {"no columns of 2^24 rows", sized(header, 0, 1u << 24), LoadFailure::EmptyTooLarge},
        {"no columns of 2^24 + 1 rows", sized(header, 0, (1u << 24) + 1), LoadFailure::TooLarge},
        {"no columns of 2147483647 rows, top-down", sized(header, 0, minus(-0x7FFFFFFF)), LoadFailure::TooLarge},
        // Turned by any angle, more than 4 GiB of padded rows and headers:
        // refused before the length test, so before any pixel is read.
        {"16777216 x 87 in 54 bytes", sized(header, 1u << 24, 87), LoadFailure::NoRotationFits},
        {"16777216 x 86 in 54 bytes", sized(header, 1u << 24, 86), LoadFailure::NoRotationFits},
        {"16777216 x 85 in 54 bytes", sized(header, 1u << 24, 85), LoadFailure::Truncated},
        {"40000 x 40000 in 54 bytes, top-down", sized(header, 40000, minus(-40000)), LoadFailure::NoRotationFits},
        {"37838 x 37838 in 54 bytes", sized(header, 37838, 37838), LoadFailure::NoRotationFits},
        {"37838 x 37838 in 54 bytes, top-down", sized(header, 37838, minus(-37838)), LoadFailure::NoRotationFits},
        {"37837 x 37837 in 54 bytes", sized(header, 37837, 37837), LoadFailure::Truncated},
        // What loads: the padding after the last stored row may be missing.
        {"last row without its pad byte", makeBmp(BmpFixture{.width = 1, .height = 2, .padLastRow = false}),
         LoadFailure::None},
        {"last row without its two pad bytes", makeBmp(BmpFixture{.width = 2, .height = 3, .padLastRow = false}),
         LoadFailure::None},
        {"last row without its three pad bytes", plain.substr(0, 54 + 12 + 9), LoadFailure::None},
        {"last row with one of its three pad bytes", plain.substr(0, 54 + 12 + 10), LoadFailure::None},
        {"top-down, last row without padding",
         makeBmp(BmpFixture{.width = 5, .height = 2, .topDown = true, .padLastRow = false}), LoadFailure::None},
        {"no columns of 1024 rows", sized(header, 0, 1024), LoadFailure::None},
        {"1024 columns of no rows", sized(header, 1024, 0), LoadFailure::None},
        {"3 columns of no rows", sized(header, 3, 0), LoadFailure::None},
        {"no columns of no rows, offset past the end", withField(sized(header, 0, 0), 10, 5000), LoadFailure::None},
    };
}

TEST(BmpReader, RefusalsComeInTheirOrderWithTheirReason)
{
    for (const RefusalCase& c : refusalCases()) {
        for (const Source source : {Source::kFile, Source::kMemory, Source::kPipe, Source::kBuffer}) {
            SCOPED_TRACE(c.name + " (" + sourceName(source) + ")");
            ReadResult read = readBytes(c.bytes, source);
            EXPECT_EQ(read.failure, c.failure);
            if (c.failure == LoadFailure::None) {
                EXPECT_GE(read.image.width(), 0);
                EXPECT_GE(read.image.height(), 0);
                continue;
            }
            // A refused file leaves the image as it was, without storage.
            EXPECT_FALSE(read.image.holdsPixels());
            EXPECT_EQ(read.image.width(), -77);
            EXPECT_EQ(read.image.height(), -88);
        }
    }
}

// The 12-byte core header: unsigned 16-bit sizes at bytes 18 and 20, the bit
// count at 24, no compression field, rows bottom-up, pixels from bfOffBits
// when that is at least 26 and from byte 26 otherwise. The 16-byte short
// OS/2 2.x header: unsigned 32-bit sizes at bytes 18 and 22, the bit count at
// 28, no compression field either, pixels from byte 30 on.
std::string shortHeaderFile(std::uint32_t headerSize, std::uint32_t width, std::uint32_t height, std::uint16_t bitCount,
                            std::uint32_t offBits, std::size_t gap,
                            const std::function<Pixel(std::int32_t, std::int32_t)>& pixelAt)
{
    std::string bytes(14 + headerSize + gap, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    bytes = withField(bytes, 10, offBits);
    bytes = withField(bytes, 14, headerSize);
    const int sizeBytes = headerSize == 12 ? 2 : 4;
    bytes = withField(bytes, 18, width, sizeBytes);
    bytes = withField(bytes, 18 + sizeBytes, height, sizeBytes);
    bytes = withField(bytes, 18 + 2 * sizeBytes, 1, 2);
    bytes = withField(bytes, 20 + 2 * sizeBytes, bitCount, 2);
    for (std::size_t k = 14 + headerSize; k < bytes.size(); ++k) {
        bytes[k] = static_cast<char>(0xA5);  // a gap, never mistaken for pixels
    }
    const std::size_t stride = 3 * std::size_t{width} + width % 4;
    for (auto y = static_cast<std::int32_t>(height) - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (std::int32_t x = 0; x < static_cast<std::int32_t>(width); ++x) {
            const Pixel p = pixelAt(x, y);
            row[3 * static_cast<std::size_t>(x)] = static_cast<char>(p.blue);
            row[3 * static_cast<std::size_t>(x) + 1] = static_cast<char>(p.green);
            row[3 * static_cast<std::size_t>(x) + 2] = static_cast<char>(p.red);
        }
        bytes += row;
    }
    return bytes;
}

// A file with a short header, and what reading it from every source gives.
struct ShortHeaderCase {
    const char* name;
    std::uint32_t width, height;
    std::uint16_t bitCount;
    std::uint32_t offBits;
    // The number of filler bytes between the header and the pixels. For a file that should load,
    // it has to agree with offBits unless the offset is meant to be replaced by the end of the
    // header: with a 12-byte header, 14 + 12 + 6 gives offset 32.
    std::size_t gap;
    LoadFailure failure;
};

void expectShortHeaderCases(std::uint32_t headerSize, const std::vector<ShortHeaderCase>& cases)
{
    for (const ShortHeaderCase& c : cases) {
        const std::string bytes =
            shortHeaderFile(headerSize, c.width, c.height, c.bitCount, c.offBits, c.gap, patternAt);
        for (const Source source : {Source::kFile, Source::kMemory, Source::kPipe, Source::kBuffer}) {
            SCOPED_TRACE(::testing::Message() << c.name << " (" << sourceName(source) << ")");
            ReadResult read = readBytes(bytes, source);
            ASSERT_EQ(read.failure, c.failure);
            if (c.failure == LoadFailure::None) {
                expectPicture(read.image, static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height),
                              patternAt);
            }
        }
    }
}

TEST(BmpReader, TheCoreHeaderHasItsOwnLayout)
{
    expectShortHeaderCases(12, {
                                   {"pixels at byte 26", 5, 4, 24, 26, 0, LoadFailure::None},
                                   {"an offset below 26 means byte 26", 3, 3, 24, 0, 0, LoadFailure::None},
                                   {"a gap of six bytes", 2, 7, 24, 32, 6, LoadFailure::None},
                                   {"a width above 32767 is unsigned", 40000, 1, 24, 26, 0, LoadFailure::None},
                                   {"8-bit", 5, 4, 8, 26, 0, LoadFailure::NotTwentyFourBit},
                                   {"1-bit", 5, 4, 1, 26, 0, LoadFailure::NotTwentyFourBit},
                               });
    // Cut one byte before its last pixel is complete, or anywhere after its
    // 26 header bytes, it is truncated; shorter, it is too short.
    const std::string whole = shortHeaderFile(12, 5, 4, 24, 26, 0, patternAt);
    EXPECT_EQ(readBytes(whole.substr(0, 26 + 3 * 16 + 14), Source::kFile).failure, LoadFailure::Truncated);
    EXPECT_EQ(readBytes(whole.substr(0, 26), Source::kFile).failure, LoadFailure::Truncated);
    EXPECT_EQ(readBytes(whole.substr(0, 25), Source::kFile).failure, LoadFailure::TooShort);
}

// The pixels of a 16-byte header's file may begin right after it, at byte
// 30, where the 40-byte layout has its compression field (the fixture's
// pixels and gaps are never 0 there).
TEST(BmpReader, TheShortOs2HeaderHasItsOwnLayout)
{
    expectShortHeaderCases(16, {
                                   {"pixels at byte 30", 5, 4, 24, 30, 0, LoadFailure::None},
                                   {"an offset below 30 means byte 30", 3, 3, 24, 0, 0, LoadFailure::None},
                                   {"an offset inside the 40-byte layout's fields", 2, 5, 24, 26, 0, LoadFailure::None},
                                   {"a gap of six bytes", 2, 7, 24, 36, 6, LoadFailure::None},
                                   {"a width above 65535", 70000, 1, 24, 30, 0, LoadFailure::None},
                                   {"8-bit", 5, 4, 8, 30, 0, LoadFailure::NotTwentyFourBit},
                                   {"32-bit", 5, 4, 32, 30, 0, LoadFailure::NotTwentyFourBit},
                               });
    const std::string whole = shortHeaderFile(16, 5, 4, 24, 30, 0, patternAt);
    ASSERT_NE(fieldAt(whole, 30), 0u);
    // The sizes are unsigned: no top-down rows, and the top bit is a size.
    EXPECT_EQ(readBytes(withField(whole, 22, 0xFFFFFFFC), Source::kFile).failure, LoadFailure::TooLarge);
    EXPECT_EQ(readBytes(withField(whole, 18, 0x80000005), Source::kFile).failure, LoadFailure::TooLarge);
    // Cut inside its last pixel, or anywhere after its 30 header bytes, it
    // is truncated; shorter, too short.
    EXPECT_EQ(readBytes(whole.substr(0, 30 + 3 * 16 + 14), Source::kFile).failure, LoadFailure::Truncated);
    EXPECT_EQ(readBytes(whole.substr(0, 30), Source::kFile).failure, LoadFailure::Truncated);
    EXPECT_EQ(readBytes(whole.substr(0, 29), Source::kFile).failure, LoadFailure::TooShort);
}

// The 64-byte OS/2 2.x header begins as the 40-byte one does, compression
// field included; every other size below 40 is no BMP header.
TEST(BmpReader, InformationHeaderSizesBelowFortyOtherThanTwelveAndSixteenAreRefused)
{
    const BmpFixture os2{.width = 5, .height = 3, .infoHeaderSize = 64};
    for (const Source source : {Source::kFile, Source::kPipe, Source::kBuffer}) {
        SCOPED_TRACE(sourceName(source));
        ReadResult read = readBytes(makeBmp(os2), source);
        ASSERT_EQ(read.failure, LoadFailure::None);
        expectPicture(read.image, 5, 3, os2.pixelAt);
        for (std::uint32_t compression : {1u, 2u, 3u, 4u}) {  // RLE8, RLE4, Huffman 1D, RLE24
            BmpFixture compressed = os2;
            compressed.compression = compression;
            EXPECT_EQ(readBytes(makeBmp(compressed), source).failure, LoadFailure::Compressed) << compression;
        }
    }
    const std::string plain = makeBmp(BmpFixture{});
    for (std::uint32_t size = 0; size < 40; ++size) {
        if (size != 12 && size != 16) {
            EXPECT_EQ(readBytes(withField(plain, 14, size), Source::kFile).failure, LoadFailure::UnknownHeaderSize)
                << size;
        }
    }
    // Checked before the bit depth, and as soon as the 18 bytes that give
    // the size are there.
    EXPECT_EQ(readBytes(withField(withField(plain, 14, 20), 28, 8, 2), Source::kFile).failure,
              LoadFailure::UnknownHeaderSize);
    EXPECT_EQ(readBytes(withField(plain, 14, 39).substr(0, 54), Source::kFile).failure, LoadFailure::UnknownHeaderSize);
    EXPECT_EQ(readBytes(withField(plain, 14, 39).substr(0, 18), Source::kFile).failure, LoadFailure::UnknownHeaderSize);
    EXPECT_EQ(readBytes(withField(plain, 14, 39).substr(0, 17), Source::kFile).failure, LoadFailure::TooShort);
    // The reader hands on the size it refused, for the report to name.
    BmpPixels rows;
    std::uint32_t infoHeaderSize = 0;
    const int descriptor = memoryFile(withField(plain, 14, 24));
    EXPECT_EQ(readBmpPixels(descriptor, rows, &infoHeaderSize), LoadFailure::UnknownHeaderSize);
    close(descriptor);
    EXPECT_EQ(infoHeaderSize, 24u);
    const std::string refused = withField(plain, 14, 28);
    EXPECT_EQ(
        readBmpBytes(reinterpret_cast<const std::uint8_t*>(refused.data()), refused.size(), rows, &infoHeaderSize),
        LoadFailure::UnknownHeaderSize);
    EXPECT_EQ(infoHeaderSize, 28u);
}

// Where the command can be handed a pipe by name: /dev/stdin is POSIX's.
#if defined(_WIN32)
constexpr bool kCommandReadsAPipe = false;
#else
constexpr bool kCommandReadsAPipe = true;
#endif

// The command's picture of a file, read from its path or from a pipe
// (/dev/stdin); empty after any failure.
std::string turnedByTheCommand(const TempDir& dir, const std::string& bytes, const std::string& angle, bool fromPipe)
{
    const std::string input = dir.file("turned-in.bmp");
    const std::string output = dir.file("turned-out.bmp");
    std::remove(output.c_str());
    writeFile(input, bytes);
    const RunResult run = fromPipe ? runVeerix({angle, "/dev/stdin", output}, RunLimits{.standardInput = bytes})
                                   : runVeerix({angle, input, output});
    return run.exitStatus == 0 && run.standardError.empty() ? readFile(output) : "";
}

// A picture whose pixels take fewer than 28 bytes fits a file of fewer than
// 54 bytes behind a 12- or 16-byte header (a 2 x 2 one in 42 bytes, as
// ImageMagick's BMP2 writes it). Read from a file and from a pipe, by the
// library and by the command, it gives what the same picture gives behind
// the 40-byte header, byte for byte.
TEST(ShortHeaders, TinyFilesReadAndTurnAsTheSamePictureBehindTheFortyByteHeader)
{
    const TempDir dir;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5},
                                                                        {1, 6}, {2, 2}, {2, 3}, {3, 1}, {8, 1}};
    for (const auto& [width, height] : sizes) {
        const std::string twin = makeBmp(BmpFixture{.width = static_cast<std::int32_t>(width),
                                                    .height = static_cast<std::int32_t>(height),
                                                    .pixelAt = patternAt});
        for (const std::uint32_t headerSize : {12u, 16u}) {
            const std::string bytes = shortHeaderFile(headerSize, width, height, 24, 14 + headerSize, 0, patternAt);
            const std::size_t stride = 3 * std::size_t{width} + width % 4;
            ASSERT_EQ(bytes.size(), 14 + headerSize + stride * height);
            if (headerSize == 12) {
                ASSERT_LT(bytes.size(), 54u);
            }
            for (const Source source : {Source::kFile, Source::kMemory, Source::kPipe, Source::kBuffer}) {
                SCOPED_TRACE(::testing::Message() << width << " x " << height << ", " << headerSize << "-byte header, "
                                                  << bytes.size() << " bytes (" << sourceName(source) << ")");
                ReadResult read = readBytes(bytes, source);
                ASSERT_EQ(read.failure, LoadFailure::None);
                expectPicture(read.image, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                              patternAt);
            }
            for (const std::string angle : {"30", "90"}) {
                const std::string expected = turnedByTheCommand(dir, twin, angle, false);
                ASSERT_FALSE(expected.empty()) << width << " x " << height << " at " << angle;
                for (const bool fromPipe : {false, true}) {
                    if (fromPipe && !kCommandReadsAPipe) {
                        continue;
                    }
                    EXPECT_EQ(turnedByTheCommand(dir, bytes, angle, fromPipe), expected)
                        << width << " x " << height << ", " << headerSize << "-byte header, at " << angle
                        << (fromPipe ? ", from a pipe" : ", from a file");
                }
            }
        }
    }
}

// A file needs 18 bytes to give its information header's size, and then as
// many as its headers take, 26 behind the 12-byte header, 30 behind the
// 16-byte one and 54 behind the 40-byte one; its pixels follow. A size that
// no version uses is refused as soon as it is known. Every cut of a 2 x 2
// file gets the reason of what it lacks, from the library and from the
// command, read from a file and from a pipe.
TEST(ShortHeaders, EveryCutOfATinyFileGetsTheReasonOfWhatItLacks)
{
    const TempDir dir;
    struct Header {
        std::uint32_t size;
        std::string whole;
        std::size_t headersEnd;  // 0: refused for its size
    };
    const std::string plain = makeBmp(BmpFixture{.width = 2, .height = 2, .pixelAt = patternAt});
    const std::vector<Header> headers = {
        {12, shortHeaderFile(12, 2, 2, 24, 26, 0, patternAt), 26},
        {16, shortHeaderFile(16, 2, 2, 24, 30, 0, patternAt), 30},
        {40, plain, 54},
        {20, withField(plain, 14, 20), 0},
    };
    const std::size_t pixelBytes = 8 + 6;  // the last row's padding may be missing
    for (const Header& header : headers) {
        for (std::size_t length = 0; length <= header.whole.size(); ++length) {
            LoadFailure expected = LoadFailure::None;
            if (length < 18 || (header.headersEnd > 0 && length < header.headersEnd)) {
                expected = LoadFailure::TooShort;
            } else if (header.headersEnd == 0) {
                expected = LoadFailure::UnknownHeaderSize;
            } else if (length < header.headersEnd + pixelBytes) {
                expected = LoadFailure::Truncated;
            }
            const std::string bytes = header.whole.substr(0, length);
            for (const Source source : {Source::kFile, Source::kMemory, Source::kPipe, Source::kBuffer}) {
                EXPECT_EQ(readBytes(bytes, source).failure, expected)
                    << header.size << "-byte header cut to " << length << " bytes (" << sourceName(source) << ")";
            }
            if (length < 17 || length > 25) {
                continue;
            }
            // The command's reports, texts and all.
            const std::string input = dir.file("in.bmp");
            writeFile(input, bytes);
            const std::uint32_t named = expected == LoadFailure::UnknownHeaderSize ? header.size : 0;
            const RunResult fromFile = runVeerix({"30", input, dir.file("out.bmp")});
            EXPECT_EQ(fromFile.standardOutput, bannerLine() + loadReport(input, expected, named))
                << header.size << "-byte header cut to " << length << " bytes";
            if (kCommandReadsAPipe) {
                const RunResult fromPipe =
                    runVeerix({"30", "/dev/stdin", dir.file("out.bmp")}, RunLimits{.standardInput = bytes});
                EXPECT_EQ(fromPipe.standardOutput, bannerLine() + loadReport("/dev/stdin", expected, named))
                    << header.size << "-byte header cut to " << length << " bytes, from a pipe";
            }
            EXPECT_FALSE(fileExists(dir.file("out.bmp")));
        }
    }
}

// Covers two paths that give no readable file. A folder gets its own reason from both loading
// functions, so the message does not claim that the file could not be opened. In each case the
// image must be left without pixels.
TEST(BmpReader, AMissingFileGivesTheOpenTextAndAFolderItsOwn)
{
    Image image;
    EXPECT_EQ(loadBitmap("/nonexistent/dir/in.bmp", image), LoadFailure::CannotOpen);
    EXPECT_FALSE(image.holdsPixels());
    TempDir dir;
    EXPECT_EQ(loadBitmap(dir.path().c_str(), image), LoadFailure::IsFolder);
    BmpPixels rows;
    EXPECT_EQ(loadBmpPixels(dir.path().c_str(), rows), LoadFailure::IsFolder);
    EXPECT_FALSE(image.holdsPixels());
}

// A descriptor whose reads fail (here one open for writing only, which fstat
// still shows as a long enough regular file) gives the read error, not "the
// file ends early".
TEST(BmpReader, AFailingReadIsAReadError)
{
#if defined(_WIN32)
    GTEST_SKIP() << "reopens the file through /proc/self/fd, which Windows does not have";
#else
    // This descriptor stays open until the end, because the path built from its number leads to
    // the file only while it is open.
    const int file = memoryFile(makeBmp(BmpFixture{.width = 5, .height = 3}));
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    // Opening through /proc makes a second, independent descriptor for the same content with its
    // own access mode and position, so reads on it fail while the length is still reported
    // correctly.
    const int writeOnly = open(self.c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    BmpPixels rows;
    EXPECT_EQ(readBmpPixels(writeOnly, rows), LoadFailure::ReadError);
    Image image;
    // Puts the position back to the start, so that the second reader begins under the same
    // conditions as the first whatever the first one did to it.
    ASSERT_EQ(lseek(writeOnly, 0, SEEK_SET), 0);
    EXPECT_EQ(readBitmap(writeOnly, image), LoadFailure::ReadError);
    EXPECT_FALSE(image.holdsPixels());
    close(writeOnly);
    close(file);
#endif
}

// A process that may open no more files (ulimit -n) is told so about its
// input, not that the file could not be found: from the reader, and from
// both public calls, which make no output then. (The command cannot be shown
// it: the dynamic loader needs the same descriptor as the input.)
TEST(BmpReader, NoDescriptorLeftForTheInputSaysSo)
{
#if defined(_WIN32)
    GTEST_SKIP() << "lowers RLIMIT_NOFILE, which a Windows process does not have";
#else
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 5, .height = 3}));
    // The lowest free descriptor as the limit: none can be opened.
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlimit none{static_cast<rlim_t>(lowest), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    BmpPixels rows;
    const LoadFailure read = loadBmpPixels(input.c_str(), rows);
    const Result result = rotateFile(30, input.c_str(), output.c_str());
    const veerix_cause cause = veerix_rotate_file(30, input.c_str(), output.c_str(), nullptr);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(read, LoadFailure::TooManyOpenFiles);
    EXPECT_EQ(result.cause, Cause::InputTooManyOpenFiles);
    EXPECT_EQ(cause, VEERIX_INPUT_TOO_MANY_OPEN_FILES);
    EXPECT_FALSE(fileExists(output));
    // With the limit back, the same file reads.
    EXPECT_EQ(loadBmpPixels(input.c_str(), rows), LoadFailure::None);
#endif
}

// One text per cause; each ends with " \n\r" like every reason the command
// prints, fits the 255-byte error text of the command's conventions, and the
// limits the texts name are the limits the reader applies.
TEST(Reasons, EveryCauseHasItsOwnText)
{
    std::set<std::string> texts;
    for (int k = static_cast<int>(LoadFailure::CannotOpen); k <= static_cast<int>(LoadFailure::TooManyOpenFiles); ++k) {
        texts.insert(loadFailureReason(static_cast<LoadFailure>(k)));
    }
    for (int k = static_cast<int>(SaveFailure::CanvasTooLarge); k <= static_cast<int>(SaveFailure::IsFolder); ++k) {
        texts.insert(saveFailureReason(static_cast<SaveFailure>(k)));
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(LoadFailure::TooManyOpenFiles) +
                                static_cast<std::size_t>(SaveFailure::IsFolder));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_LT(text.size(), 255u);
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.substr(text.size() - 3), " \n\r");
    }
    EXPECT_NE(std::string(loadFailureReason(LoadFailure::TooLarge)).find(std::to_string(kMaxDimension)),
              std::string::npos);
    EXPECT_NE(std::string(loadFailureReason(LoadFailure::EmptyTooLarge)).find(std::to_string(kMaxEmptySide)),
              std::string::npos);
    // Where the refused size is not at hand (the command names it).
    EXPECT_STREQ(loadFailureReason(LoadFailure::UnknownHeaderSize),
                 "Your input bitmap's information header has a size that no BMP version uses. \n\r");
}

}  // namespace
}  // namespace veerix::testing
