// The output file on Windows, with the same promises as on POSIX
// (system/output_file.h):
// - Replace: a new name, or an existing regular file, is written under a
//   temporary name in the same folder (".<name>.Veerix-partial-XXXXXX") and
//   moved over the name once every byte and the close have succeeded. An
//   existing file is replaced with ReplaceFileW, which keeps its attributes,
//   owner and ACL, as the POSIX side keeps owner and mode; a new one is moved
//   into place with MoveFileExW(MOVEFILE_REPLACE_EXISTING). Neither flushes
//   to the disk (no MOVEFILE_WRITE_THROUGH): the durability is what it is on
//   Linux. Should the move be refused where the file itself may be written,
//   the finished file is copied into it instead.
// - InPlace: an existing file whose folder takes no temporary file is
//   written directly, emptied at the first write, as on POSIX.
// - Stream: a device (NUL, CON, a COM port) or a pipe is written directly.
// A symbolic link or junction is written through: the file it leads to is
// the one replaced, and the link stays. A read-only file, or one the caller
// may not write, is refused as a plain write would refuse it.
//
// Ctrl-C, Ctrl-Break and closing the console window (and log-off and
// shutdown) remove the temporary file of the output being written; the
// process then ends with STATUS_CONTROL_C_EXIT (0xC000013A, 3221225786),
// the status Windows gives a console program ended by Ctrl-C. Once the
// commit (the move into place) has begun, the run is done, as on POSIX: a
// Ctrl-C or Ctrl-Break is held back and the command exits as its end says
// (0 when the picture is in place); a failed commit, or a second output
// opened afterwards, ends the process with that status then. Closing the
// console waits for the commit and, once it has succeeded, for the run's own
// exit (the system allows a few seconds) before the system ends the process.
//
// This one file stands in for POSIX's output_file.cpp, output_path.cpp,
// temporary_file.cpp and output_signal_guard.cpp, behind the same
// system/output_file.h. OutputFile's descriptor is a C runtime file number
// over the Win32 handle; its target has no open folder (folder stays -1),
// and target.exists says whether a file stood at the path, which decides
// between ReplaceFileW and a plain move. Descriptor outputs (/dev/stdout)
// are POSIX's; here CON and NUL are devices, written directly.
//
// Everything here is the Win32 API and the C runtime's <io.h>, which MSVC
// and MinGW-w64 share.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>

#include <atomic>
#include <cstring>
#include <string>

#include "system/output_file.h"
#include "system/wide_text_windows.h"

namespace veerix {

void (*outputCommitBeganHook)() = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Causes

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW-w64's <winerror.h> lacks.
constexpr DWORD kDiskQuotaExceeded = 1295;

SaveFailure createFailure(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return SaveFailure::PermissionDenied;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return SaveFailure::NameTooLong;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
        return SaveFailure::NoSpace;
    default:
        return SaveFailure::CannotCreate;  // no such folder, a bad name, a sharing violation ...
    }
}

SaveFailure writeFailure(DWORD error)
{
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
        return SaveFailure::NoSpace;
    default:
        return SaveFailure::WriteError;
    }
}

// A refused move is refused for the reasons a create is; any other failure
// of it leaves the written file unplaced, a failed write.
SaveFailure moveFailure(DWORD error)
{
    const SaveFailure cause = createFailure(error);
    return cause == SaveFailure::CannotCreate ? SaveFailure::WriteError : cause;
}

// ---------------------------------------------------------------------------
// Removal of the temporary file on a console event
//
// The system runs the console control handler on a thread of its own while
// the writing thread goes on, so states like POSIX's say what the handler
// may do (Idle, Busy, Armed, Dying, Dead): it waits out a Busy step of the
// writer, removes an Armed file, and ends the process; a writer that finds
// Dying or Dead waits for that end, so that no move happens after the
// temporary file is gone. Committed is the move into place and, once it
// has succeeded, the rest of the run: the run is done, and the handler holds
// the event back (deferredEvent) instead, so that the exit status says the
// picture is in place. The next output's create starts from there again.

enum GuardState : int { kIdle, kBusy, kArmed, kDying, kDead, kCommitted };

// Windows' limit on a path in the \\?\ form, in UTF-16 units.
constexpr std::size_t kMaxWidePath = 32768;

std::atomic<int> guardState{kIdle};
std::atomic<bool> deferredEvent{false};
wchar_t guardPath[kMaxWidePath];

constexpr UINT kControlExitStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

BOOL WINAPI removeOnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    int state = guardState.load();
    for (;;) {
        if (state == kCommitted) {
            deferredEvent.store(true);
            if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
                return TRUE;  // the run goes on to its end
            }
            // The system ends the process when this returns, so it returns
            // only after the commit: the run's own exit (0 once the picture
            // is in place) usually comes first. A failed commit, or another
            // output's create, leaves Committed: handled as if the event came
            // now, so that a temporary file made meanwhile is removed too.
            while ((state = guardState.load()) == kCommitted) {
                Sleep(1);
            }
            continue;
        }
        if (state == kBusy || state == kDying) {
            Sleep(0);  // the writer or another handler finishes a step
            state = guardState.load();
            continue;
        }
        if (state == kDead) {
            break;
        }
        if (guardState.compare_exchange_weak(state, kDying)) {
            if (state == kArmed) {
                DeleteFileW(guardPath);
            }
            guardState.store(kDead);
            break;
        }
    }
    // At once, like a death by signal: no exit handlers run on the writing
    // thread's half-done state, no buffers are flushed.
    TerminateProcess(GetCurrentProcess(), kControlExitStatus);
    return TRUE;
}

enum class Guard { Taken, Elsewhere };

// Ends the process as a held-back console event would have.
void endOfDeferredEvent()
{
    if (deferredEvent.load()) {
        TerminateProcess(GetCurrentProcess(), kControlExitStatus);
    }
}

// Moves the state from `from` (Idle to make a file, Armed to move or remove
// it) to `to` (Busy, or Committed for the move into place). Making a file
// starts from Committed too: an earlier output's run is done. Elsewhere when
// the state is another output's (only one is guarded). When a handler has
// taken over, the process is about to end.
Guard takeGuard(int from, int to = kBusy)
{
    if (from == kIdle) {
        endOfDeferredEvent();  // an earlier run was done; this output is another
    }
    int expected = from;
    if (guardState.compare_exchange_strong(expected, to)) {
        return Guard::Taken;
    }
    if (from == kIdle && expected == kCommitted && guardState.compare_exchange_strong(expected, to)) {
        return Guard::Taken;
    }
    if (expected == kDying || expected == kDead) {
        for (;;) {
            Sleep(INFINITE);
        }
    }
    return Guard::Elsewhere;
}

void releaseGuard(int to)
{
    guardState.store(to);
}

// ---------------------------------------------------------------------------
// Where the file goes

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The folder part of a path, with its last separator ("" for a bare name),
// and the last component.
void splitWidePath(const std::wstring& path, std::wstring& folder, std::wstring& name)
{
    std::size_t cut = path.size();
    while (cut > 0 && !isSeparator(path[cut - 1]) && !(cut == 2 && path[1] == L':')) {
        --cut;
    }
    folder.assign(path, 0, cut);
    name.assign(path, cut);
}

// The file an open handle leads to, after every link, in the \\?\ form;
// the given path where the system cannot say.
std::wstring resolvedPath(HANDLE handle, const std::wstring& given)
{
    std::wstring resolved(kMaxWidePath, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= resolved.size()) {
        return given;
    }
    resolved.resize(length);
    return resolved;
}

// ".<name>.Veerix-partial-XXXXXX", the name cut (not inside a surrogate
// pair) so that the whole stays within the 255 UTF-16 units of a name.
std::wstring temporaryNamePattern(const std::wstring& name)
{
    static constexpr wchar_t kTail[] = L".Veerix-partial-XXXXXX";
    constexpr std::size_t kNameMax = 255;
    const std::size_t room = kNameMax - 1 - (sizeof kTail / sizeof kTail[0] - 1);
    std::size_t keep = name.size() < room ? name.size() : room;
    if (keep > 0 && keep < name.size() && name[keep] >= 0xDC00 && name[keep] <= 0xDFFF) {
        --keep;
    }
    std::wstring pattern(1, L'.');
    pattern.append(name, 0, keep);
    pattern.append(kTail);
    return pattern;
}

void fillRandomLetters(std::wstring& pattern, unsigned attempt)
{
    static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[6];
    if (BCryptGenRandom(nullptr, noise, sizeof noise, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        std::uint64_t mixed = static_cast<std::uint64_t>(now.QuadPart) * 6364136223846793005u +
                              std::uint64_t{GetCurrentProcessId()} * 1442695040888963407u + attempt;
        for (unsigned char& byte : noise) {
            mixed = mixed * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(mixed >> 56);
        }
    }
    const std::size_t start = pattern.size() - sizeof noise;
    for (std::size_t k = 0; k < sizeof noise; ++k) {
        pattern[start + k] = kLetters[noise[k] % (sizeof kLetters / sizeof kLetters[0] - 1)];
    }
}

HANDLE handleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// Gives the handle a C runtime file number, which OutputFile keeps.
bool adoptHandle(int& descriptor, HANDLE handle)
{
    descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return false;
    }
    return true;
}

// Closes the file number and its handle; false when the close fails.
bool closeFile(int& descriptor)
{
    if (descriptor < 0) {
        return true;
    }
    const bool closed = _close(descriptor) == 0;
    descriptor = -1;
    return closed;
}

// Makes the temporary file next to target (the wide final path) and opens it
// at descriptor. Others may read it, and the console handler may delete it
// while it is open.
bool createTemporary(TemporaryFile& file, int& descriptor, const std::wstring& target, DWORD& error)
{
    std::wstring folder;
    std::wstring name;
    splitWidePath(target, folder, name);
    std::wstring temporaryName = temporaryNamePattern(name);
    const bool guarded = takeGuard(kIdle) == Guard::Taken;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        fillRandomLetters(temporaryName, attempt);
        temporary = folder + temporaryName;
        handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (handle != INVALID_HANDLE_VALUE || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE || temporary.size() >= kMaxWidePath) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            DeleteFileW(temporary.c_str());
            error = ERROR_FILENAME_EXCED_RANGE;
        }
        if (guarded) {
            releaseGuard(kIdle);
        }
        return false;
    }
    if (guarded) {
        std::memcpy(guardPath, temporary.c_str(), (temporary.size() + 1) * sizeof(wchar_t));
        releaseGuard(kArmed);
    }
    file.guarded = guarded;
    file.path = utf8FromWide(temporary.c_str());
    file.name = utf8FromWide(temporaryName.c_str());
    if (!adoptHandle(descriptor, handle)) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    return true;
}

// Removes the temporary file and closes it.
void removeTemporary(TemporaryFile& file, int& descriptor)
{
    const bool holding = file.guarded && takeGuard(kArmed) == Guard::Taken;
    closeFile(descriptor);
    if (!file.path.empty()) {
        DeleteFileW(widePath(file.path.c_str()).c_str());
    }
    if (holding) {
        releaseGuard(kIdle);
    }
    file = TemporaryFile{};
}

SaveFailure writeAll(HANDLE handle, const unsigned char* next, std::size_t size)
{
    while (size > 0) {
        const DWORD piece = size < (std::size_t{1} << 30) ? static_cast<DWORD>(size) : DWORD{1} << 30;
        DWORD written = 0;
        if (WriteFile(handle, next, piece, &written, nullptr) == 0) {
            return writeFailure(GetLastError());
        }
        if (written == 0) {
            return SaveFailure::WriteError;
        }
        next += written;
        size -= written;
    }
    return SaveFailure::None;
}

// The move was refused: copies the finished temporary file into the
// output, which is emptied first.
SaveFailure copyIntoTarget(const std::wstring& temporary, const std::wstring& target)
{
    const HANDLE source = CreateFileW(temporary.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source == INVALID_HANDLE_VALUE) {
        return SaveFailure::WriteError;
    }
    const HANDLE sink = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (sink == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(source);
        return createFailure(error);
    }
    SaveFailure failure = SetEndOfFile(sink) != 0 ? SaveFailure::None : writeFailure(GetLastError());
    unsigned char buffer[1 << 16];
    while (failure == SaveFailure::None) {
        DWORD got = 0;
        if (ReadFile(source, buffer, sizeof buffer, &got, nullptr) == 0) {
            failure = SaveFailure::WriteError;
            break;
        }
        if (got == 0) {
            break;
        }
        failure = writeAll(sink, buffer, got);
    }
    if (CloseHandle(sink) == 0 && failure == SaveFailure::None) {
        failure = writeFailure(GetLastError());
    }
    CloseHandle(source);
    return failure;
}

// The attributes a replaced file keeps; the others (compressed, encrypted,
// sparse) belong to how the new file is stored.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Puts the finished temporary file in target's place; Windows' error code,
// or ERROR_SUCCESS. oldFileGone: the old file left its name on the way, so
// that the temporary file may now be the only copy of any picture under the
// output's name. ReplaceFileW without a backup name that fails with
// ERROR_UNABLE_TO_MOVE_REPLACEMENT has deleted the old file already; with
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 it has moved it to a name of its own.
DWORD moveIntoPlace(const std::wstring& temporary, const std::wstring& target, bool existed, bool& oldFileGone)
{
    const DWORD before = existed ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    const bool replaced =
        existed && ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr) != 0;
    const DWORD replaceError = replaced ? ERROR_SUCCESS : GetLastError();
    oldFileGone = existed && (replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                              replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    // No target (any more), or one whose attributes cannot be carried over:
    // the picture still goes in place.
    if (!replaced && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        return GetLastError();
    }
    // ReplaceFileW carries the attributes over on Windows; Wine's does not,
    // and the move never does.
    if (before != INVALID_FILE_ATTRIBUTES) {
        const DWORD now = GetFileAttributesW(target.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && (now & kKeptAttributes) != (before & kKeptAttributes)) {
            const DWORD wanted = (now & ~(kKeptAttributes | DWORD{FILE_ATTRIBUTE_NORMAL})) | (before & kKeptAttributes);
            SetFileAttributesW(target.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
        }
    }
    return ERROR_SUCCESS;
}

// Closes the temporary file and moves it over target; from here the run is
// done (see the guard's Committed).
SaveFailure commitReplace(const OutputTarget& target, TemporaryFile& file, int& descriptor)
{
    const bool holding = file.guarded && takeGuard(kArmed, kCommitted) == Guard::Taken;
    if (outputCommitBeganHook != nullptr) {
        outputCommitBeganHook();
    }
    const std::wstring temporary = widePath(file.path.c_str());
    const std::wstring final = widePath(target.finalPath.c_str());
    SaveFailure failure = SaveFailure::None;
    bool oldFileGone = false;
    if (!closeFile(descriptor)) {
        failure = SaveFailure::WriteError;
    } else if (const DWORD error = moveIntoPlace(temporary, final, target.exists, oldFileGone);
               error != ERROR_SUCCESS) {
        failure = error == ERROR_ACCESS_DENIED && target.exists ? copyIntoTarget(temporary, final) : moveFailure(error);
    } else {
        file.name.clear();  // it is the output now
    }
    // Where the replace took the old file from its name and neither the move
    // nor the copy put the new picture there, the temporary file is the only
    // copy of the new picture, and the output's name holds no old one: it
    // stays, under its own name beside the output, for the user to rename
    // (the failure is reported all the same). Deleting it would leave
    // nothing. The guard is released to Idle below, so no console event
    // removes it either.
    if (!file.name.empty() && !(oldFileGone && failure != SaveFailure::None)) {
        DeleteFileW(temporary.c_str());
    }
    file = TemporaryFile{};
    if (holding) {
        // In place, the run stays done until the process ends or another
        // output is made: an event from now on is held back, and the command
        // exits as its end says.
        releaseGuard(failure == SaveFailure::None ? kCommitted : kIdle);
        if (failure != SaveFailure::None) {
            endOfDeferredEvent();  // the picture is not in place: the event ends the run after all
        }
    }
    return failure;
}

}  // namespace

SaveFailure openOutputFile(const char* path, OutputFile& file)
{
    file = OutputFile{};
    OutputTarget& target = file.target_;
    target.finalPath = path;
    const std::wstring given = widePath(path);
    if (given.empty() || isSeparator(given.back())) {
        return SaveFailure::CannotCreate;  // not UTF-8, or a folder's name, as "out\"
    }
    if (given.size() >= kMaxWidePath) {
        return SaveFailure::NameTooLong;
    }
    // What stands at the path, if anything, after every link.
    const HANDLE probe = CreateFileW(given.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            return createFailure(error);
        }
        // A new file: the finished one is moved to the path rather than
        // replacing one (target.exists stays false).
        DWORD createError = 0;
        file.kind_ = OutputKind::Replace;
        if (!createTemporary(file.temporary_, file.descriptor_, given, createError)) {
            abandonOutputFile(file);
            return createFailure(createError);
        }
        return SaveFailure::None;
    }
    target.exists = true;
    if (GetFileType(probe) != FILE_TYPE_DISK) {
        CloseHandle(probe);
        file.kind_ = OutputKind::Stream;
        const HANDLE stream = CreateFileW(given.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (stream == INVALID_HANDLE_VALUE) {
            return createFailure(GetLastError());
        }
        return adoptHandle(file.descriptor_, stream) ? SaveFailure::None : SaveFailure::CannotCreate;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool described = GetFileInformationByHandle(probe, &information) != 0;
    const std::wstring resolved = resolvedPath(probe, given);
    CloseHandle(probe);
    if (!described || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return SaveFailure::CannotCreate;
    }
    target.regular = true;
    // Refused as a plain write refuses it, whoever runs the command (Wine
    // run by root would let the write through).
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return SaveFailure::PermissionDenied;
    }
    target.finalPath = utf8FromWide(resolved.c_str());
    std::wstring folder;
    std::wstring name;
    splitWidePath(resolved, folder, name);
    target.name = utf8FromWide(name.c_str());
    // Refused as a plain write would refuse it (read-only, no write access,
    // held open by another that shares no writing), though the folder might
    // let us replace it. The open truncates nothing.
    const HANDLE writable = CreateFileW(resolved.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writable == INVALID_HANDLE_VALUE) {
        return createFailure(GetLastError());
    }
    DWORD error = 0;
    file.kind_ = OutputKind::Replace;
    if (createTemporary(file.temporary_, file.descriptor_, resolved, error)) {
        CloseHandle(writable);
        return SaveFailure::None;
    }
    removeTemporary(file.temporary_, file.descriptor_);
    if (const SaveFailure cause = createFailure(error); cause == SaveFailure::NoSpace) {
        // Lack of room (space or quota) is never a reason to write in place:
        // a later failure, or a console event, would leave a fragment where
        // the old picture was. The old file stays as it is.
        CloseHandle(writable);
        return cause;
    }
    // No temporary file here (a folder we may not write): the file itself can
    // still be written in place.
    file.kind_ = OutputKind::InPlace;
    if (!adoptHandle(file.descriptor_, writable)) {
        return SaveFailure::CannotCreate;
    }
    return SaveFailure::None;
}

// Windows has no file-size limit; nothing is reserved for an in-place write yet.
SaveFailure reserveOutputFile(OutputFile& /*file*/, std::uint64_t /*bytes*/)
{
    return SaveFailure::None;
}

SaveFailure writeOutputFile(OutputFile& file, const void* bytes, std::size_t size)
{
    if (size == 0) {
        return SaveFailure::None;
    }
    const HANDLE handle = handleOf(file.descriptor_);
    if (file.kind_ == OutputKind::InPlace && !file.emptied_) {
        // Only now do the old bytes go: a run that fails before its first
        // write leaves the file as it was.
        if (SetEndOfFile(handle) == 0) {
            return writeFailure(GetLastError());
        }
        file.emptied_ = true;
    }
    const SaveFailure failure = writeAll(handle, static_cast<const unsigned char*>(bytes), size);
    if (failure == SaveFailure::None) {
        file.written_ += size;
    }
    return failure;
}

SaveFailure commitOutputFile(OutputFile& file)
{
    SaveFailure failure = SaveFailure::None;
    if (file.kind_ == OutputKind::Replace && !file.temporary_.name.empty()) {
        failure = commitReplace(file.target_, file.temporary_, file.descriptor_);
    } else {
        if (file.kind_ == OutputKind::InPlace && !file.emptied_ && SetEndOfFile(handleOf(file.descriptor_)) == 0) {
            failure = writeFailure(GetLastError());  // nothing was written: the picture is empty
        }
        if (!closeFile(file.descriptor_) && failure == SaveFailure::None) {
            failure = SaveFailure::WriteError;
        }
    }
    if (failure != SaveFailure::None) {
        abandonOutputFile(file);
    }
    return failure;
}

void abandonOutputFile(OutputFile& file)
{
    if (!file.temporary_.name.empty()) {
        removeTemporary(file.temporary_, file.descriptor_);
    }
    closeFile(file.descriptor_);
    file.created_ = false;  // InPlace here only ever writes an existing file
}

void installOutputSignalHandlers()
{
    SetConsoleCtrlHandler(removeOnConsoleEvent, TRUE);
}

bool namesOpenFile(const char* path, int descriptor)
{
    const HANDLE open = handleOf(descriptor);
    if (open == INVALID_HANDLE_VALUE || open == nullptr) {
        return false;
    }
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        return false;
    }
    DWORD mode = 0;
    if (GetFileType(open) == FILE_TYPE_CHAR && GetConsoleMode(open, &mode) != 0) {
        // A console has no file identity: only a name of the console's own
        // output device writes to it.
        return CompareStringOrdinal(wide.c_str(), -1, L"CON", -1, TRUE) == CSTR_EQUAL ||
               CompareStringOrdinal(wide.c_str(), -1, L"CONOUT$", -1, TRUE) == CSTR_EQUAL;
    }
    // A file: the same volume and file index as the one the path leads to.
    BY_HANDLE_FILE_INFORMATION mine{};
    if (GetFileType(open) != FILE_TYPE_DISK || GetFileInformationByHandle(open, &mine) == 0) {
        return false;
    }
    const HANDLE named = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool described = GetFileInformationByHandle(named, &theirs) != 0;
    CloseHandle(named);
    return described && theirs.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
           theirs.nFileIndexHigh == mine.nFileIndexHigh && theirs.nFileIndexLow == mine.nFileIndexLow;
}

}  // namespace veerix
