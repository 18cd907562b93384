// A BMP file's pixel rows exactly as the file stores them, read once: three
// bytes a pixel (blue, green, red), each row padded to a multiple of four
// bytes, bottom row first unless the file is top-down. The production path
// samples straight from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/bmp_format.h"
#include "image/failures.h"
#include "image/pixel.h"

namespace veerix {

// A view of the rows. Pixel (x, y), row 0 at the top, starts at
// top + y * rowStep + 3 * x.
struct PixelRows {
    const std::uint8_t* top = nullptr;  // the first byte of picture row 0
    std::ptrdiff_t rowStep = 0;         // negative for a bottom-up file
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Readable bytes after the last pixel of every row, so that any pixel may be
// loaded as one 4-byte word (its fourth byte then belongs to the next pixel,
// the padding or this slack).
inline constexpr std::size_t kPixelRowsSlack = 8;

inline const std::uint8_t* pixelAddress(const PixelRows& rows, std::int32_t x, std::int32_t y)
{
    return rows.top + static_cast<std::ptrdiff_t>(y) * rows.rowStep + 3 * static_cast<std::ptrdiff_t>(x);
}

// 0 and the pixel (reserved 0) in out when (x, y) lies inside; 1 and out untouched otherwise.
inline int readPixel(std::int32_t x, std::int32_t y, const PixelRows& rows, Pixel& out)
{
    if (x < 0 || x >= rows.width || y < 0 || y >= rows.height) {
        return 1;
    }
    const std::uint8_t* bgr = pixelAddress(rows, x, y);
    out = Pixel{bgr[0], bgr[1], bgr[2], 0};
    return 0;
}

// The rows of one loaded file and the memory that holds them. Move-only;
// the memory goes with it.
struct BmpPixels {
    PixelRows rows;
    std::uint8_t* storage = nullptr;
    std::size_t storageBytes = 0;

    BmpPixels() = default;
    BmpPixels(const BmpPixels&) = delete;
    BmpPixels& operator=(const BmpPixels&) = delete;
    BmpPixels(BmpPixels&& other) noexcept;
    BmpPixels& operator=(BmpPixels&& other) noexcept;
    ~BmpPixels();
};

// Opens path and reads it; LoadFailure::None and the rows, or the cause with
// pixels left empty. Reads no more than the headers announce, and allocates
// only once the announced sizes have passed every test (and, for a file,
// once the file is long enough). When infoHeaderSize is given, it receives
// the information header's size field once the headers are read, whatever
// follows: the report of LoadFailure::UnknownHeaderSize names it.
LoadFailure loadBmpPixels(const char* path, BmpPixels& pixels, std::uint32_t* infoHeaderSize = nullptr);

// The same from an open descriptor at the start of the file: a regular file,
// a pipe or a device.
LoadFailure readBmpPixels(int descriptor, BmpPixels& pixels, std::uint32_t* infoHeaderSize = nullptr);

}  // namespace veerix
