#include "image/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace veerix {

namespace {

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t creationMode()
{
    // What a plain create gives a new file: 0666 less the umask.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

SaveFailure createFailure(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return SaveFailure::PermissionDenied;
    case ENAMETOOLONG:
        return SaveFailure::NameTooLong;
    case ENOSPC:
    case EDQUOT:
        return SaveFailure::NoSpace;
    default:
        return SaveFailure::CannotCreate;
    }
}

SaveFailure writeFailure(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return SaveFailure::NoSpace;
    case EFBIG:
        return SaveFailure::FileSizeLimit;
    default:
        return SaveFailure::WriteError;
    }
}

}  // namespace

SaveFailure openOutputFile(const char* path, OutputFile& file)
{
    file = OutputFile{};
    file.finalPath = path;
    if (file.finalPath.empty()) {
        return SaveFailure::CannotCreate;
    }

    struct stat existing {};
    const bool exists = stat(path, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        file.descriptor = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        return file.descriptor >= 0 ? SaveFailure::None : createFailure(errno);
    }
    struct stat link {};
    if (exists && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        // A plain create writes through a symbolic link; so do we, by
        // replacing the file it points to rather than the link itself.
        char resolved[PATH_MAX];
        if (realpath(path, resolved) == nullptr) {
            return createFailure(errno);
        }
        file.finalPath = resolved;
    }

    std::string name = directoryOf(file.finalPath) + "/.Veerix-XXXXXX";
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) {
        return createFailure(errno);
    }
    if (exists) {
        fchmod(descriptor, existing.st_mode & 07777);
        if (fchown(descriptor, existing.st_uid, existing.st_gid) != 0) {
            fchmod(descriptor, existing.st_mode & 0777);
        }
    } else {
        fchmod(descriptor, creationMode());
    }
    file.descriptor = descriptor;
    file.temporaryPath = name;
    return SaveFailure::None;
}

SaveFailure writeOutputFile(OutputFile& file, const void* bytes, std::size_t size)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t written = write(file.descriptor, next, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return writeFailure(errno);
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return SaveFailure::None;
}

SaveFailure commitOutputFile(OutputFile& file)
{
    const int descriptor = file.descriptor;
    file.descriptor = -1;
    if (close(descriptor) != 0) {
        const SaveFailure failure = writeFailure(errno);
        abandonOutputFile(file);
        return failure;
    }
    if (!file.temporaryPath.empty() && std::rename(file.temporaryPath.c_str(), file.finalPath.c_str()) != 0) {
        const SaveFailure failure = createFailure(errno);
        abandonOutputFile(file);
        return failure;
    }
    file.temporaryPath.clear();
    return SaveFailure::None;
}

void abandonOutputFile(OutputFile& file)
{
    if (file.descriptor >= 0) {
        close(file.descriptor);
        file.descriptor = -1;
    }
    if (!file.temporaryPath.empty()) {
        unlink(file.temporaryPath.c_str());
        file.temporaryPath.clear();
    }
}

}  // namespace veerix
