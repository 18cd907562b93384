// The test support's Windows side: scratch folders in the user's temporary
// folder, and the command started with CreateProcessW, its words passed as
// UTF-16.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "process_start_windows.h"
#include "system/wide_text_windows.h"
#include "test_support.h"

namespace veerix::testing {

namespace {

// One word of a command line, quoted so that the C runtime's parser (and
// CommandLineToArgvW) gives it back unchanged.
std::wstring quotedWord(const std::wstring& word)
{
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return word;
    }
    std::wstring quoted(1, L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');  // before the closing quote
    quoted.push_back(L'"');
    return quoted;
}

// Reads a pipe's end until every writer has closed it.
void drain(HANDLE pipe, std::string& into)
{
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        into.append(buffer, got);
    }
}

bool writeAllTo(HANDLE pipe, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (WriteFile(pipe, bytes.data() + done, piece, &put, nullptr) == 0 || put == 0) {
            return false;
        }
        done += put;
    }
    return true;
}

// Windows passes words as UTF-16 only: a byte that is not UTF-8 reaches the
// command as U+FFFD, as the system's own conversion makes it.
std::wstring wordAsUtf16(const std::string& word)
{
    if (word.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(word.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, word.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, word.data(), size, wide.data(), length);
    return wide;
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// A pipe whose one end (the child's) is inherited.
Pipe inheritedPipe(bool childReads)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Pipe pipe;
    if (CreatePipe(&pipe.read, &pipe.write, &inherit, 0) == 0) {
        throw std::runtime_error("CreatePipe failed");
    }
    SetHandleInformation(childReads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

}  // namespace

bool startProcess(const std::wstring& program, std::wstring& commandLine, DWORD flags, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& process, DWORD& error, const wchar_t* workingDirectory)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           workingDirectory, &startup, &process) != 0) {
            return true;
        }
        error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR) {
            return false;
        }
        Sleep(50);
    }
    return false;
}

std::filesystem::path utf8Path(const std::string& utf8)
{
    // The command's own conversion, \\?\ form included, so that the tests
    // reach the long paths it does.
    return std::filesystem::path(widePath(utf8.c_str()));
}

void closeDescriptor(int descriptor)
{
    _close(descriptor);
}

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size)
{
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const std::size_t pages = (size + page - 1) / page + 1;
    blockBytes_ = pages * page;
    block_ = VirtualAlloc(nullptr, blockBytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block_ == nullptr) {
        throw std::runtime_error("cannot allocate a guarded buffer");
    }
    auto* guard = static_cast<std::uint8_t*>(block_) + (pages - 1) * page;
    DWORD before = 0;
    if (VirtualProtect(guard, page, PAGE_NOACCESS, &before) == 0) {
        VirtualFree(block_, 0, MEM_RELEASE);
        throw std::runtime_error("cannot protect a guard page");
    }
    data_ = guard - size;
}

GuardedBuffer::~GuardedBuffer()
{
    VirtualFree(block_, 0, MEM_RELEASE);
}

TempDir::TempDir()
{
    wchar_t folder[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0) {
        throw std::runtime_error("cannot find the temporary folder");
    }
    std::random_device noise;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = std::wstring(folder) + L"veerix-test-" + std::to_wstring(noise());
        if (CreateDirectoryW(name.c_str(), nullptr) != 0) {
            path_ = utf8FromWide(name.c_str());
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

TempDir::~TempDir()
{
    std::error_code error;
    std::filesystem::remove_all(utf8Path(path_), error);  // a leftover harms no test
}

std::string whyNoAddressSpaceLimit()
{
    return "Windows has no address-space limit for a process; the POSIX builds run this test";
}

RunResult runVeerix(const std::vector<std::string>& words, const RunLimits& limits)
{
    if (limits.fileSizeBytes != 0 || limits.addressSpaceBytes != 0 || limits.openFiles != 0 || limits.user != 0) {
        throw std::runtime_error("limits and other users need POSIX; the test should have skipped");
    }
    const std::wstring program = widePath(VEERIX_BINARY);
    std::wstring commandLine = quotedWord(program);
    for (const std::string& word : words) {
        commandLine += L' ';
        commandLine += quotedWord(wordAsUtf16(word));
    }

    const bool feeding = !limits.standardInput.empty() || limits.endlessInput;
    const Pipe out = inheritedPipe(false);
    const Pipe err = inheritedPipe(false);
    Pipe in;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (feeding) {
        in = inheritedPipe(true);
    } else {
        in.read =
            CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION process{};
    DWORD startError = ERROR_SUCCESS;
    const std::wstring folder =
        limits.workingDirectory.empty() ? std::wstring() : widePath(limits.workingDirectory.c_str());
    const bool started =
        startProcess(program, commandLine, 0, startup, process, startError, folder.empty() ? nullptr : folder.c_str());
    // Only the child holds its ends now: the readers see the end of the
    // streams when it ends.
    CloseHandle(out.write);
    CloseHandle(err.write);
    CloseHandle(in.read);
    if (!started) {
        CloseHandle(out.read);
        CloseHandle(err.read);
        if (in.write != nullptr) {
            CloseHandle(in.write);
        }
        throw std::runtime_error("CreateProcessW failed: error " + std::to_string(startError));
    }
    CloseHandle(process.hThread);

    RunResult result;
    std::thread outReader([&] { drain(out.read, result.standardOutput); });
    std::thread errReader([&] { drain(err.read, result.standardError); });
    std::thread feeder;
    if (feeding) {
        feeder = std::thread([&limits, pipe = in.write] {
            static const std::string zeros(1 << 16, '\0');
            if (writeAllTo(pipe, limits.standardInput)) {
                while (limits.endlessInput && writeAllTo(pipe, zeros)) {
                }
            }
            CloseHandle(pipe);
        });
    }
    const DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(limits.timeoutSeconds) * DWORD{1000});
    const bool killed = waited != WAIT_OBJECT_0;
    if (killed) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    outReader.join();
    errReader.join();
    if (feeder.joinable()) {
        feeder.join();
    }
    CloseHandle(out.read);
    CloseHandle(err.read);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // An exception's status (0xC0000005 and the like) is Windows' death by a
    // signal: kept as the "signal", so that a crash never passes for an exit.
    if (!killed && code < 0xC0000000u) {
        result.exitStatus = static_cast<int>(code);
    } else {
        result.signal = killed ? -1 : static_cast<int>(code);
    }
    return result;
}

CapturedStdout::CapturedStdout()
{
    std::fflush(stdout);
    file_ = memoryFile(std::string());
    saved_ = _dup(_fileno(stdout));
    _dup2(file_, _fileno(stdout));
    // The bytes as printed, with no "\n" turned into "\r\n".
    savedMode_ = _setmode(_fileno(stdout), _O_BINARY);
}

CapturedStdout::~CapturedStdout()
{
    std::fflush(stdout);
    _dup2(saved_, _fileno(stdout));
    _setmode(_fileno(stdout), savedMode_);
    _close(saved_);
    _close(file_);
}

std::string CapturedStdout::take()
{
    std::fflush(stdout);
    // The descriptor shares its position with standard output: it is read
    // from where the last take ended up to the end, where it stays.
    const long long end = _lseeki64(file_, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(end - taken_), '\0');
    _lseeki64(file_, taken_, SEEK_SET);
    std::size_t done = 0;
    while (done < text.size()) {
        const int got = _read(file_, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (got <= 0) {
            throw std::runtime_error("cannot read captured output");
        }
        done += static_cast<std::size_t>(got);
    }
    taken_ = end;
    return text;
}

// The commands started inherit the system's environment block, where a
// variable may be empty (the C runtime's _putenv_s would remove it).
int setenv(const char* name, const char* value, int overwrite)
{
    if (overwrite == 0 && GetEnvironmentVariableA(name, nullptr, 0) != 0) {
        return 0;
    }
    return SetEnvironmentVariableA(name, value) != 0 ? 0 : -1;
}

int unsetenv(const char* name)
{
    return SetEnvironmentVariableA(name, nullptr) != 0 ? 0 : -1;
}

GuardedBlock::GuardedBlock(std::size_t bytes) : size_(bytes)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const std::size_t dataBytes = (bytes + page - 1) / page * page;
    mappingBytes_ = dataBytes + page;
    mapping_ = VirtualAlloc(nullptr, mappingBytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (mapping_ == nullptr) {
        throw std::runtime_error("cannot map a guarded block");
    }
    auto* start = static_cast<std::uint8_t*>(mapping_);
    DWORD previous = 0;
    if (VirtualProtect(start + dataBytes, page, PAGE_NOACCESS, &previous) == 0) {
        VirtualFree(mapping_, 0, MEM_RELEASE);
        throw std::runtime_error("cannot guard a block");
    }
    data_ = start + dataBytes - bytes;
}

GuardedBlock::~GuardedBlock()
{
    if (mapping_ != nullptr) {
        VirtualFree(mapping_, 0, MEM_RELEASE);
    }
}

}  // namespace veerix::testing
