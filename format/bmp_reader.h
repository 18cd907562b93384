// Reading a BMP file's pixel rows exactly as the file stores them, once,
// from a path or an open descriptor, with every refusal the format asks for
// (format/bmp_format.h) checked before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/pixel_rows.h"
#include "veerix/types.hpp"

namespace veerix {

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
// the information header's size field once the 18 bytes that hold it are
// read, whatever follows: the report of LoadFailure::UnknownHeaderSize names it.
LoadFailure loadBmpPixels(const char* path, BmpPixels& pixels, std::uint32_t* infoHeaderSize = nullptr);

// The same from an open descriptor at the start of the file: a regular file,
// a pipe or a device.
LoadFailure readBmpPixels(int descriptor, BmpPixels& pixels, std::uint32_t* infoHeaderSize = nullptr);

}  // namespace veerix
