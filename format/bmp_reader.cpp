// Reading a BMP file: the headers once, then the pixel rows as stored, in one
// pass front to back, from a file, a pipe or a device alike.
// The system's side (opening, reading, what the file is) lives in
// system/input_file.h; everything here is the same on every system.
#include "format/bmp_reader.h"

#include <algorithm>
#include <cstring>

#include "format/bmp_format.h"
#include "system/input_file.h"
#include "system/memory_block.h"

namespace veerix {

namespace {

// A pipe's rows' storage starts at what a pipe holds and grows by a quarter
// of what it holds, at least that much: never more than a quarter beyond the
// bytes that have come, and, where growing copies the bytes (no mremap), a
// copying cost linear in the picture's size, not quadratic.
constexpr std::size_t kPipeGrowthBytes = std::size_t{1} << 16;
constexpr std::size_t kPipeGrowthShare = 4;

// Passes over size bytes without storing them.
LoadFailure skipBytes(int descriptor, bool seekable, std::uint64_t size, bool& ended)
{
    ended = false;
    if (seekable && seekInputForward(descriptor, size)) {
        return LoadFailure::None;
    }
    unsigned char discard[1 << 16];
    while (size > 0) {
        const std::size_t want = size < sizeof discard ? static_cast<std::size_t>(size) : sizeof discard;
        std::size_t count = 0;
        if (const LoadFailure failure = readInput(descriptor, discard, want, count); failure != LoadFailure::None) {
            return failure;
        }
        if (count < want) {
            ended = true;
            return LoadFailure::None;
        }
        size -= count;
    }
    return LoadFailure::None;
}

}  // namespace

BmpPixels::BmpPixels(BmpPixels&& other) noexcept
    : rows(other.rows), storage(other.storage), storageBytes(other.storageBytes)
{
    other.rows = PixelRows{};
    other.storage = nullptr;
    other.storageBytes = 0;
}

BmpPixels& BmpPixels::operator=(BmpPixels&& other) noexcept
{
    if (this != &other) {
        releaseBlock(storage, storageBytes);
        rows = other.rows;
        storage = other.storage;
        storageBytes = other.storageBytes;
        other.rows = PixelRows{};
        other.storage = nullptr;
        other.storageBytes = 0;
    }
    return *this;
}

BmpPixels::~BmpPixels()
{
    releaseBlock(storage, storageBytes);
}

LoadFailure readBmpPixels(int descriptor, BmpPixels& pixels, std::uint32_t* infoHeaderSize)
{
    InputStatus before;
    if (const LoadFailure failure = inputStatus(descriptor, before); failure != LoadFailure::None) {
        return failure;
    }
    if (before.kind == InputKind::Folder) {
        return LoadFailure::IsFolder;
    }
    // A regular file has a length to check the headers against before
    // anything is allocated; a pipe or a device has none and is read only as
    // far as the headers ask.
    const bool sized = before.kind == InputKind::RegularFile;
    const std::uint64_t length = before.remaining;
    if (sized && length < kBmpHeaderBytes) {
        return LoadFailure::TooShort;
    }

    unsigned char header[kBmpHeaderBytes];
    std::size_t count = 0;
    if (const LoadFailure failure = readInput(descriptor, header, kBmpHeaderBytes, count);
        failure != LoadFailure::None) {
        return failure;
    }
    if (count < kBmpHeaderBytes) {
        return sized ? LoadFailure::ChangedWhileReading : LoadFailure::TooShort;
    }
    if (infoHeaderSize != nullptr) {
        *infoHeaderSize = static_cast<std::uint32_t>(header[14]) | static_cast<std::uint32_t>(header[15]) << 8 |
                          static_cast<std::uint32_t>(header[16]) << 16 | static_cast<std::uint32_t>(header[17]) << 24;
    }
    BmpLayout layout;
    if (const LoadFailure failure = parseBmpHeaders(header, layout); failure != LoadFailure::None) {
        return failure;
    }
    if (sized && layout.pixelBytes > 0 &&
        (layout.pixelOffset > length || layout.pixelBytes > length - layout.pixelOffset)) {
        return LoadFailure::Truncated;
    }

    BmpPixels loaded;
    loaded.rows.width = layout.width;
    loaded.rows.height = layout.height;
    if (layout.pixelBytes > 0) {
        // Whatever lies between the headers and the pixels (a longer header,
        // a palette, a gap) is passed over before any storage is taken.
        if (layout.pixelOffset > kBmpHeaderBytes) {
            bool ended = false;
            if (const LoadFailure failure = skipBytes(descriptor, sized, layout.pixelOffset - kBmpHeaderBytes, ended);
                failure != LoadFailure::None) {
                return failure;
            }
            if (ended) {
                return LoadFailure::Truncated;
            }
        }
        // A file's length vouches for all of its rows, so they get their
        // storage at once; a pipe's bytes are taken in as they arrive, the
        // storage growing with them, so that a header announcing more than
        // follows costs nothing.
        const auto total = static_cast<std::size_t>(layout.pixelBytes);
        std::size_t capacity = sized ? total : std::min(total, kPipeGrowthBytes);
        loaded.storageBytes = capacity + kPixelRowsSlack;
        loaded.storage = static_cast<std::uint8_t*>(allocateBlock(loaded.storageBytes));
        if (loaded.storage == nullptr) {
            loaded.storageBytes = 0;
            return LoadFailure::NoMemory;
        }
        // The pixels of a core-header file may begin inside the 54 bytes
        // already read.
        std::size_t have = 0;
        if (layout.pixelOffset < kBmpHeaderBytes) {
            have = std::min(kBmpHeaderBytes - static_cast<std::size_t>(layout.pixelOffset), total);
            std::memcpy(loaded.storage, header + layout.pixelOffset, have);
        }
        while (have < total) {
            if (have == capacity) {
                const std::size_t larger =
                    std::min(total, capacity + std::max(kPipeGrowthBytes, capacity / kPipeGrowthShare));
                auto* grown = static_cast<std::uint8_t*>(
                    growBlock(loaded.storage, loaded.storageBytes, larger + kPixelRowsSlack));
                if (grown == nullptr) {
                    return LoadFailure::NoMemory;
                }
                loaded.storage = grown;
                loaded.storageBytes = larger + kPixelRowsSlack;
                capacity = larger;
            }
            const std::size_t want = capacity - have;
            if (const LoadFailure failure = readInput(descriptor, loaded.storage + have, want, count);
                failure != LoadFailure::None) {
                return failure;
            }
            have += count;
            if (count < want) {
                // A file that was long enough when it was opened has shrunk.
                return sized ? LoadFailure::ChangedWhileReading : LoadFailure::Truncated;
            }
        }
        std::memset(loaded.storage + layout.pixelBytes, 0, kPixelRowsSlack);
        const auto stride = static_cast<std::ptrdiff_t>(layout.stride);
        if (layout.topDown) {
            loaded.rows.top = loaded.storage;
            loaded.rows.rowStep = stride;
        } else {
            loaded.rows.top = loaded.storage + (layout.height - 1) * stride;
            loaded.rows.rowStep = -stride;
        }
    }
    InputStatus after;
    if (sized && (inputStatus(descriptor, after) != LoadFailure::None || after.identity != before.identity)) {
        return LoadFailure::ChangedWhileReading;
    }
    pixels = std::move(loaded);
    return LoadFailure::None;
}

LoadFailure loadBmpPixels(const char* path, BmpPixels& pixels, std::uint32_t* infoHeaderSize)
{
    int descriptor = -1;
    if (const LoadFailure failure = openInputFile(path, descriptor); failure != LoadFailure::None) {
        return failure;
    }
    const LoadFailure failure = readBmpPixels(descriptor, pixels, infoHeaderSize);
    closeInputFile(descriptor);
    return failure;
}

}  // namespace veerix
