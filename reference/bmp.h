// The reference path's BMP reading and writing, for the column-major Image.
// The library itself reads into PixelRows (format/pixel_rows.h) and writes
// rows as it makes them; both share the one header parser of
// format/bmp_format.h, so the reference reads every file exactly as the
// library does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "format/bmp_format.h"
#include "reference/image.h"
#include "veerix/types.hpp"

namespace veerix::reference {

// LoadFailure::None and a filled image, or the cause with the image unchanged.
LoadFailure loadBitmap(const char* path, Image& image);
LoadFailure readBitmap(int descriptor, Image& image);
// The same from a BMP file's size bytes in memory.
LoadFailure readBitmapBytes(const std::uint8_t* bytes, std::size_t size, Image& image);

// SaveFailure::None once the file at path holds the whole picture; otherwise
// the cause, and whatever was at path before is left exactly as it was.
SaveFailure saveBitmap(const char* path, const Image& image);

// Hands the file's bytes, headers first, to emit in pieces; false when emit
// refuses a piece or the picture is too large for the format.
using ByteSink = std::function<bool(const void* bytes, std::size_t size)>;
bool writeBitmap(const Image& image, const ByteSink& emit);

}  // namespace veerix::reference
