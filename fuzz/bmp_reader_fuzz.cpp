// The BMP reader fed arbitrary bytes along each of its roads: a regular file,
// whose length is known before anything is allocated, a pipe, which has no
// length and is read only as far as the headers ask, and the bytes in memory
// (readBmpBytes), read in place where they allow it. Both the rows reader
// (readBmpPixels) and the literal path's reader (readBitmap) take the first
// two; all five must agree on every input. A refusal must name a cause the bytes
// themselves give and leave its target untouched; a loaded picture must be
// paid for by the bytes present and survive a write and a second read
// unchanged; and no read may take more memory than the bytes delivered.
//
// The reader's memory is measured at the one place it comes from: this
// target is linked with --wrap for allocateBlock and releaseBlock (see
// CMakeLists.txt), so that every block the library takes or gives back passes
// through the two functions at the end of this file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/reports.h"
#include "format/bmp_reader.h"
#include "fuzz/fuzz_support.h"
#include "reference/bmp.h"

namespace {

using veerix::BmpPixels;
using veerix::LoadFailure;
using veerix::Pixel;
using veerix::PixelRows;
using veerix::fuzz::require;
using veerix::reference::Image;

// The smallest headers a file can have: the 14-byte file header and the
// 12-byte core header. Whatever a loaded picture's pixels cost comes on top.
constexpr std::uint64_t kSmallestHeaders = 26;

// What a read may take beyond the bytes it was given: the slack behind the
// last row (kPixelRowsSlack) and room for one read buffer of the size a pipe
// delivers at a time.
constexpr std::size_t kReadAllowance = veerix::kPixelRowsSlack + (std::size_t{1} << 16);

// Blocks of the library's allocator alive now, and the most since the last
// startMeasuring.
std::size_t liveBlockBytes = 0;
std::size_t peakBlockBytes = 0;

void startMeasuring()
{
    peakBlockBytes = liveBlockBytes;
}

std::size_t bytesTakenSinceStart(std::size_t liveAtStart)
{
    return peakBlockBytes - liveAtStart;
}

// The causes that readable bytes can be refused for: what the bytes say, not
// what the system did while they were read.
bool isContentFailure(LoadFailure failure)
{
    switch (failure) {
    case LoadFailure::TooShort:
    case LoadFailure::UnknownHeaderSize:
    case LoadFailure::NotTwentyFourBit:
    case LoadFailure::Compressed:
    case LoadFailure::NegativeWidth:
    case LoadFailure::ImpossibleHeight:
    case LoadFailure::TooLarge:
    case LoadFailure::EmptyTooLarge:
    case LoadFailure::NoRotationFits:
    case LoadFailure::Truncated:
        return true;
    default:
        return false;
    }
}

// The command's words for a cause must be its own, not the text it falls
// back on for a cause the table lacks.
bool hasOwnReason(LoadFailure failure)
{
    const char* fallback = veerix::loadFailureReason(static_cast<LoadFailure>(-1));
    const char* reason = veerix::loadFailureReason(failure);
    const std::size_t length = std::strlen(reason);
    return std::strcmp(reason, fallback) != 0 && length > 3 && std::strcmp(reason + length - 3, " \n\r") == 0;
}

// Targets whose fields show whether a refused read touched them.
void markUntouched(BmpPixels& pixels)
{
    pixels.rows.width = -7;
    pixels.rows.height = -11;
}

void markUntouched(Image& image)
{
    image.setSizeWithoutPixels(-7, -11);
}

bool isUntouched(const BmpPixels& pixels)
{
    return pixels.storage == nullptr && pixels.storageBytes == 0 && pixels.rows.top == nullptr &&
           pixels.rows.width == -7 && pixels.rows.height == -11;
}

bool isUntouched(const Image& image)
{
    return !image.holdsPixels() && image.storage() == nullptr && image.width() == -7 && image.height() == -11;
}

bool samePixels(const BmpPixels& a, const BmpPixels& b)
{
    if (a.rows.width != b.rows.width || a.rows.height != b.rows.height) {
        return false;
    }
    const auto rowBytes = 3 * static_cast<std::size_t>(a.rows.width);
    for (std::int32_t y = 0; y < a.rows.height && rowBytes > 0; ++y) {
        if (std::memcmp(pixelAddress(a.rows, 0, y), pixelAddress(b.rows, 0, y), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

bool samePixels(const BmpPixels& rows, const Image& image)
{
    if (rows.rows.width != image.width() || rows.rows.height != image.height()) {
        return false;
    }
    for (std::int32_t x = 0; x < image.width(); ++x) {
        for (std::int32_t y = 0; y < image.height(); ++y) {
            const std::optional<Pixel> pixel = readPixel(x, y, rows.rows);
            if (!pixel || !(*pixel == image.at(x, y))) {
                return false;
            }
        }
    }
    return true;
}

bool samePixels(const Image& a, const Image& b)
{
    if (a.width() != b.width() || a.height() != b.height()) {
        return false;
    }
    // Columns are slices of one block, so the whole picture is compared at once.
    const std::size_t bytes =
        static_cast<std::size_t>(a.width()) * static_cast<std::size_t>(a.height()) * sizeof(Pixel);
    return bytes == 0 || std::memcmp(a.column(0), b.column(0), bytes) == 0;
}

// Every row, and the word a kernel may load at its last pixel, lies between
// begin and end.
bool rowsInside(const PixelRows& rows, const std::uint8_t* begin, const std::uint8_t* end)
{
    for (const std::int32_t y : {0, rows.height - 1}) {
        if (pixelAddress(rows, 0, y) < begin || pixelAddress(rows, rows.width - 1, y) + 4 > end) {
            return false;
        }
    }
    return true;
}

// ... inside the storage the reader took.
bool rowsInsideStorage(const BmpPixels& pixels)
{
    const PixelRows& rows = pixels.rows;
    if (rows.width == 0 || rows.height == 0) {
        return pixels.storage == nullptr;
    }
    return rowsInside(rows, pixels.storage, pixels.storage + pixels.storageBytes);
}

// ... inside the storage the reader took, or, read in place, inside the bytes
// it was given.
bool rowsInsideStorageOrBytes(const BmpPixels& pixels, const std::uint8_t* data, std::size_t size)
{
    if (pixels.storage != nullptr || pixels.rows.width == 0 || pixels.rows.height == 0) {
        return rowsInsideStorage(pixels);
    }
    return rowsInside(pixels.rows, data, data + size);
}

struct RowsRead {
    LoadFailure failure = LoadFailure::None;
    BmpPixels pixels;
    std::size_t taken = 0;  // the most block memory the read held at once
};

void readRows(int descriptor, RowsRead& read)
{
    markUntouched(read.pixels);
    const std::size_t live = liveBlockBytes;
    startMeasuring();
    read.failure = veerix::readBmpPixels(descriptor, read.pixels);
    read.taken = bytesTakenSinceStart(live);
}

void rowsFromFile(const std::string& bytes, RowsRead& read)
{
    const int file = veerix::fuzz::memoryFile(bytes);
    readRows(file, read);
    close(file);
}

void rowsFromPipe(const std::string& bytes, RowsRead& read)
{
    veerix::fuzz::readThroughPipe(bytes, [&read](int descriptor) { readRows(descriptor, read); });
}

void rowsFromMemory(const std::uint8_t* data, std::size_t size, RowsRead& read)
{
    markUntouched(read.pixels);
    const std::size_t live = liveBlockBytes;
    startMeasuring();
    read.failure = veerix::readBmpBytes(data, size, read.pixels);
    read.taken = bytesTakenSinceStart(live);
}

LoadFailure imageFromFile(const std::string& bytes, Image& image)
{
    markUntouched(image);
    const int file = veerix::fuzz::memoryFile(bytes);
    const LoadFailure failure = veerix::reference::readBitmap(file, image);
    close(file);
    return failure;
}

LoadFailure imageFromPipe(const std::string& bytes, Image& image)
{
    markUntouched(image);
    LoadFailure failure = LoadFailure::None;
    veerix::fuzz::readThroughPipe(
        bytes, [&failure, &image](int descriptor) { failure = veerix::reference::readBitmap(descriptor, image); });
    return failure;
}

void checkRoundTrip(const Image& image)
{
    const std::string bytes = veerix::fuzz::encodeBitmap(image);
    const std::uint64_t stride = veerix::bmpRowStride(static_cast<std::uint64_t>(image.width()));
    require(bytes.size() == veerix::kBmpHeaderBytes + stride * static_cast<std::uint64_t>(image.height()),
            "a written picture has the wrong length");
    Image again;
    require(imageFromFile(bytes, again) == LoadFailure::None, "a written picture could not be read back");
    require(samePixels(image, again), "a written picture reads back with other pixels");
}

void reportDisagreement(const char* road, LoadFailure failure)
{
    std::fprintf(stderr, "%-22s %d %s", road, static_cast<int>(failure),
                 failure == LoadFailure::None ? "loaded\n" : veerix::loadFailureReason(failure));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    RowsRead fromFile;
    rowsFromFile(bytes, fromFile);
    RowsRead fromPipe;
    rowsFromPipe(bytes, fromPipe);
    Image imageFile;
    const LoadFailure imageFileFailure = imageFromFile(bytes, imageFile);
    Image imagePipe;
    const LoadFailure imagePipeFailure = imageFromPipe(bytes, imagePipe);
    // libFuzzer's own buffer, of exactly size bytes: a read past them is the
    // sanitizer's to see.
    RowsRead fromMemory;
    rowsFromMemory(data, size, fromMemory);

    const LoadFailure failure = fromFile.failure;
    if (fromPipe.failure != failure || imageFileFailure != failure || imagePipeFailure != failure ||
        fromMemory.failure != failure) {
        reportDisagreement("rows from a file:", failure);
        reportDisagreement("rows from a pipe:", fromPipe.failure);
        reportDisagreement("rows from memory:", fromMemory.failure);
        reportDisagreement("picture from a file:", imageFileFailure);
        reportDisagreement("picture from a pipe:", imagePipeFailure);
    }
    require(fromPipe.failure == failure, "a file and a pipe of the same bytes disagree");
    require(fromMemory.failure == failure, "a file and the same bytes in memory disagree");
    require(fromMemory.taken <= size + kReadAllowance, "reading bytes in memory took more memory than they are");
    require(imageFileFailure == failure && imagePipeFailure == failure,
            "the literal reader and the rows reader disagree");
    if (fromFile.taken > size + kReadAllowance || fromPipe.taken > size + kReadAllowance) {
        std::fprintf(stderr, "%zu bytes delivered; taken from a file %zu, from a pipe %zu\n", size, fromFile.taken,
                     fromPipe.taken);
    }
    require(fromFile.taken <= size + kReadAllowance, "reading a file took more memory than its bytes");
    require(fromPipe.taken <= size + kReadAllowance, "reading a pipe took more memory than its bytes");

    if (failure != LoadFailure::None) {
        require(isContentFailure(failure), "readable bytes were refused for a cause of the system");
        require(hasOwnReason(failure), "a refusal's cause has no words of its own in the command's table");
        require(isUntouched(fromFile.pixels) && isUntouched(fromPipe.pixels) && isUntouched(fromMemory.pixels),
                "a refused read changed its rows");
        require(isUntouched(imageFile) && isUntouched(imagePipe), "a refused read changed the picture");
        return 0;
    }

    const BmpPixels& rows = fromFile.pixels;
    const std::int64_t width = rows.rows.width;
    const std::int64_t height = rows.rows.height;
    require(width >= 0 && height >= 0, "a loaded picture has a negative size");
    require(width <= veerix::kMaxDimension && height <= veerix::kMaxDimension,
            "a loaded picture exceeds the dimension limit");
    require(width * height > 0 || (width <= veerix::kMaxEmptySide && height <= veerix::kMaxEmptySide),
            "a loaded picture without pixels exceeds the limit for one");
    // Every stored row but the last is padded, and all of them come after
    // the headers.
    const std::uint64_t pixelBytes =
        width * height == 0 ? 0 : static_cast<std::uint64_t>(height - 1) * veerix::bmpRowStride(width) + 3 * width;
    require(kSmallestHeaders + pixelBytes <= size || pixelBytes == 0, "a loaded picture is larger than its file");
    require(rows.storageBytes <= size + veerix::kPixelRowsSlack, "a loaded picture's rows outgrow its file");
    // The measure above sees the library's blocks at all (the wrap is in place).
    require(fromFile.taken >= rows.storageBytes && fromPipe.taken >= fromPipe.pixels.storageBytes,
            "the memory measure missed the blocks of a loaded picture");
    require(rowsInsideStorage(fromFile.pixels) && rowsInsideStorage(fromPipe.pixels),
            "a loaded picture's rows lie outside their storage");

    require(rowsInsideStorageOrBytes(fromMemory.pixels, data, size),
            "the rows of bytes in memory lie outside their storage and the bytes");
    require(samePixels(fromFile.pixels, fromPipe.pixels), "a file and a pipe of the same bytes give other pixels");
    require(samePixels(fromFile.pixels, fromMemory.pixels), "a file and the same bytes in memory give other pixels");
    require(samePixels(fromFile.pixels, imageFile) && samePixels(imageFile, imagePipe),
            "the literal reader gives other pixels than the rows reader");
    for (std::int32_t x = 0; x < imageFile.width(); ++x) {
        for (std::int32_t y = 0; y < imageFile.height(); ++y) {
            require(imageFile.at(x, y).reserved == 0, "a loaded pixel has a reserved byte other than 0");
        }
    }
    checkRoundTrip(imageFile);
    return 0;
}

// The library's block allocator, seen from outside (the linker sends the
// library's calls here and __real_ to the functions themselves). The names
// are the linker's --wrap convention, so they must be reserved ones.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void* __real__ZN6veerix13allocateBlockEm(std::size_t bytes);
extern "C" void __real__ZN6veerix12releaseBlockEPvm(void* block, std::size_t bytes);

extern "C" void* __wrap__ZN6veerix13allocateBlockEm(std::size_t bytes)
{
    void* block = __real__ZN6veerix13allocateBlockEm(bytes);
    if (block != nullptr) {
        liveBlockBytes += bytes;
        peakBlockBytes = liveBlockBytes > peakBlockBytes ? liveBlockBytes : peakBlockBytes;
    }
    return block;
}

extern "C" void* __real__ZN6veerix9growBlockEPvmm(void* block, std::size_t oldBytes, std::size_t newBytes);

extern "C" void* __wrap__ZN6veerix9growBlockEPvmm(void* block, std::size_t oldBytes, std::size_t newBytes)
{
    void* grown = __real__ZN6veerix9growBlockEPvmm(block, oldBytes, newBytes);
    if (grown != nullptr) {
        liveBlockBytes += newBytes - oldBytes;
        peakBlockBytes = liveBlockBytes > peakBlockBytes ? liveBlockBytes : peakBlockBytes;
    }
    return grown;
}

extern "C" void __wrap__ZN6veerix12releaseBlockEPvm(void* block, std::size_t bytes)
{
    if (block != nullptr) {
        liveBlockBytes -= bytes;
    }
    __real__ZN6veerix12releaseBlockEPvm(block, bytes);
}
// NOLINTEND(bugprone-reserved-identifier)
