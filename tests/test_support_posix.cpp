// The test support's POSIX side: scratch folders under /tmp, and the
// command started with fork and exec, which the tests of limits and users
// need.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "exec_words.h"
#include "test_support.h"

namespace veerix::testing {

std::filesystem::path utf8Path(const std::string& utf8)
{
    return std::filesystem::path(utf8);  // the bytes, as the system takes them
}

void closeDescriptor(int descriptor)
{
    close(descriptor);
}

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size + page - 1) / page + 1;
    blockBytes_ = pages * page;
    block_ = mmap(nullptr, blockBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block_ == MAP_FAILED) {
        block_ = nullptr;
        throw std::runtime_error("cannot map a guarded buffer");
    }
    auto* guard = static_cast<std::uint8_t*>(block_) + (pages - 1) * page;
    if (mprotect(guard, page, PROT_NONE) != 0) {
        munmap(block_, blockBytes_);
        throw std::runtime_error("cannot protect a guard page");
    }
    data_ = guard - size;
}

GuardedBuffer::~GuardedBuffer()
{
    munmap(block_, blockBytes_);
}

TempDir::TempDir()
{
    char name[] = "/tmp/veerix-test-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = name;
}

TempDir::~TempDir()
{
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) {
        // Nothing to do: a leftover scratch directory harms no test.
    }
}

std::string whyNoAddressSpaceLimit()
{
    // The address and thread sanitizers reserve terabytes of shadow memory at
    // start, so no address-space limit that would mean anything lets them run.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
#else
    constexpr bool sanitized = false;
#endif
    if (sanitized) {
        return "an address-space limit cannot be combined with a sanitizer, which reserves terabytes of shadow "
               "memory; the release build runs this test";
    }
    if (commandIsEmulated()) {
        return "under " + commandWords().front() +
               " an address-space limit binds the emulator and its own reservations, not the program; the native "
               "build runs this test";
    }
    return "";
}

RunResult runVeerix(const std::vector<std::string>& words, const RunLimits& limits)
{
    int outPipe[2];
    int errPipe[2];
    int inPipe[2] = {-1, -1};
    const bool feeding = !limits.standardInput.empty() || limits.endlessInput;
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || (feeding && pipe(inPipe) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    const ExecWords exec(words);
    // The command's environment is this process's, but in a coverage build
    // run as another user: that user cannot write the build's coverage
    // counters, and libgcov would say so on standard error, so its counters
    // go to a folder of their own (counters of an earlier build there would
    // not match) and are lost. Made before fork, as setenv allocates.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
#if defined(VEERIX_COVERAGE_BUILD)
    if (limits.user != 0) {
        std::erase_if(environment, [](const std::string& entry) {
            return entry.starts_with("GCOV_PREFIX=") || entry.starts_with("GCOV_ERROR_FILE=");
        });
        environment.push_back("GCOV_PREFIX=/tmp/veerix-coverage-of-another-user/" + std::to_string(getpid()));
    }
#endif
    std::vector<char*> environmentPointers;
    environmentPointers.reserve(environment.size() + 1);
    for (std::string& entry : environment) {
        environmentPointers.push_back(entry.data());
    }
    environmentPointers.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        if (feeding) {
            dup2(inPipe[0], STDIN_FILENO);
            close(inPipe[0]);
            close(inPipe[1]);
        } else {
            const int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, STDIN_FILENO);
        }
        if (limits.fileSizeBytes != 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{limits.fileSizeBytes, limits.fileSizeBytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (limits.addressSpaceBytes != 0) {
            const rlimit limit{limits.addressSpaceBytes, limits.addressSpaceBytes};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (limits.openFiles != 0) {
            // A new descriptor takes the lowest free number, so only those
            // below the limit count: the pipes' own numbers are among them.
            for (std::uint64_t descriptor = 3; descriptor < limits.openFiles; ++descriptor) {
                close(static_cast<int>(descriptor));
            }
            const rlimit limit{limits.openFiles, limits.openFiles};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limits.user != 0 && (setgroups(0, nullptr) != 0 || setgid(limits.user) != 0 || setuid(limits.user) != 0)) {
            _exit(126);
        }
        if (!limits.workingDirectory.empty() && chdir(limits.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        execve(exec.argv()[0], exec.argv(), environmentPointers.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    std::thread feeder;
    if (feeding) {
        close(inPipe[0]);
        // A command that stops reading ends the feeding with EPIPE, which
        // needs SIGPIPE ignored in this process.
        signal(SIGPIPE, SIG_IGN);
        feeder = std::thread([fd = inPipe[1], &limits] {
            static const std::string zeros(1 << 16, '\0');
            if (writeAll(fd, limits.standardInput)) {
                while (limits.endlessInput && writeAll(fd, zeros)) {
                }
            }
            close(fd);
        });
    }

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
    pollfd streams[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        if (poll(streams, 2, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || (streams[i].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.standardOutput : result.standardError).append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    for (pollfd& stream : streams) {
        if (stream.fd >= 0) {
            close(stream.fd);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (feeder.joinable()) {
        feeder.join();
    }
    if (WIFEXITED(status) && !killed) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

CapturedStdout::CapturedStdout()
{
    std::fflush(stdout);
    char name[] = "/tmp/veerix-stdout-XXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

CapturedStdout::~CapturedStdout()
{
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(file_);
}

std::string CapturedStdout::take()
{
    std::fflush(stdout);
    const off_t end = lseek(file_, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(end - taken_), '\0');
    if (pread(file_, text.data(), text.size(), taken_) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot read captured output");
    }
    taken_ = end;
    return text;
}
GuardedBlock::GuardedBlock(std::size_t bytes) : size_(bytes)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t dataBytes = (bytes + page - 1) / page * page;
    mappingBytes_ = dataBytes + page;
    mapping_ = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        throw std::runtime_error("cannot map a guarded block");
    }
    auto* start = static_cast<std::uint8_t*>(mapping_);
    if (mprotect(start + dataBytes, page, PROT_NONE) != 0) {
        munmap(mapping_, mappingBytes_);
        throw std::runtime_error("cannot guard a block");
    }
    data_ = start + dataBytes - bytes;
}

GuardedBlock::~GuardedBlock()
{
    if (mapping_ != nullptr) {
        munmap(mapping_, mappingBytes_);
    }
}

}  // namespace veerix::testing
