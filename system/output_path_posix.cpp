#include "system/output_path.h"

#include <fcntl.h>
#include <poll.h>
#if VEERIX_HAVE_SETFSUID
#include <sys/fsuid.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#if VEERIX_HAVE_PROCFS
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "system/output_causes_posix.h"
#include "system/output_file.h"

namespace veerix {

namespace {

// Links followed before giving up, as the system does for one path.
constexpr int kMaxLinks = 40;

// How a folder of the walk is opened: for the path only where Linux allows
// it, or for searching only where the system has POSIX's O_SEARCH, so that a
// folder that may be searched but not read still works; elsewhere for
// reading, and such a folder is then reached through its path (enterFolder).
#if VEERIX_HAVE_O_PATH
constexpr int kFolderOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kFolderOnly = O_SEARCH;
#else
constexpr int kFolderOnly = O_RDONLY;
#endif

// The folders whose entries are this process's own descriptors: Linux's in
// /proc, or /dev/fd, where macOS and the BSDs keep them (on Linux a link to
// /proc/self/fd).
#if VEERIX_HAVE_PROC_DESCRIPTORS
constexpr const char* kOwnDescriptorFolders[] = {"/proc/self/fd", "/proc/thread-self/fd"};
#else
constexpr const char* kOwnDescriptorFolders[] = {"/dev/fd"};
#endif

// The folder the walk stands in, open or reached through its path.
int statFolder(const OutputTarget& target, struct stat& status)
{
    return target.folderByPath.empty() ? fstat(target.folder, &status) : stat(target.folderByPath.c_str(), &status);
}

// Whether the target's folder is this process's (or this thread's) own list
// of open descriptors in /proc, where each entry is a link to what a
// descriptor is open on: a pipe, a socket, a deleted file, which no path names.
bool isOwnDescriptorFolder(const OutputTarget& target)
{
    struct stat status {};
    if (statFolder(target, status) != 0) {
        return false;
    }
    for (const char* own : kOwnDescriptorFolders) {
        struct stat listed {};
        if (stat(own, &listed) == 0 && listed.st_dev == status.st_dev && listed.st_ino == status.st_ino) {
            return true;
        }
    }
    return false;
}

// Whether folder is on Linux's /proc, whose links (a process's descriptors,
// its working folder) the kernel follows to the open file itself, which may
// have no path at all. Known by the file system, not by the name, wherever
// /proc is mounted.
bool onProcfs(const OutputTarget& target)
{
#if VEERIX_HAVE_PROCFS
    struct statfs system {};
    const int got =
        target.folderByPath.empty() ? fstatfs(target.folder, &system) : statfs(target.folderByPath.c_str(), &system);
    return got == 0 && system.f_type == PROC_SUPER_MAGIC;
#else
    static_cast<void>(target);
    return false;
#endif
}

// "5" -> 5; false for anything but a descriptor number.
bool parseDescriptorNumber(const std::string& name, int& descriptor)
{
    if (name.empty() || name.size() > 9 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    descriptor = std::stoi(name);
    return true;
}

// The user the kernel checks file access for. Linux keeps a file-system
// user of its own, which a program may set apart from its effective user;
// setfsuid with an invalid id changes nothing and gives the current one.
std::uint32_t fileSystemUser()
{
#if VEERIX_HAVE_SETFSUID
    return static_cast<std::uint32_t>(setfsuid(static_cast<uid_t>(-1)));
#else
    return geteuid();
#endif
}

// Notes the owner and mode of the folder the walk stands in.
SaveFailure noteFolder(OutputTarget& target)
{
    struct stat folder {};
    if (statFolder(target, folder) != 0) {
        return createFailure(errno);
    }
    target.folderOwner = folder.st_uid;
    target.folderMode = folder.st_mode & 07777;
    return SaveFailure::None;
}

// Moves the walk into the folder at step (from the folder it stands in),
// whose path from the working folder is fromWorkingFolder. A folder that may
// be searched but not read cannot be opened where folders are opened for
// reading: the walk goes on through its path, as a plain write would.
SaveFailure enterFolder(OutputTarget& target, const std::string& step, const std::string& fromWorkingFolder)
{
    const int next = openat(target.folder, inFolder(target, step).c_str(), kFolderOnly | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && (errno != EACCES || faccessat(AT_FDCWD, fromWorkingFolder.c_str(), X_OK, AT_EACCESS) != 0)) {
        return createFailure(errno);
    }
    closeFolder(target);
    if (next >= 0) {
        target.folder = next;
    } else {
        target.folder = AT_FDCWD;
        target.folderByPath = fromWorkingFolder;
    }
    return noteFolder(target);
}

bool forbiddenHere(StickyEntry entry, const struct stat& status, const OutputTarget& target)
{
    return stickyFolderForbids(entry, status.st_uid, target.folderOwner, target.folderMode, fileSystemUser());
}

}  // namespace

bool stickyFolderForbids(StickyEntry entry, std::uint32_t entryOwner, std::uint32_t folderOwner,
                         std::uint32_t folderMode, std::uint32_t user)
{
    if ((folderMode & S_ISVTX) == 0 || entryOwner == user || entryOwner == folderOwner) {
        return false;
    }
    const std::uint32_t othersWrite = entry == StickyEntry::Regular ? (S_IWOTH | S_IWGRP) : S_IWOTH;
    return (folderMode & othersWrite) != 0;
}

void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        name.assign(path);
        return;
    }
    folder.assign(path, 0, slash == 0 ? 1 : slash);
    name.assign(path, slash + 1);
}

std::string joinPath(const std::string& base, const std::string& relative)
{
    std::string path = base;
    if (path != "/") {
        path.push_back('/');
    }
    path.append(relative);
    return path;
}

std::string inFolder(const OutputTarget& target, const std::string& entry)
{
    return target.folderByPath.empty() || (!entry.empty() && entry[0] == '/') ? entry
                                                                              : joinPath(target.folderByPath, entry);
}

SaveFailure locateOutput(const char* path, OutputTarget& target)
{
    target.finalPath = path;
    target.descriptor = -1;
    std::string folderPath;
    splitPath(path, folderPath, target.name);
    if (target.name.empty()) {
        return SaveFailure::CannotCreate;  // a folder's name, as "out/"
    }
    closeFolder(target);
    target.folder = AT_FDCWD;
    if (const SaveFailure entered = enterFolder(target, folderPath, folderPath); entered != SaveFailure::None) {
        return entered;
    }
    struct stat existing {};
    for (int links = 0;; ++links) {
        if (fstatat(target.folder, inFolder(target, target.name).c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return createFailure(errno);
            }
            int closed = -1;
            if (isOwnDescriptorFolder(target) && parseDescriptorNumber(target.name, closed)) {
                return SaveFailure::NotWritable;  // a descriptor that is not open, as /dev/stdout after >&-
            }
            target.exists = false;
            return SaveFailure::None;
        }
        if (!S_ISLNK(existing.st_mode)) {
            break;
        }
        if (isOwnDescriptorFolder(target) && parseDescriptorNumber(target.name, target.descriptor)) {
            break;
        }
        if (onProcfs(target)) {
            target.exists = true;
            target.kernelLink = true;
            return SaveFailure::None;
        }
        if (links == kMaxLinks) {
            return createFailure(ELOOP);
        }
        if (forbiddenHere(StickyEntry::Link, existing, target)) {
            return SaveFailure::PermissionDenied;
        }
        char link[PATH_MAX];
        const ssize_t length = readlinkat(target.folder, inFolder(target, target.name).c_str(), link, sizeof link);
        if (length < 0) {
            return createFailure(errno);
        }
        if (static_cast<std::size_t>(length) >= sizeof link) {
            return SaveFailure::NameTooLong;
        }
        std::string linkFolder;
        std::string linkName;
        splitPath(std::string(link, static_cast<std::size_t>(length)), linkFolder, linkName);
        if (linkName.empty()) {
            return SaveFailure::CannotCreate;
        }
        std::string nextPath = folderPath;
        if (linkFolder[0] == '/') {
            nextPath = linkFolder;
        } else if (linkFolder != ".") {
            nextPath = joinPath(folderPath, linkFolder);
        }
        if (const SaveFailure entered = enterFolder(target, linkFolder, nextPath); entered != SaveFailure::None) {
            return entered;
        }
        folderPath = nextPath;
        target.name = linkName;
        target.finalPath = joinPath(folderPath, target.name);
    }
    if ((S_ISFIFO(existing.st_mode) && forbiddenHere(StickyEntry::Fifo, existing, target)) ||
        (S_ISREG(existing.st_mode) && forbiddenHere(StickyEntry::Regular, existing, target))) {
        return SaveFailure::PermissionDenied;
    }
    target.exists = true;
    target.regular = S_ISREG(existing.st_mode);
    target.owner = existing.st_uid;
    target.group = existing.st_gid;
    target.mode = existing.st_mode & 07777;
    return SaveFailure::None;
}

void closeFolder(OutputTarget& target)
{
    closeDescriptor(target.folder);
    target.folder = -1;
    target.folderByPath.clear();
}

SaveFailure checkWritable(const OutputTarget& target)
{
    if (faccessat(target.folder, inFolder(target, target.name).c_str(), W_OK, AT_EACCESS) != 0) {
        return createFailure(errno);
    }
    return SaveFailure::None;
}

bool folderKeepsTemporaryFiles(const OutputTarget& target)
{
#if VEERIX_HAVE_STATX
    struct statx status {};
    const bool opened = target.folderByPath.empty();
    if (statx(target.folder, opened ? "" : target.folderByPath.c_str(), opened ? AT_EMPTY_PATH : 0, 0, &status) != 0) {
        return false;
    }
    const std::uint64_t flags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    return (status.stx_attributes_mask & status.stx_attributes & flags) != 0;
#else
    // POSIX cannot tell: the temporary file is tried, and a commit whose
    // file cannot be removed again empties it (commitTemporary).
    static_cast<void>(target);
    return false;
#endif
}

SaveFailure openStream(const OutputTarget& target, int& descriptor)
{
    descriptor =
        openat(target.folder, inFolder(target, target.name).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    return descriptor >= 0 ? SaveFailure::None : createFailure(errno);
}

SaveFailure openInPlace(const OutputTarget& target, int& descriptor)
{
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (target.exists ? 0 : O_CREAT | O_EXCL);
    descriptor = openat(target.folder, inFolder(target, target.name).c_str(), flags, 0666);
    return descriptor >= 0 ? SaveFailure::None : createFailure(errno);
}

SaveFailure openThroughLink(const OutputTarget& target, int& descriptor, bool& regular)
{
    descriptor =
        openat(target.folder, inFolder(target, target.name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor < 0) {
        return createFailure(errno);
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        const int error = errno;
        closeDescriptor(descriptor);
        return createFailure(error);
    }
    regular = S_ISREG(status.st_mode);
    return SaveFailure::None;
}

// Opening the path again instead would make a new description: refused for
// a socket, at offset 0 and without append for a file.
SaveFailure openThroughDescriptor(const OutputTarget& target, int& descriptor)
{
    const int flags = fcntl(target.descriptor, F_GETFL);
    if (flags < 0) {
        return createFailure(errno);
    }
    // A path-only descriptor (O_PATH; where it is not used, kFolderOnly is
    // O_RDONLY, 0, and the first test never holds) cannot be written.
    if ((flags & kFolderOnly) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
        return SaveFailure::NotWritable;
    }
    descriptor = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
    return descriptor >= 0 ? SaveFailure::None : createFailure(errno);
}

SaveFailure checkFileSizeLimit(int descriptor, std::uint64_t bytes)
{
    rlimit limit{};
    struct stat status {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || fstat(descriptor, &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        return SaveFailure::None;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    const off_t start = flags >= 0 && (flags & O_APPEND) != 0 ? status.st_size : lseek(descriptor, 0, SEEK_CUR);
    const std::uint64_t from = start > 0 ? static_cast<std::uint64_t>(start) : 0;
    const std::uint64_t most = limit.rlim_cur;
    return bytes > most || from > most - bytes ? SaveFailure::FileSizeLimit : SaveFailure::None;
}

// Linux's fallocate reserves past the end, so that the size and the bytes
// stay as they are. POSIX has posix_fallocate alone, which grows the file and,
// where the file system cannot reserve, writes a byte into every block
// instead: not that.
SaveFailure reserveRoom(int descriptor, std::uint64_t size)
{
#if VEERIX_HAVE_FALLOCATE
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        size <= static_cast<std::uint64_t>(status.st_size)) {
        return SaveFailure::None;
    }
    const off_t from = status.st_size;
    const auto length = static_cast<off_t>(size - static_cast<std::uint64_t>(from));
    int result = 0;
    do {
        result = fallocate(descriptor, FALLOC_FL_KEEP_SIZE, from, length);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        return writeFailure(errno);
    }
    // Reserved; or a file system that cannot (EOPNOTSUPP): written without.
    return SaveFailure::None;
#else
    static_cast<void>(descriptor);
    static_cast<void>(size);
    return SaveFailure::None;
#endif
}

SaveFailure writeAll(int descriptor, const unsigned char* next, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(descriptor, next, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Wait for the reader, as a blocking write would.
                pollfd ready{descriptor, POLLOUT, 0};
                if (poll(&ready, 1, -1) >= 0 || errno == EINTR) {
                    continue;
                }
            }
            return writeFailure(errno);
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return SaveFailure::None;
}

SaveFailure emptyFile(int descriptor)
{
    return ftruncate(descriptor, 0) == 0 ? SaveFailure::None : writeFailure(errno);
}

SaveFailure closeWritten(int& descriptor)
{
    const int closing = descriptor;
    descriptor = -1;
    return close(closing) == 0 ? SaveFailure::None : writeFailure(errno);
}

void closeDescriptor(int& descriptor)
{
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

void removeTarget(const OutputTarget& target)
{
    unlinkat(target.folder, inFolder(target, target.name).c_str(), 0);
}

bool namesOpenFile(const char* path, int descriptor)
{
    struct stat named {};
    struct stat open {};
    return stat(path, &named) == 0 && fstat(descriptor, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

}  // namespace veerix
