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
    // The information header's size comes first and tells how many bytes
    // the headers take: a file with a short header may hold fewer than 54
    // bytes in all, and a pipe is read no further than its headers reach.
    unsigned char header[kBmpHeaderBytes];
    const auto readHeader = [&](std::uint32_t from, std::uint32_t to) {
        if (sized && length < to) {
            return LoadFailure::TooShort;
        }
        std::size_t count = 0;
        if (const LoadFailure failure = readInput(descriptor, header + from, to - from, count);
            failure != LoadFailure::None) {
            return failure;
        }
        if (count < to - from) {
            return sized ? LoadFailure::ChangedWhileReading : LoadFailure::TooShort;
        }
        return LoadFailure::None;
    };
    if (const LoadFailure failure = readHeader(0, kBmpSizeFieldEnd); failure != LoadFailure::None) {
        return failure;
    }
    const std::uint32_t size = bmpInfoHeaderSize(std::span(header).first<kBmpSizeFieldEnd>());
    if (infoHeaderSize != nullptr) {
        *infoHeaderSize = size;
    }
    const std::uint32_t headersBytes = bmpHeadersBytes(size);
    if (headersBytes == 0) {
        return LoadFailure::UnknownHeaderSize;
    }
    if (const LoadFailure failure = readHeader(kBmpSizeFieldEnd, headersBytes); failure != LoadFailure::None) {
        return failure;
    }
    BmpLayout layout;
    if (const LoadFailure failure = parseBmpHeaders(std::span(header, headersBytes), layout);
        failure != LoadFailure::None) {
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
        if (layout.pixelOffset > headersBytes) {
            bool ended = false;
            if (const LoadFailure failure = skipBytes(descriptor, sized, layout.pixelOffset - headersBytes, ended);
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
        std::size_t have = 0;
        std::size_t count = 0;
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
