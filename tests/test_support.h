// Helpers shared by the tests: BMP files built in code, a scratch directory,
// and running the built command with its output captured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/image.h"

namespace veerix::testing {

// How a fixture file is laid out. The defaults give the plainest 24-bit file.
struct BmpFixture {
    std::int32_t width = 3;
    std::int32_t height = 2;
    bool topDown = false;              // store rows top first, with a negative height
    std::uint32_t infoHeaderSize = 40; // 40, 108, 124 ...: bytes after the 14-byte file header
    std::uint32_t paletteBytes = 0;    // bytes between the information header and the pixels
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    bool padLastRow = true;            // false: the file ends right after the last row's pixels
    // Pixel (x, y) of the picture, row 0 at the top; reserved is ignored.
    std::function<Pixel(std::int32_t x, std::int32_t y)> pixelAt = [](std::int32_t x, std::int32_t y) {
        return Pixel{static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(x * 5 + y * 71),
                     static_cast<std::uint8_t>(x * 101 + y * 3 + 7), 0};
    };
};

// The bytes of a file laid out as described, bfOffBits pointing at the pixels.
std::string makeBmp(const BmpFixture& fixture);

// A picture in memory with the given size and pixels (allocated with allocatePixels).
Image makeImage(std::int32_t width, std::int32_t height,
                const std::function<Pixel(std::int32_t x, std::int32_t y)>& pixelAt);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
std::vector<std::string> listDirectory(const std::string& path);

// A fresh directory under /tmp, removed with everything in it at the end.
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

struct RunLimits {
    std::uint64_t fileSizeBytes = 0;     // RLIMIT_FSIZE when not 0 (SIGXFSZ is ignored)
    std::uint64_t addressSpaceBytes = 0; // RLIMIT_AS when not 0
    int timeoutSeconds = 60;             // the child is killed after this long
    std::uint32_t user = 0;              // when not 0, the child runs as this user and group id (needs root)
};

struct RunResult {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = -1;   // the exit code, or -1 when the command did not exit normally
    int signal = 0;        // the signal that ended it, if one did
};

// Runs the built Veerix with these words after its name.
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
    long long taken_ = 0;
};

// Where the BMP Suite is, or an empty string when it is absent.
std::string bmpSuiteDirectory();

}  // namespace veerix::testing
