#include "format/bmp_format.h"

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

// The 12-byte core header ends at byte 26, the 16-byte short OS/2 2.x header
// at byte 30; their pixels may begin there. Every other header this reader
// takes is 40 bytes or longer, and shares the 40-byte one's first fields.
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kShortOs2HeaderSize = 16;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kFileHeaderBytes = 14;

}  // namespace

bool bmpCanHold(std::int64_t width, std::int64_t height)
{
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    const std::uint64_t stride = bmpRowStride(static_cast<std::uint64_t>(width));
    return height == 0 || stride <= kMaxBmpPixelBytes / static_cast<std::uint64_t>(height);
}

// A turn's canvas is W x H pixels, W = floor(X) + 1 and H = floor(Y) + 1,
// where X and Y are the spans of the turned corner pixels' centres. With
// A = width - 1 and B = height - 1, p = |cos| and q = |sin| (so p + q >= 1):
//   X = A p + B q,   Y = A q + B p.
// Its file takes 54 + H * stride(W) bytes; stride(W) grows with W (by 4 or
// by 0 a column) and lies between 3W and 3W + 3. Let m and M be the smaller
// and the larger of width and height. For M >= 6 every turn's file takes at
// least 54 + min(m * stride(M - 1), (M - 1) * stride(m)) bytes:
//  1. X < A and Y < B never hold together: they say B q < A (1 - p) and
//     A q < B (1 - p), whose product gives q < 1 - p.
//  2. X >= min(A, B) and Y >= min(A, B): over a quarter turn each is a
//     concave function of the angle, smallest at an end, where it is A or B.
//  3. X >= A and Y >= B: the canvas is at least width x height, and
//     height * stride(width) is at least one of the two terms.
//  4. X < A: then Y >= B, so H >= height; and A > B, since A <= B would turn
//     B q < A (1 - p) into q < 1 - p again. So width = M, height = m.
//     - W >= M - 1: the file takes at least m * stride(M - 1).
//     - Otherwise W >= m by 2, and H >= M - 1 gives (M - 1) * stride(m).
//     - Otherwise W and H are at most A - 1, so X < A - 1 and Y < A - 1, and
//       both p and q are below 1 - 1/A. On that arc p q = sin(2 angle) / 2 is
//       smallest at its ends, where it is (1 - 1/A) sqrt(2A - 1) / A. Then
//       H stride(W) >= 3 W H > 3 X Y = 3 (A B + (A^2 + B^2) p q)
//       >= 3 (A B + (A - 1) sqrt(2A - 1)) >= 3 (A B + 2A) (A >= 5)
//       >= 3 (A + 1)(B + 1) (B <= A - 1) >= m * stride(M - 1).
//  5. Y < B: as 4 with the sides' roles swapped.
// The bound is reached: 1000 x 1 turned by 0.01 degrees gives 999 x 1, so the
// smallest canvas is not always a quarter turn's. Below M = 6 the area bound
// W H > X Y = A B + (A^2 + B^2) p q >= A B serves; such pictures are far from
// the limit anyway. The rotation's own arithmetic, with its rounded cosines,
// keeps to the bound over a sweep of angles (the rotation tests show it).
std::uint64_t smallestTurnedFileBytes(std::int64_t width, std::int64_t height)
{
    const auto smaller = static_cast<std::uint64_t>(width < height ? width : height);
    const auto larger = static_cast<std::uint64_t>(width < height ? height : width);
    if (larger < 6) {
        return kBmpHeaderBytes + 3 * (smaller - 1) * (larger - 1);
    }
    const std::uint64_t wide = smaller * bmpRowStride(larger - 1);
    const std::uint64_t tall = (larger - 1) * bmpRowStride(smaller);
    return kBmpHeaderBytes + (wide < tall ? wide : tall);
}

LoadFailure checkPictureSize(std::int32_t width, std::int32_t height)
{
    if (width > kMaxDimension || height > kMaxDimension) {
        return LoadFailure::TooLarge;
    }
    if ((width == 0 || height == 0) && (width > kMaxEmptySide || height > kMaxEmptySide)) {
        return LoadFailure::EmptyTooLarge;
    }
    // When no turn's file fits the format, the pixels are not worth reading.
    if (width > 0 && height > 0 && smallestTurnedFileBytes(width, height) > UINT32_MAX) {
        return LoadFailure::NoRotationFits;
    }
    return LoadFailure::None;
}

std::uint32_t bmpInfoHeaderSize(std::span<const unsigned char, kBmpSizeFieldEnd> start)
{
    return readU32(start.data() + kFileHeaderBytes);
}

std::uint32_t bmpHeadersBytes(std::uint32_t infoHeaderSize)
{
    if (infoHeaderSize == kCoreHeaderSize || infoHeaderSize == kShortOs2HeaderSize) {
        return kFileHeaderBytes + infoHeaderSize;
    }
    return infoHeaderSize < kInfoHeaderSize ? 0 : kBmpHeaderBytes;
}

LoadFailure parseBmpHeaders(std::span<const unsigned char> bytes, BmpLayout& layout)
{
    if (bytes.size() < kBmpSizeFieldEnd) {
        return LoadFailure::TooShort;
    }
    const std::uint32_t infoHeaderSize = bmpInfoHeaderSize(bytes.first<kBmpSizeFieldEnd>());
    const std::uint32_t headersBytes = bmpHeadersBytes(infoHeaderSize);
    if (headersBytes == 0) {
        return LoadFailure::UnknownHeaderSize;
    }
    if (bytes.size() < headersBytes) {
        return LoadFailure::TooShort;
    }
    const unsigned char* header = bytes.data();
    const std::uint32_t offBits = readU32(header + 10);
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint64_t headersEnd = headersBytes;
    if (infoHeaderSize == kCoreHeaderSize) {
        // Unsigned 16-bit sizes, no compression field, rows bottom-up.
        if (readU16(header + 24) != 24) {
            return LoadFailure::NotTwentyFourBit;
        }
        width = readU16(header + 18);
        height = readU16(header + 20);
    } else if (infoHeaderSize == kShortOs2HeaderSize) {
        // The first 16 bytes of the 64-byte OS/2 2.x header: unsigned 32-bit
        // sizes, planes and bit count; no compression field (the bytes after
        // it may be pixels), rows bottom-up.
        if (readU16(header + 28) != 24) {
            return LoadFailure::NotTwentyFourBit;
        }
        const std::uint32_t columns = readU32(header + 18);
        const std::uint32_t rows = readU32(header + 22);
        if (columns > kMaxDimension || rows > kMaxDimension) {
            return LoadFailure::TooLarge;
        }
        width = static_cast<std::int32_t>(columns);
        height = static_cast<std::int32_t>(rows);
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
