// Reading a BMP file: the headers once, then the pixel rows as stored, in one
// pass front to back, from a file, a pipe, a device or a buffer in memory
// alike. One reader serves them all, through a source that says whether the
// file's length is known and hands over the next bytes; so every source
// refuses the same files for the same causes, in the same order.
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

// Where the reader's bytes come from, front to back: a descriptor or a
// buffer, each a class with these members, which the reader below is a
// template over (no virtual calls: the sanitizers' check of those needs a
// free descriptor, and the reader must work where none is left).
//   bool sized;             a regular file or a buffer has a length to check
//                           the headers against before anything is
//                           allocated; a pipe or a device has none
//   std::uint64_t length;   when sized: the bytes from the start of the file
//   LoadFailure read(unsigned char* target, std::size_t size, std::size_t& count);
//                           up to size bytes, as many as the source has
//   LoadFailure skip(std::uint64_t size, bool& ended);
//                           passes over size bytes; ended when there were fewer
//   const std::uint8_t* inPlace(std::size_t size);
//                           the next size bytes where they lie, when they may
//                           be read in place (with kPixelRowsSlack readable
//                           bytes after them); nullptr otherwise
//   bool unchanged();       whether a sized source still is what it was when
//                           the reading began

class DescriptorSource {
public:
    DescriptorSource(int descriptor, const InputStatus& before)
        : sized(before.kind == InputKind::RegularFile),
          length(before.remaining),
          descriptor_(descriptor),
          before_(before)
    {
    }

    bool sized;
    std::uint64_t length;

    LoadFailure read(unsigned char* target, std::size_t size, std::size_t& count)
    {
        return readInput(descriptor_, target, size, count);
    }

    LoadFailure skip(std::uint64_t size, bool& ended)
    {
        ended = false;
        if (sized && seekInputForward(descriptor_, size)) {
            return LoadFailure::None;
        }
        unsigned char discard[1 << 16];
        while (size > 0) {
            const std::size_t want = size < sizeof discard ? static_cast<std::size_t>(size) : sizeof discard;
            std::size_t count = 0;
            if (const LoadFailure failure = readInput(descriptor_, discard, want, count);
                failure != LoadFailure::None) {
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

    const std::uint8_t* inPlace(std::size_t) { return nullptr; }

    bool unchanged()
    {
        InputStatus after;
        return inputStatus(descriptor_, after) == LoadFailure::None && after.identity == before_.identity;
    }

private:
    int descriptor_;
    InputStatus before_;
};

class MemorySource {
public:
    MemorySource(const std::uint8_t* bytes, std::size_t size, InPlaceRows inPlace = InPlaceRows::WithSlack)
        : length(bytes == nullptr ? 0 : size),
          bytes_(bytes),
          size_(bytes == nullptr ? 0 : size),
          slack_(inPlace == InPlaceRows::WithSlack ? kPixelRowsSlack : 0)
    {
    }

    bool sized = true;
    std::uint64_t length;

    LoadFailure read(unsigned char* target, std::size_t size, std::size_t& count)
    {
        count = std::min(size, size_ - at_);
        if (count > 0) {
            std::memcpy(target, bytes_ + at_, count);
        }
        at_ += count;
        return LoadFailure::None;
    }

    LoadFailure skip(std::uint64_t size, bool& ended)
    {
        ended = size > size_ - at_;
        at_ = ended ? size_ : at_ + static_cast<std::size_t>(size);
        return LoadFailure::None;
    }

    // The row kernels load every pixel as a 4-byte word and are promised
    // kPixelRowsSlack readable bytes after the last one unless told
    // otherwise: rows that end closer to the buffer's end are copied instead.
    const std::uint8_t* inPlace(std::size_t size)
    {
        if (size_ - at_ < size || size_ - at_ - size < slack_) {
            return nullptr;
        }
        const std::uint8_t* where = bytes_ + at_;
        at_ += size;
        return where;
    }

    bool unchanged() { return true; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t slack_;
    std::size_t at_ = 0;
};

// The headers, read as far as they go, and every test that needs no pixel:
// what a file says, and, for a sized source, that its length holds the rows.
template <class Source>
LoadFailure readLayout(Source& source, BmpLayout& layout, std::uint32_t& headersBytes, std::uint32_t* infoHeaderSize)
{
    // The information header's size comes first and tells how many bytes
    // the headers take: a file with a short header may hold fewer than 54
    // bytes in all, and a pipe is read no further than its headers reach.
    unsigned char header[kBmpHeaderBytes];
    const auto readHeader = [&](std::uint32_t from, std::uint32_t to) {
        if (source.sized && source.length < to) {
            return LoadFailure::TooShort;
        }
        std::size_t count = 0;
        if (const LoadFailure failure = source.read(header + from, to - from, count); failure != LoadFailure::None) {
            return failure;
        }
        if (count < to - from) {
            return source.sized ? LoadFailure::ChangedWhileReading : LoadFailure::TooShort;
        }
        return LoadFailure::None;
    };
    if (const LoadFailure failure = readHeader(0, kBmpSizeFieldEnd); failure != LoadFailure::None) {
        return failure;
    }
    const std::uint32_t size =
        bmpInfoHeaderSize(std::span<const unsigned char, kBmpSizeFieldEnd>(header, kBmpSizeFieldEnd));
    if (infoHeaderSize != nullptr) {
        *infoHeaderSize = size;
    }
    headersBytes = bmpHeadersBytes(size);
    if (headersBytes == 0) {
        return LoadFailure::UnknownHeaderSize;
    }
    if (const LoadFailure failure = readHeader(kBmpSizeFieldEnd, headersBytes); failure != LoadFailure::None) {
        return failure;
    }
    if (const LoadFailure failure = parseBmpHeaders(std::span(header, headersBytes), layout);
        failure != LoadFailure::None) {
        return failure;
    }
    if (source.sized && layout.pixelBytes > 0 &&
        (layout.pixelOffset > source.length || layout.pixelBytes > source.length - layout.pixelOffset)) {
        return LoadFailure::Truncated;
    }
    return LoadFailure::None;
}

// The pixel rows that follow the headers, in place where the source allows,
// else in storage of their own.
template <class Source>
LoadFailure readRows(Source& source, const BmpLayout& layout, std::uint32_t headersBytes, BmpPixels& loaded)
{
    loaded.rows.width = layout.width;
    loaded.rows.height = layout.height;
    if (layout.pixelBytes == 0) {
        return LoadFailure::None;
    }
    // Whatever lies between the headers and the pixels (a longer header,
    // a palette, a gap) is passed over before any storage is taken.
    if (layout.pixelOffset > headersBytes) {
        bool ended = false;
        if (const LoadFailure failure = source.skip(layout.pixelOffset - headersBytes, ended);
            failure != LoadFailure::None) {
            return failure;
        }
        if (ended) {
            return LoadFailure::Truncated;
        }
    }
    const auto total = static_cast<std::size_t>(layout.pixelBytes);
    const std::uint8_t* first = source.inPlace(total);
    if (first == nullptr) {
        // A sized source's length vouches for all of its rows, so they get
        // their storage at once; a pipe's bytes are taken in as they arrive,
        // the storage growing with them, so that a header announcing more
        // than follows costs nothing.
        std::size_t capacity = source.sized ? total : std::min(total, kPipeGrowthBytes);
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
            if (const LoadFailure failure = source.read(loaded.storage + have, want, count);
                failure != LoadFailure::None) {
                return failure;
            }
            have += count;
            if (count < want) {
                // A file that was long enough when it was opened has shrunk.
                return source.sized ? LoadFailure::ChangedWhileReading : LoadFailure::Truncated;
            }
        }
        std::memset(loaded.storage + total, 0, kPixelRowsSlack);
        first = loaded.storage;
    }
    const auto stride = static_cast<std::ptrdiff_t>(layout.stride);
    if (layout.topDown) {
        loaded.rows.top = first;
        loaded.rows.rowStep = stride;
    } else {
        loaded.rows.top = first + (layout.height - 1) * stride;
        loaded.rows.rowStep = -stride;
    }
    return LoadFailure::None;
}

template <class Source>
LoadFailure readFrom(Source& source, BmpPixels& pixels, std::uint32_t* infoHeaderSize)
{
    BmpLayout layout;
    std::uint32_t headersBytes = 0;
    if (const LoadFailure failure = readLayout(source, layout, headersBytes, infoHeaderSize);
        failure != LoadFailure::None) {
        return failure;
    }
    BmpPixels loaded;
    if (const LoadFailure failure = readRows(source, layout, headersBytes, loaded); failure != LoadFailure::None) {
        return failure;
    }
    if (source.sized && !source.unchanged()) {
        return LoadFailure::ChangedWhileReading;
    }
    pixels = std::move(loaded);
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
    DescriptorSource source(descriptor, before);
    return readFrom(source, pixels, infoHeaderSize);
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

LoadFailure readBmpBytes(const std::uint8_t* bytes, std::size_t size, BmpPixels& pixels, std::uint32_t* infoHeaderSize,
                         InPlaceRows inPlace)
{
    MemorySource source(bytes, size, inPlace);
    return readFrom(source, pixels, infoHeaderSize);
}

LoadFailure readBmpBytesLayout(const std::uint8_t* bytes, std::size_t size, BmpLayout& layout,
                               std::uint32_t* infoHeaderSize)
{
    MemorySource source(bytes, size);
    std::uint32_t headersBytes = 0;
    BmpLayout found;
    const LoadFailure failure = readLayout(source, found, headersBytes, infoHeaderSize);
    if (failure == LoadFailure::None) {
        layout = found;
    }
    return failure;
}

}  // namespace veerix
