#include "fuzz/fuzz_support.h"

#include "image/bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veerix::fuzz {

namespace {

void removeScratch()
{
    const std::string command = "rm -rf '" + scratchDirectory() + "'";
    if (std::system(command.c_str()) != 0) {
        // A leftover directory in tmpfs is harmless.
    }
}

int captureDescriptor()
{
    static const int descriptor = [] {
        std::fflush(stdout);
        const std::string path = scratchDirectory() + "/stdout";
        const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        require(file >= 0, "cannot create the standard output capture file");
        require(dup2(file, STDOUT_FILENO) == STDOUT_FILENO, "cannot redirect standard output");
        return file;
    }();
    return descriptor;
}

}  // namespace

const std::string& scratchDirectory()
{
    static const std::string path = [] {
        struct stat status {};
        std::string base = stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/veerix-fuzz-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
        return pattern;
    }();
    static const bool registered = std::atexit(removeScratch) == 0;
    (void)registered;
    return path;
}

std::string takeStandardOutput()
{
    const int file = captureDescriptor();
    std::fflush(stdout);
    std::string text;
    require(lseek(file, 0, SEEK_SET) == 0, "cannot rewind the capture file");
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(file, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    require(ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0, "cannot empty the capture file");
    return text;
}

void writeWholeFile(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "cannot create a scratch file");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    require(std::fclose(file) == 0 && written, "cannot write a scratch file");
}

std::string readWholeFile(const std::string& path, bool& missing)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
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
    char* written = nullptr;
    std::size_t writtenSize = 0;
    std::FILE* sink = open_memstream(&written, &writtenSize);
    require(sink != nullptr, "open_memstream failed");
    const bool wrote = writeBitmap(sink, image);
    std::fclose(sink);
    require(wrote, "a picture could not be written");
    std::string bytes(written, writtenSize);
    std::free(written);
    return bytes;
}

}  // namespace veerix::fuzz
