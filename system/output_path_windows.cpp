// Where a write to an output path lands on Windows, and the direct writes.
// The system follows every symbolic link and junction of the path itself:
// the file it leads to is asked for its final name, which is the one the
// temporary file stands beside and the one replaced, and the link stays.
// Windows keeps no folder open for the walk (target.folder stays -1), and no
// path names one of the process's descriptors: CON and NUL are devices,
// written directly.
#include "system/output_path.h"

#include <string>

#include "system/output_file.h"
#include "system/output_windows.h"
#include "system/wide_text_windows.h"

namespace veerix {

namespace {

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

// Opens path for writing as a plain write would, without truncating it.
SaveFailure openForWriting(const OutputTarget& target, DWORD disposition, int& descriptor)
{
    const HANDLE handle =
        CreateFileW(widePath(target.finalPath.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return createFailure(GetLastError());
    }
    return adoptHandle(descriptor, handle);
}

}  // namespace

SaveFailure locateOutput(const char* path, OutputTarget& target)
{
    target.finalPath = path;
    target.descriptor = -1;
    const std::wstring given = widePath(path);
    if (given.empty()) {
        return SaveFailure::CannotCreate;  // not UTF-8
    }
    if (isSeparator(given.back())) {
        return SaveFailure::IsFolder;  // a folder's name, as "out\"
    }
    if (given.size() >= kMaxWidePath) {
        return SaveFailure::NameTooLong;
    }
    std::wstring folder;
    std::wstring name;
    // What stands at the path, if anything, after every link.
    const HANDLE probe = CreateFileW(given.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            return createFailure(error);
        }
        // A new file: the finished one is moved to the path rather than
        // replacing one.
        target.exists = false;
        splitWidePath(given, folder, name);
        target.name = utf8FromWide(name.c_str());
        return SaveFailure::None;
    }
    target.exists = true;
    if (GetFileType(probe) != FILE_TYPE_DISK) {
        CloseHandle(probe);
        return SaveFailure::None;  // a device or a pipe
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool described = GetFileInformationByHandle(probe, &information) != 0;
    const std::wstring resolved = resolvedPath(probe, given);
    CloseHandle(probe);
    if (!described) {
        return SaveFailure::CannotCreate;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return SaveFailure::IsFolder;
    }
    target.regular = true;
    target.finalPath = utf8FromWide(resolved.c_str());
    splitWidePath(resolved, folder, name);
    target.name = utf8FromWide(name.c_str());
    return SaveFailure::None;
}

void closeFolder(OutputTarget& target)
{
    target.folder = -1;  // none was opened: the walk goes by path
}

SaveFailure checkWritable(const OutputTarget& target)
{
    const std::wstring path = widePath(target.finalPath.c_str());
    // Refused as a plain write refuses it, whoever runs the command (Wine
    // run by root would let the write through).
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return SaveFailure::PermissionDenied;
    }
    // No write access, or held open by another that shares no writing. The
    // open truncates nothing.
    const HANDLE writable = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writable == INVALID_HANDLE_VALUE) {
        return createFailure(GetLastError());
    }
    CloseHandle(writable);
    return SaveFailure::None;
}

bool folderKeepsTemporaryFiles(const OutputTarget& /*target*/)
{
    // Windows has no append-only folders: one that lets a file be made lets
    // it be moved and deleted. A folder that takes no file at all is found
    // when the temporary file is made (Made::FolderRefuses).
    return false;
}

SaveFailure openStream(const OutputTarget& target, int& descriptor)
{
    return openForWriting(target, OPEN_EXISTING, descriptor);
}

SaveFailure openInPlace(const OutputTarget& target, int& descriptor)
{
    return openForWriting(target, target.exists ? OPEN_EXISTING : CREATE_NEW, descriptor);
}

// No path names a descriptor here (locateOutput sets none); one that a caller
// holds is written through a duplicate, as on POSIX.
SaveFailure openThroughDescriptor(const OutputTarget& target, int& descriptor)
{
    descriptor = _dup(target.descriptor);
    return descriptor >= 0 ? SaveFailure::None : SaveFailure::CannotCreate;
}

// locateOutput never sets kernelLink here: Windows has no /proc.
SaveFailure openThroughLink(const OutputTarget& /*target*/, int& descriptor, bool& regular)
{
    descriptor = -1;
    regular = false;
    return SaveFailure::CannotCreate;
}

// Windows has no file-size limit of the process.
SaveFailure checkFileSizeLimit(int /*descriptor*/, std::uint64_t /*bytes*/)
{
    return SaveFailure::None;
}

// No reservation yet: an in-place write that runs out of room fails as a
// plain write would.
SaveFailure reserveRoom(int /*descriptor*/, std::uint64_t /*size*/)
{
    return SaveFailure::None;
}

SaveFailure writeHandle(HANDLE handle, const unsigned char* next, std::size_t size)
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

SaveFailure writeAll(int descriptor, const unsigned char* next, std::size_t size)
{
    return writeHandle(handleOf(descriptor), next, size);
}

SaveFailure emptyFile(int descriptor)
{
    const HANDLE handle = handleOf(descriptor);
    const LARGE_INTEGER start{};
    if (SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(handle) == 0) {
        return writeFailure(GetLastError());
    }
    return SaveFailure::None;
}

SaveFailure closeWritten(int& descriptor)
{
    const int closing = descriptor;
    descriptor = -1;
    return closing < 0 || _close(closing) == 0 ? SaveFailure::None : SaveFailure::WriteError;
}

void closeDescriptor(int& descriptor)
{
    if (descriptor >= 0) {
        _close(descriptor);
        descriptor = -1;
    }
}

void removeTarget(const OutputTarget& target)
{
    DeleteFileW(widePath(target.finalPath.c_str()).c_str());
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
