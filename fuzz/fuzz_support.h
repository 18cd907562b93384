// Helpers shared by the fuzz targets: a scratch directory on tmpfs, standard
// output captured into a file there, and a check that ends the process so
// that libFuzzer (or the replay runner) reports the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image.h"

namespace veerix::fuzz {

// A directory of this process's own, on /dev/shm when it exists so that the
// files a target writes per input never touch a disk. Made on first use and
// removed at exit.
const std::string& scratchDirectory();

// Sends everything printed to standard output into a scratch file from now on
// (libFuzzer itself reports on standard error), and returns what was printed
// since the previous call, forgetting it.
std::string takeStandardOutput();

void writeWholeFile(const std::string& path, const std::string& bytes);
// The bytes of the file; missing is set when it cannot be opened.
std::string readWholeFile(const std::string& path, bool& missing);

// The BMP file writeBitmap makes of the picture, in memory; a failed write
// is a finding.
std::string encodeBitmap(const Image& image);

// Aborts with a message on standard error when condition is false: a broken
// property is a finding just like a crash.
void require(bool condition, const char* what);

}  // namespace veerix::fuzz
