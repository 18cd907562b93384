// Helpers shared by the tests: BMP files built in code, a scratch directory,
// and running the built command with its output captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/bmp_reader.h"
#include "reference/image.h"
#include "reference/samplers.h"
#include "veerix/types.hpp"
#include "veerix/veerix.hpp"

namespace veerix::testing {

// The reference path's picture, which most tests build or compare against;
// its functions are found through it.
using reference::Image;

// How a fixture file is laid out. The defaults give the plainest 24-bit file.
struct BmpFixture {
    std::int32_t width = 3;
    std::int32_t height = 2;
    bool topDown = false;               // store rows top first, with a negative height
    std::uint32_t infoHeaderSize = 40;  // 40, 108, 124 ...: bytes after the 14-byte file header
    std::uint32_t paletteBytes = 0;     // bytes between the information header and the pixels
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    bool padLastRow = true;  // false: the file ends right after the last row's pixels
    // Pixel (x, y) of the picture, row 0 at the top; reserved is ignored.
    std::function<Pixel(std::int32_t x, std::int32_t y)> pixelAt = [](std::int32_t x, std::int32_t y) {
        return Pixel{static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(x * 5 + y * 71),
                     static_cast<std::uint8_t>(x * 101 + y * 3 + 7), 0};
    };
};

// The bytes of a file laid out as described, bfOffBits pointing at the pixels.
std::string makeBmp(const BmpFixture& fixture);

// A picture in memory with the given size and pixels (allocated with Image::allocate).
Image makeImage(std::int32_t width, std::int32_t height,
                const std::function<Pixel(std::int32_t x, std::int32_t y)>& pixelAt);

// Little-endian fields of a file's bytes: the value of the size bytes at
// `at`, and the bytes with that field replaced.
std::uint32_t fieldAt(const std::string& bytes, std::size_t at, int size = 4);
std::string withField(std::string bytes, std::size_t at, std::uint32_t value, int size = 4);

// Writes all of bytes to descriptor; false once a write fails (a reader that
// went away), which needs SIGPIPE ignored in the calling process.
bool writeAll(int descriptor, const std::string& bytes);

// Calls read on the reading end of a pipe that a second thread fills with
// bytes, as a command reads a pipe; what read leaves is drained, so that the
// writer can finish.
LoadFailure readThroughPipe(const std::string& bytes, const std::function<LoadFailure(int descriptor)>& read);

// The bytes as a file held in memory (a memfd; on Windows a temporary file
// removed when closed), open at its start.
int memoryFile(const std::string& bytes);
// Closes a descriptor of memoryFile or of the C library's open.
void closeDescriptor(int descriptor);
// The bytes read as a BMP file by the literal reader and by the rows reader.
LoadFailure readImageFromBytes(const std::string& bytes, Image& image);
LoadFailure readRowsFromBytes(const std::string& bytes, BmpPixels& pixels);
// The bytes read by the memory reader (readBmpBytes) from a buffer of exactly
// their size, and copied into a picture; image is left as it was after a refusal.
LoadFailure readImageFromBuffer(const std::string& bytes, Image& image);
// The BMP file bytes of a picture, as saveBitmap writes them.
std::string bmpBytesOf(const Image& image);

// The reports the command prints, each followed by the usage text.
// infoHeaderSize is the refused size, for LoadFailure::UnknownHeaderSize.
std::string loadReport(const std::string& path, LoadFailure failure, std::uint32_t infoHeaderSize = 0);
std::string saveReport(const std::string& path, SaveFailure failure);
// What the command prints when a write fails part way: the banner, the
// progress line ended where it stood (at most 46 stars), then the save report.
// Empty when standardOutput is exactly that, else what differs.
std::string failedWriteFault(const std::string& standardOutput, const std::string& path, SaveFailure failure);

// The tests keep paths in UTF-8, as the command does; this is the path the
// standard library opens (on Windows through the wide API, in the \\?\ form
// past MAX_PATH).
std::filesystem::path utf8Path(const std::string& utf8);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
std::vector<std::string> listDirectory(const std::string& path);

// A fresh directory under /tmp (on Windows in the user's temporary folder),
// removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The limits and the other user need POSIX (setrlimit, setuid); on Windows
// runVeerix refuses them, and the tests that set them skip there.
struct RunLimits {
    std::uint64_t fileSizeBytes = 0;      // RLIMIT_FSIZE when not 0 (SIGXFSZ is ignored)
    std::uint64_t addressSpaceBytes = 0;  // RLIMIT_AS when not 0
    // RLIMIT_NOFILE when not 0: descriptors from 3 up to it are closed first,
    // so that the command starts with 0, 1 and 2 and may open openFiles - 3 more.
    std::uint64_t openFiles = 0;
    int timeoutSeconds = 60;  // the child is killed after this long
    // Fed to the command's standard input through a pipe (otherwise it reads
    // /dev/null); with endlessInput, zero bytes follow until the command
    // closes its end or ends.
    std::string standardInput = {};
    bool endlessInput = false;
    std::uint32_t user = 0;             // when not 0, the child runs as this user and group id (needs root)
    std::string workingDirectory = {};  // when not empty, the child runs there
};

// Why an address-space limit cannot be set on the command, or empty when it
// can: Windows has no such limit, AddressSanitizer reserves terabytes of shadow memory at start, and
// under an emulator the limit would bind the emulator, not the program.
std::string whyNoAddressSpaceLimit();

struct RunResult {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = -1;  // the exit code, or -1 when the command did not exit normally
    int signal = 0;       // the signal that ended it, if one did
};

// The words that start the built command: the emulator and its options when
// the tests run under one (a cross build), then the command's path.
std::vector<std::string> commandWords();
// Whether the command runs under an emulator.
bool commandIsEmulated();

// Runs the built Veerix with these words after its name. On Windows the
// words go as UTF-16, a byte that is not UTF-8 as U+FFFD.
RunResult runVeerix(const std::vector<std::string>& words, const RunLimits& limits = {});

// The exact usage text the command prints after every failure.
std::string usageText();
// The banner line every run begins with.
std::string bannerLine();

// Collects what this process writes to standard output while it lives
// (the progress bar prints there), instead of letting it reach the terminal.
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    // What was written since construction or the previous take.
    std::string take();

private:
    int saved_ = -1;
    int file_ = -1;
    [[maybe_unused]] int savedMode_ = 0;  // Windows only: standard output's text or binary mode
    long long taken_ = 0;
};

// size bytes whose last one lies right before an inaccessible page, so
// that a read or a write past them faults in any build, not only under the
// sanitizers.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* block_ = nullptr;
    std::size_t blockBytes_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Where the project's copy of the BMP Suite is (tests/data/bmpsuite).
std::string bmpSuiteDirectory();

// Bytes whose last one lies just before a page that may be neither read nor
// written (mmap and mprotect, on Windows VirtualAlloc and VirtualProtect):
// the first access past the end faults, in any build.
class GuardedBlock {
public:
    explicit GuardedBlock(std::size_t bytes);
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    GuardedBlock(GuardedBlock&& other) noexcept;  // the bytes stay where they are
    GuardedBlock& operator=(GuardedBlock&&) = delete;
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* mapping_ = nullptr;
    std::size_t mappingBytes_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Rows of three bytes a pixel in a GuardedBlock, as a caller may keep them:
// stride bytes apart (at least 3 x width), row 0 first in memory or, bottomUp,
// last; the row lying last in memory ends at the guard page. Every byte
// starts as fill.
class GuardedRows {
public:
    GuardedRows(std::int32_t width, std::int32_t height, std::size_t stride, bool bottomUp, std::uint8_t fill);
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    // The first byte of row y, and the distance from one row to the next.
    std::uint8_t* row(std::int32_t y) const { return top_ + y * rowStep_; }
    std::ptrdiff_t rowStep() const { return rowStep_; }
    // Whether byte `at` of the block lies outside every row's pixels.
    bool isPadding(std::size_t at) const;
    const GuardedBlock& block() const { return block_; }

private:
    GuardedBlock block_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::size_t stride_ = 0;
    std::uint8_t* top_ = nullptr;
    std::ptrdiff_t rowStep_ = 0;
};

// The public API's settings field by field (designated initializers that
// leave fields out draw -Wmissing-field-initializers from g++).
inline Settings apiSettings(Mode mode, Colour background = {}, Colour blend = {}, std::int32_t threads = 1)
{
    Settings settings;
    settings.mode = mode;
    settings.background = background;
    settings.blend = blend;
    settings.threads = threads;
    return settings;
}

#if defined(_WIN32)
// The POSIX calls for the environment, which the tests use to set
// VEERIX_THREADS for the command they start.
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
#endif

}  // namespace veerix::testing
