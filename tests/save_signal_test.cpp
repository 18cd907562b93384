// Each signal that ends a process by default (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL)
// while the command reads, rotates or writes: the command dies of that signal,
// with its usual status, and leaves no temporary file; an existing output
// stays byte for byte as it was. Once the commit has begun, a signal no longer
// ends the run: it exits 0 with the new picture in place. SIGKILL
// cannot be caught: it leaves the temporary file, under a name that says what
// it is, and the output still as it was.
//
// Each phase is caught for certain, not by timing: the input is a named pipe
// that the test feeds only in part (reading); the progress stars, which the
// command prints as it goes when its standard output is a terminal, so it runs
// on a pseudo-terminal (rotating); the temporary file in the output folder
// (writing). Once the sign is seen the command is stopped (SIGSTOP), the test
// makes sure that it is still in the phase, and only then sends the signal and
// lets it go on. A run that has already left the phase when it is stopped is
// tried again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "save_support.h"
#include "system/output_file.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

// Every asynchronous signal whose default action ends the process.
constexpr int kSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                            SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL};
const rlimit kNoCore{0, 0};  // SIGQUIT and SIGXCPU would leave a core file
constexpr std::int32_t kWidth = 6000;
constexpr std::int32_t kHeight = 4000;

// The 54 header bytes of a kWidth x kHeight 24-bit picture.
std::string bigHeader()
{
    const std::uint32_t stride = (3 * kWidth + 3) / 4 * 4;
    const std::uint32_t pixels = stride * kHeight;
    std::string header(54, '\0');
    const auto put = [&header](std::size_t at, std::uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            header[at + k] = static_cast<char>(value >> (8 * k));
        }
    };
    put(0, 0x4D42, 2);
    put(2, 54 + pixels, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, kWidth, 4);
    put(22, kHeight, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, pixels, 4);
    return header;
}

// A large picture, written once per test process: reading, rotating and
// writing it each take long enough to be caught.
const std::string& bigInput()
{
    static TempDir dir;
    static const std::string path = [] {
        const std::string file = dir.file("big.bmp");
        const std::size_t stride = (3 * static_cast<std::size_t>(kWidth) + 3) / 4 * 4;
        std::string row(stride, '\0');
        for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(kWidth); ++k) {
            row[k] = static_cast<char>((k * 7) & 0xFF);
        }
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string header = bigHeader();
        bool written = fd >= 0 && write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
        for (std::int32_t y = 0; y < kHeight && written; ++y) {
            row[0] = static_cast<char>(y);
            written = write(fd, row.data(), row.size()) == static_cast<ssize_t>(row.size());
        }
        if (fd >= 0) {
            close(fd);
        }
        return written ? file : std::string();
    }();
    return path;
}

// The child starts with each signal's default action and none blocked,
// whatever this process holds at the moment of the fork: std::system, which
// another thread of the test may be in, ignores SIGINT and SIGQUIT meanwhile,
// and the command keeps a signal that it finds ignored.
void startsWithDefaultSignals()
{
    for (const int signalNumber : kSignals) {
        signal(signalNumber, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The command running with its standard output on a pseudo-terminal and its
// standard error on a pipe, both collected as they come.
class Command {
public:
    explicit Command(const std::vector<std::string>& words)
    {
        // Everything the child needs is made before fork: other threads of
        // the test may hold locks that the child would wait for.
        std::vector<std::string> all = commandWords();
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        argv.reserve(all.size() + 1);
        for (std::string& word : all) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);

        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = "";
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        int errors[2];
        if (slave < 0 || pipe2(errors, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no terminal or pipe: " << std::strerror(errno);
            return;
        }
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);  // the bytes as printed, "\n\r" included
        tcsetattr(slave, TCSANOW, &raw);
        pid_ = fork();
        if (pid_ == 0) {
            startsWithDefaultSignals();
            dup2(slave, STDOUT_FILENO);
            dup2(errors[1], STDERR_FILENO);
            const int nothing = open("/dev/null", O_RDONLY);
            dup2(nothing, STDIN_FILENO);
            setrlimit(RLIMIT_CORE, &kNoCore);  // SIGQUIT would leave a core file
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(slave);
        close(errors[1]);
        errors_ = errors[0];
        fcntl(master_, F_SETFL, O_NONBLOCK);
        fcntl(errors_, F_SETFL, O_NONBLOCK);
    }

    ~Command()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {master_, errors_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Reads what has been printed, waiting up to milliseconds for more.
    void collect(int milliseconds)
    {
        pollfd streams[2] = {{master_, POLLIN, 0}, {errors_, POLLIN, 0}};
        poll(streams, 2, milliseconds);
        char buffer[4096];
        ssize_t got = 0;
        while (master_ >= 0 && (got = read(master_, buffer, sizeof buffer)) > 0) {
            output_.append(buffer, static_cast<std::size_t>(got));
        }
        while (errors_ >= 0 && (got = read(errors_, buffer, sizeof buffer)) > 0) {
            errorText_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Polls condition, collecting the output meanwhile; false when the
    // command ends first or the time is up.
    bool waitUntil(const std::function<bool()>& condition, int seconds = 300)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!condition()) {
            if (reap(WNOHANG) || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            collect(1);
        }
        return true;
    }

    // Stops the command and waits until it is stopped; false when it ended
    // instead.
    bool stop()
    {
        kill(pid_, SIGSTOP);
        int status = 0;
        if (waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) {
            ended_ = true;
            status_ = status;
            return false;
        }
        collect(0);
        return true;
    }

    void send(int signalNumber) { kill(pid_, signalNumber); }
    void resume() { kill(pid_, SIGCONT); }

    // Waits for the end: the signal that ended the command, 0 if it exited,
    // -1 if it had to be killed after seconds.
    int finish(int seconds = 300)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!reap(WNOHANG)) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                reap(0);
                return -1;
            }
            collect(5);
        }
        collect(0);
        return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    }

    const std::string& output() const { return output_; }
    const std::string& errors() const { return errorText_; }

private:
    bool reap(int options)
    {
        if (ended_) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, options) == pid_ && !WIFSTOPPED(status)) {
            ended_ = true;
            status_ = status;
        }
        return ended_;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int errors_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string output_;
    std::string errorText_;
};

std::size_t starsAfterRotating(const std::string& output)
{
    const std::size_t at = output.find("Rotating ");
    return at == std::string::npos ? 0
                                   : static_cast<std::size_t>(std::count(
                                         output.begin() + static_cast<std::ptrdiff_t>(at), output.end(), '*'));
}

enum class Phase { Reading, Rotating, Writing };

// Feeds the named pipe that the command reads: the headers and a few rows,
// then nothing more while the pipe stays open. True once the command has
// taken some of it and waits for the rest.
class SlowPipe {
public:
    explicit SlowPipe(const std::string& path) : path_(path) { mkfifo(path.c_str(), 0600); }
    ~SlowPipe()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SlowPipe(const SlowPipe&) = delete;
    SlowPipe& operator=(const SlowPipe&) = delete;

    // Called over and over: opens the pipe once the command has opened its
    // end, then writes a little at a time.
    bool fedInPart()
    {
        if (fd_ < 0) {
            fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until the command opens it
            if (fd_ < 0) {
                return false;
            }
            pending_ = bigHeader() + std::string(std::size_t{256} * 1024, '\x5A');  // far more than the pipe holds
        }
        while (sent_ < pending_.size()) {
            const ssize_t wrote = write(fd_, pending_.data() + sent_, pending_.size() - sent_);
            if (wrote <= 0) {
                return false;  // the pipe is full: the command has yet to read
            }
            sent_ += static_cast<std::size_t>(wrote);
        }
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    std::string pending_;
    std::size_t sent_ = 0;
};

struct Outcome {
    bool caught = false;  // the signal came in the phase
    int signal = 0;       // what ended the command
    std::string errors;
};

// Under qemu-user, a command ended by a signal that dumps core leaves the
// emulator's own line on standard error ("qemu: uncaught target signal 3
// (Quit) - core dumped"); it is the emulator's, not the command's, and goes.
std::string withoutEmulatorReport(const std::string& errors)
{
    if (!commandIsEmulated()) {
        return errors;
    }
    static const std::string report = "qemu: uncaught target signal ";
    std::string kept;
    std::size_t at = 0;
    while (at < errors.size()) {
        const std::size_t end = std::min(errors.find('\n', at), errors.size() - 1) + 1;
        if (errors.compare(at, report.size(), report) != 0) {
            kept += errors.substr(at, end - at);
        }
        at = end;
    }
    return kept;
}

// Runs the command into output, catches it in phase and sends it signalNumber.
Outcome interrupt(Phase phase, int signalNumber, const TempDir& inputDir, const std::string& output)
{
    Outcome outcome;
    const std::string fifo = inputDir.file("pipe-" + std::to_string(signalNumber) + ".bmp");
    std::unique_ptr<SlowPipe> pipe;
    if (phase == Phase::Reading) {
        pipe = std::make_unique<SlowPipe>(fifo);
    }
    const std::string outputFolder = output.substr(0, output.find_last_of('/'));
    const auto temporaryFileThere = [&] { return !temporaryFilesBelow(outputFolder).empty(); };

    Command command({"30", phase == Phase::Reading ? fifo : bigInput(), output});
    switch (phase) {
    case Phase::Reading:
        // All it was given is read, and far from all the picture: it waits.
        outcome.caught = command.waitUntil([&] { return pipe->fedInPart(); }) && command.stop() &&
                         command.output().find("Rotating") == std::string::npos;
        break;
    case Phase::Rotating:
        // "Rotating " comes with the first star; fewer than 46 once stopped.
        outcome.caught = command.waitUntil([&] { return starsAfterRotating(command.output()) > 0; }) &&
                         command.stop() && starsAfterRotating(command.output()) < 46;
        break;
    case Phase::Writing:
        // Still there once stopped: not renamed yet.
        outcome.caught = command.waitUntil(temporaryFileThere) && command.stop() && temporaryFileThere();
        break;
    }
    if (!outcome.caught) {
        return outcome;  // the command is killed
    }
    command.send(signalNumber);
    command.resume();
    outcome.signal = command.finish();
    outcome.errors = command.errors();
    return outcome;
}

const char* phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Reading:
        return "reading";
    case Phase::Rotating:
        return "rotating";
    case Phase::Writing:
        return "writing";
    }
    return "?";
}

// Every signal at once, each in a thread of its own with its own output
// folder; a run that missed the phase is tried again, up to three times.
void interruptEachSignal(Phase phase)
{
    ASSERT_FALSE(bigInput().empty()) << "cannot write the large input";
    // A command that goes away early must not take the test with it (the
    // pipe's reader).
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    TempDir inputDir;
    std::vector<std::thread> runs;
    for (const int signalNumber : kSignals) {
        runs.emplace_back([phase, signalNumber, &inputDir] {
            const std::string trace = std::string(strsignal(signalNumber)) + " while " + phaseName(phase);
            for (int attempt = 0; attempt < 3; ++attempt) {
                TempDir dir;
                const std::string output = dir.file("out.bmp");
                writeFile(output, preciousBytes());
                const auto before = folderState(dir.path());
                const Outcome outcome = interrupt(phase, signalNumber, inputDir, output);
                if (!outcome.caught) {
                    std::printf("%s: missed the phase, once more\n", trace.c_str());
                    continue;
                }
                EXPECT_EQ(outcome.signal, signalNumber) << trace;
                EXPECT_EQ(withoutEmulatorReport(outcome.errors), "") << trace;
                EXPECT_EQ(folderState(dir.path()), before) << trace;
                return;
            }
            ADD_FAILURE() << trace << ": the command was never caught in the phase";
        });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    sigaction(SIGPIPE, &saved, nullptr);
}

TEST(SaveSignals, WhileReading)
{
    interruptEachSignal(Phase::Reading);
}

TEST(SaveSignals, WhileRotating)
{
    interruptEachSignal(Phase::Rotating);
}

TEST(SaveSignals, WhileWriting)
{
    interruptEachSignal(Phase::Writing);
}

TEST(SaveSignals, AKillLeavesTheTemporaryFileUnderANameThatSaysWhatItIs)
{
    ASSERT_FALSE(bigInput().empty()) << "cannot write the large input";
    for (int attempt = 0; attempt < 3; ++attempt) {
        TempDir dir;
        const std::string output = dir.file("out.bmp");
        writeFile(output, preciousBytes());
        const auto temporaryFileThere = [&] { return !temporaryFilesBelow(dir.path()).empty(); };
        Command command({"30", bigInput(), output});
        if (!command.waitUntil(temporaryFileThere) || !command.stop() || !temporaryFileThere()) {
            continue;
        }
        command.send(SIGKILL);
        EXPECT_EQ(command.finish(), SIGKILL);
        const std::vector<std::string> names = sortedListing(dir.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1], "out.bmp");
        EXPECT_EQ(names[0].rfind(".out.bmp.Veerix-partial-", 0), 0u) << names[0];
        EXPECT_EQ(names[0].size(), std::string(".out.bmp.Veerix-partial-XXXXXX").size()) << names[0];
        EXPECT_EQ(readFile(output), preciousBytes());
        return;
    }
    FAIL() << "the command was never caught while writing";
}

// ---------------------------------------------------------------------------
// A signal once the commit has begun, and one just before it.
//
// The output is written in a forked child of this test, through the library,
// with the command's handlers installed. The commit hook tells the test that
// the commit has begun and waits for its word: the test sends the signal in
// between, so that it arrives during the rename (or the copy) for certain.
// A second thread of the child waits meanwhile with the signals open, so that
// the handler runs there, at once, as in the multi-threaded command.

int toTest = -1;    // the child's end of the pipe to the test
int fromTest = -1;  // the child's end of the pipe from the test

void tellAndWait()
{
    char byte = 'c';
    if (write(toTest, &byte, 1) != 1 || read(fromTest, &byte, 1) != 1) {
        _exit(120);
    }
}

enum class SignalAt { BeforeTheCommit, DuringTheCommit };

// Runs the child (as user, when not 0), sends signalNumber at the given
// point, and gives its wait status.
int saveInChild(const std::string& output, const std::string& picture, SignalAt at, int signalNumber,
                std::uint32_t user = 0)
{
    int up[2];
    int down[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        toTest = up[1];
        fromTest = down[0];
        startsWithDefaultSignals();
        setrlimit(RLIMIT_CORE, &kNoCore);
        if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) {
            _exit(123);
        }
        installOutputSignalHandlers();
        std::thread idle([] {
            for (;;) {
                pause();
            }
        });
        idle.detach();
        OutputFile file;
        if (openOutputFile(output.c_str(), file) != SaveFailure::None ||
            writeOutputFile(file, picture.data(), picture.size()) != SaveFailure::None) {
            _exit(121);
        }
        if (at == SignalAt::BeforeTheCommit) {
            tellAndWait();  // the signal is on its way; the handler ends the process
            for (;;) {
                pause();
            }
        }
        outputCommitBeganHook = tellAndWait;
        _exit(commitOutputFile(file) == SaveFailure::None ? 0 : 122);
    }
    close(up[1]);
    close(down[0]);
    char byte = 0;
    EXPECT_EQ(read(up[0], &byte, 1), 1) << "the child never got to the point";
    kill(child, signalNumber);
    if (at == SignalAt::DuringTheCommit) {
        // The handler has run on the idle thread once the signal is no longer
        // pending for the process; only then may the commit go on.
        for (;;) {
            std::string status = readFile("/proc/" + std::to_string(child) + "/status");
            const std::size_t line = status.find("ShdPnd:\t");
            if (line == std::string::npos || std::strtoull(status.c_str() + line + 8, nullptr, 16) == 0) {
                break;
            }
            sched_yield();
        }
        EXPECT_EQ(write(down[1], &byte, 1), 1);
    }
    // Before the commit the signal alone ends the child, which may already
    // be gone: a byte written now could meet no reader.
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    close(up[0]);
    close(down[1]);
    return status;
}

TEST(SaveSignals, OnceTheCommitHasBegunTheRunIsDone)
{
    const std::string picture = makeBmp(BmpFixture{.width = 300, .height = 200});
    for (const bool bindMounted : {false, true}) {
        for (const int signalNumber : kSignals) {
            SCOPED_TRACE(::testing::Message() << strsignal(signalNumber) << (bindMounted ? ", bind-mounted" : ""));
            TempDir dir;
            std::string output = dir.file("out.bmp");
            std::unique_ptr<Mounted> mount;
            writeFile(output, preciousBytes());
            if (bindMounted) {
                // The rename is refused: the picture is copied into the file.
                writeFile(dir.file("source.bmp"), preciousBytes());
                mount = std::make_unique<Mounted>(dir.file("source.bmp"), output, nullptr, MS_BIND, nullptr);
                if (!mount->ok()) {
                    GTEST_SKIP() << mount->why() << " (needs root)";
                }
            }
            const int status = saveInChild(output, picture, SignalAt::DuringTheCommit, signalNumber);
            EXPECT_TRUE(WIFEXITED(status)) << "died of " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
            EXPECT_TRUE(readFile(output) == picture);
            EXPECT_EQ(temporaryFilesBelow(dir.path()), std::vector<std::string>{});
        }
    }
}

TEST(SaveSignals, JustBeforeTheCommitTheOldFileStays)
{
    const std::string picture = makeBmp(BmpFixture{.width = 300, .height = 200});
    for (const int signalNumber : kSignals) {
        SCOPED_TRACE(strsignal(signalNumber));
        TempDir dir;
        const std::string output = dir.file("out.bmp");
        writeFile(output, preciousBytes());
        const auto before = folderState(dir.path());
        const int status = saveInChild(output, picture, SignalAt::BeforeTheCommit, signalNumber);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(folderState(dir.path()), before);
    }
}

// In a folder that may be searched but not listed (mode 333 for others), the
// handler still finds the temporary file: where the folder could not be
// opened, it is reached through its path.
TEST(SaveSignals, InAFolderThatMayOnlyBeSearchedTheTemporaryFileGoesToo)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "needs root to run the child as nobody";
    }
    const std::string picture = makeBmp(BmpFixture{.width = 300, .height = 200});
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        makeFolder(dir.file("hidden"), 0333);
        const std::string output = dir.file("hidden/out.bmp");
        writeFileAs(output, preciousBytes(), 0644, kNobody);
        const auto before = folderState(dir.path());
        const int status = saveInChild(output, picture, SignalAt::BeforeTheCommit, signalNumber, kNobody);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_TRUE(folderState(dir.path()) == before) << "a file changed or stayed behind";
    }
}

}  // namespace
}  // namespace veerix::testing
