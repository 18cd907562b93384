// Helpers shared by the fuzz targets: a scratch directory on tmpfs, bytes
// handed to a reader as a regular file or through a pipe, what a call prints
// to standard output, and a check that ends the process so that libFuzzer (or
// the replay runner) reports the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "reference/image.h"

namespace veerix::fuzz {

using reference::Image;

// A directory of this process's own, on /dev/shm when it exists so that the
// files a target writes per input never touch a disk. Made on first use and
// removed at exit.
const std::string& scratchDirectory();

// Runs action with standard output sent to a file in memory (libFuzzer itself
// reports on standard error) and returns what it printed.
std::string printedBy(const std::function<void()>& action);

void writeWholeFile(const std::string& path, const std::string& bytes);
// The bytes of the file; missing is set when it cannot be opened.
std::string readWholeFile(const std::string& path, bool& missing);

// A regular file without a name that holds bytes, positioned at its start:
// what a reader sees of a file on disk, length included. The caller closes it.
int memoryFile(const std::string& bytes);

// Calls read with the reading end of a pipe that another thread (the same one
// for every pipe of the run) fills with bytes and then closes, so that the
// reader meets a stream without a length whose reads may return less than is
// still to come. The pipe is closed once read returns, whether or not it took
// every byte.
void readThroughPipe(const std::string& bytes, const std::function<void(int descriptor)>& read);

// The BMP file writeBitmap makes of the picture, in memory; a failed write
// is a finding.
std::string encodeBitmap(const Image& image);

// Aborts with a message on standard error when condition is false: a broken
// property is a finding just like a crash.
void require(bool condition, const char* what);

}  // namespace veerix::fuzz
