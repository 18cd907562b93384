#include "reference/image.h"

#include <cstdlib>
#include <limits>

#include "system/memory_block.h"

namespace veerix::reference {

Image::Image(Image&& other) noexcept
    : columns_(other.columns_),
      width_(other.width_),
      height_(other.height_),
      storage_(other.storage_),
      storageBytes_(other.storageBytes_)
{
    other.columns_ = nullptr;
    other.storage_ = nullptr;
    other.storageBytes_ = 0;
}

Image& Image::operator=(Image&& other) noexcept
{
    if (this != &other) {
        release();
        columns_ = other.columns_;
        width_ = other.width_;
        height_ = other.height_;
        storage_ = other.storage_;
        storageBytes_ = other.storageBytes_;
        other.columns_ = nullptr;
        other.storage_ = nullptr;
        other.storageBytes_ = 0;
    }
    return *this;
}

Image::~Image()
{
    release();
}

bool Image::allocate(std::int32_t width, std::int32_t height)
{
    setSizeWithoutPixels(width, height);
    if (width < 0 || height < 0) {
        return false;
    }
    const auto columnCount = static_cast<std::size_t>(width);
    const auto rowCount = static_cast<std::size_t>(height);
    // Both factors are below 2^31, so the pixel count fits; its byte count may not.
    const std::size_t pixels = columnCount * rowCount;
    if (pixels > std::numeric_limits<std::size_t>::max() / sizeof(Pixel)) {
        return false;
    }
    const std::size_t bytes = pixels * sizeof(Pixel);

    // One pointer per column: the size of a pointer, not of a pixel, is meant.
    auto** columns = static_cast<Pixel**>(
        std::malloc(columnCount == 0 ? 1 : columnCount * sizeof(Pixel*)));  // NOLINT(bugprone-sizeof-expression)
    if (columns == nullptr) {
        return false;
    }
    auto* block = static_cast<Pixel*>(allocateBlock(bytes));
    if (block == nullptr) {
        std::free(columns);
        return false;
    }
    for (std::size_t x = 0; x < columnCount; ++x) {
        columns[x] = block + x * rowCount;
    }
    columns_ = columns;
    storage_ = block;
    storageBytes_ = bytes;
    return true;
}

void Image::release()
{
    if (storage_ != nullptr) {
        releaseBlock(storage_, storageBytes_);
    }
    std::free(columns_);
    columns_ = nullptr;
    storage_ = nullptr;
    storageBytes_ = 0;
}

void Image::setSizeWithoutPixels(std::int32_t width, std::int32_t height)
{
    release();
    width_ = width;
    height_ = height;
}

}  // namespace veerix::reference
