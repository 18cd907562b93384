// The reference path's in-memory picture (reference/rotation.h says what the
// reference path is): 4-byte pixels stored column by column, row 0 at the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "format/pixel.h"

namespace veerix::reference {

// A picture that owns its pixels: the column table and the one block of
// storage behind it are made, handed over and released together, and always
// match the sizes they were made for. Move-only: a move hands the storage
// over whole and leaves the source holding none; it is released when the
// picture goes out of scope.
class Image {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();

    // Gives the image storage for width x height pixels (contents undefined),
    // releasing what it held. Returns false, with the sizes taken but no
    // storage held, when the sizes are negative or the memory cannot be had;
    // never aborts.
    bool allocate(std::int32_t width, std::int32_t height);

    // Releases the storage; safe on an image that holds none. The sizes stay.
    void release();

    // Releases the storage and takes the sizes alone: a picture to plan a
    // rotation of, or a value a test expects to see unchanged. It has no
    // pixel to read.
    void setSizeWithoutPixels(std::int32_t width, std::int32_t height);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    bool holdsPixels() const { return columns_ != nullptr; }
    // The first pixel of the storage block, for telling whose storage it is.
    const Pixel* storage() const { return storage_; }

    // column(x)[y] is the pixel in column x, row y: a column is contiguous,
    // and all of them lie in the one block, so the picture is too. Only for
    // 0 <= x < width and 0 <= y < height of a picture that holds pixels.
    Pixel* column(std::int32_t x) { return columns_[x]; }
    const Pixel* column(std::int32_t x) const { return columns_[x]; }
    Pixel& at(std::int32_t x, std::int32_t y) { return columns_[x][y]; }
    const Pixel& at(std::int32_t x, std::int32_t y) const { return columns_[x][y]; }

private:
    Pixel** columns_ = nullptr;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    Pixel* storage_ = nullptr;
    std::size_t storageBytes_ = 0;
};
static_assert(!std::is_copy_constructible_v<Image> && !std::is_copy_assignable_v<Image> &&
              std::is_nothrow_move_constructible_v<Image> && std::is_nothrow_move_assignable_v<Image>);

// The sizes, as the sampling rules (sample/sampling_rules.h) read them of any source.
inline std::int32_t widthOf(const Image& image)
{
    return image.width();
}
inline std::int32_t heightOf(const Image& image)
{
    return image.height();
}

// The pixel when (x, y) lies inside the picture; nothing otherwise.
inline std::optional<Pixel> readPixel(std::int32_t x, std::int32_t y, const Image& image)
{
    if (x < 0 || x >= image.width() || y < 0 || y >= image.height()) {
        return std::nullopt;
    }
    return image.at(x, y);
}

}  // namespace veerix::reference
