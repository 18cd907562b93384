// Reading and writing 24-bit uncompressed BMP files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/image.h"

namespace veerix {

// The 14-byte file header and the 40-byte information header that we write.
inline constexpr std::uint32_t kBmpHeaderBytes = 54;

// The largest width or height the reader accepts. A picture with no rows needs
// no pixel bytes in its file but still a pointer per column, and one with no
// columns still gets a canvas two columns wide, so neither is bounded by the
// file's length. 2^24 (the limit stb_image uses too) is far beyond any camera,
// scanner or stitched panorama, keeps the column array of such a file at
// 128 MiB and the canvas of a file with no columns at 2 x 2^24 pixels.
inline constexpr std::int64_t kMaxDimension = std::int64_t{1} << 24;

// A picture with no columns or no rows holds no pixels, so its file justifies
// no storage at all; yet it still gets a pointer per column and a canvas the
// size of its turned outline. Up to 1024 columns or rows keeps the column
// array at 8 KiB and the largest such canvas (1024 rows of nothing turned by
// 45 degrees) near 726 x 726 pixels, 2 MiB: well inside the few MiB a run
// needs beyond its pictures.
inline constexpr std::int64_t kMaxEmptySide = 1024;

// Reasons copied into the caller's error text; each ends with " \n\r".
inline constexpr const char* kReasonCannotOpen =
    "The file couldn't be opened or found or something horrible like that. \n\r";
inline constexpr const char* kReasonNotTwentyFourBit =
    "Your input bitmap must have a color depth of 24-bits. \n\r";
inline constexpr const char* kReasonCompressed =
    "Your input bitmap must be RGB compressed (i.e., no compression). \n\r";
inline constexpr const char* kReasonTooShort =
    "The file is too short to hold the bitmap headers. \n\r";
inline constexpr const char* kReasonNegativeWidth =
    "Your input bitmap has a negative width. \n\r";
inline constexpr const char* kReasonBadHeight =
    "Your input bitmap has an impossible height. \n\r";
inline constexpr const char* kReasonTruncated =
    "The file ends before the last row of pixels. \n\r";
inline constexpr const char* kReasonTooLarge =
    "Your input bitmap is wider or taller than 16777216 pixels. \n\r";
inline constexpr const char* kReasonEmptyTooLarge =
    "Your input bitmap has no pixels but more than 1024 columns or rows. \n\r";
inline constexpr const char* kReasonNoMemoryToLoad =
    "There isn't enough memory to hold the input bitmap. \n\r";
inline constexpr const char* kReasonCannotCreate =
    "The file couldn't be created for some reason or another. \n\r";
inline constexpr const char* kReasonCannotWrite =
    "The file couldn't be written completely (is the disk full?). \n\r";
inline constexpr const char* kReasonCanvasTooLarge =
    "The rotated picture is too large for a BMP file. \n\r";
inline constexpr const char* kReasonNoMemoryToRotate =
    "There isn't enough memory for the rotated picture. \n\r";

// Every reason the reader gives for what a file holds, as opposed to what the
// machine lacks (kReasonCannotOpen, kReasonNoMemoryToLoad).
inline constexpr const char* kContentReasons[] = {
    kReasonTooShort, kReasonNotTwentyFourBit, kReasonCompressed,   kReasonNegativeWidth,
    kReasonBadHeight, kReasonTruncated,       kReasonTooLarge,     kReasonEmptyTooLarge,
};

// Bytes a stored row takes: three per pixel, padded to a multiple of four.
inline std::uint64_t bmpRowStride(std::uint64_t width)
{
    return 3 * width + width % 4;
}

// Whether a width x height picture fits the format we write: both sizes are
// signed 32-bit fields and the file length is an unsigned 32-bit field.
bool bmpCanHold(std::int64_t width, std::int64_t height);

// 0 and a filled image, or 1 with the image unchanged and a reason in errorText.
int loadBitmap(const char* path, Image& image, char* errorText);
int readBitmap(std::FILE* stream, Image& image, char* errorText);

// 0 once the file at path holds the whole picture; 1 with a reason otherwise,
// and then whatever was at path before is left exactly as it was.
int saveBitmap(const char* path, const Image& image, char* errorText);

// Writes headers and pixels; false when any write fails or the picture is too
// large for the format.
bool writeBitmap(std::FILE* stream, const Image& image);

}  // namespace veerix
