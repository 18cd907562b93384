// io_floor ANGLE IN.bmp OUT.bmp [new|replace]
//
// The I/O lower bound of one run of `Veerix ANGLE IN.bmp OUT.bmp`: reads the
// whole input once, 1 MiB at a time into one reused buffer, and writes
// exactly as many bytes as the command's output file has (the BMP headers of
// the rotated canvas, then zeroed rows), 1 MiB at a time. No pixel is
// decoded, turned or encoded and nothing is held, so the command can never
// be faster than this; bench/run.sh and bench/floor_pairs.sh report the
// command's time as a ratio to this floor, measured in the same run.
//
// The form says how the bytes reach OUT.bmp:
//   new      (the default) straight into OUT.bmp, created or cut to nothing;
//            against a new output, the cheapest way there is
//   replace  into a hidden temporary file beside an existing OUT.bmp, given
//            its permission bits, then renamed over it: the least a program
//            must do to replace a picture so that a reader never sees half of
//            one. On ext4 a rename over a file starts the new one's flush
//            (auto_da_alloc), which this form pays as the command does.
//
// The angle word is read and turned into a cosine and sine exactly as the
// command does it, and the canvas comes from planRotation, so the byte count
// is the command's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Writes bytes of output: the headers in front of zeroed rows, through the
// reused block; only the byte count matters. False on an error.
bool writeOutput(int descriptor, std::vector<unsigned char>& block, const unsigned char* header, std::uint64_t bytes)
{
    std::memset(block.data(), 0, block.size());
    std::memcpy(block.data(), header, veerix::kBmpHeaderBytes);
    std::uint64_t left = bytes;
    bool first = true;
    while (left > 0) {
        const std::size_t now = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        if (veerix::writeAll(descriptor, block.data(), now) != veerix::SaveFailure::None) {
            return false;
        }
        left -= now;
        if (first) {
            std::memset(block.data(), 0, veerix::kBmpHeaderBytes);  // later blocks are pure pixel rows
            first = false;
        }
    }
    return true;
}

// The new form: OUT.bmp itself, created or cut to nothing.
bool writeNew(const char* path, std::vector<unsigned char>& block, const unsigned char* header, std::uint64_t bytes)
{
    const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        return false;
    }
    const bool written = writeOutput(out, block, header, bytes);
    return close(out) == 0 && written;
}

// The replace form: a temporary file in OUT.bmp's folder, renamed over it.
bool writeReplacing(const char* path, std::vector<unsigned char>& block, const unsigned char* header,
                    std::uint64_t bytes)
{
    struct stat old {};
    if (stat(path, &old) != 0 || !S_ISREG(old.st_mode)) {
        std::fprintf(stderr, "io_floor: the replace form needs an existing regular file %s\n", path);
        return false;
    }
    const std::string whole(path);
    const std::size_t slash = whole.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : whole.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    std::string temporary = folder + "." + name + ".io_floor-XXXXXX";
    const int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        return false;
    }
    bool done = fchmod(out, old.st_mode & 07777) == 0 && writeOutput(out, block, header, bytes);
    done = close(out) == 0 && done;
    done = done && rename(temporary.c_str(), path) == 0;
    if (!done) {
        unlink(temporary.c_str());
    }
    return done;
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    const bool replacing = argumentCount == 5 && std::strcmp(arguments[4], "replace") == 0;
    if ((argumentCount != 4 && argumentCount != 5) ||
        (argumentCount == 5 && !replacing && std::strcmp(arguments[4], "new") != 0)) {
        std::fprintf(stderr, "usage: io_floor ANGLE IN.bmp OUT.bmp [new|replace]\n");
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

    veerix::encodeBmpHeaders(plan.canvasWidth, plan.canvasHeight, header);
    ok = replacing ? writeReplacing(arguments[3], block, header, outputBytes)
                   : writeNew(arguments[3], block, header, outputBytes);
    if (!ok) {
        std::fprintf(stderr, "io_floor: could not write %s: %s\n", arguments[3], std::strerror(errno));
        return 1;
    }
    if (std::getenv("IO_FLOOR_VERBOSE") != nullptr) {
        std::printf("read %" PRIu64 " bytes, wrote %" PRIu64 " bytes (%d x %d canvas)\n", inputBytes, outputBytes,
                    plan.canvasWidth, plan.canvasHeight);
    }
    return 0;
}
