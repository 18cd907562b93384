#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "cli/reports.h"
#include "reference/bmp.h"
#include "report_texts.h"
#include "tests/byte_files.h"

namespace veerix::testing {

namespace fs = std::filesystem;

// Starts at the highest byte and shifts each lower one in, so the bytes 36 00 00 00 give 54. The
// whole field must lie inside bytes, and size is at most 4.
std::uint32_t fieldAt(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int k = size - 1; k >= 0; --k) {
        // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and overwrite
        // the higher bits.
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    }
    return value;
}

// Works on its own copy, so the caller's bytes stay as they were. Bits of value above size bytes
// are dropped.
std::string withField(std::string bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int k = 0; k < size; ++k) {
        bytes[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
    }
    return bytes;
}

std::string makeBmp(const BmpFixture& f)
{
    const std::uint32_t offset = 14 + f.infoHeaderSize + f.paletteBytes;
    const std::size_t rowBytes = static_cast<std::size_t>(f.width) * 3;
    // The padding is width % 4 because 3 * width + width is a multiple of 4: a width of 3 gives 9
    // + 3 = 12, a width of 21 gives 63 + 1 = 64.
    const std::size_t stride = rowBytes + static_cast<std::size_t>(f.width) % 4;
    // Header fields not set below stay zero. Those set before the pixels reach byte 33, so
    // information header and palette together need at least 20 bytes.
    std::string bytes(offset, '\0');
    bytes = withField(bytes, 0, 0x4D42, 2);
    bytes = withField(bytes, 10, offset);
    bytes = withField(bytes, 14, f.infoHeaderSize);
    bytes = withField(bytes, 18, static_cast<std::uint32_t>(f.width));
    // A negative height is stored in two's complement: -2 becomes 0xFFFFFFFE.
    bytes = withField(bytes, 22, static_cast<std::uint32_t>(f.topDown ? -f.height : f.height));
    bytes = withField(bytes, 26, 1, 2);
    bytes = withField(bytes, 28, f.bitCount, 2);
    bytes = withField(bytes, 30, f.compression);
    for (std::uint32_t i = 0; i < f.paletteBytes; ++i) {
        bytes[14 + f.infoHeaderSize + i] = static_cast<char>(0xA5 ^ i);  // never mistaken for pixels
    }
    for (std::int32_t stored = 0; stored < f.height; ++stored) {
        // pixelAt counts rows from the top in both layouts. Bottom-up with height 2, the first
        // stored row is y = 1.
        const std::int32_t y = f.topDown ? stored : f.height - 1 - stored;
        for (std::int32_t x = 0; x < f.width; ++x) {
            const Pixel p = f.pixelAt(x, y);
            bytes.push_back(static_cast<char>(p.blue));
            bytes.push_back(static_cast<char>(p.green));
            bytes.push_back(static_cast<char>(p.red));
        }
        if (f.padLastRow || stored + 1 < f.height) {
            bytes.append(stride - rowBytes, '\0');
        }
    }
    // Both sizes depend on the padding choice, so they are filled in last. The default 3 by 2
    // picture has 24 pixel bytes and 78 in all, or 21 and 75 without the last padding.
    bytes = withField(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    bytes = withField(bytes, 34, static_cast<std::uint32_t>(bytes.size() - offset));
    return bytes;
}

Image makeImage(std::int32_t width, std::int32_t height,
                const std::function<Pixel(std::int32_t x, std::int32_t y)>& pixelAt)
{
    Image image;
    if (!image.allocate(width, height)) {
        throw std::runtime_error("cannot allocate a test image");
    }
    // Goes down each column in turn, which matters to a pixelAt that keeps state between calls.
    for (std::int32_t x = 0; x < width; ++x) {
        for (std::int32_t y = 0; y < height; ++y) {
            image.at(x, y) = pixelAt(x, y);
        }
    }
    return image;
}

// The caller owns the descriptor and ends it with closeDescriptor.
int memoryFile(const std::string& bytes)
{
    const int descriptor = support::memoryFile(bytes);
    if (descriptor < 0) {
        throw std::runtime_error("cannot make a file in memory");
    }
    return descriptor;
}

bool writeAll(int descriptor, const std::string& bytes)
{
    return support::writeAll(descriptor, bytes.data(), bytes.size());
}

LoadFailure readThroughPipe(const std::string& bytes, const std::function<LoadFailure(int descriptor)>& read)
{
    LoadFailure failure = LoadFailure::None;
    // The lambda stores what read returns, since the result of support::readThroughPipe only tells
    // whether the pipe worked.
    if (!support::readThroughPipe(bytes, [&](int descriptor) { failure = read(descriptor); })) {
        throw std::runtime_error("pipe failed");
    }
    return failure;
}

LoadFailure readImageFromBytes(const std::string& bytes, Image& image)
{
    const int descriptor = memoryFile(bytes);
    const LoadFailure failure = readBitmap(descriptor, image);
    closeDescriptor(descriptor);
    return failure;
}

// Takes the same route as readImageFromBytes but with the rows reader, so a test can give both
// readers identical bytes.
LoadFailure readRowsFromBytes(const std::string& bytes, BmpPixels& pixels)
{
    const int descriptor = memoryFile(bytes);
    const LoadFailure failure = readBmpPixels(descriptor, pixels);
    closeDescriptor(descriptor);
    return failure;
}

LoadFailure readImageFromBuffer(const std::string& bytes, Image& image)
{
    const std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    return reference::readBitmapBytes(buffer.data(), buffer.size(), image);
}

std::string bmpBytesOf(const Image& image)
{
    std::string bytes;
    // The writer hands over the file in pieces; returning true reports each one as written.
    const bool written = writeBitmap(image, [&bytes](const void* data, std::size_t size) {
        bytes.append(static_cast<const char*>(data), size);
        return true;
    });
    if (!written) {
        throw std::runtime_error("cannot encode a test picture");
    }
    return bytes;
}

std::string loadReport(const std::string& path, LoadFailure failure, std::uint32_t infoHeaderSize)
{
    // This reason contains the refused size, so it is built here instead of coming from the table.
    // For other failures infoHeaderSize is not used.
    const std::string reason = failure == LoadFailure::UnknownHeaderSize
                                   ? "Your input bitmap's information header is " + std::to_string(infoHeaderSize) +
                                         " bytes long, a size that no BMP version uses. \n\r"
                                   : reasonText(loadReasonTexts(), failure);
    return "\n\rERROR: Unable to load the input bitmap \"" + path + "\" \n\r       " + reason + " \n\r" + usageText();
}

std::string saveReport(const std::string& path, SaveFailure failure)
{
    return "\n\rERROR: Unable to save the output bitmap \"" + path + "\" \n\r       " +
           reasonText(saveReasonTexts(), failure) + " \n\r" + usageText();
}

std::string failedWriteFault(const std::string& standardOutput, const std::string& path, SaveFailure failure)
{
    const std::string prefix = bannerLine() + "Rotating ";
    // The first line end closes the progress line; saveReport then begins with another.
    const std::string report = "\n\r" + saveReport(path, failure);
    // The length is checked first, so that the subtractions cannot wrap below zero and the banner
    // and report cannot share bytes.
    if (standardOutput.size() < prefix.size() + report.size() ||
        standardOutput.compare(0, prefix.size(), prefix) != 0 ||
        standardOutput.compare(standardOutput.size() - report.size(), report.size(), report) != 0) {
        return "not the banner, a progress line and the save report for \"" + path + "\": " + standardOutput;
    }
    const std::string stars =
        standardOutput.substr(prefix.size(), standardOutput.size() - prefix.size() - report.size());
    // No stars at all is accepted, as a write may fail before the first one.
    if (stars.size() > 46 || stars.find_first_not_of('*') != std::string::npos) {
        return "the progress line holds \"" + stars + "\"";
    }
    return "";
}

// A file that cannot be opened gives an empty string, just as an empty file does; fileExists tells
// them apart.
std::string readFile(const std::string& path)
{
    std::ifstream in(utf8Path(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Existing content is replaced, and the stream is flushed and closed on return, so the file
    // can be read at once.
    std::ofstream out(utf8Path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path)
{
    std::error_code error;
    // The link itself is examined, so a dangling link counts as existing. An error gives false.
    return fs::exists(fs::symlink_status(utf8Path(path), error));
}

// The order is whatever the system gives, so sort before comparing. A folder that cannot be read
// gives an empty list, without an exception.
std::vector<std::string> listDirectory(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(utf8Path(path), error), end; !error && entry != end; entry.increment(error)) {
        const std::u8string name = entry->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    return names;
}

std::vector<std::string> commandWords()
{
#if defined(VEERIX_EMULATOR)
    std::vector<std::string> words = {VEERIX_EMULATOR};
#else
    std::vector<std::string> words;
#endif
    words.emplace_back(VEERIX_BINARY);
    return words;
}

bool commandIsEmulated()
{
    // Without an emulator the binary's path is the only word.
    return commandWords().size() > 1;
}

// Reports are compared byte for byte, so the tab in the [Input.bmp] line, the trailing spaces and
// the \n\r order must stay.
std::string usageText()
{
    return "USAGE: Veerix [Angle] [Input.bmp] [Output.bmp] [Options] \n\r"
           " [Angle]      : degrees counter-clockwise, i.e. 34.52 or -256 \n\r"
           " [Input.bmp]  :\tThe input bitmap, hopefully in 24-bit RGB format. \n\r"
           " [Output.bmp] : The output bitmap, which is output in 24-bit RGB format. \n\r"
           " [Options]    : See below, eh? \n\r"
           "\n\r"
           "OPTIONS: All you'll ever need to know. \n\r"
           " -m[0,1,2,3]  : Anti-aliasing mode \n\r"
           "                0 = No anti-aliasing. \n\r"
           "                1 = Anti-alias all pixels. This is the default mode. \n\r"
           "                2 = Anti-alias all pixels, substituting the blend color for\n\r"
           "                    the background color in pixels where the background \n\r"
           "                    color would included in the anti-aliasing. \n\r"
           "                3 = Anti-alias all pixels except those that would be \n\r"
           "                    anti-aliased with the background color. \n\r"
           " -b(r,g,b)    : Background color. For use with all modes. If not specified for \n\r"
           "                mode 0 or 1, black (0,0,0) will be used. \n\r"
           " -d(r,g,b)    : Blend color. For use with mode 2. \n\r";
}

std::string bannerLine()
{
    return "Veerix v1.00 - turns 24-bit BMP pictures by any angle \n\r";
}
std::string bmpSuiteDirectory()
{
    return VEERIX_BMPSUITE;
}

namespace {

std::size_t guardedRowsBytes(std::int32_t width, std::int32_t height, std::size_t stride)
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(height - 1) * stride + 3 * static_cast<std::size_t>(width);
}

}  // namespace

GuardedRows::GuardedRows(std::int32_t width, std::int32_t height, std::size_t stride, bool bottomUp, std::uint8_t fill)
    : block_(guardedRowsBytes(width, height, stride)), width_(width), height_(height), stride_(stride)
{
    std::memset(block_.data(), fill, block_.size());
    const auto step = static_cast<std::ptrdiff_t>(stride);
    if (bottomUp && height > 0) {
        top_ = block_.data() + (height - 1) * step;
        rowStep_ = -step;
    } else {
        top_ = block_.data();
        rowStep_ = step;
    }
}

GuardedBlock::GuardedBlock(GuardedBlock&& other) noexcept
    : mapping_(other.mapping_), mappingBytes_(other.mappingBytes_), data_(other.data_), size_(other.size_)
{
    other.mapping_ = nullptr;
    other.mappingBytes_ = 0;
    other.data_ = nullptr;
    other.size_ = 0;
}

bool GuardedRows::isPadding(std::size_t at) const
{
    return stride_ == 0 || at % stride_ >= 3 * static_cast<std::size_t>(width_);
}

}  // namespace veerix::testing
