// Reading an input on Windows: the C runtime's file numbers, opened from the
// wide path in binary mode (text mode would turn CR LF pairs into LF and stop
// at a Ctrl-Z), with what the file is read from its handle.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <string>

#include "system/input_file.h"
#include "system/wide_text_windows.h"

namespace veerix {

LoadFailure openInputFile(const char* path, int& descriptor)
{
    descriptor = -1;
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        return LoadFailure::CannotOpen;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return LoadFailure::IsFolder;
    }
    // Others may go on reading and writing the file, as on POSIX; a change
    // while it is read is caught by its identity before and after.
    const HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? LoadFailure::TooManyOpenFiles : LoadFailure::CannotOpen;
    }
    descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        // The C runtime's table of file numbers is full: Microsoft's says
        // EMFILE, Wine's ENFILE.
        const bool full = errno == EMFILE || errno == ENFILE;
        CloseHandle(handle);
        return full ? LoadFailure::TooManyOpenFiles : LoadFailure::CannotOpen;
    }
    return LoadFailure::None;
}

void closeInputFile(int descriptor)
{
    _close(descriptor);
}

LoadFailure inputStatus(int descriptor, InputStatus& status)
{
    status = InputStatus{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) {
        return LoadFailure::ReadError;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        status.kind = InputKind::Other;  // a pipe, the console, NUL
        return LoadFailure::None;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return LoadFailure::ReadError;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status.kind = InputKind::Folder;
        return LoadFailure::None;
    }
    status.kind = InputKind::RegularFile;
    const std::uint64_t size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    const long long position = _lseeki64(descriptor, 0, SEEK_CUR);
    status.remaining =
        position >= 0 && static_cast<std::uint64_t>(position) <= size ? size - static_cast<std::uint64_t>(position) : 0;
    status.identity.size = size;
    status.identity.modified =
        std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 | information.ftLastWriteTime.dwLowDateTime;
    status.identity.file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    status.identity.volume = information.dwVolumeSerialNumber;
    return LoadFailure::None;
}

LoadFailure readInput(int descriptor, void* target, std::size_t size, std::size_t& count)
{
    auto* next = static_cast<unsigned char*>(target);
    count = 0;
    while (count < size) {
        // _read takes an unsigned int count.
        const std::size_t left = size - count;
        const auto want = static_cast<unsigned>(left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30));
        const int got = _read(descriptor, next + count, want);
        if (got < 0) {
            return errno == EISDIR ? LoadFailure::IsFolder : LoadFailure::ReadError;
        }
        if (got == 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
    }
    return LoadFailure::None;
}

bool seekInputForward(int descriptor, std::uint64_t size)
{
    return size <= static_cast<std::uint64_t>(LLONG_MAX) &&
           _lseeki64(descriptor, static_cast<long long>(size), SEEK_CUR) >= 0;
}

}  // namespace veerix
