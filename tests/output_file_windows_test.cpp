// What the output file does on Windows beyond what the POSIX tests show:
// devices are written directly, a read-only file is refused, a full table
// of file numbers is told apart from other failures, an existing
// file keeps its attributes when it is replaced, Ctrl-C and Ctrl-Break
// remove the temporary file, a Ctrl-C once the commit has begun (or after
// it) lets the run finish; and the processors counted for VEERIX_THREADS=0
// are the process's affinity mask. Windows builds only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format/bmp_reader.h"
#include "process_start_windows.h"
#include "system/output_file.h"
#include "system/processors.h"
#include "system/wide_text_windows.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

const std::string kProgressLine = "Rotating " + std::string(46, '*') + "\n\r";

DWORD attributesOf(const std::string& path)
{
    return GetFileAttributesW(widePath(path.c_str()).c_str());
}

bool setAttributes(const std::string& path, DWORD attributes)
{
    return SetFileAttributesW(widePath(path.c_str()).c_str(), attributes) != 0;
}

void expectNoTemporaryFile(const std::string& folder)
{
    for (const std::string& name : listDirectory(folder)) {
        EXPECT_EQ(name.find("Veerix-partial"), std::string::npos) << "left in " << folder << ": " << name;
    }
}

// NUL is a device: written to, never replaced by a file of that name.
TEST(WindowsOutput, DevicesAreWrittenDirectly)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 30, .height = 20}));
    const std::string before = std::filesystem::current_path().string();
    for (const char* device : {"NUL", "nul", "\\\\.\\NUL"}) {
        SCOPED_TRACE(device);
        const RunResult run = runVeerix({"30", dir.file("in.bmp"), device});
        EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
        EXPECT_EQ(run.standardError, "");
    }
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
    expectNoTemporaryFile(before);
}

// A read-only output is refused, as a plain write refuses it, though the
// folder would let the command replace it; the file keeps its bytes.
TEST(WindowsOutput, AReadOnlyFileIsRefusedAndKept)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 30, .height = 20}));
    const std::string output = dir.file("out.bmp");
    const std::string previous = makeBmp(BmpFixture{.width = 2, .height = 2});
    writeFile(output, previous);
    ASSERT_TRUE(setAttributes(output, FILE_ATTRIBUTE_READONLY));
    ASSERT_NE(attributesOf(output) & FILE_ATTRIBUTE_READONLY, 0u) << "the system keeps no read-only attribute here";
    const RunResult run = runVeerix({"30", dir.file("in.bmp"), output});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, bannerLine() + saveReport(output, SaveFailure::PermissionDenied));
    EXPECT_EQ(run.standardError, "");
    EXPECT_TRUE(readFile(output) == previous);
    EXPECT_NE(attributesOf(output) & FILE_ATTRIBUTE_READONLY, 0u);
    expectNoTemporaryFile(dir.path());
    setAttributes(output, FILE_ATTRIBUTE_NORMAL);  // so that the scratch folder can go
}

// A replaced file keeps what Windows keeps of it: here the hidden
// attribute. The picture is the new one, and nothing stays beside it.
TEST(WindowsOutput, AReplacedFileKeepsItsAttributes)
{
    TempDir dir;
    const std::string picture = makeBmp(BmpFixture{.width = 30, .height = 20});
    writeFile(dir.file("in.bmp"), picture);
    ASSERT_EQ(runVeerix({"30", dir.file("in.bmp"), dir.file("fresh.bmp")}).exitStatus, 0);
    const std::string expected = readFile(dir.file("fresh.bmp"));
    EXPECT_EQ(attributesOf(dir.file("fresh.bmp")) & FILE_ATTRIBUTE_HIDDEN, 0u) << "a new output is not hidden";
    const std::string output = dir.file("out.bmp");
    writeFile(output, makeBmp(BmpFixture{.width = 2, .height = 2}));
    ASSERT_TRUE(setAttributes(output, FILE_ATTRIBUTE_HIDDEN));
    ASSERT_NE(attributesOf(output) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the system keeps no hidden attribute here";
    const RunResult run = runVeerix({"30", dir.file("in.bmp"), output});
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
    EXPECT_TRUE(readFile(output) == expected);
    EXPECT_NE(attributesOf(output) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the replaced file lost its hidden attribute";
    expectNoTemporaryFile(dir.path());
}

// The input as output: read whole first, then replaced.
TEST(WindowsOutput, TheInputMayBeTheOutput)
{
    TempDir dir;
    const std::string path = dir.file("same.bmp");
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 30, .height = 20}));
    writeFile(path, readFile(dir.file("in.bmp")));
    ASSERT_EQ(runVeerix({"30", dir.file("in.bmp"), dir.file("expected.bmp")}).exitStatus, 0);
    const RunResult run = runVeerix({"30", path, path});
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
    EXPECT_TRUE(readFile(path) == readFile(dir.file("expected.bmp")));
    expectNoTemporaryFile(dir.path());
}

// The C runtime's table of file numbers, full: neither the input nor the
// output can be given one, and each says so (the table holds some thousands,
// so the test fills it rather than lowering a limit Windows does not have).
// Nothing is left in the folder, and the old output keeps its bytes.
TEST(WindowsOutput, NoFileNumberLeftSaysSo)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 5, .height = 3}));
    const std::string previous = makeBmp(BmpFixture{.width = 2, .height = 2});
    writeFile(output, previous);
    const int source = _wopen(widePath(input.c_str()).c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(source, 0);
    std::vector<int> taken;
    int copy = -1;
    while (taken.size() < 100000 && (copy = _dup(source)) >= 0) {
        taken.push_back(copy);
    }
    BmpPixels rows;
    const LoadFailure read = loadBmpPixels(input.c_str(), rows);
    OutputFile replaced;
    const SaveFailure replacing = openOutputFile(output.c_str(), replaced);
    OutputFile made;
    const SaveFailure making = openOutputFile(dir.file("new.bmp").c_str(), made);
    for (const int number : taken) {
        _close(number);
    }
    _close(source);
    ASSERT_LT(copy, 0) << "the C runtime gave " << taken.size() << " file numbers and wanted to give more";
    EXPECT_EQ(read, LoadFailure::TooManyOpenFiles);
    EXPECT_EQ(replacing, SaveFailure::TooManyOpenFiles);
    EXPECT_EQ(making, SaveFailure::TooManyOpenFiles);
    EXPECT_TRUE(readFile(output) == previous);
    std::vector<std::string> left = listDirectory(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

BOOL WINAPI ignoreConsoleEvent(DWORD)
{
    return TRUE;  // the test process lives on; only the command is ended
}

// Ctrl-C or Ctrl-Break while a program writes output (in folder), which held
// previous: the temporary file goes, the old output stays, and the program
// ends with STATUS_CONTROL_C_EXIT. The program runs in a console of its own,
// which the test joins to send the event; the event comes once the temporary
// file is there, so the handler always has one to remove.
// False, with nothing checked, when the system cannot send the event.
bool eventEndsTheProgramCleanly(DWORD event, const std::wstring& program, std::wstring commandLine,
                                const std::string& folder, const std::string& output, const std::string& previous)
{
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul;
        startup.hStdOutput = nul;
        startup.hStdError = nul;
        PROCESS_INFORMATION process{};
        // Ctrl-Break goes to the command's own process group; Ctrl-C to all
        // of the console (a new group would start with Ctrl-C ignored).
        const DWORD flags = CREATE_NEW_CONSOLE | (event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0);
        DWORD startError = 0;
        if (!startProcess(program, commandLine, flags, startup, process, startError)) {
            ADD_FAILURE() << "CreateProcessW failed: error " << startError;
            CloseHandle(nul);
            return true;
        }
        CloseHandle(nul);
        CloseHandle(process.hThread);
        bool writing = false;
        for (int waited = 0; waited < 60000 && !writing; ++waited) {
            for (const std::string& name : listDirectory(folder)) {
                writing = writing || name.find("Veerix-partial") != std::string::npos;
            }
            if (!writing && WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
                break;
            }
        }
        EXPECT_TRUE(writing) << "the command ended, or never made its temporary file";
        FreeConsole();
        EXPECT_NE(AttachConsole(process.dwProcessId), 0);
        SetConsoleCtrlHandler(ignoreConsoleEvent, TRUE);
        const DWORD group = event == CTRL_BREAK_EVENT ? process.dwProcessId : 0;
        if (GenerateConsoleCtrlEvent(event, group) == 0) {
            const DWORD error = GetLastError();
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            CloseHandle(process.hProcess);
            FreeConsole();
            SetConsoleCtrlHandler(ignoreConsoleEvent, FALSE);
            std::printf("GenerateConsoleCtrlEvent(%lu): error %lu\n", event, error);
            return false;
        }
        DWORD status = 0;
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hProcess);
        FreeConsole();
        SetConsoleCtrlHandler(ignoreConsoleEvent, FALSE);
        EXPECT_EQ(status, 0xC000013Au);
        EXPECT_TRUE(readFile(output) == previous) << "the old output did not stay";
        expectNoTemporaryFile(folder);
    }
    return true;
}

// The command, turning a large picture over out.bmp.
bool eventEndsTheCommandCleanly(DWORD event)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 5000, .height = 4000}));
    const std::string previous = makeBmp(BmpFixture{.width = 2, .height = 2});
    writeFile(output, previous);
    const std::wstring program = widePath(VEERIX_BINARY);
    std::wstring commandLine =
        L"Veerix.exe 30 \"" + widePath(input.c_str()) + L"\" \"" + widePath(output.c_str()) + L"\"";
    return eventEndsTheProgramCleanly(event, program, commandLine, dir.path(), output, previous);
}

TEST(WindowsConsoleEvents, CtrlCRemovesTheTemporaryFile)
{
    EXPECT_TRUE(eventEndsTheCommandCleanly(CTRL_C_EVENT)) << "Ctrl-C could not be sent";
}

TEST(WindowsConsoleEvents, CtrlBreakRemovesTheTemporaryFile)
{
    if (!eventEndsTheCommandCleanly(CTRL_BREAK_EVENT)) {
        // Wine 8 sends Ctrl-C but not Ctrl-Break (error 6); the handler
        // treats both alike.
        GTEST_SKIP() << "this system cannot send Ctrl-Break to a process group";
    }
}

// The folder the test below writes in, when this test program is its parent.
constexpr char kSecondOutputFolder[] = "VEERIX_TEST_SECOND_OUTPUT_FOLDER";

// A second output of the same process, opened after the first one's commit
// has succeeded, is guarded again: Ctrl-C while it is written removes its
// temporary file and ends the process, though the first commit left the run
// done. The child is this test program running the test below; its first
// output is in a subfolder, so that only the second one's temporary file is
// seen.
TEST(WindowsConsoleEvents, ASecondOutputIsGuardedAfterTheFirstCommit)
{
    TempDir dir;
    std::filesystem::create_directory(widePath(dir.file("first").c_str()));
    const std::string output = dir.file("out.bmp");
    const std::string previous = makeBmp(BmpFixture{.width = 2, .height = 2});
    writeFile(output, previous);
    std::wstring self(32768, L'\0');  // Windows' longest path
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    ASSERT_FALSE(self.empty());
    std::wstring commandLine = L"veerix_tests.exe --gtest_filter=WindowsConsoleEvents.SecondOutputChildWaitsForCtrlC";
    SetEnvironmentVariableW(widePath(kSecondOutputFolder).c_str(), widePath(dir.path().c_str()).c_str());
    const bool sent = eventEndsTheProgramCleanly(CTRL_C_EVENT, self, commandLine, dir.path(), output, previous);
    SetEnvironmentVariableW(widePath(kSecondOutputFolder).c_str(), nullptr);
    EXPECT_TRUE(sent) << "Ctrl-C could not be sent";
}

// The child of the test above: commits a first output, then writes part of
// out.bmp and waits to be ended. Living on until the wait is over, it ends
// with 0, which fails the parent.
TEST(WindowsConsoleEvents, SecondOutputChildWaitsForCtrlC)
{
    const char* const folder = std::getenv(kSecondOutputFolder);
    if (folder == nullptr) {
        GTEST_SKIP() << "run only by ASecondOutputIsGuardedAfterTheFirstCommit";
    }
    installOutputSignalHandlers();
    const std::string picture = makeBmp(BmpFixture{.width = 3, .height = 2});
    const std::string first = std::string(folder) + "/first/out.bmp";
    writeFile(first, "the old picture");
    OutputFile file;
    ASSERT_EQ(openOutputFile(first.c_str(), file), SaveFailure::None);
    ASSERT_EQ(writeOutputFile(file, picture.data(), picture.size()), SaveFailure::None);
    ASSERT_EQ(commitOutputFile(file), SaveFailure::None);
    const std::string second = std::string(folder) + "/out.bmp";
    OutputFile next;
    ASSERT_EQ(openOutputFile(second.c_str(), next), SaveFailure::None);
    ASSERT_EQ(next.kind(), OutputKind::Replace);
    ASSERT_EQ(writeOutputFile(next, picture.data(), picture.size() / 2), SaveFailure::None);
    for (int waited = 0; waited < 300; ++waited) {
        Sleep(100);
    }
    abandonOutputFile(next);
}

std::atomic<bool> eventArrived{false};
bool eventSent = false;

// Registered after the command's handler, so called before it: it notes the
// event and hands it on.
BOOL WINAPI noteConsoleEvent(DWORD)
{
    eventArrived.store(true);
    return FALSE;
}

// Ctrl-C to this process's own console, and a wait until the handlers have
// seen it; as the commit's hook, before the move goes on.
void pressCtrlC()
{
    eventSent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    for (int waited = 0; eventSent && !eventArrived.load() && waited < 10000; ++waited) {
        Sleep(1);
    }
    Sleep(100);  // the command's handler runs right after the note
}

// Once the commit has begun the run is done: a Ctrl-C then no longer ends
// the process, and the picture goes into place. A handler that ended the
// process here would end this test's process, which fails the test. The
// Ctrl-C comes during the commit (its hook), or after it has succeeded and
// before the process ends.
void ctrlCLetsTheRunFinish(bool duringTheCommit)
{
    FreeConsole();
    if (AllocConsole() == 0) {
        GTEST_SKIP() << "this system gives the test no console of its own";
    }
    installOutputSignalHandlers();
    SetConsoleCtrlHandler(noteConsoleEvent, TRUE);
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    writeFile(path, "the old picture");
    const std::string picture = makeBmp(BmpFixture{.width = 3, .height = 2});
    OutputFile file;
    ASSERT_EQ(openOutputFile(path.c_str(), file), SaveFailure::None);
    ASSERT_EQ(file.kind(), OutputKind::Replace);
    ASSERT_EQ(writeOutputFile(file, picture.data(), picture.size()), SaveFailure::None);
    outputCommitBeganHook = duringTheCommit ? pressCtrlC : nullptr;
    const SaveFailure committed = commitOutputFile(file);
    outputCommitBeganHook = nullptr;
    if (!duringTheCommit) {
        pressCtrlC();
    }
    if (!eventSent) {
        GTEST_SKIP() << "this system cannot send Ctrl-C to the test's console";
    }
    EXPECT_TRUE(eventArrived.load()) << "the Ctrl-C was sent but never arrived";
    EXPECT_EQ(committed, SaveFailure::None);
    EXPECT_TRUE(readFile(path) == picture) << "the picture is not in place";
    expectNoTemporaryFile(dir.path());
}

TEST(WindowsConsoleEvents, CtrlCOnceTheCommitHasBegunLetsTheRunFinish)
{
    ctrlCLetsTheRunFinish(true);
}

// The picture is in place: the exit status must say so (0), so a Ctrl-C
// between the commit and the end of the process is held back too.
TEST(WindowsConsoleEvents, CtrlCAfterTheCommitLetsTheRunFinish)
{
    ctrlCLetsTheRunFinish(false);
}

TEST(WindowsThreads, TheProcessorsCountedAreTheAffinityMasks)
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_NE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system), 0);
    EXPECT_EQ(usableProcessorCount(), std::popcount(static_cast<unsigned long long>(process)));
    const DWORD_PTR lowest = process & (~process + 1);
    if (process == lowest || SetProcessAffinityMask(GetCurrentProcess(), lowest) == 0) {
        GTEST_SKIP() << "the mask cannot be narrowed here (one processor, or the system refuses)";
    }
    DWORD_PTR narrowed = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &narrowed, &system);
    const std::int32_t counted = usableProcessorCount();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    if (narrowed != lowest) {
        GTEST_SKIP() << "the system accepted the narrower mask but does not report it";
    }
    EXPECT_EQ(counted, 1);
}

}  // namespace
}  // namespace veerix::testing
