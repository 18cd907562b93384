// Reading a BMP file's pixel rows exactly as the file stores them, once,
// from a path, an open descriptor or the file's bytes in memory, with every
// refusal the format asks for (format/bmp_format.h) checked before anything
// is allocated. One reader serves the three: the same bytes give the same
// cause from each, found in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bmp_format.h"
#include "format/pixel_rows.h"
#include "veerix/types.hpp"

namespace veerix {

// The rows of one loaded file and the memory that holds them (none where
// the rows lie in the caller's bytes, read in place). Move-only; the memory
// goes with it.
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

// When rows in memory may be read in place: only where kPixelRowsSlack bytes
// follow the last pixel, as the engine's 4-byte loads are promised by
// default; or wherever the pixels lie within the bytes, for an engine told
// that its source has no slack (BandOptions::sourceHasSlack = false).
enum class InPlaceRows { WithSlack, Always };

// The same from a BMP file's size bytes in memory, as from a regular file of
// those bytes (a null bytes is a file of no bytes). The rows are read in
// place, pointing into bytes, which must then outlive pixels, where inPlace
// allows; otherwise they are copied, with the slack.
LoadFailure readBmpBytes(const std::uint8_t* bytes, std::size_t size, BmpPixels& pixels,
                         std::uint32_t* infoHeaderSize = nullptr, InPlaceRows inPlace = InPlaceRows::WithSlack);

// Every test readBmpBytes makes before it takes the pixels (all but
// LoadFailure::NoMemory), and what the headers say.
LoadFailure readBmpBytesLayout(const std::uint8_t* bytes, std::size_t size, BmpLayout& layout,
                               std::uint32_t* infoHeaderSize = nullptr);

}  // namespace veerix
