// Saving through the command: every write, the flush and the close are
// checked; the output appears whole or not at all (a temporary file in the
// output's folder, renamed over the output path); a failed save leaves the
// output folder byte for byte as it was, with no temporary file behind, and
// prints the save report; a new file gets the mode a plain create gives, an
// existing one keeps its owner and mode; a device or a pipe at the output path
// is written directly; and wherever a plain write would work (a bind-mounted
// file, an append-only or unwritable folder, a sticky folder, long names,
// dangling links), the save works too.
//
// The tests run as root, where permissions stop no write: the permission
// cases run the command as nobody. A file-size limit (the child ignores
// SIGXFSZ, so the write fails with EFBIG), a device like /dev/full and a
// small tmpfs mounted in this process's own mount table fail writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reference/bmp.h"
#include "reference/image.h"
#include "save_support.h"
#include "system/output_file.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

const std::string kProgressLine = "Rotating " + std::string(46, '*') + "\n\r";

mode_t modeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode;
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
        for (const std::uint64_t limit :
             {std::uint64_t{1}, std::uint64_t{53}, std::uint64_t{54}, std::uint64_t{4096}, size / 2, size - 1}) {
            if (limit >= size) {
                continue;
            }
            SCOPED_TRACE(scenario.name + ", limit " + std::to_string(limit) + " of " + std::to_string(size));
            writeFile(output, preciousBytes());
            chmod(output.c_str(), 0640);
            const RunResult run = runVeerix({"30", input, output}, RunLimits{.fileSizeBytes = limit});
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.exitStatus, 1);
            // The file's length is known before the rotation: refused before it.
            EXPECT_EQ(run.standardOutput, bannerLine() + saveReport(output, SaveFailure::FileSizeLimit));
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
        EXPECT_EQ(run.standardOutput, bannerLine() + saveReport(dir.file("new.bmp"), SaveFailure::FileSizeLimit));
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
    EXPECT_EQ(run.standardOutput, bannerLine() + saveReport(input, SaveFailure::FileSizeLimit));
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
    image.release();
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
        if ((mode & 0200) == 0 && !runningAsRoot()) {
            continue;  // refused, as a plain write would refuse it: only root may write it
        }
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

// ---------------------------------------------------------------------------
// Each cause of a refused save, through the command.

// The banner, then (after the progress line, when the failure came while
// writing) the save report for path with the words of the cause, and the
// usage text at the end.
void expectSaveReport(const std::string& out, const std::string& path, SaveFailure cause)
{
    EXPECT_EQ(out.rfind(bannerLine(), 0), 0u) << out;
    const std::string report = saveReport(path, cause);
    EXPECT_TRUE(out.size() >= report.size() && out.compare(out.size() - report.size(), report.size(), report) == 0)
        << out;
}

// What a case sets up in the output folder, and what must outlive the run.
struct Scene {
    const TempDir& dir;
    std::string skip;  // why the case cannot be set up here
    std::unique_ptr<Mounted> mount;
    std::unique_ptr<AppendOnly> appendOnly;

    // The folder `name` with a fresh tmpfs of these options on it; where
    // that cannot be mounted here, the case is skipped.
    void mountTmpfs(const char* name, const std::string& options)
    {
        mkdir(dir.file(name).c_str(), 0755);
        mount = std::make_unique<Mounted>("tmpfs", dir.file(name), "tmpfs", 0, (options + ",mode=0755").c_str());
        if (!mount->ok()) {
            skip = mount->why() + " (needs root)";
        }
    }

    // Gives the entry `name` to nobody, as if nobody had put it there; where
    // that cannot be done here, the case is skipped.
    void plant(const char* name)
    {
        if (!plantAs(dir.file(name), kNobody)) {
            skip = "cannot give " + dir.file(name) + " to nobody (needs root)";
        }
    }

    // The folder `name`, made append-only once whatever the case writes
    // first is in it; where the flag cannot be set here, the case is skipped.
    void makeAppendOnly(const char* name)
    {
        appendOnly = std::make_unique<AppendOnly>(dir.file(name));
        if (!appendOnly->ok()) {
            skip = appendOnly->why() + " (needs root and a file system such as ext4)";
        }
    }
};

struct FailureCase {
    const char* name;
    std::function<std::string(Scene&)> prepare;  // gives the output path
    SaveFailure cause;
    RunLimits limits;
};

const std::vector<FailureCase>& failureCases()
{
    static const std::vector<FailureCase> cases = {
        {"a missing folder", [](Scene& s) { return s.dir.file("missing/out.bmp"); }, SaveFailure::CannotCreate, {}},
        {"a name of 256 characters",
         [](Scene& s) { return s.dir.file(std::string(252, 'n') + ".bmp"); },
         SaveFailure::NameTooLong,
         {}},
        {"a loop of links",
         [](Scene& s) {
             EXPECT_EQ(symlink("b.bmp", s.dir.file("a.bmp").c_str()), 0);
             EXPECT_EQ(symlink("a.bmp", s.dir.file("b.bmp").c_str()), 0);
             return s.dir.file("a.bmp");
         },
         SaveFailure::CannotCreate,
         {}},
        {"a link into a missing folder",
         [](Scene& s) {
             EXPECT_EQ(symlink("missing/new.bmp", s.dir.file("link.bmp").c_str()), 0);
             return s.dir.file("link.bmp");
         },
         SaveFailure::CannotCreate,
         {}},
        {"a full device",
         [](Scene& s) {
             if (!makeDevice(s.dir.file("full"), 1, 7)) {
                 s.skip = "cannot make a device node (needs root and a file system without nodev)";
             }
             return s.dir.file("full");
         },
         SaveFailure::NoSpace,
         {}},
        {"a full file system",
         [](Scene& s) {
             s.mountTmpfs("small", "size=64k");
             if (!s.skip.empty()) {
                 return std::string();
             }
             writeFile(s.dir.file("small/out.bmp"), preciousBytes());
             return s.dir.file("small/out.bmp");
         },
         SaveFailure::NoSpace,
         {}},
        {"a file system with no inodes left",
         [](Scene& s) {
             s.mountTmpfs("tight", "nr_inodes=1");
             return s.dir.file("tight/new.bmp");
         },
         SaveFailure::NoSpace,
         {}},
        // No room for a temporary file beside the old one: the old picture
        // stays whole rather than being written over in place.
        {"a file system with no inodes left, replacing a file",
         [](Scene& s) {
             s.mountTmpfs("tight", "nr_inodes=2");
             writeFile(s.dir.file("tight/out.bmp"), preciousBytes());
             return s.dir.file("tight/out.bmp");
         },
         SaveFailure::NoSpace,
         {}},
        {"a file system with no inodes left, replacing a file beside a filler",
         [](Scene& s) {
             s.mountTmpfs("tight", "nr_inodes=3");
             writeFile(s.dir.file("tight/out.bmp"), preciousBytes());
             writeFile(s.dir.file("tight/filler"), "x");
             return s.dir.file("tight/out.bmp");
         },
         SaveFailure::NoSpace,
         {}},
        {"a file-size limit",
         [](Scene& s) {
             writeFile(s.dir.file("out.bmp"), preciousBytes());
             return s.dir.file("out.bmp");
         },
         SaveFailure::FileSizeLimit, RunLimits{.fileSizeBytes = 4096}},
        {"a file the caller may not write",
         [](Scene& s) {
             writeFileAs(s.dir.file("out.bmp"), preciousBytes(), 0644);
             return s.dir.file("out.bmp");
         },
         SaveFailure::PermissionDenied, RunLimits{.user = kNobody}},
        {"the caller's own file, which it may not write",
         [](Scene& s) {
             writeFileAs(s.dir.file("out.bmp"), preciousBytes(), 0444, kNobody);
             return s.dir.file("out.bmp");
         },
         SaveFailure::PermissionDenied, RunLimits{.user = kNobody}},
        // Entries that another user planted in a shared sticky folder (as
        // /tmp): the link is not followed to the caller's file, the FIFO is
        // not opened, the file is neither written nor replaced.
        {"a link that another user planted in a sticky folder",
         [](Scene& s) {
             writeFile(s.dir.file("victim.txt"), preciousBytes());
             makeFolder(s.dir.file("shared"), 01777);
             EXPECT_EQ(symlink("../victim.txt", s.dir.file("shared/out.bmp").c_str()), 0);
             s.plant("shared/out.bmp");
             return s.dir.file("shared/out.bmp");
         },
         SaveFailure::PermissionDenied,
         {}},
        {"a planted link at the second step of a chain",
         [](Scene& s) {
             writeFile(s.dir.file("victim.txt"), preciousBytes());
             makeFolder(s.dir.file("shared"), 01777);
             EXPECT_EQ(symlink("shared/next.bmp", s.dir.file("out.bmp").c_str()), 0);
             EXPECT_EQ(symlink("../victim.txt", s.dir.file("shared/next.bmp").c_str()), 0);
             s.plant("shared/next.bmp");
             return s.dir.file("out.bmp");
         },
         SaveFailure::PermissionDenied,
         {}},
        {"a FIFO that another user made in a sticky folder",
         [](Scene& s) {
             makeFolder(s.dir.file("shared"), 01777);
             EXPECT_EQ(mkfifo(s.dir.file("shared/out.bmp").c_str(), 0666), 0);
             s.plant("shared/out.bmp");
             return s.dir.file("shared/out.bmp");
         },
         SaveFailure::PermissionDenied, RunLimits{.timeoutSeconds = 20}},
        {"another user's file in a sticky folder",
         [](Scene& s) {
             makeFolder(s.dir.file("shared"), 01777);
             writeFileAs(s.dir.file("shared/out.bmp"), preciousBytes(), 0666);
             s.plant("shared/out.bmp");
             return s.dir.file("shared/out.bmp");
         },
         SaveFailure::PermissionDenied,
         {}},
        {"another user's file in a sticky folder its group may write",
         [](Scene& s) {
             makeFolder(s.dir.file("shared"), 01770);
             writeFileAs(s.dir.file("shared/out.bmp"), preciousBytes(), 0666);
             s.plant("shared/out.bmp");
             return s.dir.file("shared/out.bmp");
         },
         SaveFailure::PermissionDenied,
         {}},
        {"a new file in a folder the caller may not write",
         [](Scene& s) {
             makeFolder(s.dir.file("closed"), 0755);
             return s.dir.file("closed/new.bmp");
         },
         SaveFailure::PermissionDenied, RunLimits{.user = kNobody}},
    };
    return cases;
}

// The input, readable by every user, in a folder of its own.
struct Input {
    TempDir dir;
    std::string path = dir.file("in.bmp");
    std::string expected;

    explicit Input(const BmpFixture& fixture)
    {
        chmod(dir.path().c_str(), 0755);
        writeFile(path, makeBmp(fixture));
        chmod(path.c_str(), 0644);
        expected = expectedOutput(dir, path);
    }
};

TEST(SaveFailure, EachCauseGivesTheSaveReportAndChangesNothing)
{
    const Input input(BmpFixture{.width = 600, .height = 400});  // 1.4 MB of output, more than 64 KiB
    for (const FailureCase& c : failureCases()) {
        SCOPED_TRACE(c.name);
        if (c.limits.user != 0 && !runningAsRoot()) {
            std::printf("skipped: %s: needs root to run the command as nobody\n", c.name);
            continue;
        }
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        Scene scene{dir, "", nullptr, nullptr};
        const std::string output = c.prepare(scene);
        if (!scene.skip.empty()) {
            std::printf("skipped: %s: %s\n", c.name, scene.skip.c_str());
            continue;
        }
        const auto before = folderState(dir.path());
        const RunResult run = runVeerix({"30", input.path, output}, c.limits);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.standardError, "");
        expectSaveReport(run.standardOutput, output, c.cause);
        EXPECT_EQ(folderState(dir.path()), before);
    }
}

// ---------------------------------------------------------------------------
// Where a plain write works, the command works too.

struct PlainWriteCase {
    const char* name;
    std::function<std::string(Scene&)> prepare;  // gives the output path
    std::string landing;                         // the file that takes the picture, "" for the path itself
    std::uint32_t user;
};

const std::vector<PlainWriteCase>& plainWriteCases()
{
    static const std::vector<PlainWriteCase> cases = {
        {"a dangling link: the target is made, the link stays",
         [](Scene& s) {
             EXPECT_EQ(symlink("new.bmp", s.dir.file("link.bmp").c_str()), 0);
             return s.dir.file("link.bmp");
         },
         "new.bmp", 0},
        {"a chain of relative links through three folders, dangling at its end",
         [](Scene& s) {
             for (const char* folder : {"a", "b", "b/c"}) {
                 mkdir(s.dir.file(folder).c_str(), 0755);
             }
             EXPECT_EQ(symlink("../b/second.bmp", s.dir.file("a/first.bmp").c_str()), 0);
             EXPECT_EQ(symlink("c/third.bmp", s.dir.file("b/second.bmp").c_str()), 0);
             EXPECT_EQ(symlink("last.bmp", s.dir.file("b/c/third.bmp").c_str()), 0);
             return s.dir.file("a/first.bmp");
         },
         "b/c/last.bmp", 0},
        {"a name of 255 characters", [](Scene& s) { return s.dir.file(std::string(251, 'n') + ".bmp"); }, "", 0},
        {"a path of PATH_MAX - 1 bytes", [](Scene& s) { return deepPath(s.dir, PATH_MAX - 1, 0777); }, "", 0},
        {"a bind-mounted file",
         [](Scene& s) {
             writeFile(s.dir.file("source.bmp"), preciousBytes());
             writeFile(s.dir.file("out.bmp"), "");
             s.mount =
                 std::make_unique<Mounted>(s.dir.file("source.bmp"), s.dir.file("out.bmp"), nullptr, MS_BIND, nullptr);
             if (!s.mount->ok()) {
                 s.skip = s.mount->why() + " (needs root)";
             }
             return s.dir.file("out.bmp");
         },
         "source.bmp", 0},
        {"an append-only folder, replacing a file",
         [](Scene& s) {
             mkdir(s.dir.file("log").c_str(), 0755);
             writeFile(s.dir.file("log/out.bmp"), preciousBytes());
             s.makeAppendOnly("log");
             return s.dir.file("log/out.bmp");
         },
         "", 0},
        {"an append-only folder, making a file",
         [](Scene& s) {
             mkdir(s.dir.file("log").c_str(), 0755);
             s.makeAppendOnly("log");
             return s.dir.file("log/new.bmp");
         },
         "", 0},
        {"a sticky folder, with its owner's file that the caller may write",
         [](Scene& s) {
             makeFolder(s.dir.file("sticky"), 01777);
             writeFileAs(s.dir.file("sticky/out.bmp"), preciousBytes(), 0666);
             return s.dir.file("sticky/out.bmp");
         },
         "", kNobody},
        {"a folder the caller may not write, with a file it may",
         [](Scene& s) {
             makeFolder(s.dir.file("closed"), 0755);
             writeFileAs(s.dir.file("closed/out.bmp"), preciousBytes(), 0666);
             return s.dir.file("closed/out.bmp");
         },
         "", kNobody},
    };
    return cases;
}

TEST(SaveOutput, WhereAPlainWriteWorksTheCommandWorks)
{
    const Input input(BmpFixture{.width = 200, .height = 100});
    for (const PlainWriteCase& c : plainWriteCases()) {
        SCOPED_TRACE(c.name);
        if (c.user != 0 && !runningAsRoot()) {
            std::printf("skipped: %s: needs root to run the command as nobody\n", c.name);
            continue;
        }
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        Scene scene{dir, "", nullptr, nullptr};
        const std::string output = c.prepare(scene);
        if (!scene.skip.empty()) {
            std::printf("skipped: %s: %s\n", c.name, scene.skip.c_str());
            continue;
        }
        const std::string landing = c.landing.empty() ? output : dir.file(c.landing);
        struct stat before {};
        const bool existed = stat(landing.c_str(), &before) == 0;
        struct stat named {};
        ASSERT_TRUE(lstat(output.c_str(), &named) == 0 || !existed);

        const RunResult run = runVeerix({"30", input.path, output}, RunLimits{.user = c.user});
        EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
        EXPECT_EQ(run.standardError, "");
        EXPECT_TRUE(readFile(landing) == input.expected);
        EXPECT_TRUE(readFile(output) == input.expected);
        EXPECT_EQ(temporaryFilesBelow(dir.path()), std::vector<std::string>{});
        struct stat after {};
        ASSERT_EQ(stat(landing.c_str(), &after), 0);
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "not written in place";
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        if (landing != output && c.landing != "source.bmp") {
            ASSERT_EQ(lstat(output.c_str(), &named), 0);
            EXPECT_TRUE(S_ISLNK(named.st_mode)) << "the link was replaced";
        }
    }
}

// A folder that the caller may search (and write) but not list, as mode 333
// or 111 make it for others: a plain write into it works, and so does the
// command, on every route: a new file, a replaced one, one written in place,
// a chain of links through such folders; and a failed save leaves nothing
// behind there.
TEST(SaveOutput, AFolderThatMayBeSearchedButNotListedIsWrittenAsAPlainWriteWould)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "needs root to run the command as nobody";
    }
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> prepare;  // gives the output path
        std::string landing;                                 // the file that takes the picture
        bool replaced;     // a new file took the old one's place (else the same file, or a new one)
        RunLimits limits;  // a file-size limit: the save fails
    };
    const Case cases[] = {
        {"a new file",
         [](const TempDir& d) {
             makeFolder(d.file("hidden"), 0333);
             return d.file("hidden/new.bmp");
         },
         "hidden/new.bmp",
         false,
         {}},
        {"the caller's own file, replaced",
         [](const TempDir& d) {
             makeFolder(d.file("hidden"), 0333);
             writeFileAs(d.file("hidden/out.bmp"), preciousBytes(), 0644, kNobody);
             return d.file("hidden/out.bmp");
         },
         "hidden/out.bmp",
         true,
         {}},
        {"a file the caller may write in a folder it may only search, in place",
         [](const TempDir& d) {
             makeFolder(d.file("hidden"), 0111);
             writeFileAs(d.file("hidden/out.bmp"), preciousBytes(), 0666);
             return d.file("hidden/out.bmp");
         },
         "hidden/out.bmp",
         false,
         {}},
        {"a chain of links through two such folders, dangling at its end",
         [](const TempDir& d) {
             makeFolder(d.file("a"), 0333);
             makeFolder(d.file("b"), 0333);
             EXPECT_EQ(symlink("../b/next.bmp", d.file("a/link.bmp").c_str()), 0);
             EXPECT_EQ(symlink("new.bmp", d.file("b/next.bmp").c_str()), 0);
             return d.file("a/link.bmp");
         },
         "b/new.bmp",
         false,
         {}},
        {"the caller's own file, past the file-size limit",
         [](const TempDir& d) {
             makeFolder(d.file("hidden"), 0333);
             writeFileAs(d.file("hidden/out.bmp"), preciousBytes(), 0644, kNobody);
             return d.file("hidden/out.bmp");
         },
         "hidden/out.bmp", false, RunLimits{.fileSizeBytes = 4096}},
    };
    const Input input(BmpFixture{.width = 200, .height = 100});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string output = c.prepare(dir);
        const std::string landing = dir.file(c.landing);
        const auto before = folderState(dir.path());
        struct stat old {};
        const bool existed = stat(landing.c_str(), &old) == 0;
        RunLimits limits = c.limits;
        limits.user = kNobody;
        const RunResult run = runVeerix({"30", input.path, output}, limits);
        EXPECT_EQ(run.standardError, "");
        EXPECT_EQ(temporaryFilesBelow(dir.path()), std::vector<std::string>{});
        if (c.limits.fileSizeBytes != 0) {
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.standardOutput, bannerLine() + saveReport(output, SaveFailure::FileSizeLimit));
            EXPECT_TRUE(folderState(dir.path()) == before) << "a file changed or stayed behind";
            continue;
        }
        EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
        EXPECT_TRUE(readFile(landing) == input.expected);
        struct stat now {};
        if (stat(landing.c_str(), &now) != 0) {
            ADD_FAILURE() << "no " << landing;
            continue;
        }
        if (existed) {
            EXPECT_EQ(now.st_ino != old.st_ino, c.replaced);
            EXPECT_EQ(now.st_uid, old.st_uid);
            EXPECT_EQ(now.st_mode, old.st_mode);
        }
    }
}

TEST(SaveOutput, AnExistingFileKeepsItsOwnerAndItsSetIdBits)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "needs root to give a file to another owner";
    }
    const Input input(BmpFixture{});
    TempDir dir;
    const std::string output = dir.file("out.bmp");
    for (const std::uint32_t owner : {0u, 1u}) {
        for (const mode_t mode : {mode_t{04755}, mode_t{02755}, mode_t{06755}, mode_t{06711}, mode_t{01644}}) {
            SCOPED_TRACE(::testing::Message() << "owner " << owner << ", mode 0" << std::oct << mode);
            writeFile(output, preciousBytes());
            // The owner first: a change of owner clears the set-ID bits.
            ASSERT_EQ(chown(output.c_str(), owner, owner + 1), 0);
            ASSERT_EQ(chmod(output.c_str(), mode), 0);
            struct stat before {};
            ASSERT_EQ(stat(output.c_str(), &before), 0);
            const RunResult run = runVeerix({"30", input.path, output});
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_TRUE(readFile(output) == input.expected);
            struct stat status {};
            ASSERT_EQ(stat(output.c_str(), &status), 0);
            // Replaced, not written in place: the old file stayed whole until the end.
            EXPECT_NE(status.st_ino, before.st_ino);
            EXPECT_EQ(status.st_mode & 07777, mode);
            EXPECT_EQ(status.st_uid, owner);
            EXPECT_EQ(status.st_gid, owner + 1);
        }
    }
}

// ---------------------------------------------------------------------------
// A file written in place, or copied into where it cannot be renamed over,
// loses its old bytes at the first write. Where that write could not finish
// for a reason known before it (the file-size limit, or a disk without the
// room that the larger picture takes beyond the old one), the save is refused
// and the file keeps its old bytes.

// Fills the file system that holds path, with path, until about room bytes
// are left.
void fillLeaving(const std::string& path, std::uint64_t room)
{
    const int filler = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(filler, 0);
    const std::string block(1 << 16, 'f');
    std::uint64_t size = 0;
    ssize_t written = 0;
    while ((written = write(filler, block.data(), block.size())) > 0) {
        size += static_cast<std::uint64_t>(written);
    }
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_GT(size, room);
    ASSERT_EQ(ftruncate(filler, static_cast<off_t>(size - room)), 0);
    close(filler);
}

TEST(SaveFailure, AFileWrittenInPlaceIsRefusedWholeWhereTheWriteCouldNotFinish)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "needs root to mount a small file system and to run the command as nobody";
    }
    enum class Shortage { FileSizeLimit, Room, None };
    struct Case {
        const char* name;
        // Copied in: the picture is a file of the small disk, bind-mounted
        // over a name outside it, which no rename can replace. Otherwise it
        // is root's file in a shared sticky folder of that disk, which nobody
        // may write but cannot replace with a file of root's.
        bool copiedIn;
        Shortage shortage;
    };
    const Case cases[] = {
        {"in place, past the file-size limit", false, Shortage::FileSizeLimit},
        {"in place, on a disk without the room", false, Shortage::Room},
        {"in place, on a disk with the room just there", false, Shortage::None},
        {"copied in, on a disk without the room", true, Shortage::Room},
        {"copied in, on a disk with the room just there", true, Shortage::None},
    };
    const std::string original = makeBmp(BmpFixture{.width = 300, .height = 200});
    TempDir reference;
    writeFile(reference.file("in.bmp"), original);
    const std::string expected = expectedOutput(reference, reference.file("in.bmp"));
    ASSERT_GT(expected.size(), original.size() + 65536);
    const std::uint64_t growth = expected.size() - original.size();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shortage == Shortage::Room && !VEERIX_HAVE_FALLOCATE) {
            std::printf("skipped: %s: the portable build reserves no room (fallocate is Linux's)\n", c.name);
            continue;
        }
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        Scene scene{dir, "", nullptr, nullptr};
        scene.mountTmpfs("disk", "size=3M");
        if (!scene.skip.empty()) {
            GTEST_SKIP() << scene.skip;
        }
        std::string picture;
        std::unique_ptr<Mounted> bound;
        if (c.copiedIn) {
            writeFile(dir.file("disk/pic.bmp"), original);
            picture = dir.file("pic.bmp");
            writeFile(picture, "");
            bound = std::make_unique<Mounted>(dir.file("disk/pic.bmp"), picture, nullptr, MS_BIND, nullptr);
            ASSERT_TRUE(bound->ok()) << bound->why();
        } else {
            makeFolder(dir.file("disk/shared"), 01777);
            picture = dir.file("disk/shared/pic.bmp");
            writeFileAs(picture, original, 0666);
        }
        RunLimits limits{.user = c.copiedIn ? 0 : kNobody};
        if (c.shortage == Shortage::FileSizeLimit) {
            limits.fileSizeBytes = original.size() + growth / 2;  // the old file fits under it, the new does not
        } else {
            fillLeaving(dir.file("disk/filler"), c.shortage == Shortage::Room ? growth / 2 : growth + 16384);
        }

        const RunResult run = runVeerix({"30", picture, picture}, limits);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.standardError, "");
        EXPECT_EQ(temporaryFilesBelow(dir.path()), std::vector<std::string>{});
        if (c.shortage == Shortage::None) {
            EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
            EXPECT_TRUE(readFile(picture) == expected);
            continue;
        }
        EXPECT_EQ(run.exitStatus, 1);
        const SaveFailure cause = c.shortage == Shortage::Room ? SaveFailure::NoSpace : SaveFailure::FileSizeLimit;
        if (c.copiedIn) {
            // Known only once the picture is written and its rename refused.
            EXPECT_EQ(failedWriteFault(run.standardOutput, picture, cause), "");
        } else {
            // Known before any pixel work.
            EXPECT_EQ(run.standardOutput, bannerLine() + saveReport(picture, cause));
        }
        EXPECT_TRUE(readFile(picture) == original) << readFile(picture).size() << " bytes left";
    }
}

}  // namespace
}  // namespace veerix::testing
