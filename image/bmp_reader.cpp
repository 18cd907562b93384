// Reading a BMP file: the headers once, then the pixel rows as stored, in one
// pass front to back, from a file, a pipe or a device alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/memory_block.h"
#include "image/pixel_rows.h"

namespace veerix {

namespace {

// How much a pipe's rows' storage grows at a time: what a pipe holds.
constexpr std::size_t kPipeGrowthBytes = std::size_t{1} << 16;

LoadFailure readFailure(int error)
{
    return error == EISDIR ? LoadFailure::IsFolder : LoadFailure::ReadError;
}

// Reads up to size bytes, as many as the source has; count says how many came.
LoadFailure readFully(int descriptor, void* target, std::size_t size, std::size_t& count)
{
    auto* next = static_cast<unsigned char*>(target);
    count = 0;
    while (count < size) {
        const ssize_t got = read(descriptor, next + count, size - count);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return readFailure(errno);
        }
        if (got == 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
    }
    return LoadFailure::None;
}

// Passes over size bytes without storing them.
LoadFailure skipBytes(int descriptor, bool seekable, std::uint64_t size, bool& ended)
{
    ended = false;
    if (seekable && lseek(descriptor, static_cast<off_t>(size), SEEK_CUR) >= 0) {
        return LoadFailure::None;
    }
    unsigned char discard[1 << 16];
    while (size > 0) {
        const std::size_t want = size < sizeof discard ? static_cast<std::size_t>(size) : sizeof discard;
        std::size_t count = 0;
        if (const LoadFailure failure = readFully(descriptor, discard, want, count); failure != LoadFailure::None) {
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

bool sameFile(const struct stat& before, const struct stat& after)
{
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && before.st_ino == after.st_ino;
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
    struct stat before {};
    if (fstat(descriptor, &before) != 0) {
        return readFailure(errno);
    }
    if (S_ISDIR(before.st_mode)) {
        return LoadFailure::IsFolder;
    }
    // A regular file has a length to check the headers against before
    // anything is allocated; a pipe or a device has none and is read only as
    // far as the headers ask.
    const bool sized = S_ISREG(before.st_mode);
    std::uint64_t length = 0;
    if (sized) {
        const off_t position = lseek(descriptor, 0, SEEK_CUR);
        length =
            position >= 0 && position <= before.st_size ? static_cast<std::uint64_t>(before.st_size - position) : 0;
        if (length < kBmpHeaderBytes) {
            return LoadFailure::TooShort;
        }
    }

    unsigned char header[kBmpHeaderBytes];
    std::size_t count = 0;
    if (const LoadFailure failure = readFully(descriptor, header, kBmpHeaderBytes, count);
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
        // storage growing with them one pipe buffer at a time, so that a
        // header announcing more than follows costs nothing.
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
                const std::size_t larger = std::min(total, capacity + kPipeGrowthBytes);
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
            if (const LoadFailure failure = readFully(descriptor, loaded.storage + have, want, count);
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
    struct stat after {};
    if (sized && (fstat(descriptor, &after) != 0 || !sameFile(before, after))) {
        return LoadFailure::ChangedWhileReading;
    }
    pixels = std::move(loaded);
    return LoadFailure::None;
}

LoadFailure loadBmpPixels(const char* path, BmpPixels& pixels, std::uint32_t* infoHeaderSize)
{
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return LoadFailure::CannotOpen;
    }
    const LoadFailure failure = readBmpPixels(descriptor, pixels, infoHeaderSize);
    close(descriptor);
    return failure;
}

}  // namespace veerix
