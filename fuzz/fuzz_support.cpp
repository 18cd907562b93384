#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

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

// The thread that fills the pipes of readThroughPipe, one for the whole run.
// A thread made for each pipe would serve as well, but the address sanitizer
// keeps a record of every thread the process ever made (about 190 bytes
// each, never given back), and at two pipes an input that alone took the
// reader target to libFuzzer's 2 GB limit after some 5 million inputs.
class PipeFiller {
public:
    PipeFiller() : thread_([this] { run(); }) {}
    ~PipeFiller()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    PipeFiller(const PipeFiller&) = delete;
    PipeFiller& operator=(const PipeFiller&) = delete;

    // Has the thread write bytes to descriptor and then close it; bytes must
    // stay alive until finish returns.
    void start(int descriptor, const std::string& bytes)
    {
        const std::lock_guard lock(mutex_);
        descriptor_ = descriptor;
        bytes_ = &bytes;
        changed_.notify_all();
    }

    // Waits until the descriptor given to start has been closed.
    void finish()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return bytes_ == nullptr; });
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || bytes_ != nullptr; });
            if (bytes_ == nullptr) {
                return;
            }
            const std::string& bytes = *bytes_;
            const int descriptor = descriptor_;
            lock.unlock();
            support::writeAll(descriptor, bytes.data(), bytes.size());  // short only when the reader has stopped
            close(descriptor);
            lock.lock();
            bytes_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::string* bytes_ = nullptr;  // set from start until the descriptor is closed
    int descriptor_ = -1;
    bool stopping_ = false;
    std::thread thread_;  // last, so that it starts once the members it uses exist
};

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
    static PipeFiller filler;
    int ends[2];
    require(pipe2(ends, O_CLOEXEC) == 0, "cannot make a pipe");
    filler.start(ends[1], bytes);
    read(ends[0]);
    close(ends[0]);
    filler.finish();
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
