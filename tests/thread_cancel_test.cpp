// A thread cancelled (pthread_cancel) or exiting (pthread_exit) while it is
// inside a call, through the C and the C++ API, on one thread and several:
// it ends as asked, and the call leaves what a failure leaves: no temporary
// file, the old output as it was, no descriptor open. Each case runs in a
// forked child, since a cancellation that the library swallows aborts the
// whole process ("FATAL: exception not rethrown") and one that acts inside
// a destructor ends it with std::terminate. This is glibc's cancellation,
// which unwinds the thread as an exception.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "test_support.h"
#include "veerix/veerix.h"
#include "veerix/veerix.hpp"

namespace veerix::testing {
namespace {

enum class Api { C, Cpp };
enum class Call { File, Rows };

// Where the thread is when it is told to end.
enum class Moment {
    ReadingInput,       // blocked reading a FIFO, which is fed the rest only after the cancel
    WaitingInCallback,  // the caller's callback waits at a cancellation point (pause)
    BusyInCallback,     // the callback runs on without one until the cancel has been sent
    ExitingInCallback,  // the callback calls pthread_exit
};

struct Case {
    Api api;
    Call call;
    Moment moment;
    std::int32_t threads;
};

const char* nameOf(Api api)
{
    return api == Api::C ? "C" : "C++";
}

const char* nameOf(Call call)
{
    return call == Call::File ? "file" : "rows";
}

const char* nameOf(Moment moment)
{
    switch (moment) {
    case Moment::ReadingInput:
        return "reading the input";
    case Moment::WaitingInCallback:
        return "waiting in a callback";
    case Moment::BusyInCallback:
        return "busy in a callback";
    case Moment::ExitingInCallback:
        return "exiting in a callback";
    }
    return "?";
}

// Small enough for a pipe's buffer, so that feeding it never blocks, and
// large enough for several bands, so that several workers run.
constexpr std::int32_t kWidth = 120;
constexpr std::int32_t kHeight = 100;
void* const kExitValue = reinterpret_cast<void*>(std::intptr_t{7});

// The exit codes of a child: what went wrong in it.
constexpr int kEndedOtherwise = 20;  // the thread returned, or ended with another value
constexpr int kDescriptorsLeft = 21;
constexpr int kSetUpFailed = 22;

// What the rotating thread and the thread that ends it share, in the child.
struct Shared {
    Case given{};
    std::string input;
    std::string output;
    std::vector<std::uint8_t> pixels;
    std::atomic<int> stage{0};  // 1: the thread is at its moment; 2: the cancel has been sent
};

Shared* shared = nullptr;  // the child's one case

int openDescriptors()
{
    int count = 0;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        return -1;
    }
    while (readdir(listing) != nullptr) {
        ++count;
    }
    closedir(listing);
    return count;
}

// The caller's callback at the moment it is told to end.
void atTheMoment()
{
    int first = 0;
    if (!shared->stage.compare_exchange_strong(first, 1)) {
        return;  // a later call of a thread that went on
    }
    switch (shared->given.moment) {
    case Moment::WaitingInCallback:
        for (;;) {
            pause();
        }
    case Moment::BusyInCallback:
        while (shared->stage != 2) {
            // No cancellation point here: the cancel must act once this returns.
        }
        return;
    case Moment::ExitingInCallback:
        pthread_exit(kExitValue);
    case Moment::ReadingInput:
        return;
    }
}

// The file calls stop at their last progress report, after every row has
// been written and before the commit; the rows calls at their first sink call.
int progressOfC(void*, std::int32_t done, std::int32_t total)
{
    if (done == total && shared->given.moment != Moment::ReadingInput) {
        atTheMoment();
    }
    return 1;
}

int sinkOfC(void*, const std::uint8_t*, std::size_t)
{
    atTheMoment();
    return 1;
}

void* rotate(void*)
{
    const Case& given = shared->given;
    const Rows rows{
        .first = shared->pixels.data(), .width = kWidth, .height = kHeight, .stride = std::ptrdiff_t{3} * kWidth};
    if (given.api == Api::C) {
        veerix_options options;
        veerix_default_options(&options, sizeof options);
        options.threads = given.threads;
        if (given.call == Call::File) {
            options.progress = progressOfC;
            veerix_rotate_file(30, shared->input.c_str(), shared->output.c_str(), &options);
        } else {
            const veerix_rows cRows{rows.first, rows.width, rows.height, rows.stride, 1, VEERIX_ORDER_BGR};
            veerix_rotate_rows(30, &cRows, VEERIX_LAYOUT_BMP_FILE, sinkOfC, nullptr, &options);
        }
    } else {
        Settings settings;
        settings.threads = given.threads;
        Progress progress;
        progress.advanced = [](std::int32_t done, std::int32_t total) {
            return progressOfC(nullptr, done, total) != 0;
        };
        if (given.call == Call::File) {
            rotateFile(30, shared->input.c_str(), shared->output.c_str(), settings, progress);
        } else {
            rotateRows(
                30, rows, Layout::BmpFile,
                [](const std::uint8_t* bytes, std::size_t size) { return sinkOfC(nullptr, bytes, size) != 0; },
                settings);
        }
    }
    return nullptr;
}

// The child's whole run: the thread started, ended at its moment, joined.
[[noreturn]] void runChild(const std::string& inputBytes)
{
    alarm(30);                 // a thread that never ends fails the case instead of hanging it
    signal(SIGPIPE, SIG_IGN);  // a reader that is gone fails the write instead
    const int before = openDescriptors();
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, rotate, nullptr) != 0) {
        _exit(kSetUpFailed);
    }
    if (shared->given.moment == Moment::ReadingInput) {
        // The open returns once the thread has opened the FIFO, inside the
        // call; the headers come, then the cancel, then the rest.
        const int fifo = open(shared->input.c_str(), O_WRONLY);
        if (fifo < 0 || !writeAll(fifo, inputBytes.substr(0, 30))) {
            _exit(kSetUpFailed);
        }
        usleep(20000);  // most likely blocked in its read by now; either way it is inside the call
        pthread_cancel(thread);
        writeAll(fifo, inputBytes.substr(30));
        close(fifo);
    } else if (shared->given.moment != Moment::ExitingInCallback) {
        while (shared->stage != 1) {
            usleep(1000);
        }
        pthread_cancel(thread);
        shared->stage = 2;
    }
    void* ended = nullptr;
    pthread_join(thread, &ended);
    const bool exiting = shared->given.moment == Moment::ExitingInCallback;
    if (ended != (exiting ? kExitValue : PTHREAD_CANCELED)) {
        _exit(kEndedOtherwise);
    }
    _exit(openDescriptors() == before ? 0 : kDescriptorsLeft);
}

// What became of the child: empty when it ended as it should.
std::string childFault(int status)
{
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status) == SIGALRM ? "the thread never ended"
                                           : "the process died of signal " + std::to_string(WTERMSIG(status));
    }
    switch (WEXITSTATUS(status)) {
    case 0:
        return "";
    case kEndedOtherwise:
        return "the thread did not end as cancelled or exited";
    case kDescriptorsLeft:
        return "descriptors were left open";
    case kSetUpFailed:
        return "the case could not be set up";
    default:
        return "the child exited with " + std::to_string(WEXITSTATUS(status));
    }
}

std::vector<Case> casesOf(Call call)
{
    std::vector<Case> cases;
    for (const Api api : {Api::C, Api::Cpp}) {
        for (const Moment moment :
             {Moment::ReadingInput, Moment::WaitingInCallback, Moment::BusyInCallback, Moment::ExitingInCallback}) {
            if (call == Call::Rows && moment == Moment::ReadingInput) {
                continue;
            }
            for (const std::int32_t threads : {1, 4}) {
                cases.push_back(Case{api, call, moment, threads});
            }
        }
    }
    return cases;
}

std::string traceOf(const Case& given)
{
    return std::string(nameOf(given.api)) + " " + nameOf(given.call) + ", " + nameOf(given.moment) + ", " +
           std::to_string(given.threads) + " threads";
}

// Runs one case in a child; the fault, or empty.
std::string runCase(Shared& state, const std::string& inputBytes)
{
    shared = &state;
    const pid_t child = fork();
    if (child == 0) {
        runChild(inputBytes);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return "fork failed";
    }
    return childFault(status);
}

TEST(ThreadCancel, AThreadEndedInsideAFileCallEndsSoAndKeepsTheOldOutput)
{
    const Image picture = makeImage(kWidth, kHeight, BmpFixture{}.pixelAt);
    const std::string bytes = bmpBytesOf(picture);
    ASSERT_LT(bytes.size(), 65536U);
    const std::string old = "the old output, not a picture\n";
    for (const Case& given : casesOf(Call::File)) {
        SCOPED_TRACE(traceOf(given));
        const TempDir dir;
        Shared state;
        state.given = given;
        state.output = dir.file("out.bmp");
        writeFile(state.output, old);
        if (given.moment == Moment::ReadingInput) {
            state.input = dir.file("in.fifo");
            ASSERT_EQ(mkfifo(state.input.c_str(), 0600), 0);
        } else {
            state.input = dir.file("in.bmp");
            writeFile(state.input, bytes);
        }
        EXPECT_EQ(runCase(state, bytes), "");
        EXPECT_EQ(readFile(state.output), old);
        std::vector<std::string> names = listDirectory(dir.path());
        std::sort(names.begin(), names.end());
        const std::string inputName = given.moment == Moment::ReadingInput ? "in.fifo" : "in.bmp";
        EXPECT_EQ(names, (std::vector<std::string>{inputName, "out.bmp"})) << "a temporary file stayed";
    }
}

TEST(ThreadCancel, AThreadEndedInsideARowsCallEndsSo)
{
    for (const Case& given : casesOf(Call::Rows)) {
        SCOPED_TRACE(traceOf(given));
        Shared state;
        state.given = given;
        state.pixels.assign(std::size_t{3} * kWidth * kHeight, 99);
        EXPECT_EQ(runCase(state, ""), "");
    }
}

// A thread that holds its own cancellation off goes through the call as if
// no cancel had come, and finds its state and type as it left them.
struct HeldRun {
    bool viaC = false;
    std::string input;
    std::string output;
    bool ok = false;
    int state = -1;
    int type = -1;
};

void* rotateWithCancellationOff(void* given)
{
    auto& run = *static_cast<HeldRun*>(given);
    int ignored = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &ignored);
    pthread_cancel(pthread_self());
    if (run.viaC) {
        run.ok = veerix_rotate_file(30, run.input.c_str(), run.output.c_str(), nullptr) == VEERIX_OK;
    } else {
        run.ok = rotateFile(30, run.input.c_str(), run.output.c_str()).ok();
    }
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &run.type);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &run.state);
    return nullptr;
}

TEST(ThreadCancel, AThreadThatHoldsItsCancellationOffFinishesTheCallAndKeepsItsState)
{
    const TempDir dir;
    const Image picture = makeImage(kWidth, kHeight, BmpFixture{}.pixelAt);
    writeFile(dir.file("in.bmp"), bmpBytesOf(picture));
    for (const bool viaC : {false, true}) {
        SCOPED_TRACE(viaC ? "C" : "C++");
        HeldRun run{viaC, dir.file("in.bmp"), dir.file(viaC ? "c.bmp" : "cpp.bmp")};
        pthread_t thread{};
        ASSERT_EQ(pthread_create(&thread, nullptr, rotateWithCancellationOff, &run), 0);
        void* ended = PTHREAD_CANCELED;
        pthread_join(thread, &ended);
        EXPECT_EQ(ended, nullptr);  // it ran to its end, the cancel still pending
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.state, PTHREAD_CANCEL_DISABLE);
        EXPECT_EQ(run.type, PTHREAD_CANCEL_ASYNCHRONOUS);
        BmpPixels written;
        EXPECT_EQ(loadBmpPixels(run.output.c_str(), written), LoadFailure::None);
    }
}

}  // namespace
}  // namespace veerix::testing
