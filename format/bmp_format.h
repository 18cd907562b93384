// Facts of the BMP format as this program reads and writes it: the header
// layouts, the row layout and the size limits. One parser serves every path
// that reads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "veerix/types.hpp"

namespace veerix {

// The 14-byte file header and the 40-byte information header that we write.
inline constexpr std::uint32_t kBmpHeaderBytes = 54;

// The file header and the information header's size field: the bytes every
// file we read must hold before anything else about it is known.
inline constexpr std::uint32_t kBmpSizeFieldEnd = 18;

// The largest width or height the reader accepts. A picture with no rows needs
// no pixel bytes in its file but still gets a canvas, so neither side is
// bounded by the file's length alone. 2^24 is far beyond any camera, scanner
// or stitched panorama.
inline constexpr std::int64_t kMaxDimension = std::int64_t{1} << 24;

// A picture with no columns or no rows holds no pixels, so its file justifies
// no storage at all; yet it still gets a canvas the size of its turned
// outline. Up to 1024 columns or rows keeps the largest such canvas (1024 rows
// of nothing turned by 45 degrees) near 726 x 726 pixels, 2 MiB: well inside
// the few MiB a run needs beyond its pictures.
inline constexpr std::int64_t kMaxEmptySide = 1024;

// The most pixel bytes a BMP file can hold: its length is an unsigned 32-bit
// field that counts the headers too.
inline constexpr std::uint64_t kMaxBmpPixelBytes = UINT32_MAX - kBmpHeaderBytes;

// Bytes a stored row takes: three per pixel, padded to a multiple of four.
inline std::uint64_t bmpRowStride(std::uint64_t width)
{
    return 3 * width + width % 4;
}

// Whether a width x height picture fits the format we write: both sizes are
// signed 32-bit fields and the file length is an unsigned 32-bit field.
bool bmpCanHold(std::int64_t width, std::int64_t height);

// A length, headers included, that the file of no turn of a width x height
// picture (both at least 1) goes under: when it passes the format's limit, no
// turn can be written. The derivation is beside the definition.
std::uint64_t smallestTurnedFileBytes(std::int64_t width, std::int64_t height);

// The limits on a picture's size (width and height at least 0), whoever
// hands it over: LoadFailure::TooLarge, EmptyTooLarge, NoRotationFits or None.
LoadFailure checkPictureSize(std::int32_t width, std::int32_t height);

// What the headers of a readable file say.
struct BmpLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;  // the row count, whatever the storage order
    bool topDown = false;
    std::uint64_t pixelOffset = 0;  // where the first stored row begins
    std::uint64_t stride = 0;       // bytes from one stored row to the next
    std::uint64_t pixelBytes = 0;   // from pixelOffset to the end of the last row's pixels
};

// The information header's size, from a file's first kBmpSizeFieldEnd bytes.
std::uint32_t bmpInfoHeaderSize(std::span<const unsigned char, kBmpSizeFieldEnd> start);

// How many of a file's first bytes its headers take, as far as they are read,
// by the information header's size: 26 for the 12-byte core header, 30 for
// the 16-byte short OS/2 2.x header, 54 for 40 bytes and longer (the rest of
// a longer one is passed over with whatever else lies ahead of the pixels);
// 0 for any other size below 40, which no BMP version uses.
std::uint32_t bmpHeadersBytes(std::uint32_t infoHeaderSize);

// Reads the layout from a file's first bytes, as many as bmpHeadersBytes
// says (more are ignored; fewer give LoadFailure::TooShort), and tests
// everything that needs no file length: the header's size, bit depth,
// compression, the signs and the size limits. The 40-byte information header
// and its longer versions (the 64-byte OS/2 2.x one among them) share one
// layout; the 12-byte core header and the 16-byte short OS/2 2.x header have
// their own.
LoadFailure parseBmpHeaders(std::span<const unsigned char> bytes, BmpLayout& layout);

// The 54 header bytes we write for a width x height picture (which must
// satisfy bmpCanHold).
void encodeBmpHeaders(std::int32_t width, std::int32_t height, unsigned char (&header)[kBmpHeaderBytes]);

}  // namespace veerix
