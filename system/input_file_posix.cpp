// Reading an input through POSIX file descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/input_file.h"

namespace veerix {

namespace {

LoadFailure readFailure(int error)
{
    return error == EISDIR ? LoadFailure::IsFolder : LoadFailure::ReadError;
}

}  // namespace

LoadFailure openInputFile(const char* path, int& descriptor)
{
    descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        return LoadFailure::None;
    }
    return errno == EMFILE || errno == ENFILE ? LoadFailure::TooManyOpenFiles : LoadFailure::CannotOpen;
}

void closeInputFile(int descriptor)
{
    close(descriptor);
}

LoadFailure inputStatus(int descriptor, InputStatus& status)
{
    struct stat described {};
    if (fstat(descriptor, &described) != 0) {
        return readFailure(errno);
    }
    status = InputStatus{};
    if (S_ISDIR(described.st_mode)) {
        status.kind = InputKind::Folder;
        return LoadFailure::None;
    }
    if (!S_ISREG(described.st_mode)) {
        status.kind = InputKind::Other;
        return LoadFailure::None;
    }
    status.kind = InputKind::RegularFile;
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    status.remaining =
        position >= 0 && position <= described.st_size ? static_cast<std::uint64_t>(described.st_size - position) : 0;
    status.identity.size = static_cast<std::uint64_t>(described.st_size);
    status.identity.modified = static_cast<std::uint64_t>(described.st_mtim.tv_sec);
    status.identity.modifiedFraction = static_cast<std::uint64_t>(described.st_mtim.tv_nsec);
    status.identity.file = static_cast<std::uint64_t>(described.st_ino);
    status.identity.volume = static_cast<std::uint64_t>(described.st_dev);
    return LoadFailure::None;
}

LoadFailure readInput(int descriptor, void* target, std::size_t size, std::size_t& count)
{
    auto* next = static_cast<unsigned char*>(target);
    count = 0;
    while (count < size) {
        const ssize_t got = read(descriptor, next + count, size - count);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return readFailure(errno);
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
    return lseek(descriptor, static_cast<off_t>(size), SEEK_CUR) >= 0;
}

}  // namespace veerix
