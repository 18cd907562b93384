#include <cstdlib>
#include <cstring>
#include <functional>

#include "image/bmp.h"
#include "image/output_file.h"

namespace veerix {

namespace {

// Rows are gathered from the columns into a buffer of about this size, in
// blocks of kTransposeRows rows, and written in one call per buffer.
constexpr std::size_t kWriteChunkBytes = std::size_t{1} << 20;
constexpr std::int64_t kTransposeRows = 16;
constexpr std::int64_t kPrefetchColumns = 8;

void putU16(unsigned char* at, std::uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void putU32(unsigned char* at, std::uint32_t value)
{
    putU16(at, value);
    putU16(at + 2, value >> 16);
}

}  // namespace

namespace {

using ByteSink = std::function<bool(const void* bytes, std::size_t size)>;

bool emitBitmap(const Image& image, const ByteSink& emit)
{
    if (!bmpCanHold(image.width, image.height)) {
        return false;
    }
    const std::size_t stride = bmpRowStride(static_cast<std::uint64_t>(image.width));
    const auto imageSize = static_cast<std::uint32_t>(stride * static_cast<std::uint64_t>(image.height));

    unsigned char header[kBmpHeaderBytes] = {};
    putU16(header + 0, 0x4D42);  // "BM"
    putU32(header + 2, imageSize + kBmpHeaderBytes);
    putU32(header + 10, kBmpHeaderBytes);
    putU32(header + 14, 40);
    putU32(header + 18, static_cast<std::uint32_t>(image.width));
    putU32(header + 22, static_cast<std::uint32_t>(image.height));
    putU16(header + 26, 1);
    putU16(header + 28, 24);
    putU32(header + 34, imageSize);
    if (!emit(header, kBmpHeaderBytes)) {
        return false;
    }
    if (imageSize == 0) {
        return true;
    }

    const std::int64_t rows = image.height;
    std::int64_t chunkRows = static_cast<std::int64_t>(kWriteChunkBytes / stride);
    chunkRows = chunkRows < 1 ? 1 : (chunkRows > rows ? rows : chunkRows);
    // calloc: the pad bytes at the end of each row stay zero for every chunk.
    auto* buffer = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(chunkRows), stride));
    if (buffer == nullptr) {
        return false;
    }
    bool written = true;
    // The file holds the bottom row first: stored row i is picture row rows-1-i.
    for (std::int64_t first = 0; first < rows && written; first += chunkRows) {
        const std::int64_t count = rows - first < chunkRows ? rows - first : chunkRows;
        for (std::int64_t block = 0; block < count; block += kTransposeRows) {
            const std::int64_t blockRows = count - block < kTransposeRows ? count - block : kTransposeRows;
            unsigned char* blockStart = buffer + block * stride;
            const std::int64_t topRow = rows - 1 - (first + block);
            for (std::int64_t x = 0; x < image.width; ++x) {
                // Columns lie a whole column apart, where no hardware prefetcher
                // looks: ask for the block of a column a few steps ahead.
                if (x + kPrefetchColumns < image.width) {
                    const Pixel* ahead = image.columns[x + kPrefetchColumns] + topRow;
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead - (blockRows - 1));
                }
                const Pixel* source = image.columns[x] + topRow;
                unsigned char* target = blockStart + 3 * x;
                if (x + 1 < image.width) {
                    // Four bytes at once; the fourth is the next pixel's blue,
                    // which that pixel's own store overwrites right after.
                    for (std::int64_t k = 0; k < blockRows; ++k) {
                        std::memcpy(target + k * stride, source - k, sizeof(Pixel));
                    }
                } else {
                    for (std::int64_t k = 0; k < blockRows; ++k) {
                        const Pixel pixel = *(source - k);
                        unsigned char* bgr = target + k * stride;
                        bgr[0] = pixel.blue;
                        bgr[1] = pixel.green;
                        bgr[2] = pixel.red;
                    }
                }
            }
        }
        const std::size_t bytes = static_cast<std::size_t>(count) * stride;
        written = emit(buffer, bytes);
    }
    std::free(buffer);
    return written;
}

}  // namespace

bool writeBitmap(std::FILE* stream, const Image& image)
{
    return emitBitmap(image, [stream](const void* bytes, std::size_t size) {
        return std::fwrite(bytes, 1, size, stream) == size;
    });
}

int saveBitmap(const char* path, const Image& image, char* errorText)
{
    if (!bmpCanHold(image.width, image.height)) {
        std::strcpy(errorText, kReasonCanvasTooLarge);
        return 1;
    }
    OutputFile file;
    if (openOutputFile(path, file) != SaveFailure::None) {
        std::strcpy(errorText, kReasonCannotCreate);
        return 1;
    }
    SaveFailure failure = SaveFailure::None;
    emitBitmap(image, [&file, &failure](const void* bytes, std::size_t size) {
        failure = writeOutputFile(file, bytes, size);
        return failure == SaveFailure::None;
    });
    if (failure != SaveFailure::None) {
        abandonOutputFile(file);
        std::strcpy(errorText, kReasonCannotWrite);
        return 1;
    }
    if (commitOutputFile(file) != SaveFailure::None) {
        std::strcpy(errorText, kReasonCannotWrite);
        return 1;
    }
    return 0;
}

}  // namespace veerix
