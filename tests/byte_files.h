// Bytes as the files a reader meets, shared by the tests and the fuzz
// targets: a regular file without a name, and a pipe that another thread
// fills. Failures are returned; the tests throw on them and the fuzz targets
// abort.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace veerix::support {

// Writes all of size bytes to descriptor, retrying short writes and
// interruptions; false once a write fails (a reader that went away, which
// needs SIGPIPE ignored in the calling process).
bool writeAll(int descriptor, const void* bytes, std::size_t size);

// A regular file without a name that holds bytes, positioned at its start:
// what a reader sees of a file on disk, length included. -1 when it cannot be
// made; otherwise the caller closes it.
int memoryFile(const std::string& bytes);

// Calls read with the reading end of a pipe that another thread fills with
// bytes and then closes, so that the reader meets a stream without a length
// whose reads may return less than is still to come. Whatever read leaves is
// drained, so that the writer can finish. False when no pipe can be made.
bool readThroughPipe(const std::string& bytes, const std::function<void(int descriptor)>& read);

}  // namespace veerix::support
