// The Windows side of tests/byte_files.h: a file deleted at its close in the
// temporary folder stands in for memfd_create, and the C runtime's _pipe for
// pipe2. Standard C++ and the Win32 API, which MSVC and MinGW-w64 share.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "tests/byte_files.h"

namespace veerix::support {

bool writeAll(int descriptor, const void* bytes, std::size_t size)
{
    const char* next = static_cast<const char*>(bytes);
    std::size_t sent = 0;
    while (sent < size) {
        const auto piece = static_cast<unsigned>(std::min<std::size_t>(size - sent, std::size_t{1} << 20));
        const int put = _write(descriptor, next + sent, piece);
        if (put <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

int memoryFile(const std::string& bytes)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"vxt", 0, name) == 0) {
        return -1;
    }
    // Removed by the system at the close, as a memory file goes with its
    // last descriptor.
    const HANDLE handle =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const int file = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (file < 0) {
        CloseHandle(handle);
        return -1;
    }
    if (!writeAll(file, bytes.data(), bytes.size()) || _lseeki64(file, 0, SEEK_SET) != 0) {
        _close(file);
        return -1;
    }
    return file;
}

bool readThroughPipe(const std::string& bytes, const std::function<void(int descriptor)>& read)
{
    int ends[2];
    if (_pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) {
        return false;
    }
    std::thread writer([&bytes, in = ends[1]] {
        writeAll(in, bytes.data(), bytes.size());  // short only when the reader has stopped
        _close(in);
    });
    read(ends[0]);
    char sink[4096];
    while (_read(ends[0], sink, sizeof sink) > 0) {
    }
    _close(ends[0]);
    writer.join();
    return true;
}

}  // namespace veerix::support
