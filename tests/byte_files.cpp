#include "tests/byte_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "system/output_path.h"

namespace veerix::support {

bool writeAll(int descriptor, const void* bytes, std::size_t size)
{
    // The library's own loop, so that the tests feed files and pipes the way
    // the command writes them.
    return veerix::writeAll(descriptor, static_cast<const unsigned char*>(bytes), size) == SaveFailure::None;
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
