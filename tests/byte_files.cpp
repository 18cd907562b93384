#include "tests/byte_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace veerix::support {

bool writeAll(int descriptor, const void* bytes, std::size_t size)
{
    const char* next = static_cast<const char*>(bytes);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t put = write(descriptor, next + sent, size - sent);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

int memoryFile(const std::string& bytes)
{
#if VEERIX_HAVE_MEMFD_CREATE
    const int file = memfd_create("veerix-test-input", MFD_CLOEXEC);
#else
    // A file in the temporary folder whose name goes at once.
    char name[] = "/tmp/veerix-test-input-XXXXXX";
    const int file = mkstemp(name);
    if (file >= 0) {
        unlink(name);
        fcntl(file, F_SETFD, FD_CLOEXEC);
    }
#endif
    if (file < 0) {
        return -1;
    }
    if (!writeAll(file, bytes.data(), bytes.size()) || lseek(file, 0, SEEK_SET) != 0) {
        close(file);
        return -1;
    }
    return file;
}

bool readThroughPipe(const std::string& bytes, const std::function<void(int descriptor)>& read)
{
    int ends[2];
#if VEERIX_HAVE_PIPE2
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
#else
    if (pipe(ends) != 0) {
        return false;
    }
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#endif
    std::thread writer([&bytes, in = ends[1]] {
        writeAll(in, bytes.data(), bytes.size());  // short only when the reader has stopped
        close(in);
    });
    read(ends[0]);
    char sink[4096];
    while (::read(ends[0], sink, sizeof sink) > 0) {
    }
    close(ends[0]);
    writer.join();
    return true;
}

}  // namespace veerix::support
