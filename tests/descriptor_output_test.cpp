// An output path that names one of the command's open descriptors
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/<own pid>/fd/N,
// a link that ends in one of them) is written through that descriptor: a pipe,
// a socket, a log opened for appending and a deleted file each get the
// picture, byte for byte, after whatever they held, and nothing is made beside
// them. When the picture goes to standard output, the command's own text goes
// to standard error; when standard error is that same file too, it is dropped.
// Another process's /proc/<pid>/fd/N is opened as a shell's > would open it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exec_words.h"
#include "save_support.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

const std::string kProgressLine = "Rotating " + std::string(46, '*') + "\n\r";

// What the child's descriptors are: each of the test's descriptors given is
// put at the child's number, standard input reads /dev/null, and no other is
// open.
using Wiring = std::map<int, int>;

// Runs the command with these descriptors; %PID% in a word becomes the
// command's own process id. Gives the exit status, or -1 when it did not exit.
int runWired(const std::vector<std::string>& words, const Wiring& wiring)
{
    ExecWords exec(words, 32);  // room for a process id
    // Each source out of the way first, so that no dup2 overwrites one; the
    // list is made here, as the child may allocate nothing.
    std::vector<std::pair<int, int>> moved(wiring.begin(), wiring.end());
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) {
        for (std::size_t k = 0; k < exec.count(); ++k) {
            char* const at = std::strstr(exec.word(k), "%PID%");
            if (at != nullptr) {
                char rest[PATH_MAX];
                std::snprintf(rest, sizeof rest, "%s", at + 5);
                std::snprintf(at, exec.capacity(k) - static_cast<std::size_t>(at - exec.word(k)), "%d%s",
                              static_cast<int>(getpid()), rest);
            }
        }
        for (auto& [target, source] : moved) {
            source = fcntl(source, F_DUPFD, 100);
        }
        for (const auto& [target, source] : moved) {
            dup2(source, target);
        }
        dup2(nothing, STDIN_FILENO);
        // Nothing else of the test's is open in the command.
        for (int descriptor = 3; descriptor < 1024; ++descriptor) {
            if (wiring.count(descriptor) == 0) {
                close(descriptor);
            }
        }
        execv(exec.argv()[0], exec.argv());
        _exit(127);
    }
    close(nothing);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Everything left in a pipe or a socket whose other ends are all closed.
std::string drain(int descriptor)
{
    std::string bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string contentOf(int descriptor)
{
    std::string bytes;
    char buffer[4096];
    off_t offset = 0;
    ssize_t got = 0;
    while ((got = pread(descriptor, buffer, sizeof buffer, offset)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return bytes;
}

struct Picture {
    TempDir dir;
    std::string input = dir.file("in.bmp");
    std::string expected;

    Picture()
    {
        writeFile(input, makeBmp(BmpFixture{.width = 40, .height = 30}));
        const RunResult run = runVeerix({"30", input, dir.file("reference.bmp")});
        EXPECT_EQ(run.exitStatus, 0);
        expected = readFile(dir.file("reference.bmp"));
    }
};

// Where a case's bytes went, read back after the run.
struct Ends {
    std::string picture;  // what the descriptor named as the output holds
    std::string out;      // the command's standard output, when it is not that descriptor
    std::string err;      // the same for standard error
};

struct Channel {
    int mine = -1;    // the test's end
    int theirs = -1;  // the command's end
};

Channel makePipe()
{
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    return {ends[0], ends[1]};
}

Channel makeSocket()
{
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    return {ends[0], ends[1]};
}

TEST(DescriptorOutput, APipeOrASocketGetsThePictureAndTheTextMovesOffIt)
{
    const Picture picture;
    struct Case {
        const char* name;
        const char* output;
        Channel (*make)();
        int at;  // the command's descriptor number for it
    };
    const Case cases[] = {
        {"a pipe as /dev/stdout", "/dev/stdout", makePipe, 1},
        {"a pipe as /proc/self/fd/1", "/proc/self/fd/1", makePipe, 1},
        {"a pipe as /proc/<own pid>/fd/1", "/proc/%PID%/fd/1", makePipe, 1},
        {"a pipe as /dev/fd/3", "/dev/fd/3", makePipe, 3},
        {"a pipe as /dev/stderr", "/dev/stderr", makePipe, 2},
        {"a socket as /dev/stdout", "/dev/stdout", makeSocket, 1},
        {"a socket as /dev/fd/3", "/dev/fd/3", makeSocket, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel target = c.make();
        Channel out = makePipe();
        Channel err = makePipe();
        Wiring wiring = {{1, out.theirs}, {2, err.theirs}};
        wiring[c.at] = target.theirs;
        const int status = runWired({"30", picture.input, c.output}, wiring);
        close(target.theirs);
        close(out.theirs);
        close(err.theirs);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(drain(target.mine) == picture.expected);
        const std::string console = bannerLine() + kProgressLine;
        if (c.at == 1) {
            // The picture is on standard output: the text is on standard error.
            EXPECT_EQ(drain(err.mine), console);
        } else {
            EXPECT_EQ(drain(out.mine), console);
            EXPECT_EQ(c.at == 2 ? "" : drain(err.mine), "");
        }
        for (Channel* channel : {&target, &out, &err}) {
            close(channel->mine);
        }
    }
}

TEST(DescriptorOutput, AFileKeepsItsOffsetAndItsAppendMode)
{
    const Picture picture;
    // Laid out in the order the table reads, not to save padding.
    struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
        const char* name;
        int flags;
        const char* output;
        bool errorsThere;  // standard error is the same file (2>&1)
        std::string before;
        std::string after;  // what the file holds afterwards; %P stands for the picture
    };
    const std::string log = "first line\nsecond line\n";
    const Case cases[] = {
        {"a log opened with >>, as /dev/stdout", O_WRONLY | O_APPEND, "/dev/stdout", false, log, log + "%P"},
        {"a log opened with >>, as /dev/fd/1", O_WRONLY | O_APPEND, "/dev/fd/1", false, log, log + "%P"},
        {"a log opened with >> and 2>&1: the text is dropped", O_WRONLY | O_APPEND, "/dev/stdout", true, log,
         log + "%P"},
        {"a regular file as standard output, emptied by >", O_WRONLY | O_TRUNC, "/dev/stdout", false, "old", "%P"},
        {"a regular file as standard output and standard error", O_WRONLY | O_TRUNC, "/dev/stdout", true, "old", "%P"},
        {"a regular file as standard output, named by its path", O_WRONLY | O_TRUNC, "%FILE%", false, "old", "%P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("log.bmp");
        writeFile(path, c.before);
        const int file = open(path.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(file, 0);
        Channel err = makePipe();
        const std::string output = std::string(c.output) == "%FILE%" ? path : c.output;
        const int status = runWired({"30", picture.input, output}, {{1, file}, {2, c.errorsThere ? file : err.theirs}});
        close(file);
        close(err.theirs);
        EXPECT_EQ(status, 0);
        std::string after = c.after;
        after.replace(after.find("%P"), 2, picture.expected);
        EXPECT_TRUE(readFile(path) == after) << readFile(path).size() << " bytes";
        EXPECT_EQ(drain(err.mine), c.errorsThere ? "" : bannerLine() + kProgressLine);
        EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"log.bmp"});
        close(err.mine);
    }
}

TEST(DescriptorOutput, ADeletedFileBehindADescriptorGetsThePictureAndNoNewFileAppears)
{
    const Picture picture;
    TempDir dir;
    const std::string path = dir.file("t.bmp");
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    Channel out = makePipe();
    const int status =
        runWired({"30", picture.input, "/proc/self/fd/5"}, {{1, out.theirs}, {2, out.theirs}, {5, file}});
    close(out.theirs);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(drain(out.mine), bannerLine() + kProgressLine);
    EXPECT_TRUE(contentOf(file) == picture.expected);
    EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{});
    close(out.mine);
    close(file);
}

// Another process whose standard output is what it is given, for as long as
// the test needs it; killed and reaped when it goes.
class Holder {
public:
    explicit Holder(int output)
    {
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(output, STDOUT_FILENO);
            const char done = 1;
            if (write(ready[1], &done, 1) != 1) {
                _exit(1);
            }
            pause();
            _exit(0);
        }
        close(ready[1]);
        char done = 0;
        EXPECT_EQ(read(ready[0], &done, 1), 1) << "the other process did not start";
        close(ready[0]);
    }
    ~Holder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    std::string output() const { return "/proc/" + std::to_string(pid_) + "/fd/1"; }

private:
    pid_t pid_ = -1;
};

// Another process's /proc/<pid>/fd/N is opened as a shell's > opens it: the
// kernel follows the link to what the descriptor is open on, whatever the
// link's text says. A pipe gets the picture; a file gets it in place of its
// old bytes, a deleted one too, and no file named after the link's text
// ("held.bmp (deleted)") appears.
TEST(DescriptorOutput, ADescriptorOfAnotherProcessIsWrittenAsAShellWouldWriteIt)
{
#if !VEERIX_HAVE_PROCFS
    GTEST_SKIP() << "the portable build cannot tell /proc from other folders (fstatfs is Linux's)";
#endif
    const Picture picture;
    {
        SCOPED_TRACE("a pipe");
        Channel pipe = makePipe();
        const Holder holder(pipe.theirs);
        close(pipe.theirs);
        const RunResult run = runVeerix({"30", picture.input, holder.output()});
        EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
        pollfd ready{pipe.mine, POLLIN, 0};
        std::string got;
        char buffer[4096];
        while (got.size() < picture.expected.size() && poll(&ready, 1, 5000) == 1) {
            const ssize_t size = read(pipe.mine, buffer, sizeof buffer);
            if (size <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(size));
        }
        EXPECT_TRUE(got == picture.expected) << got.size() << " bytes";
        close(pipe.mine);
    }
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "a deleted file" : "a file");
        TempDir dir;
        const std::string path = dir.file("held.bmp");
        writeFile(path, preciousBytes());  // longer than the picture
        const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(file, 0);
        if (deleted) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        const Holder holder(file);
        const RunResult run = runVeerix({"30", picture.input, holder.output()});
        EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
        // The very file the descriptor is open on holds the picture, and only it.
        EXPECT_TRUE(contentOf(file) == picture.expected) << contentOf(file).size() << " bytes";
        EXPECT_EQ(sortedListing(dir.path()),
                  deleted ? std::vector<std::string>{} : std::vector<std::string>{"held.bmp"});
        close(file);
    }
}

// The command's standard output and standard error, each on a pipe of its
// own, and the exit status.
struct Printed {
    int status = -1;
    std::string out;
    std::string err;
};

Printed runOnPipes(const std::vector<std::string>& words, Wiring extra = {})
{
    Channel out = makePipe();
    Channel err = makePipe();
    extra[1] = out.theirs;
    extra[2] = err.theirs;
    Printed printed;
    printed.status = runWired(words, extra);
    close(out.theirs);
    close(err.theirs);
    printed.out = drain(out.mine);
    printed.err = drain(err.mine);
    close(out.mine);
    close(err.mine);
    return printed;
}

TEST(DescriptorOutput, ALinkWhoseLastStepIsADescriptorIsWrittenThroughIt)
{
    const Picture picture;
    TempDir dir;
    ASSERT_EQ(symlink("/dev/stdout", dir.file("to-stdout.bmp").c_str()), 0);
    ASSERT_EQ(symlink("to-stdout.bmp", dir.file("chain.bmp").c_str()), 0);
    const Printed run = runOnPipes({"30", picture.input, dir.file("chain.bmp")});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == picture.expected);
    EXPECT_EQ(run.err, bannerLine() + kProgressLine);
    EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"chain.bmp", "to-stdout.bmp"}));
}

TEST(DescriptorOutput, AFailureWhileThePictureGoesToStandardOutputIsReportedOnStandardError)
{
    TempDir dir;
    const std::string missing = dir.file("missing.bmp");
    const Printed run = runOnPipes({"30", missing, "/dev/stdout"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, bannerLine() + loadReport(missing, LoadFailure::CannotOpen));
}

TEST(DescriptorOutput, ADescriptorClosedOrOpenOnlyForReadingIsRefused)
{
    const Picture picture;
    TempDir dir;
    const std::string path = dir.file("read-only.bmp");
    writeFile(path, preciousBytes());
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    for (const char* output : {"/dev/fd/3", "/proc/self/fd/7"}) {
        SCOPED_TRACE(output);
        // 3 is the read-only file; 7 is not open in the command.
        const Printed run = runOnPipes({"30", picture.input, output}, {{3, file}});
        EXPECT_EQ(run.status, 1);
        const std::string report = std::string("ERROR: Unable to save the output bitmap \"") + output +
                                   "\" \n\r"
                                   "       The output names a descriptor that is not open for writing. \n\r \n\r";
        EXPECT_NE(run.out.find(report), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(readFile(path), preciousBytes());
        EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"read-only.bmp"});
    }
    close(file);
}

}  // namespace
}  // namespace veerix::testing
