// What the Windows files of the output share: the cause of a refused create,
// write or move, from Windows' error code (as output_causes_posix.h gives
// POSIX's from errno), and the C runtime file numbers that an output keeps
// over Win32 handles. Windows builds only.
//
// Everything here is the Win32 API and the C runtime's <io.h>, which MinGW-w64
// provides.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "veerix/types.hpp"

namespace veerix {

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW-w64's <winerror.h> lacks.
constexpr DWORD kDiskQuotaExceeded = 1295;

// Windows' limit on a path in the \\?\ form, in UTF-16 units.
constexpr std::size_t kMaxWidePath = 32768;

inline SaveFailure createFailure(DWORD error)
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
    case ERROR_TOO_MANY_OPEN_FILES:
        return SaveFailure::TooManyOpenFiles;
    case ERROR_WRITE_PROTECT:
        return SaveFailure::ReadOnlyFileSystem;
    default:
        return SaveFailure::CannotCreate;  // no such folder, a bad name, a sharing violation ...
    }
}

inline SaveFailure writeFailure(DWORD error)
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
inline SaveFailure moveFailure(DWORD error)
{
    const SaveFailure cause = createFailure(error);
    return cause == SaveFailure::CannotCreate ? SaveFailure::WriteError : cause;
}

inline bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The folder part of a path, with its last separator ("" for a bare name),
// and the last component.
inline void splitWidePath(const std::wstring& path, std::wstring& folder, std::wstring& name)
{
    std::size_t cut = path.size();
    while (cut > 0 && !isSeparator(path[cut - 1]) && !(cut == 2 && path[1] == L':')) {
        --cut;
    }
    folder.assign(path, 0, cut);
    name.assign(path, cut);
}

// Writes all of the bytes to handle (output_path_windows.cpp).
SaveFailure writeHandle(HANDLE handle, const unsigned char* next, std::size_t size);

inline HANDLE handleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// Gives the handle a C runtime file number, which the output keeps; closes
// the handle when it cannot. None, or TooManyOpenFiles when the runtime's
// table of file numbers is full (Microsoft's runtime says EMFILE, Wine's
// ENFILE).
inline SaveFailure adoptHandle(int& descriptor, HANDLE handle)
{
    descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        const bool full = errno == EMFILE || errno == ENFILE;
        CloseHandle(handle);
        return full ? SaveFailure::TooManyOpenFiles : SaveFailure::CannotCreate;
    }
    return SaveFailure::None;
}

}  // namespace veerix
