// The in-memory picture of the literal path: 4-byte pixels stored column by
// column, row 0 at the top.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

namespace veerix {

// What the byte-level code (pixels loaded as 32-bit words, sizes in size_t)
// takes for granted.
static_assert(CHAR_BIT == 8, "bytes are 8 bits");
static_assert(sizeof(std::size_t) == 8, "size_t is 64 bits");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are loaded as little-endian words");

struct Pixel {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;  // no colour meaning; 0 in every pixel we produce

    // Equal only when all four bytes are: the background-aware samplers rely on it.
    friend bool operator==(const Pixel&, const Pixel&) = default;
};
static_assert(sizeof(Pixel) == 4, "a Pixel is four bytes");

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

}  // namespace veerix
