#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "image/bmp.h"

namespace veerix {

namespace {

// Rows are read this many bytes at a time and turned into columns in blocks
// of kTransposeRows rows, so that the rows being read stay in the cache while
// every column receives a run of contiguous pixels.
constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;
constexpr std::int64_t kTransposeRows = 16;
constexpr std::int64_t kPrefetchColumns = 8;

std::uint32_t readU32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t readU16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The pixel whose blue, green and red bytes start at bgr; reserved is 0.
inline Pixel pixelAt(const unsigned char* bgr)
{
    std::uint32_t bits;
    std::memcpy(&bits, bgr, sizeof bits);
    bits &= 0x00FFFFFFu;  // little-endian: the fourth byte is reserved
    Pixel pixel;
    std::memcpy(static_cast<void*>(&pixel), &bits, sizeof pixel);
    return pixel;
}

// What the headers say, once they have passed every test.
struct BmpLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;  // the row count, whatever the storage order
    bool topDown = false;
    std::uint64_t pixelOffset = 0;
    std::uint64_t stride = 0;
    std::uint64_t pixelBytes = 0;  // from pixelOffset to the end of the last row's pixels
};

const char* checkHeaders(const unsigned char* header, BmpLayout& layout)
{
    const std::uint32_t offBits = readU32(header + 10);
    const auto width = static_cast<std::int32_t>(readU32(header + 18));
    const auto height = static_cast<std::int32_t>(readU32(header + 22));
    const std::uint16_t bitCount = readU16(header + 28);
    const std::uint32_t compression = readU32(header + 30);

    if (bitCount != 24) {
        return kReasonNotTwentyFourBit;
    }
    if (compression != 0) {
        return kReasonCompressed;
    }
    if (width < 0) {
        return kReasonNegativeWidth;
    }
    if (height == INT_MIN) {
        return kReasonBadHeight;
    }
    layout.width = width;
    layout.topDown = height < 0;
    layout.height = height < 0 ? -height : height;
    // A longer information header or a palette ahead of the pixels moves them;
    // an offset inside our own 54 header bytes cannot be meant and is ignored.
    layout.pixelOffset = offBits >= kBmpHeaderBytes ? offBits : kBmpHeaderBytes;
    layout.stride = bmpRowStride(static_cast<std::uint64_t>(width));
    layout.pixelBytes = 0;
    if (layout.width > 0 && layout.height > 0) {
        // The padding after the last stored row may be missing.
        layout.pixelBytes = static_cast<std::uint64_t>(layout.height - 1) * layout.stride +
                            3 * static_cast<std::uint64_t>(width);
    }
    return nullptr;
}

// Reads the pixel rows from the stream's current position (the pixel offset)
// into an allocated image.
bool readPixelRows(std::FILE* stream, const BmpLayout& layout, Image& image)
{
    if (layout.pixelBytes == 0) {
        return true;
    }
    const std::size_t stride = layout.stride;
    const std::int64_t rows = layout.height;
    const std::int64_t width = layout.width;
    std::int64_t chunkRows = static_cast<std::int64_t>(kReadChunkBytes / stride);
    chunkRows = chunkRows < 1 ? 1 : (chunkRows > rows ? rows : chunkRows);
    // Pixels are read four bytes at a time and the fourth masked off; the
    // slack keeps the read of the very last pixel inside the buffer.
    auto* buffer = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(chunkRows) * stride + 4, 1));
    if (buffer == nullptr) {
        return false;
    }
    std::uint64_t bytesLeft = layout.pixelBytes;
    bool complete = true;
    for (std::int64_t first = 0; first < rows && complete; first += chunkRows) {
        const std::int64_t count = rows - first < chunkRows ? rows - first : chunkRows;
        const std::size_t want = bytesLeft < count * stride ? bytesLeft : count * stride;
        if (std::fread(buffer, 1, want, stream) != want) {
            complete = false;
            break;
        }
        bytesLeft -= want;
        for (std::int64_t block = 0; block < count; block += kTransposeRows) {
            const std::int64_t blockRows = count - block < kTransposeRows ? count - block : kTransposeRows;
            const unsigned char* blockStart = buffer + block * stride;
            // Stored row i is picture row i in a top-down file, height-1-i otherwise.
            const std::int64_t storedRow = first + block;
            for (std::int64_t x = 0; x < width; ++x) {
                // Each column is a whole column away from the last, where no
                // hardware prefetcher looks: claim the lines a few columns ahead.
                if (x + kPrefetchColumns < width) {
                    const Pixel* ahead = image.columns[x + kPrefetchColumns] +
                                         (layout.topDown ? storedRow : rows - storedRow - blockRows);
                    __builtin_prefetch(ahead, 1);
                    __builtin_prefetch(ahead + blockRows - 1, 1);
                }
                const unsigned char* source = blockStart + 3 * x;
                if (layout.topDown) {
                    Pixel* target = image.columns[x] + storedRow;
                    for (std::int64_t k = 0; k < blockRows; ++k) {
                        target[k] = pixelAt(source + k * stride);
                    }
                } else {
                    Pixel* target = image.columns[x] + (rows - 1 - storedRow);
                    for (std::int64_t k = 0; k < blockRows; ++k) {
                        *(target - k) = pixelAt(source + k * stride);
                    }
                }
            }
        }
    }
    std::free(buffer);
    return complete;
}

// The length of the stream from its current position, or -1 when it has none
// (a pipe or a device).
long long remainingLength(std::FILE* stream)
{
    struct stat status {};
    const int descriptor = fileno(stream);
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    const long position = std::ftell(stream);
    if (position < 0 || position > status.st_size) {
        return -1;
    }
    return static_cast<long long>(status.st_size) - position;
}

// Reads the 54 header bytes and tests everything that needs no file length.
// The size limits come before the length test, as they must for a stream
// without a length (which refuses a huge picture before collecting its
// bytes): the same bytes get the same reason whichever way they arrive.
const char* readHeaders(std::FILE* stream, unsigned char (&header)[kBmpHeaderBytes], BmpLayout& layout)
{
    if (std::fread(header, 1, kBmpHeaderBytes, stream) != kBmpHeaderBytes) {
        return kReasonTooShort;
    }
    if (const char* reason = checkHeaders(header, layout)) {
        return reason;
    }
    if (layout.width > kMaxDimension || layout.height > kMaxDimension) {
        return kReasonTooLarge;
    }
    if ((layout.width == 0 || layout.height == 0) && (layout.width > kMaxEmptySide || layout.height > kMaxEmptySide)) {
        return kReasonEmptyTooLarge;
    }
    return nullptr;
}

int decodeBitmap(std::FILE* stream, std::uint64_t length, Image& image, char* errorText)
{
    unsigned char header[kBmpHeaderBytes];
    BmpLayout layout;
    const char* reason = length < kBmpHeaderBytes ? kReasonTooShort : readHeaders(stream, header, layout);
    if (reason == nullptr && layout.pixelBytes > 0 &&
        (layout.pixelOffset > length || layout.pixelBytes > length - layout.pixelOffset)) {
        reason = kReasonTruncated;
    }
    if (reason != nullptr) {
        std::strcpy(errorText, reason);
        return 1;
    }

    Image loaded;
    loaded.width = layout.width;
    loaded.height = layout.height;
    if (!allocatePixels(loaded)) {
        std::strcpy(errorText, kReasonNoMemoryToLoad);
        return 1;
    }
    const bool positioned =
        layout.pixelBytes == 0 ||
        std::fseek(stream, static_cast<long>(layout.pixelOffset - kBmpHeaderBytes), SEEK_CUR) == 0;
    if (!positioned || !readPixelRows(stream, layout, loaded)) {
        // The file shrank under us, or a read failed: never hand out half a picture.
        releasePixels(loaded);
        std::strcpy(errorText, kReasonTruncated);
        return 1;
    }
    image.columns = loaded.columns;
    image.width = loaded.width;
    image.height = loaded.height;
    image.storage = loaded.storage;
    image.storageBytes = loaded.storageBytes;
    return 0;
}

// A pipe or device has no length to check the headers against, so its bytes
// are collected first, never more than the headers ask for and only as fast
// as they arrive, and then decoded like a file.
int readUnsizedBitmap(std::FILE* stream, Image& image, char* errorText)
{
    unsigned char header[kBmpHeaderBytes];
    BmpLayout layout;
    if (const char* reason = readHeaders(stream, header, layout)) {
        std::strcpy(errorText, reason);
        return 1;
    }
    const std::uint64_t wanted = layout.pixelBytes == 0 ? kBmpHeaderBytes : layout.pixelOffset + layout.pixelBytes;
    std::size_t capacity = std::size_t{1} << 16;
    std::size_t size = kBmpHeaderBytes;
    auto* bytes = static_cast<unsigned char*>(std::malloc(capacity));
    if (bytes == nullptr) {
        std::strcpy(errorText, kReasonNoMemoryToLoad);
        return 1;
    }
    std::memcpy(bytes, header, kBmpHeaderBytes);
    while (size < wanted) {
        if (size == capacity) {
            const std::size_t grown = capacity * 2;
            auto* larger = static_cast<unsigned char*>(std::realloc(bytes, grown));
            if (larger == nullptr) {
                std::free(bytes);
                std::strcpy(errorText, kReasonNoMemoryToLoad);
                return 1;
            }
            bytes = larger;
            capacity = grown;
        }
        const std::uint64_t missing = wanted - size;
        const std::size_t room = capacity - size;
        const std::size_t read = std::fread(bytes + size, 1, missing < room ? missing : room, stream);
        if (read == 0) {
            break;
        }
        size += read;
    }
    int result = 1;
    if (std::FILE* memory = fmemopen(bytes, size, "rb")) {
        result = decodeBitmap(memory, size, image, errorText);
        std::fclose(memory);
    } else {
        std::strcpy(errorText, kReasonNoMemoryToLoad);
    }
    std::free(bytes);
    return result;
}

}  // namespace

bool bmpCanHold(std::int64_t width, std::int64_t height)
{
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    const std::uint64_t limit = UINT32_MAX - kBmpHeaderBytes;
    const std::uint64_t stride = bmpRowStride(static_cast<std::uint64_t>(width));
    return height == 0 || stride <= limit / static_cast<std::uint64_t>(height);
}

int readBitmap(std::FILE* stream, Image& image, char* errorText)
{
    const long long length = remainingLength(stream);
    if (length < 0) {
        return readUnsizedBitmap(stream, image, errorText);
    }
    return decodeBitmap(stream, static_cast<std::uint64_t>(length), image, errorText);
}

int loadBitmap(const char* path, Image& image, char* errorText)
{
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        std::strcpy(errorText, kReasonCannotOpen);
        return 1;
    }
    const int result = readBitmap(stream, image, errorText);
    std::fclose(stream);
    return result;
}

}  // namespace veerix
