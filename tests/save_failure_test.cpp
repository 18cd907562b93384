// Saving: every write, the flush and the close are checked; the output appears
// whole or not at all (a temporary file in the output's directory, renamed over
// the output path); a failed save leaves whatever stood at the output path byte
// for byte as it was and no temporary file behind; a new file gets the mode a
// plain create gives; a device or a pipe at the output path is written directly.
//
// The tests run as root, so permissions stop no write: a file-size limit does
// (the child ignores SIGXFSZ, so the write fails with EFBIG), and a device
// like /dev/full fails every write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "image/bmp.h"
#include "image/image.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

const std::string kProgressLine = "Rotating " + std::string(46, '*') + "\n\r";


std::vector<std::string> sortedListing(const std::string& path)
{
    std::vector<std::string> names = listDirectory(path);
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// Bytes that no rotation produces, to see that they survive.
std::string preciousBytes()
{
    std::string bytes;
    for (int k = 0; k < 5000; ++k) {
        bytes.push_back(static_cast<char>((k * 131 + 17) & 0xFF));
    }
    return bytes;
}

// The picture and the output a successful run makes of it.
struct Scenario {
    std::string name;
    BmpFixture input;
};

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> cases = {
        // About 1 KiB of output: every write lands in the stream's buffer, and
        // the failure shows at the flush.
        {"small picture", BmpFixture{.width = 20, .height = 10}},
        // About 1.4 MB of output, written in several chunks: the failure shows
        // at a write.
        {"large picture", BmpFixture{.width = 600, .height = 400}},
    };
    return cases;
}

std::string expectedOutput(const TempDir& dir, const std::string& input)
{
    const RunResult run = runVeerix({"30", input, dir.file("reference.bmp")});
    EXPECT_EQ(run.exitStatus, 0);
    std::string bytes = readFile(dir.file("reference.bmp"));
    std::remove(dir.file("reference.bmp").c_str());
    return bytes;
}

TEST(SaveFailure, AFileSizeLimitLeavesTheExistingOutputAsItWas)
{
    for (const Scenario& scenario : scenarios()) {
        TempDir dir;
        const std::string input = dir.file("in.bmp");
        const std::string output = dir.file("out.bmp");
        writeFile(input, makeBmp(scenario.input));
        const std::uint64_t size = expectedOutput(dir, input).size();
        ASSERT_GT(size, 54u);
        for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{53}, std::uint64_t{54},
                                          std::uint64_t{4096}, size / 2, size - 1}) {
            if (limit >= size) {
                continue;
            }
            SCOPED_TRACE(scenario.name + ", limit " + std::to_string(limit) + " of " + std::to_string(size));
            writeFile(output, preciousBytes());
            chmod(output.c_str(), 0640);
            const RunResult run = runVeerix({"30", input, output}, RunLimits{.fileSizeBytes = limit});
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(failedWriteFault(run.standardOutput, output, SaveFailure::FileSizeLimit), "");
            EXPECT_EQ(run.standardError, "");
            EXPECT_EQ(readFile(output), preciousBytes());
            EXPECT_EQ(modeOf(output) & 07777, 0640u);
            EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
        }
    }
}

TEST(SaveFailure, AFileSizeLimitCreatesNoOutput)
{
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        TempDir dir;
        const std::string input = dir.file("in.bmp");
        writeFile(input, makeBmp(scenario.input));
        const std::uint64_t size = expectedOutput(dir, input).size();
        const RunResult run = runVeerix({"30", input, dir.file("new.bmp")}, RunLimits{.fileSizeBytes = size - 1});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(failedWriteFault(run.standardOutput, dir.file("new.bmp"), SaveFailure::FileSizeLimit), "");
        EXPECT_EQ(run.standardError, "");
        EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"in.bmp"});
    }
}

TEST(SaveFailure, ALimitJustLargeEnoughSucceeds)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 20, .height = 10}));
    const std::string expected = expectedOutput(dir, input);
    const RunResult run = runVeerix({"30", input, dir.file("out.bmp")}, RunLimits{.fileSizeBytes = expected.size()});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
    EXPECT_EQ(readFile(dir.file("out.bmp")), expected);
    EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

TEST(SaveFailure, TheOutputMayBeTheInput)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string original = makeBmp(BmpFixture{.width = 20, .height = 10});
    writeFile(input, original);
    const std::string expected = expectedOutput(dir, input);
    ASSERT_NE(expected, original);

    // A failed save leaves the input exactly as it was.
    RunResult run = runVeerix({"30", input, input}, RunLimits{.fileSizeBytes = expected.size() - 1});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(failedWriteFault(run.standardOutput, input, SaveFailure::FileSizeLimit), "");
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(readFile(input), original);
    EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"in.bmp"});

    // A successful one replaces it with the rotated picture.
    run = runVeerix({"30", input, input});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
    EXPECT_EQ(readFile(input), expected);
    EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"in.bmp"});

    // The same file under another name: a relative path from inside the directory.
    writeFile(input, original);
    run = runVeerix({"30", input, dir.path() + "/./in.bmp"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(input), expected);
}

// The devices are made afresh in the scratch directory (the same major and
// minor numbers as /dev/full and /dev/null), never the system's own entries:
// a saver that wrongly renamed a temporary file over a device would otherwise
// replace /dev/null for the whole machine.
bool makeDevice(const std::string& path, unsigned major, unsigned minor)
{
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) {
        return false;
    }
    // A file system mounted nodev holds the node but refuses to open it.
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool isDevice(const std::string& path, unsigned major, unsigned minor)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(major, minor);
}

TEST(SaveFailure, AFullDeviceGivesTheSaveReport)
{
    TempDir dir;
    const std::string full = dir.file("full");
    if (!makeDevice(full, 1, 7)) {
        GTEST_SKIP() << "cannot make a device node like /dev/full in " << dir.path()
                     << " (mknod needs root and a file system without nodev)";
    }
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        writeFile(dir.file("in.bmp"), makeBmp(scenario.input));
        const RunResult run = runVeerix({"30", dir.file("in.bmp"), full});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(failedWriteFault(run.standardOutput, full, SaveFailure::NoSpace), "");
        EXPECT_EQ(run.standardError, "");
        // Written directly: the device is still the device, and nothing was
        // created beside it.
        EXPECT_TRUE(isDevice(full, 1, 7));
        EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"full", "in.bmp"}));
    }

    // The same through saveBitmap itself.
    Image image = makeImage(3, 2, [](std::int32_t, std::int32_t) { return Pixel{}; });
    EXPECT_EQ(saveBitmap(full.c_str(), image), SaveFailure::NoSpace);
    EXPECT_TRUE(isDevice(full, 1, 7));
    releasePixels(image);
}

TEST(SaveOutput, ANullDeviceIsWrittenDirectly)
{
    TempDir dir;
    const std::string null = dir.file("null");
    if (!makeDevice(null, 1, 3)) {
        GTEST_SKIP() << "cannot make a device node like /dev/null in " << dir.path()
                     << " (mknod needs root and a file system without nodev)";
    }
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 20, .height = 10}));
    const RunResult run = runVeerix({"30", dir.file("in.bmp"), null});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
    EXPECT_TRUE(isDevice(null, 1, 3));
    EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"in.bmp", "null"}));
}

// Reads a named pipe on a thread of its own until the writer closes it, until
// it has taken `keep` bytes (then it closes its end), or until stop() is called
// after the command has ended. It opens its end without blocking, so that a
// saver that wrongly replaced the pipe with a file cannot hang the test.
class FifoReader {
public:
    FifoReader(const std::string& path, std::size_t keep) : keep_(keep)
    {
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the command must not inherit it
        EXPECT_GE(fd_, 0) << path;
        thread_ = std::thread([this] { run(); });
    }
    ~FifoReader() { stop(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // Call once the writer has exited: whatever it wrote is in the pipe by then.
    const std::string& stop()
    {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return received_;
    }

private:
    void run()
    {
        bool writerSeen = false;
        while (fd_ >= 0) {
            pollfd entry{fd_, POLLIN, 0};
            const bool stopping = stopping_;
            poll(&entry, 1, 20);
            char buffer[65536];
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                writerSeen = true;
                received_.append(buffer, static_cast<std::size_t>(got));
                if (keep_ != 0 && received_.size() >= keep_) {
                    break;
                }
                continue;
            }
            // 0: no writer now (EOF once one has been); -1: nothing yet.
            if ((got == 0 && writerSeen) || stopping) {
                break;
            }
            if (got == 0 && (entry.revents & POLLHUP) != 0) {
                writerSeen = true;
            }
        }
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    std::size_t keep_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::string received_;
    std::thread thread_;
};

TEST(SaveOutput, APipeIsWrittenDirectly)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 200, .height = 100}));
    const std::string expected = expectedOutput(dir, input);
    const std::string fifo = dir.file("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    FifoReader reader(fifo, 0);
    const RunResult run = runVeerix({"30", input, fifo}, RunLimits{.timeoutSeconds = 20});
    const std::string received = reader.stop();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    struct stat status {};
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"in.bmp", "pipe.bmp"}));
}

TEST(SaveOutput, APipeWhoseReaderGoesAwayGivesTheSaveReport)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 600, .height = 400}));  // far more than a pipe holds
    const std::string fifo = dir.file("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Takes a little, then closes: the writer gets EPIPE (SIGPIPE is ignored).
    FifoReader reader(fifo, 100);
    const RunResult run = runVeerix({"30", input, fifo}, RunLimits{.timeoutSeconds = 20});
    EXPECT_GE(reader.stop().size(), 100u);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(failedWriteFault(run.standardOutput, fifo, SaveFailure::WriteError), "");
    EXPECT_EQ(run.standardError, "");
    struct stat status {};
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : previous_(umask(mask)) {}
    ~UmaskGuard() { umask(previous_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t previous_;
};

TEST(SaveOutput, ANewFileGetsThePermissionsOfAPlainCreate)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{}));
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0777}}) {
        SCOPED_TRACE(::testing::Message() << "umask 0" << std::oct << mask);
        const std::string output = dir.file("new.bmp");
        std::remove(output.c_str());
        {
            UmaskGuard guard(mask);
            const RunResult run = runVeerix({"30", dir.file("in.bmp"), output});
            EXPECT_EQ(run.exitStatus, 0);
        }
        EXPECT_EQ(modeOf(output) & 07777, 0666u & ~mask);
    }
}

TEST(SaveOutput, AnExistingFileKeepsItsMode)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{}));
    UmaskGuard guard(022);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0644}, mode_t{0755}, mode_t{0444}, mode_t{0666}}) {
        SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << mode);
        const std::string output = dir.file("old.bmp");
        writeFile(output, preciousBytes());
        ASSERT_EQ(chmod(output.c_str(), mode), 0);
        const RunResult run = runVeerix({"30", dir.file("in.bmp"), output});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(readFile(output), preciousBytes());
        EXPECT_EQ(modeOf(output) & 07777, mode);
        EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"in.bmp", "old.bmp"}));
    }
}

TEST(SaveOutput, ASymbolicLinkIsWrittenThrough)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{}));
    const std::string expected = expectedOutput(dir, input);
    writeFile(dir.file("target.bmp"), preciousBytes());
    ASSERT_EQ(symlink("target.bmp", dir.file("link.bmp").c_str()), 0);
    const RunResult run = runVeerix({"30", input, dir.file("link.bmp")});
    EXPECT_EQ(run.exitStatus, 0);
    struct stat status {};
    ASSERT_EQ(lstat(dir.file("link.bmp").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(readFile(dir.file("target.bmp")), expected);
    EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"in.bmp", "link.bmp", "target.bmp"}));
}

TEST(SaveOutput, TheTemporaryFileLivesInTheOutputDirectory)
{
    // The output in a directory of its own, the input elsewhere: after a failed
    // save neither directory holds anything new; after a successful one the
    // output directory holds the output alone.
    TempDir inputDir;
    TempDir outputDir;
    const std::string input = inputDir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 20, .height = 10}));
    const std::string output = outputDir.file("out.bmp");
    RunResult run = runVeerix({"30", input, output}, RunLimits{.fileSizeBytes = 100});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(listDirectory(outputDir.path()).empty());
    EXPECT_EQ(sortedListing(inputDir.path()), std::vector<std::string>{"in.bmp"});
    run = runVeerix({"30", input, output});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(sortedListing(outputDir.path()), std::vector<std::string>{"out.bmp"});
    EXPECT_EQ(sortedListing(inputDir.path()), std::vector<std::string>{"in.bmp"});
}

}  // namespace
}  // namespace veerix::testing
