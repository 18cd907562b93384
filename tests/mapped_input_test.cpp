// The command's input read through a mapping: what the mapping shows, past
// the file's end too; a page cut from the file under it; the SIGBUS handler's
// chain to the one before it; a rotation whose input changes under it; the
// outputs that must be written from a read copy instead; and the command's
// bytes for files whose pixels end at a page's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/mapped_rotation.h"
#include "save_support.h"
#include "system/mapped_input.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

namespace fs = std::filesystem;

std::size_t pageSize()
{
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Bytes of which none is 0, so that a page read as zeros shows.
std::string patternBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<char>(1 + (k * 131 + 7) % 251);
    }
    return bytes;
}

// Whether this process holds a mapping of the file at path now.
bool mapsFile(const std::string& path)
{
    const std::string wanted = fs::canonical(path).string();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= wanted.size() && line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0) {
            return true;
        }
    }
    return false;
}

// The rotation of a BMP file's bytes through the in-memory call: the oracle
// for what the command must write, read by another way.
std::string rotatedInMemory(double degrees, const std::string& bmp, const Settings& settings)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bmp.data());
    std::int32_t width = 0;
    std::int32_t height = 0;
    CanvasSize canvas;
    if (!bmpSize(bytes, bmp.size(), width, height).ok() || !canvasSize(degrees, width, height, canvas).ok()) {
        return "";
    }
    std::string out(static_cast<std::size_t>(canvas.bmpFileBytes), '\0');
    std::size_t written = 0;
    const Result result = rotateBmp(degrees, bytes, bmp.size(), reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                                    written, settings);
    return result.ok() && written == out.size() ? out : "";
}

std::string successOutput()
{
    return bannerLine() + "Rotating " + std::string(46, '*') + "\n\r";
}

TEST(MappedInput, ShowsTheFileAndZerosPastItsEnd)
{
    installMappedInputFaultHandler();
    const std::size_t page = pageSize();
    TempDir dir;
    const std::string path = dir.file("in");
    constexpr std::size_t kLargePage = std::size_t{2} << 20;
    for (const std::size_t size :
         {std::size_t{1}, page - 1, page, 2 * page, 3 * page + 17, kLargePage, kLargePage + page + 5}) {
        SCOPED_TRACE(::testing::Message() << size << " bytes");
        const std::string bytes = patternBytes(size);
        writeFile(path, bytes);
        const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        {
            MappedInput mapping;
            ASSERT_TRUE(mapping.map(descriptor, size));
            ASSERT_EQ(mapping.size(), size);
            const auto* first = reinterpret_cast<const char*>(mapping.bytes());
            EXPECT_EQ(std::string(first, size), bytes);
            // A page of zeros follows the last byte, wherever it ends: a
            // word loaded at the last pixel never faults.
            EXPECT_EQ(std::string(first + size, page), std::string(page, '\0'));
            EXPECT_FALSE(mapping.faulted());
            // From 2 MiB on the file starts on a 2 MiB boundary, where the
            // kernel may map its cached 2 MiB pieces whole.
            if (size >= kLargePage) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % kLargePage, 0U);
            }
            // The handler knows one range at a time.
            MappedInput second;
            EXPECT_FALSE(second.map(descriptor, size));
            EXPECT_TRUE(mapsFile(path));
        }
        EXPECT_FALSE(mapsFile(path)) << "the mapping outlived its holder";
        close(descriptor);
    }
    // An empty file has nothing to map; the reader gives it its report.
    writeFile(path, "");
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    MappedInput mapping;
    EXPECT_FALSE(mapping.map(descriptor, 0));
    EXPECT_EQ(mapping.bytes(), nullptr);
    close(descriptor);
}

TEST(MappedInput, APageCutFromTheFileReadsZerosAndIsNoted)
{
    installMappedInputFaultHandler();
    const std::size_t page = pageSize();
    TempDir dir;
    const std::string path = dir.file("in");
    const std::string bytes = patternBytes(3 * page);
    writeFile(path, bytes);
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    MappedInput mapping;
    ASSERT_TRUE(mapping.map(descriptor, bytes.size()));
    const volatile std::uint8_t* seen = mapping.bytes();
    EXPECT_EQ(seen[2 * page + 5], static_cast<std::uint8_t>(bytes[2 * page + 5]));
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    // The pages past the cut are gone from the file: each read there faults
    // once and then finds the zeros put in its place.
    EXPECT_EQ(seen[2 * page + 5], 0);
    EXPECT_EQ(seen[page], 0);
    EXPECT_TRUE(mapping.faulted());
    EXPECT_EQ(seen[50], static_cast<std::uint8_t>(bytes[50]));
    close(descriptor);
}

// How a child that holds a mapping meets a SIGBUS, and what it ends with.
enum class Earlier { None, Plain, WithInfo };
enum class Fault { InsideTheMapping, OutsideIt, Sent };

void exitFromPlainHandler(int)
{
    _exit(42);
}

void exitFromInfoHandler(int, siginfo_t*, void*)
{
    _exit(43);
}

// Runs in a forked child: the earlier handler, ours over it, a mapping
// held, then the fault. Returns only where the fault was taken in stride.
[[noreturn]] void meetBusError(Earlier earlier, Fault fault, const std::string& held, const std::string& other)
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    if (earlier == Earlier::Plain) {
        action.sa_handler = exitFromPlainHandler;
    } else if (earlier == Earlier::WithInfo) {
        action.sa_sigaction = exitFromInfoHandler;
        action.sa_flags = SA_SIGINFO;
    }
    if (sigaction(SIGBUS, &action, nullptr) != 0) {
        _exit(90);
    }
    installMappedInputFaultHandler();
    const int descriptor = open(held.c_str(), O_RDWR | O_CLOEXEC);
    MappedInput mapping;
    if (descriptor < 0 || !mapping.map(descriptor, 2 * pageSize())) {
        _exit(91);
    }
    const volatile std::uint8_t* inside = mapping.bytes();
    switch (fault) {
    case Fault::InsideTheMapping:
        if (ftruncate(descriptor, 0) != 0) {
            _exit(92);
        }
        _exit(inside[pageSize()] == 0 && mapping.faulted() ? 0 : 93);
    case Fault::OutsideIt: {
        // Another mapping of another file, cut short under it.
        const int second = open(other.c_str(), O_RDWR | O_CLOEXEC);
        void* elsewhere = second < 0 ? MAP_FAILED : mmap(nullptr, pageSize(), PROT_READ, MAP_SHARED, second, 0);
        if (elsewhere == MAP_FAILED || ftruncate(second, 0) != 0) {
            _exit(94);
        }
        const std::uint8_t value = *static_cast<const volatile std::uint8_t*>(elsewhere);
        _exit(value == 0 ? 95 : 96);
    }
    case Fault::Sent:
        raise(SIGBUS);
        _exit(97);
    }
    _exit(98);
}

TEST(MappedInput, ABusErrorItDoesNotOwnGoesToTheHandlerBefore)
{
    struct Case {
        const char* name;
        Earlier earlier;
        Fault fault;
        int exitStatus;  // or -1: killed by SIGBUS
    };
    const Case cases[] = {
        {"a cut inside the mapping is covered, whatever came before", Earlier::Plain, Fault::InsideTheMapping, 0},
        {"a cut inside the mapping, nothing before", Earlier::None, Fault::InsideTheMapping, 0},
        {"a fault elsewhere, a plain handler before", Earlier::Plain, Fault::OutsideIt, 42},
        {"a fault elsewhere, a handler taking siginfo before", Earlier::WithInfo, Fault::OutsideIt, 43},
        {"a fault elsewhere, nothing before: the process dies of it", Earlier::None, Fault::OutsideIt, -1},
        {"a SIGBUS sent, a plain handler before", Earlier::Plain, Fault::Sent, 42},
        {"a SIGBUS sent, nothing before: the process dies of it", Earlier::None, Fault::Sent, -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("held"), patternBytes(2 * pageSize()));
        writeFile(dir.file("other"), patternBytes(pageSize()));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            meetBusError(c.earlier, c.fault, dir.file("held"), dir.file("other"));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.exitStatus >= 0) {
            ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), SIGBUS);
        }
    }
}

// The changes a rotation's input may undergo while it is rotated, each
// made from the progress report, with one thread so that bands remain to
// be read after the first report.
enum class Change { CutShort, CutThenMendedUnseen, RewrittenInPlace };

TEST(MappedRotation, AnInputChangedUnderTheRotationKeepsTheOldOutput)
{
    installMappedInputFaultHandler();
    struct Case {
        const char* name;
        Change change;
        Cause cause;
    };
    const Case cases[] = {
        {"cut short", Change::CutShort, Cause::InputChangedWhileReading},
        // Size, inode and modification time are as they were: only the
        // faults tell that zeros were read.
        {"cut, then grown back with its time set back", Change::CutThenMendedUnseen, Cause::InputReadError},
        {"rewritten in place, its size kept", Change::RewrittenInPlace, Cause::InputChangedWhileReading},
    };
    const std::string bmp = makeBmp(BmpFixture{.width = 1200, .height = 900});
    const std::string previous = makeBmp(BmpFixture{.width = 2, .height = 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string input = dir.file("in.bmp");
        const std::string output = dir.file("out.bmp");
        writeFile(input, bmp);
        writeFile(output, previous);
        // An old time, so that a write now moves it, however coarse the
        // file system's clock.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
        ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), old, 0), 0);
        int reports = 0;
        bool mapped = false;
        const auto change = [&] {
            ++reports;
            if (reports == 1) {
                mapped = mapsFile(input);
                if (c.change == Change::RewrittenInPlace) {
                    const int descriptor = open(input.c_str(), O_WRONLY | O_CLOEXEC);
                    EXPECT_EQ(pwrite(descriptor, "xyz", 3, static_cast<off_t>(bmp.size() / 2)), 3);
                    close(descriptor);
                } else {
                    EXPECT_EQ(truncate(input.c_str(), 1000), 0);
                }
            } else if (reports == 3 && c.change == Change::CutThenMendedUnseen) {
                EXPECT_EQ(truncate(input.c_str(), static_cast<off_t>(bmp.size())), 0);
                EXPECT_EQ(utimensat(AT_FDCWD, input.c_str(), old, 0), 0);
            }
            return true;
        };
        Progress progress;
        progress.advanced = [&change](std::int32_t, std::int32_t) { return change(); };
        const Result result =
            rotateMappedFile(30, input.c_str(), output.c_str(), apiSettings(Mode::Bilinear), progress);
        EXPECT_TRUE(mapped);
        EXPECT_GT(reports, 3) << "no band was left to read after the change";
        EXPECT_EQ(result.cause, c.cause) << describe(result);
        EXPECT_EQ(readFile(output), previous);
        EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    }
}

// Drains the reading end of a pipe, or a FIFO opened for reading once a
// writer comes, into bytes, on a thread of its own.
class Drain {
public:
    void start(int descriptor)
    {
        thread_ = std::thread([this, descriptor] { take(descriptor); });
    }
    void startFifo(const std::string& path)
    {
        fifo_ = path;
        thread_ = std::thread([this, path] { take(open(path.c_str(), O_RDONLY | O_CLOEXEC)); });
    }
    std::string finish()
    {
        if (!fifo_.empty()) {
            // A reader still waiting for a writer (one that never came) is let go.
            const int writer = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                close(writer);
            }
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        return bytes_;
    }

private:
    void take(int descriptor)
    {
        char buffer[1 << 16];
        ssize_t got = 0;
        while (descriptor >= 0 && (got = read(descriptor, buffer, sizeof buffer)) > 0) {
            bytes_.append(buffer, static_cast<std::size_t>(got));
        }
        if (descriptor >= 0) {
            close(descriptor);
        }
    }

    std::thread thread_;
    std::string fifo_;
    std::string bytes_;
};

TEST(MappedRotation, OnlyAReplacedOutputThatIsNotTheInputIsWrittenFromTheMapping)
{
    installMappedInputFaultHandler();
    struct Route {
        const char* name;
        // Makes the output and gives its path; where the bytes land (a path,
        // or empty for what the drain reads); a write end to close after the
        // call, or -1.
        std::function<std::string(const TempDir&, Drain&, int& writeEnd)> prepare;
        std::string landing;
        bool mapped;
        bool asNobody;
    };
    const std::vector<Route> routes = {
        {"a new file", [](const TempDir& d, Drain&, int&) { return d.file("out.bmp"); }, "out.bmp", true, false},
        {"an existing file",
         [](const TempDir& d, Drain&, int&) {
             writeFile(d.file("out.bmp"), "old");
             return d.file("out.bmp");
         },
         "out.bmp", true, false},
        {"a link to a new file",
         [](const TempDir& d, Drain&, int&) {
             EXPECT_EQ(symlink("target.bmp", d.file("link.bmp").c_str()), 0);
             return d.file("link.bmp");
         },
         "target.bmp", true, false},
        {"the input itself", [](const TempDir& d, Drain&, int&) { return d.file("in.bmp"); }, "in.bmp", false, false},
        {"a hard link to the input",
         [](const TempDir& d, Drain&, int&) {
             EXPECT_EQ(link(d.file("in.bmp").c_str(), d.file("same.bmp").c_str()), 0);
             return d.file("same.bmp");
         },
         "same.bmp", false, false},
        {"a symbolic link to the input",
         [](const TempDir& d, Drain&, int&) {
             EXPECT_EQ(symlink("in.bmp", d.file("link.bmp").c_str()), 0);
             return d.file("link.bmp");
         },
         "in.bmp", false, false},
        {"a FIFO",
         [](const TempDir& d, Drain& drain, int&) {
             EXPECT_EQ(mkfifo(d.file("pipe").c_str(), 0600), 0);
             drain.startFifo(d.file("pipe"));
             return d.file("pipe");
         },
         "", false, false},
        {"one of the process's descriptors (/proc/self/fd/N)",
         [](const TempDir&, Drain& drain, int& writeEnd) {
             int ends[2] = {-1, -1};
             EXPECT_EQ(pipe(ends), 0);
             drain.start(ends[0]);
             writeEnd = ends[1];
             return "/proc/self/fd/" + std::to_string(ends[1]);
         },
         "", false, false},
        {"a file in a folder nobody may write, written in place by nobody",
         [](const TempDir& d, Drain&, int&) {
             makeFolder(d.file("closed"), 0755);
             writeFileAs(d.file("closed/out.bmp"), "old", 0666);
             return d.file("closed/out.bmp");
         },
         "closed/out.bmp", false, true},
    };
    const std::string bmp = makeBmp(BmpFixture{.width = 300, .height = 200});
    const Settings settings = apiSettings(Mode::Bilinear);
    const std::string expected = rotatedInMemory(30, bmp, settings);
    ASSERT_FALSE(expected.empty());
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        if (route.asNobody && !runningAsRoot()) {
            std::printf("skipped: %s: needs root to run a child as nobody\n", route.name);
            continue;
        }
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string input = dir.file("in.bmp");
        writeFile(input, bmp);
        ASSERT_EQ(chmod(input.c_str(), 0644), 0);
        Drain drain;
        int writeEnd = -1;
        const std::string output = route.prepare(dir, drain, writeEnd);
        // The answer comes as a number, which a child running as nobody can give.
        const auto body = [&] {
            bool mapped = false;
            Progress progress;
            progress.started = [&mapped, &input](std::int32_t, std::int32_t) { mapped = mapsFile(input); };
            const Result result = rotateMappedFile(30, input.c_str(), output.c_str(), settings, progress);
            return !result.ok() ? 1 : mapped ? 2 : 3;
        };
        const int outcome = route.asNobody ? asNobody(body) : body();
        if (writeEnd >= 0) {
            close(writeEnd);
        }
        const std::string landed = drain.finish();
        EXPECT_EQ(outcome, route.mapped ? 2 : 3) << "1: failed, 2: mapped, 3: read";
        EXPECT_TRUE((route.landing.empty() ? landed : readFile(dir.file(route.landing))) == expected);
        EXPECT_EQ(temporaryFilesBelow(dir.path()), std::vector<std::string>{});
    }
}

// Files whose pixels end exactly at a page's end, with no padding after the
// last row's last pixel: the 4-byte load of that pixel reaches past the
// file, into the page the mapping keeps after it. The command writes what
// the in-memory call, which reads those rows another way, gives.
TEST(MappedCommand, PixelsEndingAtAPageEndRotateAsInMemory)
{
    struct Shape {
        std::int32_t width;
        std::int32_t height;
        std::uint32_t gap;  // bytes between the headers and the pixels
        bool topDown;
    };
    const Shape shapes[] = {
        {32, 42, 10, false},  // 64 + 96 x 42 = 4096
        {32, 42, 10, true},
        {24, 113, 2, false},  // 56 + 72 x 113 = 8192
        {24, 113, 2, true},
    };
    struct Run {
        std::vector<std::string> options;
        Settings settings;
    };
    const Colour background{10, 20, 30};
    const Colour blend{200, 100, 50};
    const Run runs[] = {
        {{"-m0"}, apiSettings(Mode::Nearest)},
        {{"-m1"}, apiSettings(Mode::Bilinear)},
        {{"-m2", "-b(10,20,30)", "-d(200,100,50)"}, apiSettings(Mode::Blend, background, blend)},
        {{"-m3", "-b(10,20,30)"}, apiSettings(Mode::ExceptBackground, background)},
    };
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    for (const Shape& shape : shapes) {
        const std::string bmp = makeBmp(BmpFixture{.width = shape.width,
                                                   .height = shape.height,
                                                   .topDown = shape.topDown,
                                                   .paletteBytes = shape.gap,
                                                   .padLastRow = false});
        ASSERT_EQ(bmp.size() % 4096, 0u) << shape.width << " x " << shape.height;
        writeFile(input, bmp);
        for (const char* angle : {"0", "90", "180", "270", "30", "-17.5"}) {
            for (const Run& run : runs) {
                SCOPED_TRACE(::testing::Message()
                             << shape.width << " x " << shape.height << (shape.topDown ? " top-down" : "") << ", "
                             << angle << " degrees, " << run.options.front());
                std::vector<std::string> words = {angle, input, output};
                words.insert(words.end(), run.options.begin(), run.options.end());
                const RunResult result = runVeerix(words);
                EXPECT_EQ(result.signal, 0);
                EXPECT_EQ(result.standardOutput, successOutput());
                EXPECT_TRUE(readFile(output) == rotatedInMemory(std::stod(angle), bmp, run.settings));
            }
        }
    }
}

// The input is held open until the last look, one descriptor more while
// the output is opened: where none is left for it, the run reads the input
// instead and needs no more descriptors than a read input does (standard
// input, output and error, then the input, and later the output's folder
// and its temporary file).
TEST(MappedCommand, ARunShortOfDescriptorsReadsTheInputInstead)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    const std::string bmp = makeBmp(BmpFixture{.width = 200, .height = 150});
    writeFile(input, bmp);
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        std::remove(output.c_str());
        if (replacing) {
            writeFile(output, "old");
        }
        const RunResult run = runVeerix({"30", input, output}, RunLimits{.openFiles = 5});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.standardOutput, successOutput());
        EXPECT_TRUE(readFile(output) == rotatedInMemory(30, bmp, apiSettings(Mode::Bilinear)));
        EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    }
}

}  // namespace
}  // namespace veerix::testing
