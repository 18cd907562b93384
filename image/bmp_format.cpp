#include "image/bmp_format.h"

#include <climits>

namespace veerix {

namespace {

std::uint32_t readU32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t readU16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void putU16(unsigned char* at, std::uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void putU32(unsigned char* at, std::uint32_t value)
{
    putU16(at, value);
    putU16(at + 2, value >> 16);
}

// The 12-byte core header ends at byte 26, where its pixels may begin.
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kCoreHeadersEnd = 14 + kCoreHeaderSize;

}  // namespace

bool bmpCanHold(std::int64_t width, std::int64_t height)
{
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    const std::uint64_t stride = bmpRowStride(static_cast<std::uint64_t>(width));
    return height == 0 || stride <= kMaxBmpPixelBytes / static_cast<std::uint64_t>(height);
}

LoadFailure checkPictureSize(std::int32_t width, std::int32_t height)
{
    if (width > kMaxDimension || height > kMaxDimension) {
        return LoadFailure::TooLarge;
    }
    if ((width == 0 || height == 0) && (width > kMaxEmptySide || height > kMaxEmptySide)) {
        return LoadFailure::EmptyTooLarge;
    }
    // Turned by any angle, the canvas holds more than (width - 1) x (height - 1)
    // pixels: the bounding box of the turned corners contains them. When even
    // that many pixels pass the format's limit, no output can ever be written.
    if (width > 0 && height > 0 &&
        3 * static_cast<std::uint64_t>(width - 1) * static_cast<std::uint64_t>(height - 1) > kMaxBmpPixelBytes) {
        return LoadFailure::NoRotationFits;
    }
    return LoadFailure::None;
}

LoadFailure parseBmpHeaders(const unsigned char (&header)[kBmpHeaderBytes], BmpLayout& layout)
{
    const std::uint32_t offBits = readU32(header + 10);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t headersEnd = kBmpHeaderBytes;
    if (readU32(header + 14) == kCoreHeaderSize) {
        // Unsigned 16-bit sizes, no compression field, rows bottom-up.
        if (readU16(header + 24) != 24) {
            return LoadFailure::NotTwentyFourBit;
        }
        width = readU16(header + 18);
        height = readU16(header + 20);
        headersEnd = kCoreHeadersEnd;
    } else {
        width = static_cast<std::int32_t>(readU32(header + 18));
        height = static_cast<std::int32_t>(readU32(header + 22));
        if (readU16(header + 28) != 24) {
            return LoadFailure::NotTwentyFourBit;
        }
        if (readU32(header + 30) != 0) {
            return LoadFailure::Compressed;
        }
        if (width < 0) {
            return LoadFailure::NegativeWidth;
        }
        if (height == INT_MIN) {
            return LoadFailure::ImpossibleHeight;
        }
    }

    BmpLayout found;
    found.width = width;
    found.topDown = height < 0;
    found.height = height < 0 ? -height : height;
    if (const LoadFailure failure = checkPictureSize(found.width, found.height); failure != LoadFailure::None) {
        return failure;
    }
    // A longer information header or a palette ahead of the pixels moves them;
    // an offset inside the headers themselves cannot be meant and is ignored.
    found.pixelOffset = offBits >= headersEnd ? offBits : headersEnd;
    found.stride = bmpRowStride(static_cast<std::uint64_t>(found.width));
    if (found.width > 0 && found.height > 0) {
        // The padding after the last stored row may be missing.
        found.pixelBytes =
            static_cast<std::uint64_t>(found.height - 1) * found.stride + 3 * static_cast<std::uint64_t>(found.width);
    }
    layout = found;
    return LoadFailure::None;
}

void encodeBmpHeaders(std::int32_t width, std::int32_t height, unsigned char (&header)[kBmpHeaderBytes])
{
    const std::uint64_t stride = bmpRowStride(static_cast<std::uint64_t>(width));
    const auto imageSize = static_cast<std::uint32_t>(stride * static_cast<std::uint64_t>(height));
    for (unsigned char& byte : header) {
        byte = 0;
    }
    putU16(header + 0, 0x4D42);  // "BM"
    putU32(header + 2, imageSize + kBmpHeaderBytes);
    putU32(header + 10, kBmpHeaderBytes);
    putU32(header + 14, 40);
    putU32(header + 18, static_cast<std::uint32_t>(width));
    putU32(header + 22, static_cast<std::uint32_t>(height));
    putU16(header + 26, 1);
    putU16(header + 28, 24);
    putU32(header + 34, imageSize);
}

}  // namespace veerix
