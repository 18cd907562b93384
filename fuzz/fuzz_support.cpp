/*
 * Gives fuzz targets their files, pipes and captured output, and turns a failed system call into
 * an abort through require, so a broken setup stops the run just as a broken property does. The
 * scratch directory, the capture file and the ignored SIGPIPE are set up once, on first use, and
 * then serve every later input in the process. The memory file and pipe helpers add such checks to
 * their namesakes in support.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reference/bmp.h"
#include "tests/byte_files.h"

namespace veerix::fuzz {

namespace {

void removeScratch()
{
    const std::string command = "rm -rf '" + scratchDirectory() + "'";
    if (std::system(command.c_str()) != 0) {
        // A leftover directory in tmpfs is harmless.
    }
}

}  // namespace

const std::string& scratchDirectory()
{
    static const std::string path = [] {
        struct stat status {};
        std::string base = stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/veerix-fuzz-XXXXXX";
        // mkdtemp overwrites the six X's in place, so pattern holds the real directory name
        // afterwards.
        require(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
        return pattern;
    }();
    // Registered after path is built: exit handlers and static destructors run in reverse order,
    // so removeScratch still finds path alive.
    static const bool registered = std::atexit(removeScratch) == 0;
    (void)registered;
    return path;
}

std::string printedBy(const std::function<void()>& action)
{
    static const int capture = memfd_create("veerix-fuzz-stdout", MFD_CLOEXEC);
    require(capture >= 0, "cannot make the standard output capture file");
    // Text buffered before the call must reach the real standard output; the second flush, after
    // action, must come before the descriptor is restored, or the captured text would go there
    // instead.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    require(saved >= 0 && dup2(capture, STDOUT_FILENO) == STDOUT_FILENO, "cannot redirect standard output");
    action();
    std::fflush(stdout);
    require(dup2(saved, STDOUT_FILENO) == STDOUT_FILENO && close(saved) == 0, "cannot restore standard output");

    std::string text;
    // The duplicated descriptor shares its offset with capture, so after action the offset stands
    // behind the last byte written.
    require(lseek(capture, 0, SEEK_SET) == 0, "cannot rewind the capture file");
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(capture, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // Both steps matter for the next call: truncating alone would keep the old offset, and the
    // next text would follow a run of zero bytes.
    require(ftruncate(capture, 0) == 0 && lseek(capture, 0, SEEK_SET) == 0, "cannot empty the capture file");
    return text;
}

void writeWholeFile(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "cannot create a scratch file");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports bytes that fail only when the buffer is flushed.
    require(std::fclose(file) == 0 && written, "cannot write a scratch file");
}

std::string readWholeFile(const std::string& path, bool& missing)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // Tells a file that cannot be opened from an empty one, since both return an empty string.
    missing = file == nullptr;
    if (file == nullptr) {
        return bytes;
    }
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, got);
    }
    std::fclose(file);
    return bytes;
}

int memoryFile(const std::string& bytes)
{
    const int file = support::memoryFile(bytes);
    require(file >= 0, "cannot make a file in memory");
    return file;
}

void readThroughPipe(const std::string& bytes, const std::function<void(int descriptor)>& read)
{
    // The reader may stop early and close its end on a writer that still has
    // bytes: that must end the write with EPIPE, not the process.
    static const bool ignoring = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    require(ignoring, "cannot ignore SIGPIPE");
    require(support::readThroughPipe(bytes, read), "cannot make a pipe");
}

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::fflush(stderr);
        std::abort();
    }
}

std::string encodeBitmap(const Image& image)
{
    std::string bytes;
    const bool wrote = writeBitmap(image, [&bytes](const void* piece, std::size_t size) {
        bytes.append(static_cast<const char*>(piece), size);
        return true;
    });
    require(wrote, "a picture could not be written");
    return bytes;
}

}  // namespace veerix::fuzz
