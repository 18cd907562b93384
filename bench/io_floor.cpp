// io_floor ANGLE IN.bmp OUT.bmp
//
// The I/O lower bound of one run of `Veerix ANGLE IN.bmp OUT.bmp`: reads the
// whole input once with large reads, and writes to OUT.bmp exactly as many
// bytes as the command's output file has (a BMP header and zeroed pixel rows
// of the rotated canvas) with large writes. No pixel is decoded, turned or
// encoded, so the command can never be faster than this; bench/run.sh reports
// the command's time as a ratio to this floor, measured in the same run.
//
// The canvas comes from planRotation, with the angle turned the way the
// command turns it, so the byte count is the command's own.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/bmp.h"
#include "rotate/rotation.h"

namespace {

// Every read and write moves up to this many bytes at once.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

std::int32_t readI32(const unsigned char* bytes)
{
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                static_cast<std::uint32_t>(bytes[2]) << 16 |
                                static_cast<std::uint32_t>(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

void putU32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount != 4) {
        std::fprintf(stderr, "usage: io_floor ANGLE IN.bmp OUT.bmp\n");
        return 2;
    }
    char* end = nullptr;
    const double degrees = std::strtod(arguments[1], &end);
    if (end == arguments[1] || !std::isfinite(degrees)) {
        std::fprintf(stderr, "io_floor: the angle must be a finite number\n");
        return 2;
    }

    std::vector<unsigned char> block(kBlockBytes);
    std::FILE* in = std::fopen(arguments[2], "rb");
    if (in == nullptr) {
        std::perror(arguments[2]);
        return 1;
    }
    // The first block holds the headers; the rest is read and dropped.
    std::size_t got = std::fread(block.data(), 1, block.size(), in);
    if (got < veerix::kBmpHeaderBytes) {
        std::fprintf(stderr, "io_floor: %s is too short for a BMP file\n", arguments[2]);
        std::fclose(in);
        return 1;
    }
    const std::int32_t width = readI32(block.data() + 18);
    const std::int32_t storedHeight = readI32(block.data() + 22);
    std::uint64_t inputBytes = got;
    while (got == block.size()) {
        got = std::fread(block.data(), 1, block.size(), in);
        inputBytes += got;
    }
    std::fclose(in);
    if (width < 0 || storedHeight == INT32_MIN) {
        std::fprintf(stderr, "io_floor: %s has impossible sizes\n", arguments[2]);
        return 1;
    }
    const std::int32_t height = storedHeight < 0 ? -storedHeight : storedHeight;

    veerix::RotationPlan plan;
    if (!veerix::planRotation(veerix::turnFromDegrees(degrees), width, height, plan)) {
        std::fprintf(stderr, "io_floor: the rotated canvas is too large for a BMP file\n");
        return 1;
    }
    const std::uint64_t pixelBytes =
        veerix::bmpRowStride(static_cast<std::uint64_t>(plan.canvasWidth)) * static_cast<std::uint64_t>(plan.canvasHeight);
    const std::uint64_t outputBytes = veerix::kBmpHeaderBytes + pixelBytes;

    std::FILE* out = std::fopen(arguments[3], "wb");
    if (out == nullptr) {
        std::perror(arguments[3]);
        return 1;
    }
    // A plausible header in front of zeroed rows; only the byte count matters.
    std::memset(block.data(), 0, block.size());
    block[0] = 'B';
    block[1] = 'M';
    putU32(block.data() + 2, static_cast<std::uint32_t>(outputBytes));
    putU32(block.data() + 10, veerix::kBmpHeaderBytes);
    putU32(block.data() + 14, 40);
    putU32(block.data() + 18, static_cast<std::uint32_t>(plan.canvasWidth));
    putU32(block.data() + 22, static_cast<std::uint32_t>(plan.canvasHeight));
    block[26] = 1;
    block[28] = 24;
    putU32(block.data() + 34, static_cast<std::uint32_t>(pixelBytes));
    bool ok = true;
    std::uint64_t left = outputBytes;
    bool first = true;
    while (left > 0 && ok) {
        const std::size_t now = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        ok = std::fwrite(block.data(), 1, now, out) == now;
        left -= now;
        if (first) {
            std::memset(block.data(), 0, veerix::kBmpHeaderBytes);  // later blocks are pure pixel rows
            first = false;
        }
    }
    if (std::fclose(out) != 0) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "io_floor: could not write %s\n", arguments[3]);
        return 1;
    }
    if (std::getenv("IO_FLOOR_VERBOSE") != nullptr) {
        std::printf("read %" PRIu64 " bytes, wrote %" PRIu64 " bytes (%d x %d canvas)\n", inputBytes, outputBytes,
                    plan.canvasWidth, plan.canvasHeight);
    }
    return 0;
}
