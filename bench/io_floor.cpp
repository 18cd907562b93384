// io_floor ANGLE IN.bmp OUT.bmp
//
// The I/O lower bound of one run of `Veerix ANGLE IN.bmp OUT.bmp`: reads the
// whole input once, 1 MiB at a time into one reused buffer, and writes to
// OUT.bmp exactly as many bytes as the command's output file has (the BMP
// headers of the rotated canvas, then zeroed rows), 1 MiB at a time. No pixel
// is decoded, turned or encoded and nothing is held, so the command can never
// be faster than this; bench/run.sh reports the command's time as a ratio to
// this floor, measured in the same run.
//
// The angle word is read and turned into a cosine and sine exactly as the
// command does it, and the canvas comes from planRotation, so the byte count
// is the command's own.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/angle.h"
#include "format/bmp_format.h"
#include "rotate/rotation.h"
#include "rotate/turn.h"
#include "system/output_path.h"

namespace {

// Every read and write moves up to this many bytes at once.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Reads into the buffer until it is full or the file ends; false on an error.
bool readBlock(int descriptor, std::vector<unsigned char>& block, std::size_t& count)
{
    count = 0;
    while (count < block.size()) {
        const ssize_t got = read(descriptor, block.data() + count, block.size() - count);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        count += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount != 4) {
        std::fprintf(stderr, "usage: io_floor ANGLE IN.bmp OUT.bmp\n");
        return 2;
    }
    double degrees = 0.0;
    if (!veerix::parseAngle(arguments[1], degrees)) {
        std::fprintf(stderr, "io_floor: the angle must be a finite number\n");
        return 2;
    }

    std::vector<unsigned char> block(kBlockBytes);
    const int in = open(arguments[2], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::perror(arguments[2]);
        return 1;
    }
    // The first block holds the headers; the rest is read and dropped.
    std::size_t got = 0;
    bool ok = readBlock(in, block, got);
    if (!ok || got < veerix::kBmpHeaderBytes) {
        std::fprintf(stderr, "io_floor: %s is too short for a BMP file\n", arguments[2]);
        close(in);
        return 1;
    }
    unsigned char header[veerix::kBmpHeaderBytes];
    std::memcpy(header, block.data(), sizeof header);
    veerix::BmpLayout layout;
    if (veerix::parseBmpHeaders(header, layout) != veerix::LoadFailure::None) {
        std::fprintf(stderr, "io_floor: %s is not a BMP file the command reads\n", arguments[2]);
        close(in);
        return 1;
    }
    std::uint64_t inputBytes = got;
    while (ok && got == block.size()) {
        ok = readBlock(in, block, got);
        inputBytes += got;
    }
    close(in);
    if (!ok) {
        std::perror(arguments[2]);
        return 1;
    }

    veerix::RotationPlan plan;
    if (!veerix::planRotation(veerix::turnFromDegrees(degrees), layout.width, layout.height, plan)) {
        std::fprintf(stderr, "io_floor: the rotated canvas is too large for a BMP file\n");
        return 1;
    }
    const std::uint64_t pixelBytes = veerix::bmpRowStride(static_cast<std::uint64_t>(plan.canvasWidth)) *
                                     static_cast<std::uint64_t>(plan.canvasHeight);
    const std::uint64_t outputBytes = veerix::kBmpHeaderBytes + pixelBytes;

    const int out = open(arguments[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        std::perror(arguments[3]);
        return 1;
    }
    // The command's headers in front of zeroed rows; only the byte count matters.
    std::memset(block.data(), 0, block.size());
    veerix::encodeBmpHeaders(plan.canvasWidth, plan.canvasHeight, header);
    std::memcpy(block.data(), header, sizeof header);
    std::uint64_t left = outputBytes;
    bool first = true;
    while (left > 0 && ok) {
        const std::size_t now = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        ok = veerix::writeAll(out, block.data(), now) == veerix::SaveFailure::None;
        left -= now;
        if (first) {
            std::memset(block.data(), 0, sizeof header);  // later blocks are pure pixel rows
            first = false;
        }
    }
    if (close(out) != 0) {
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
