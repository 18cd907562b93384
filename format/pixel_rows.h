// A view of pixel rows of three bytes a pixel (blue, green, red), as a BMP
// file stores them: each row padded to a multiple of four bytes, bottom row
// first unless the file is top-down. The production path samples straight
// from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/pixel.h"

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
// the padding or this slack). The file reader's rows have them; rows a
// caller keeps do not, and the band engine is told so
// (BandOptions::sourceHasSlack).
inline constexpr std::size_t kPixelRowsSlack = 8;

inline const std::uint8_t* pixelAddress(const PixelRows& rows, std::int32_t x, std::int32_t y)
{
    return rows.top + static_cast<std::ptrdiff_t>(y) * rows.rowStep + 3 * static_cast<std::ptrdiff_t>(x);
}

// The sizes, as the sampling rules (sample/sampling_rules.h) read them of any source.
inline std::int32_t widthOf(const PixelRows& rows)
{
    return rows.width;
}
inline std::int32_t heightOf(const PixelRows& rows)
{
    return rows.height;
}

// The pixel (reserved 0) when (x, y) lies inside; nothing otherwise.
inline std::optional<Pixel> readPixel(std::int32_t x, std::int32_t y, const PixelRows& rows)
{
    if (x < 0 || x >= rows.width || y < 0 || y >= rows.height) {
        return std::nullopt;
    }
    const std::uint8_t* bgr = pixelAddress(rows, x, y);
    return Pixel{bgr[0], bgr[1], bgr[2], 0};
}

}  // namespace veerix
