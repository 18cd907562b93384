// The temporary file on Windows. It is made beside the final file, open for
// others to read and for the console handler to delete. An existing file is
// replaced with ReplaceFileW, which keeps its attributes, owner and ACL, as
// the POSIX side keeps owner, mode and ACL; a new one is moved into place
// with MoveFileExW(MOVEFILE_REPLACE_EXISTING). Neither flushes to the disk
// (no MOVEFILE_WRITE_THROUGH): the durability is what it is on Linux. Should
// the move be refused where the file itself may be written, the finished
// file is copied into it instead.
#include "system/temporary_file.h"

#include <windows.h>

#include <io.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>

#include <cstdint>
#include <string>

#include "system/output_file.h"
#include "system/output_signal_guard.h"
#include "system/output_windows.h"
#include "system/wide_text_windows.h"

namespace veerix {

namespace {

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
        failure = writeHandle(sink, buffer, got);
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

}  // namespace

Made createTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor, SaveFailure& cause)
{
    std::wstring folder;
    std::wstring name;
    splitWidePath(widePath(target.finalPath.c_str()), folder, name);
    std::wstring temporaryName = temporaryNamePattern(name);
    OutputSignalGuard guard(OutputSignalGuard::Step::Create, true);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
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
    if (handle != INVALID_HANDLE_VALUE && temporary.size() >= kMaxWidePath) {
        CloseHandle(handle);
        DeleteFileW(temporary.c_str());
        handle = INVALID_HANDLE_VALUE;
        error = ERROR_FILENAME_EXCED_RANGE;
    }
    if (handle != INVALID_HANDLE_VALUE) {
        if (const SaveFailure adopted = adoptHandle(descriptor, handle); adopted != SaveFailure::None) {
            DeleteFileW(temporary.c_str());
            cause = adopted;
            return Made::CannotCreate;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        // A full disk keeps an existing file from being written in place (a
        // later failure, or a console event, would leave a fragment where the
        // old picture was), and so does a process that may open no more files.
        cause = createFailure(error);
        const bool noRoom = cause == SaveFailure::NoSpace || cause == SaveFailure::TooManyOpenFiles;
        return noRoom ? Made::CannotCreate : Made::FolderRefuses;
    }
    file.path = utf8FromWide(temporary.c_str());
    file.name = utf8FromWide(temporaryName.c_str());
    guard.armed(target, file);
    file.guarded = guard.held();
    return Made::Ready;
}

// The file holds exactly what was written. It is opened without
// FILE_SHARE_WRITE, so no other process can open it to cut it short; the
// size is checked all the same, as on POSIX.
SaveFailure checkTemporaryWhole(int descriptor, std::uint64_t written)
{
    LARGE_INTEGER size{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE || GetFileSizeEx(handle, &size) == 0) {
        return SaveFailure::WriteError;
    }
    return size.QuadPart >= 0 && static_cast<std::uint64_t>(size.QuadPart) == written ? SaveFailure::None
                                                                                      : SaveFailure::WriteError;
}

void removeTemporary(const OutputTarget& /*target*/, TemporaryFile& file, int& descriptor)
{
    const OutputSignalGuard guard(OutputSignalGuard::Step::Remove, file.guarded);
    closeDescriptor(descriptor);
    if (!file.path.empty()) {
        DeleteFileW(widePath(file.path.c_str()).c_str());
    }
    file = TemporaryFile{};
}

SaveFailure commitTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor)
{
    // From here the run is done: the picture goes into place, and a console
    // event that comes now no longer ends the process.
    OutputSignalGuard guard(OutputSignalGuard::Step::Commit, file.guarded);
    if (outputCommitBeganHook != nullptr) {
        outputCommitBeganHook();
    }
    const std::wstring temporary = widePath(file.path.c_str());
    const std::wstring final = widePath(target.finalPath.c_str());
    SaveFailure failure = closeWritten(descriptor);
    bool oldFileGone = false;
    if (failure != SaveFailure::None) {
        // Not placed.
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
    // nothing. The guard is released as for any failed commit, so no console
    // event removes it either.
    if (!file.name.empty() && !(oldFileGone && failure != SaveFailure::None)) {
        DeleteFileW(temporary.c_str());
    }
    if (failure != SaveFailure::None) {
        guard.failed();
    }
    file = TemporaryFile{};
    return failure;
}

}  // namespace veerix
