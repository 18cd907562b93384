#include "test_support.h"

#include <dirent.h>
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
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/reports.h"
#include "cli/version.h"
#include "reference/bmp.h"
#include "report_texts.h"
#include "tests/byte_files.h"

namespace veerix::testing {

std::uint32_t fieldAt(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int k = size - 1; k >= 0; --k) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    }
    return value;
}

std::string withField(std::string bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int k = 0; k < size; ++k) {
        bytes[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
    }
    return bytes;
}

std::string makeBmp(const BmpFixture& f)
{
    const std::uint32_t offset = 14 + f.infoHeaderSize + f.paletteBytes;
    const std::size_t rowBytes = static_cast<std::size_t>(f.width) * 3;
    const std::size_t stride = rowBytes + static_cast<std::size_t>(f.width) % 4;
    std::string bytes(offset, '\0');
    bytes = withField(bytes, 0, 0x4D42, 2);
    bytes = withField(bytes, 10, offset);
    bytes = withField(bytes, 14, f.infoHeaderSize);
    bytes = withField(bytes, 18, static_cast<std::uint32_t>(f.width));
    bytes = withField(bytes, 22, static_cast<std::uint32_t>(f.topDown ? -f.height : f.height));
    bytes = withField(bytes, 26, 1, 2);
    bytes = withField(bytes, 28, f.bitCount, 2);
    bytes = withField(bytes, 30, f.compression);
    for (std::uint32_t i = 0; i < f.paletteBytes; ++i) {
        bytes[14 + f.infoHeaderSize + i] = static_cast<char>(0xA5 ^ i);  // never mistaken for pixels
    }
    for (std::int32_t stored = 0; stored < f.height; ++stored) {
        const std::int32_t y = f.topDown ? stored : f.height - 1 - stored;
        for (std::int32_t x = 0; x < f.width; ++x) {
            const Pixel p = f.pixelAt(x, y);
            bytes.push_back(static_cast<char>(p.blue));
            bytes.push_back(static_cast<char>(p.green));
            bytes.push_back(static_cast<char>(p.red));
        }
        if (f.padLastRow || stored + 1 < f.height) {
            bytes.append(stride - rowBytes, '\0');
        }
    }
    bytes = withField(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    bytes = withField(bytes, 34, static_cast<std::uint32_t>(bytes.size() - offset));
    return bytes;
}

Image makeImage(std::int32_t width, std::int32_t height,
                const std::function<Pixel(std::int32_t x, std::int32_t y)>& pixelAt)
{
    Image image;
    if (!image.allocate(width, height)) {
        throw std::runtime_error("cannot allocate a test image");
    }
    for (std::int32_t x = 0; x < width; ++x) {
        for (std::int32_t y = 0; y < height; ++y) {
            image.at(x, y) = pixelAt(x, y);
        }
    }
    return image;
}

int memoryFile(const std::string& bytes)
{
    const int descriptor = support::memoryFile(bytes);
    if (descriptor < 0) {
        throw std::runtime_error("cannot make a file in memory");
    }
    return descriptor;
}

bool writeAll(int descriptor, const std::string& bytes)
{
    return support::writeAll(descriptor, bytes.data(), bytes.size());
}

LoadFailure readThroughPipe(const std::string& bytes, const std::function<LoadFailure(int descriptor)>& read)
{
    LoadFailure failure = LoadFailure::None;
    if (!support::readThroughPipe(bytes, [&](int descriptor) { failure = read(descriptor); })) {
        throw std::runtime_error("pipe failed");
    }
    return failure;
}

LoadFailure readImageFromBytes(const std::string& bytes, Image& image)
{
    const int descriptor = memoryFile(bytes);
    const LoadFailure failure = readBitmap(descriptor, image);
    close(descriptor);
    return failure;
}

LoadFailure readRowsFromBytes(const std::string& bytes, BmpPixels& pixels)
{
    const int descriptor = memoryFile(bytes);
    const LoadFailure failure = readBmpPixels(descriptor, pixels);
    close(descriptor);
    return failure;
}

std::string bmpBytesOf(const Image& image)
{
    std::string bytes;
    const bool written = writeBitmap(image, [&bytes](const void* data, std::size_t size) {
        bytes.append(static_cast<const char*>(data), size);
        return true;
    });
    if (!written) {
        throw std::runtime_error("cannot encode a test picture");
    }
    return bytes;
}

std::string loadReport(const std::string& path, LoadFailure failure, std::uint32_t infoHeaderSize)
{
    const std::string reason = failure == LoadFailure::UnknownHeaderSize
                                   ? "Your input bitmap's information header is " + std::to_string(infoHeaderSize) +
                                         " bytes long, a size that no BMP version uses. \n\r"
                                   : reasonText(loadReasonTexts(), failure);
    return "\n\rERROR: Unable to load the input bitmap \"" + path + "\" \n\r       " + reason + " \n\r" + usageText();
}

std::string saveReport(const std::string& path, SaveFailure failure)
{
    return "\n\rERROR: Unable to save the output bitmap \"" + path + "\" \n\r       " +
           reasonText(saveReasonTexts(), failure) + " \n\r" + usageText();
}

std::string failedWriteFault(const std::string& standardOutput, const std::string& path, SaveFailure failure)
{
    const std::string prefix = bannerLine() + "Rotating ";
    const std::string report = "\n\r" + saveReport(path, failure);
    if (standardOutput.size() < prefix.size() + report.size() ||
        standardOutput.compare(0, prefix.size(), prefix) != 0 ||
        standardOutput.compare(standardOutput.size() - report.size(), report.size(), report) != 0) {
        return "not the banner, a progress line and the save report for \"" + path + "\": " + standardOutput;
    }
    const std::string stars =
        standardOutput.substr(prefix.size(), standardOutput.size() - prefix.size() - report.size());
    if (stars.size() > 46 || stars.find_first_not_of('*') != std::string::npos) {
        return "the progress line holds \"" + stars + "\"";
    }
    return "";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> listDirectory(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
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

std::vector<std::string> commandWords()
{
#if defined(VEERIX_EMULATOR)
    std::vector<std::string> words = {VEERIX_EMULATOR};
#else
    std::vector<std::string> words;
#endif
    words.emplace_back(VEERIX_BINARY);
    return words;
}

bool commandIsEmulated()
{
    return commandWords().size() > 1;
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
#if defined(VEERIX_COVERAGE_BUILD)
        // Another user cannot write the build's coverage counters, and
        // libgcov would say so on standard error: its counters go elsewhere
        // and are lost.
        if (limits.user != 0) {
            // A folder of its own: counters of an earlier build there would not match.
            const std::string elsewhere = "/tmp/veerix-coverage-of-another-user/" + std::to_string(getpid());
            setenv("GCOV_PREFIX", elsewhere.c_str(), 1);
            unsetenv("GCOV_ERROR_FILE");
        }
#endif
        if (limits.user != 0 && (setgroups(0, nullptr) != 0 || setgid(limits.user) != 0 || setuid(limits.user) != 0)) {
            _exit(126);
        }
        if (!limits.workingDirectory.empty() && chdir(limits.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        std::vector<std::string> copies = commandWords();
        copies.insert(copies.end(), words.begin(), words.end());
        std::vector<char*> argv;
        argv.reserve(copies.size() + 1);
        for (std::string& word : copies) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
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

std::string usageText()
{
    return "USAGE: Veerix [Angle] [Input.bmp] [Output.bmp] [Options] \n\r"
           " [Angle]      : degrees counter-clockwise, i.e. 34.52 or -256 \n\r"
           " [Input.bmp]  :\tThe input bitmap, hopefully in 24-bit RGB format. \n\r"
           " [Output.bmp] : The output bitmap, which is output in 24-bit RGB format. \n\r"
           " [Options]    : See below, eh? \n\r"
           "\n\r"
           "OPTIONS: All you'll ever need to know. \n\r"
           " -m[0,1,2,3]  : Anti-aliasing mode \n\r"
           "                0 = No anti-aliasing. \n\r"
           "                1 = Anti-alias all pixels. This is the default mode. \n\r"
           "                2 = Anti-alias all pixels, substituting the blend color for\n\r"
           "                    the background color in pixels where the background \n\r"
           "                    color would included in the anti-aliasing. \n\r"
           "                3 = Anti-alias all pixels except those that would be \n\r"
           "                    anti-aliased with the background color. \n\r"
           " -b(r,g,b)    : Background color. For use with all modes. If not specified for \n\r"
           "                mode 0 or 1, black (0,0,0) will be used. \n\r"
           " -d(r,g,b)    : Blend color. For use with mode 2. \n\r";
}

std::string bannerLine()
{
    char version[32];
    std::snprintf(version, sizeof version, "%.2f", kVersion);
    return std::string("Veerix v") + version + " - turns 24-bit BMP pictures by any angle \n\r";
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

std::string bmpSuiteDirectory()
{
    return VEERIX_BMPSUITE;
}

}  // namespace veerix::testing
