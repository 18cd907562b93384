/*
 * Manages a picture's memory as two allocations: a table of column pointers and the one pixel
 * block they point into. Moving hands both over and clears the source's pointers, so that each is
 * freed once. Allocating releases the old storage first and sets the fields only when both
 * allocations succeeded; the caller sets width and height beforehand.
 */
#include "reference/image.h"

#include <cstdlib>
#include <limits>

#include "image/memory_block.h"

namespace veerix::reference {

Image::Image(Image&& other) noexcept
    : columns(other.columns),
      width(other.width),
      height(other.height),
      storage(other.storage),
      storageBytes(other.storageBytes)
{
    // The source keeps its width and height, so its sizes no longer tell whether it holds pixels;
    // it must be allocated or assigned again before a pixel is read.
    other.columns = nullptr;
    other.storage = nullptr;
    other.storageBytes = 0;
}

Image& Image::operator=(Image&& other) noexcept
{
    if (this != &other) {
        releasePixels(*this);
        columns = other.columns;
        width = other.width;
        height = other.height;
        storage = other.storage;
        storageBytes = other.storageBytes;
        other.columns = nullptr;
        other.storage = nullptr;
        other.storageBytes = 0;
    }
    return *this;
}

Image::~Image()
{
    releasePixels(*this);
}

bool allocatePixels(Image& image)
{
    releasePixels(image);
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

    // One pointer per column: the size of a pointer, not of a pixel, is meant.
    auto** columns = static_cast<Pixel**>(
        std::malloc(width == 0 ? 1 : width * sizeof(Pixel*)));  // NOLINT(bugprone-sizeof-expression)
    // With no columns one byte was requested, since malloc(0) may return null, which would pass
    // for a failure here.
    if (columns == nullptr) {
        return false;
    }
    auto* block = static_cast<Pixel*>(allocateBlock(bytes));
    if (block == nullptr) {
        std::free(columns);
        return false;
    }
    for (std::size_t x = 0; x < width; ++x) {
        // With a height of 4, column 2 starts at block + 8, so columns[2][1] is the block's pixel
        // 9.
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

}  // namespace veerix::reference
