#include "image/image.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace veerix {

namespace {

// Blocks at least this large come straight from the kernel, so that they can be
// backed by transparent huge pages: a 48-megapixel picture otherwise takes tens
// of thousands of page faults to touch once.
constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 21;

Pixel* allocateBlock(std::size_t bytes)
{
    if (bytes < kMappedBlockBytes) {
        return static_cast<Pixel*>(std::malloc(bytes == 0 ? 1 : bytes));
    }
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return nullptr;
    }
    madvise(block, bytes, MADV_HUGEPAGE);  // a hint; failure costs only speed
    return static_cast<Pixel*>(block);
}

void releaseBlock(Pixel* block, std::size_t bytes)
{
    if (bytes < kMappedBlockBytes) {
        std::free(block);
    } else {
        munmap(block, bytes);
    }
}

}  // namespace

bool allocatePixels(Image& image)
{
    image.columns = nullptr;
    image.storage = nullptr;
    image.storageBytes = 0;
    if (image.width < 0 || image.height < 0) {
        return false;
    }
    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    // Both factors are below 2^31, so the pixel count fits; its byte count may not.
    const std::size_t pixels = width * height;
    if (pixels > std::numeric_limits<std::size_t>::max() / sizeof(Pixel)) {
        return false;
    }
    const std::size_t bytes = pixels * sizeof(Pixel);

    auto** columns = static_cast<Pixel**>(std::malloc(width == 0 ? 1 : width * sizeof(Pixel*)));
    if (columns == nullptr) {
        return false;
    }
    Pixel* block = allocateBlock(bytes);
    if (block == nullptr) {
        std::free(columns);
        return false;
    }
    for (std::size_t x = 0; x < width; ++x) {
        columns[x] = block + x * height;
    }
    image.columns = columns;
    image.storage = block;
    image.storageBytes = bytes;
    return true;
}

void releasePixels(Image& image)
{
    if (image.storage != nullptr) {
        releaseBlock(image.storage, image.storageBytes);
    }
    std::free(image.columns);
    image.columns = nullptr;
    image.storage = nullptr;
    image.storageBytes = 0;
}

}  // namespace veerix
