// The reference path's in-memory picture (reference/rotation.h says what the
// reference path is): 4-byte pixels stored column by column, row 0 at the top.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/pixel.h"

namespace veerix::reference {

// Owns its storage: move-only, released when it goes out of scope.
struct Image {
    // columns[x][y] is the pixel in column x, row y. All columns point into one
    // contiguous block (storage), so a column is contiguous and so is the picture.
    Pixel** columns = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Bookkeeping of allocatePixels; nothing else touches these.
    Pixel* storage = nullptr;
    std::size_t storageBytes = 0;

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();
};

// Gives the image storage for width x height pixels (contents undefined),
// releasing what it held. Returns false, with the image holding no storage,
// when the sizes are negative or the memory cannot be had; never aborts.
bool allocatePixels(Image& image);

// Releases the storage; safe on an image that holds none. The sizes stay.
void releasePixels(Image& image);

// 0 and the pixel in out when (x, y) lies inside the picture; 1 and out untouched otherwise.
inline int readPixel(std::int32_t x, std::int32_t y, const Image& image, Pixel& out)
{
    if (x < 0 || x >= image.width || y < 0 || y >= image.height) {
        return 1;
    }
    out = image.columns[x][y];
    return 0;
}

}  // namespace veerix::reference
