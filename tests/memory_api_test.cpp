// The calls for pictures in memory, from C++ and from C: every door gives
// the command's bytes over a table of sizes, angles, modes and thread
// counts, in both byte orders, both row orders and both stride signs; the
// canvas is known first; only a target's pixel bytes are written; and the
// buffers may end right before an inaccessible page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "veerix/veerix.h"
#include "veerix/veerix.hpp"

namespace veerix::testing {
namespace {

// A picture as rows of blue, green, red, top row first, without padding.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bgr;
};

// Red and blue apart, so that a colour handed over with its channels
// swapped shows in the bytes.
constexpr Colour kBackground{10, 200, 90};
constexpr Colour kBlend{250, 40, 120};

// Pixels of many values, with pixels of the background colour among them,
// so that modes 2 and 3 differ from mode 1.
Pixel speckled(std::int32_t x, std::int32_t y)
{
    if ((x * 7 + y * 3) % 5 == 0) {
        return pixelOf(kBackground);
    }
    return Pixel{.blue = static_cast<std::uint8_t>(x * 37 + y),
                 .green = static_cast<std::uint8_t>(y * 41 + x),
                 .red = static_cast<std::uint8_t>(x * y + 90)};
}

Picture pictureOf(std::int32_t width, std::int32_t height)
{
    Picture picture{width, height, {}};
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const Pixel p = speckled(x, y);
            picture.bgr.insert(picture.bgr.end(), {p.blue, p.green, p.red});
        }
    }
    return picture;
}

// The pixels of a BMP file as the command writes it: the 54 header bytes,
// then rows padded to four bytes, bottom row first.
Picture pictureOfFile(const std::string& file)
{
    Picture picture{static_cast<std::int32_t>(fieldAt(file, 18)), static_cast<std::int32_t>(fieldAt(file, 22)), {}};
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(picture.width);
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        const std::size_t at = 54 + static_cast<std::size_t>(picture.height - 1 - y) * stride;
        picture.bgr.insert(picture.bgr.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
    }
    return picture;
}

// The file with each pixel's blue and red exchanged, its padding as it was.
std::string withRedAndBlueSwapped(std::string file)
{
    const Picture picture = pictureOfFile(file);
    const std::size_t stride = (3 * static_cast<std::size_t>(picture.width) + 3) / 4 * 4;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::size_t at = 54 + static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x);
            std::swap(file[at], file[at + 2]);
        }
    }
    return file;
}

// How a caller lays out a picture's rows in memory.
struct MemoryLayout {
    ByteOrder order = ByteOrder::Bgr;
    bool topDown = true;
    bool backwards = false;      // a negative stride: the first stored row lies last in memory
    std::ptrdiff_t padding = 0;  // bytes after each row's pixels, but the last in memory
};

std::string nameOf(const MemoryLayout& layout)
{
    return std::string(layout.order == ByteOrder::Rgb ? "rgb" : "bgr") +
           (layout.topDown ? ", top-down" : ", bottom-up") + (layout.backwards ? ", negative stride" : "") +
           ", padding " + std::to_string(layout.padding);
}

// Every order, direction and stride sign, with varied padding.
std::vector<MemoryLayout> memoryLayouts()
{
    std::vector<MemoryLayout> layouts;
    std::ptrdiff_t padding = 0;
    for (const ByteOrder order : {ByteOrder::Bgr, ByteOrder::Rgb}) {
        for (const bool topDown : {true, false}) {
            for (const bool backwards : {false, true}) {
                layouts.push_back(MemoryLayout{order, topDown, backwards, padding});
                padding = (padding + 3) % 7;
            }
        }
    }
    return layouts;
}

// Another layout than the given one in order, direction and stride sign:
// a target that differs from its source in everything.
MemoryLayout twisted(const MemoryLayout& layout)
{
    return MemoryLayout{layout.order == ByteOrder::Rgb ? ByteOrder::Bgr : ByteOrder::Rgb, !layout.topDown,
                        !layout.backwards, (layout.padding + 2) % 5};
}

// Where a width x height picture's rows lie in a buffer of the layout that
// holds exactly them: its last byte is the last pixel byte in address order.
struct Placement {
    std::size_t bytes = 0;
    std::ptrdiff_t stride = 0;
    std::size_t first = 0;  // where the first stored row begins
};

Placement placementOf(std::int32_t width, std::int32_t height, const MemoryLayout& layout)
{
    const std::ptrdiff_t reach = 3 * std::ptrdiff_t{width} + layout.padding;
    Placement placement;
    placement.bytes = height == 0 ? 0 : static_cast<std::size_t>((height - 1) * reach + 3 * std::ptrdiff_t{width});
    placement.stride = layout.backwards ? -reach : reach;
    placement.first = layout.backwards && height > 0 ? static_cast<std::size_t>((height - 1) * reach) : 0;
    return placement;
}

// Writes the picture's pixels into buffer as the layout stores them; every
// other byte stays as it is.
void put(const Picture& picture, const MemoryLayout& layout, std::uint8_t* buffer)
{
    const Placement placement = placementOf(picture.width, picture.height, layout);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        const std::int32_t stored = layout.topDown ? y : picture.height - 1 - y;
        std::uint8_t* row = buffer + static_cast<std::ptrdiff_t>(placement.first) + stored * placement.stride;
        for (std::size_t x = 0; x < static_cast<std::size_t>(picture.width); ++x) {
            const std::uint8_t* bgr = picture.bgr.data() + 3 * (static_cast<std::size_t>(y) * picture.width + x);
            const bool rgb = layout.order == ByteOrder::Rgb;
            row[3 * x] = rgb ? bgr[2] : bgr[0];
            row[3 * x + 1] = bgr[1];
            row[3 * x + 2] = rgb ? bgr[0] : bgr[2];
        }
    }
}

// The picture in a buffer of its own of exactly the placement's size (so that
// the sanitizers see a read past it), the bytes between rows set to fill.
std::vector<std::uint8_t> stored(const Picture& picture, const MemoryLayout& layout, std::uint8_t fill)
{
    std::vector<std::uint8_t> buffer(placementOf(picture.width, picture.height, layout).bytes, fill);
    put(picture, layout, buffer.data());
    return buffer;
}

Rows rowsIn(const std::uint8_t* buffer, std::int32_t width, std::int32_t height, const MemoryLayout& layout)
{
    const Placement placement = placementOf(width, height, layout);
    return Rows{buffer + placement.first, width, height, placement.stride, layout.topDown, layout.order};
}

TargetRows targetIn(std::uint8_t* buffer, std::int32_t width, std::int32_t height, const MemoryLayout& layout)
{
    const Placement placement = placementOf(width, height, layout);
    return TargetRows{buffer + placement.first, width, height, placement.stride, layout.topDown, layout.order};
}

veerix_rows cRows(const Rows& rows)
{
    return veerix_rows{rows.first,  rows.width,           rows.height,
                       rows.stride, rows.topDown ? 1 : 0, static_cast<int32_t>(rows.order)};
}

veerix_target_rows cTarget(const TargetRows& target)
{
    return veerix_target_rows{target.first,  target.width,           target.height,
                              target.stride, target.topDown ? 1 : 0, static_cast<int32_t>(target.order)};
}

Settings settingsFor(Mode mode, std::int32_t threads)
{
    return apiSettings(mode, kBackground, kBlend, threads);
}

veerix_options cOptionsFor(Mode mode, std::int32_t threads)
{
    veerix_options options;
    veerix_default_options(&options, sizeof options);
    options.mode = static_cast<int32_t>(mode);
    options.background = veerix_colour{kBackground.red, kBackground.green, kBackground.blue};
    options.blend = veerix_colour{kBlend.red, kBlend.green, kBlend.blue};
    options.threads = threads;
    return options;
}

// The command's option words for the same settings.
std::vector<std::string> wordsFor(Mode mode)
{
    std::vector<std::string> words{"-m" + std::to_string(static_cast<int>(mode)), "-b(10,200,90)"};
    if (mode == Mode::Blend) {
        words.emplace_back("-d(250,40,120)");
    }
    return words;
}

struct ByteCase {
    std::int32_t width;
    std::int32_t height;
    double degrees;
    Mode mode;
    std::int32_t threads;
};

// Sizes with and without row padding, exact quarter turns (copies) and
// sampled angles, every mode, one and several threads; a canvas of several
// bands; and a canvas row longer than a band, which the engine makes in
// pieces.
const ByteCase kByteCases[] = {
    {1, 1, 30, Mode::Bilinear, 1},      {2, 3, 90, Mode::Nearest, 1},
    {23, 17, 30, Mode::Blend, 3},       {23, 17, -117.5, Mode::ExceptBackground, 1},
    {64, 9, 180, Mode::Bilinear, 2},    {5, 40, 45, Mode::Nearest, 1},
    {150, 101, 12.25, Mode::Blend, 4},  {31, 7, 270, Mode::ExceptBackground, 2},
    {16, 16, 0, Mode::Bilinear, 1},     {40, 300, -30, Mode::Bilinear, 3},
    {200001, 2, 180, Mode::Nearest, 2},
};

std::string caseName(const ByteCase& c)
{
    return std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.degrees) +
           " degrees, mode " + std::to_string(static_cast<int>(c.mode)) + ", " + std::to_string(c.threads) + " threads";
}

// What the command writes for the case's picture.
std::string commandFile(const TempDir& dir, const ByteCase& c)
{
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("command.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = c.width, .height = c.height, .pixelAt = speckled}));
    std::vector<std::string> words{std::to_string(c.degrees), input, output};
    const std::vector<std::string> options = wordsFor(c.mode);
    words.insert(words.end(), options.begin(), options.end());
    const RunResult run = runVeerix(words);
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
    return readFile(output);
}

std::string bytesOf(const std::vector<std::uint8_t>& buffer, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

int appendBytes(void* context, const std::uint8_t* bytes, std::size_t size)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), size);
    return 1;
}

// The canvas comes first and is the command's; the file calls, the BMP bytes
// call and the rows call give the command's file; the pixels call gives its
// pixels in any layout, from any layout, writing no other byte.
TEST(MemoryApi, EveryDoorGivesTheCommandsBytes)
{
    const TempDir dir;
    for (const ByteCase& c : kByteCases) {
        SCOPED_TRACE(caseName(c));
        const std::string expected = commandFile(dir, c);
        ASSERT_GT(expected.size(), 54u);
        const Picture turned = pictureOfFile(expected);
        const std::string input = readFile(dir.file("in.bmp"));
        const Settings settings = settingsFor(c.mode, c.threads);
        const veerix_options options = cOptionsFor(c.mode, c.threads);

        CanvasSize canvas;
        ASSERT_TRUE(canvasSize(c.degrees, c.width, c.height, canvas).ok());
        EXPECT_EQ(canvas.width, turned.width);
        EXPECT_EQ(canvas.height, turned.height);
        EXPECT_EQ(canvas.bmpFileBytes, expected.size());
        veerix_canvas cCanvas{};
        ASSERT_EQ(veerix_canvas_size(c.degrees, c.width, c.height, &cCanvas), VEERIX_OK);
        EXPECT_EQ(cCanvas.width, canvas.width);
        EXPECT_EQ(cCanvas.height, canvas.height);
        EXPECT_EQ(cCanvas.bmp_file_bytes, canvas.bmpFileBytes);

        ASSERT_TRUE(rotateFile(c.degrees, dir.file("in.bmp").c_str(), dir.file("cpp.bmp").c_str(), settings).ok());
        EXPECT_EQ(readFile(dir.file("cpp.bmp")), expected);
        ASSERT_EQ(veerix_rotate_file(c.degrees, dir.file("in.bmp").c_str(), dir.file("c.bmp").c_str(), &options),
                  VEERIX_OK);
        EXPECT_EQ(readFile(dir.file("c.bmp")), expected);

        const std::vector<std::uint8_t> bmp(input.begin(), input.end());
        std::vector<std::uint8_t> out(canvas.bmpFileBytes);
        std::size_t written = 0;
        ASSERT_TRUE(rotateBmp(c.degrees, bmp.data(), bmp.size(), out.data(), out.size(), written, settings).ok());
        EXPECT_EQ(written, expected.size());
        EXPECT_TRUE(bytesOf(out, written) == expected);
        std::fill(out.begin(), out.end(), 0);
        written = 0;
        ASSERT_EQ(veerix_rotate_bmp(c.degrees, bmp.data(), bmp.size(), out.data(), out.size(), &written, &options),
                  VEERIX_OK);
        EXPECT_EQ(written, expected.size());
        EXPECT_TRUE(bytesOf(out, written) == expected);

        const Picture source = pictureOf(c.width, c.height);
        for (const MemoryLayout& from : memoryLayouts()) {
            SCOPED_TRACE("from " + nameOf(from));
            const std::vector<std::uint8_t> pixels = stored(source, from, 0x5A);
            const Rows rows = rowsIn(pixels.data(), c.width, c.height, from);
            // A BMP file of red, green, blue rows holds red, green, blue pixels.
            const std::string expectedFile = from.order == ByteOrder::Rgb ? withRedAndBlueSwapped(expected) : expected;
            std::string file;
            ASSERT_TRUE(rotateRows(
                            c.degrees, rows, Layout::BmpFile,
                            [&file](const std::uint8_t* bytes, std::size_t size) {
                                return appendBytes(&file, bytes, size) != 0;
                            },
                            settings)
                            .ok());
            EXPECT_TRUE(file == expectedFile);
            const veerix_rows cSource = cRows(rows);
            file.clear();
            ASSERT_EQ(veerix_rotate_rows(c.degrees, &cSource, VEERIX_LAYOUT_BMP_FILE, appendBytes, &file, &options),
                      VEERIX_OK);
            EXPECT_TRUE(file == expectedFile);

            for (const MemoryLayout& to : {from, twisted(from)}) {
                SCOPED_TRACE("to " + nameOf(to));
                // Bytes outside the pixels keep their 0xEE.
                const std::vector<std::uint8_t> wanted = stored(turned, to, 0xEE);
                std::vector<std::uint8_t> target(wanted.size(), 0xEE);
                ASSERT_TRUE(
                    rotatePixels(c.degrees, rows, targetIn(target.data(), turned.width, turned.height, to), settings)
                        .ok());
                EXPECT_TRUE(target == wanted);
                std::fill(target.begin(), target.end(), 0xEE);
                const veerix_target_rows cInto = cTarget(targetIn(target.data(), turned.width, turned.height, to));
                ASSERT_EQ(veerix_rotate_pixels(c.degrees, &cSource, &cInto, &options), VEERIX_OK);
                EXPECT_TRUE(target == wanted);
            }
        }
    }
}

// Both pictures may end right before an inaccessible page: no call reads
// past the source's last byte or writes past the target's, in any layout,
// a canvas row in pieces included.
TEST(MemoryApi, NoCallReachesPastTheCallersBuffers)
{
    const TempDir dir;
    for (const ByteCase& c : {kByteCases[3], kByteCases[4], kByteCases[10]}) {
        SCOPED_TRACE(caseName(c));
        const std::string expected = commandFile(dir, c);
        const Picture turned = pictureOfFile(expected);
        const Settings settings = settingsFor(c.mode, c.threads);
        const Picture source = pictureOf(c.width, c.height);
        for (const MemoryLayout& from : memoryLayouts()) {
            SCOPED_TRACE(nameOf(from));
            const GuardedBuffer pixels(placementOf(c.width, c.height, from).bytes);
            put(source, from, pixels.data());
            const MemoryLayout to = twisted(from);
            const GuardedBuffer target(placementOf(turned.width, turned.height, to).bytes);
            ASSERT_TRUE(rotatePixels(c.degrees, rowsIn(pixels.data(), c.width, c.height, from),
                                     targetIn(target.data(), turned.width, turned.height, to), settings)
                            .ok());
            EXPECT_TRUE(std::vector<std::uint8_t>(target.data(), target.data() + target.size()) ==
                        stored(turned, to, 0));
        }
        // The BMP bytes in and out, the input with and without the bytes
        // after its pixels that let it be read in place.
        const std::string input = readFile(dir.file("in.bmp"));
        for (const std::size_t tail : {std::size_t{0}, kPixelRowsSlack}) {
            const GuardedBuffer bmp(input.size() + tail);
            std::memcpy(bmp.data(), input.data(), input.size());
            const GuardedBuffer out(expected.size());
            std::size_t written = 0;
            ASSERT_TRUE(rotateBmp(c.degrees, bmp.data(), bmp.size(), out.data(), out.size(), written, settings).ok());
            EXPECT_EQ(written, expected.size());
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.data()), out.size()) == expected);
        }
    }
}

// An out buffer one byte short of the file is refused before anything is
// written; so is a target that is not the canvas's size.
TEST(MemoryApi, ATargetThatCannotHoldTheCanvasIsRefusedUntouched)
{
    const std::string input = makeBmp(BmpFixture{.width = 23, .height = 17, .pixelAt = speckled});
    const std::vector<std::uint8_t> bmp(input.begin(), input.end());
    CanvasSize canvas;
    ASSERT_TRUE(canvasSize(30, 23, 17, canvas).ok());
    std::vector<std::uint8_t> out(canvas.bmpFileBytes, 0xEE);
    std::size_t written = 99;
    EXPECT_EQ(rotateBmp(30, bmp.data(), bmp.size(), out.data(), out.size() - 1, written).cause, Cause::BadTarget);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(rotateBmp(30, bmp.data(), bmp.size(), nullptr, out.size(), written).cause, Cause::BadTarget);
    written = 99;
    EXPECT_EQ(veerix_rotate_bmp(30, bmp.data(), bmp.size(), out.data(), out.size() - 1, &written, nullptr),
              VEERIX_BAD_TARGET);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));

    const Picture source = pictureOf(23, 17);
    const MemoryLayout plain;
    const std::vector<std::uint8_t> pixels = stored(source, plain, 0);
    const Rows rows = rowsIn(pixels.data(), 23, 17, plain);
    for (const auto& [width, height] :
         {std::pair{canvas.width - 1, canvas.height}, std::pair{canvas.width, canvas.height + 1},
          std::pair{canvas.height, canvas.width}, std::pair{0, 0}}) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        std::vector<std::uint8_t> target(std::size_t{3} * (canvas.width + 1) * (canvas.height + 1), 0xEE);
        const TargetRows into{target.data(), width, height, 3 * std::ptrdiff_t{width}, true, ByteOrder::Bgr};
        EXPECT_EQ(rotatePixels(30, rows, into).cause, Cause::BadTarget);
        const veerix_rows cSource = cRows(rows);
        const veerix_target_rows cInto = cTarget(into);
        EXPECT_EQ(veerix_rotate_pixels(30, &cSource, &cInto, nullptr), VEERIX_BAD_TARGET);
        EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
}

// bmpSize and rotateBmp read the bytes in memory as rotateFile reads a file
// of them: the same cause for each refusal, the refused header size named,
// and the size of what loads.
TEST(MemoryApi, TheBytesInMemoryMeetAFilesRefusals)
{
    const TempDir dir;
    const std::string plain = makeBmp(BmpFixture{.width = 5, .height = 3});
    const std::string header = plain.substr(0, 54);
    struct Refusal {
        const char* name;
        std::string bytes;
        Cause cause;
    };
    const Refusal refusals[] = {
        {"empty", "", Cause::InputTooShort},
        {"17 bytes", plain.substr(0, 17), Cause::InputTooShort},
        {"a 24-byte header", withField(plain, 14, 24), Cause::InputUnknownHeaderSize},
        {"53 bytes", plain.substr(0, 53), Cause::InputTooShort},
        {"8-bit", withField(plain, 28, 8, 2), Cause::InputNotTwentyFourBit},
        {"compressed", withField(plain, 30, 1), Cause::InputCompressed},
        {"a negative width", withField(plain, 18, 0xFFFFFFFB), Cause::InputNegativeWidth},
        {"height -2^31", withField(plain, 22, 0x80000000), Cause::InputImpossibleHeight},
        {"2^24 + 1 columns", withField(header, 18, (1u << 24) + 1), Cause::InputTooLarge},
        {"1025 columns of no rows", withField(withField(header, 18, 1025), 22, 0), Cause::InputEmptyTooLarge},
        {"40000 x 40000", withField(withField(header, 18, 40000), 22, 40000), Cause::InputNoRotationFits},
        {"the last row one byte short", plain.substr(0, plain.size() - 2), Cause::InputTruncated},
        {"an offset past the end", withField(plain, 10, 1000), Cause::InputTruncated},
        {"the last row without its padding", plain.substr(0, plain.size() - 1), Cause::Ok},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        writeFile(dir.file("in.bmp"), r.bytes);
        const Result fromFile = rotateFile(30, dir.file("in.bmp").c_str(), dir.file("out.bmp").c_str());
        EXPECT_EQ(fromFile.cause, r.cause);
        const std::vector<std::uint8_t> bmp(r.bytes.begin(), r.bytes.end());
        std::int32_t width = -1;
        std::int32_t height = -1;
        const Result size = bmpSize(bmp.data(), bmp.size(), width, height);
        EXPECT_EQ(size.cause, r.cause);
        EXPECT_EQ(size.infoHeaderSize, fromFile.infoHeaderSize);
        EXPECT_EQ(veerix_bmp_size(bmp.data(), bmp.size(), &width, &height), static_cast<int>(r.cause));
        if (r.cause == Cause::Ok) {
            EXPECT_EQ(width, 5);
            EXPECT_EQ(height, 3);
        }
        std::vector<std::uint8_t> out(1 << 12);
        std::size_t written = 0;
        const Result turned = rotateBmp(30, bmp.data(), bmp.size(), out.data(), out.size(), written);
        EXPECT_EQ(turned.cause, r.cause);
        EXPECT_EQ(turned.infoHeaderSize, fromFile.infoHeaderSize);
        EXPECT_EQ(written > 0, r.cause == Cause::Ok);
    }
    std::int32_t width = 0;
    std::int32_t height = 0;
    EXPECT_EQ(bmpSize(nullptr, 0, width, height).cause, Cause::InputTooShort);
    EXPECT_EQ(veerix_bmp_size(nullptr, 100, nullptr, nullptr), VEERIX_INPUT_TOO_SHORT);
}

}  // namespace
}  // namespace veerix::testing
