#include "image/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "image/output_signal_guard.h"

namespace veerix {

namespace {

// ---------------------------------------------------------------------------
// Causes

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
        return SaveFailure::CannotCreate;  // ENOENT, ENOTDIR, EISDIR, ELOOP, EROFS ...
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

// A rename is refused for the reasons a create is; any other failure of it
// leaves the written file unplaced, a failed write.
SaveFailure renameFailure(int error)
{
    const SaveFailure cause = createFailure(error);
    return cause == SaveFailure::CannotCreate ? SaveFailure::WriteError : cause;
}

// A refused rename that a copy into the file gets round: the file is a mount
// point of its own (a bind-mounted file), or the folder forbids replacing or
// removing it (sticky, append-only) while the file itself may be written.
bool copyGetsRound(int renameError)
{
    return renameError == EBUSY || renameError == EPERM || renameError == EACCES || renameError == EXDEV;
}

// A create refused because of what the folder is, not because it is full.
bool folderNeverHoldsTemporary(int createError)
{
    return createError == EACCES || createError == EPERM || createError == ENAMETOOLONG;
}

// ---------------------------------------------------------------------------
// Where the file goes

// Links followed before giving up, as the system does for one path.
constexpr int kMaxLinks = 40;

// "a/b/c" -> "a/b", "c"; "c" -> ".", "c"; "/c" -> "/", "c"; "a/" -> "a", "".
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

// base/relative, without doubling the slash of the root.
std::string joinPath(const std::string& base, const std::string& relative)
{
    std::string path = base;
    if (path != "/") {
        path.push_back('/');
    }
    path.append(relative);
    return path;
}

void closeFolder(OutputFile& file)
{
    if (file.folder >= 0) {
        close(file.folder);
        file.folder = -1;
    }
}

// Whether folder is this process's (or this thread's) own list of open
// descriptors in /proc, where each entry is a link to what a descriptor is
// open on: a pipe, a socket, a deleted file, which no path names.
bool isOwnDescriptorFolder(int folder)
{
    struct stat status {};
    if (fstat(folder, &status) != 0) {
        return false;
    }
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat listed {};
        if (stat(own, &listed) == 0 && listed.st_dev == status.st_dev && listed.st_ino == status.st_ino) {
            return true;
        }
    }
    return false;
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

// Finds the file that a plain write to path would reach: through a chain of
// symbolic links, each relative target taken from its link's folder; a link
// that is one of this process's descriptors in /proc ends the walk, with
// descriptor set to its number. On
// success file.folder, file.name and file.finalPath name it, and exists and
// existing say whether it is there and what it is. A loop, a target in a
// missing folder, or a name the system refuses fail here, before anything is
// made. Every step works inside an open folder, so that no joined path can
// pass PATH_MAX.
SaveFailure locateTarget(const char* path, OutputFile& file, bool& exists, struct stat& existing, int& descriptor)
{
    descriptor = -1;
    std::string folderPath;
    splitPath(path, folderPath, file.name);
    if (file.name.empty()) {
        return SaveFailure::CannotCreate;  // a folder's name, as "out/"
    }
    file.folder = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (file.folder < 0) {
        return createFailure(errno);
    }
    for (int links = 0;; ++links) {
        if (fstatat(file.folder, file.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return createFailure(errno);
            }
            exists = false;
            break;
        }
        if (!S_ISLNK(existing.st_mode)) {
            exists = true;
            break;
        }
        if (isOwnDescriptorFolder(file.folder) && parseDescriptorNumber(file.name, descriptor)) {
            exists = true;
            break;
        }
        if (links == kMaxLinks) {
            return createFailure(ELOOP);
        }
        char target[PATH_MAX];
        const ssize_t length = readlinkat(file.folder, file.name.c_str(), target, sizeof target);
        if (length < 0) {
            return createFailure(errno);
        }
        if (static_cast<std::size_t>(length) >= sizeof target) {
            return SaveFailure::NameTooLong;
        }
        std::string targetFolder;
        splitPath(std::string(target, static_cast<std::size_t>(length)), targetFolder, file.name);
        if (file.name.empty()) {
            return SaveFailure::CannotCreate;
        }
        const int next = openat(file.folder, targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            return createFailure(errno);
        }
        close(file.folder);
        file.folder = next;
        if (targetFolder[0] == '/') {
            folderPath = targetFolder;
        } else if (targetFolder != ".") {
            folderPath = joinPath(folderPath, targetFolder);
        }
        file.finalPath = joinPath(folderPath, file.name);
    }
    return SaveFailure::None;
}

// A folder marked append-only or immutable lets no temporary file be renamed
// or removed: one made there would stay behind.
bool folderKeepsTemporaryFiles(int folder)
{
    struct statx status {};
    if (statx(folder, "", AT_EMPTY_PATH, 0, &status) != 0) {
        return false;
    }
    const std::uint64_t flags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    return (status.stx_attributes_mask & status.stx_attributes & flags) != 0;
}

// ".<name>.Veerix-partial-XXXXXX": says what it is to whoever finds one after a
// SIGKILL. The name is cut (at a whole UTF-8 character) so that the result
// stays within the folder's limit on names.
std::string temporaryNamePattern(const std::string& name, int folder)
{
    static constexpr char kTail[] = ".Veerix-partial-XXXXXX";
    long nameMax = fpathconf(folder, _PC_NAME_MAX);
    if (nameMax <= 0 || nameMax > NAME_MAX) {
        nameMax = NAME_MAX;
    }
    const long room = nameMax - 1 - static_cast<long>(sizeof kTail - 1);
    std::size_t keep = room > 0 ? std::min(name.size(), static_cast<std::size_t>(room)) : 0;
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    std::string pattern(1, '.');
    pattern.append(name, 0, keep);
    pattern.append(kTail);
    return pattern;
}

void fillRandomLetters(std::string& pattern, unsigned attempt)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[6];
    if (getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) * 6364136223846793005u +
                              static_cast<std::uint64_t>(getpid()) * 1442695040888963407u + attempt;
        for (unsigned char& byte : noise) {
            mixed = mixed * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(mixed >> 56);
        }
    }
    const std::size_t start = pattern.size() - sizeof noise;
    for (std::size_t k = 0; k < sizeof noise; ++k) {
        pattern[start + k] = kLetters[noise[k] % (sizeof kLetters - 1)];
    }
}

// ---------------------------------------------------------------------------
// Extended attributes (an access ACL among them) of a replaced file

// The names of descriptor's extended attributes, each ending in a zero byte.
// A file system without them has none.
int listAttributes(int descriptor, std::vector<char>& names)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = flistxattr(descriptor, nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP ? 0 : errno;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = flistxattr(descriptor, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) {  // ERANGE: one was added meanwhile
            return errno;
        }
    }
    return ERANGE;
}

// The value of one attribute; ENODATA when it is not there.
int readAttribute(int descriptor, const char* name, std::vector<char>& value)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = fgetxattr(descriptor, name, nullptr, 0);
        if (size < 0) {
            return errno;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = fgetxattr(descriptor, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) {
            return errno;
        }
    }
    return ERANGE;
}

bool listed(const std::vector<char>& names, const char* name)
{
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        if (std::strcmp(names.data() + at, name) == 0) {
            return true;
        }
    }
    return false;
}

// Labels the system gives every new file itself (SELinux, Smack, the
// integrity measurements): they are its business, not the old file's.
bool systemLabel(const char* name)
{
    return std::strncmp(name, "security.", 9) == 0 && std::strcmp(name, "security.capability") != 0;
}

// Gives target the extended attributes of the old file (name, inside folder):
// its access ACL, user.*, and trusted.* and security.* as far as the process
// may set them, as a careful copy would; and takes from target what the
// system gave it that the old file has not (an ACL from the folder's default
// one). 0, or the errno of the refusal: the caller then writes in place
// (ENOTSUP, EPERM and the like) or reports a full disk (ENOSPC, EDQUOT).
int copyAttributes(int folder, const std::string& name, int target)
{
    int source = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (source < 0) {
        // A file that may be written but not read.
        source = openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    }
    if (source < 0) {
        return errno;
    }
    std::vector<char> names;
    std::vector<char> given;
    int error = listAttributes(source, names);
    if (error == 0) {
        error = listAttributes(target, given);
    }
    std::vector<char> value;
    std::vector<char> present;
    for (std::size_t at = 0; error == 0 && at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* const attribute = names.data() + at;
        const int got = readAttribute(source, attribute, value);
        if (got == ENODATA) {
            continue;  // removed meanwhile
        }
        if (got != 0) {
            error = got;
            break;
        }
        if (readAttribute(target, attribute, present) == 0 && present == value) {
            continue;  // given already, by the folder's default ACL or the system
        }
        if (fsetxattr(target, attribute, value.data(), value.size(), 0) != 0 && !systemLabel(attribute)) {
            error = errno;
        }
    }
    for (std::size_t at = 0; error == 0 && at < given.size(); at += std::strlen(given.data() + at) + 1) {
        const char* const attribute = given.data() + at;
        if (!listed(names, attribute) && !systemLabel(attribute) && fremovexattr(target, attribute) != 0 &&
            errno != ENODATA) {
            error = errno;
        }
    }
    close(source);
    return error;
}

// ---------------------------------------------------------------------------
// The temporary file

enum class Made { Yes, CannotCreate, CannotKeepAttributes, NoRoom };

// Makes the temporary file. A new output gets what a plain create gives
// (0666 less the umask, or the folder's default ACL: the system applies
// them, nothing here overrides them). A replacement starts with the old
// file's permission bits less the umask, never wider than the file it
// replaces, and then gets the old owner, and after that the old mode: a
// change of owner clears the set-user-ID and set-group-ID bits, so the mode
// comes last; the old file's extended attributes, its ACL among them, come
// between. If the system does not give it exactly the old owner, mode and
// attributes (not root, a file system that refuses), CannotKeepAttributes:
// the file is removed again and the caller writes the old file in place,
// which keeps them all, as a plain write would. No room for the attributes
// is NoRoom (error says which): the save fails, the old file stays.
Made createTemporary(OutputFile& file, const struct stat* existing, int& error)
{
    const mode_t mode = existing != nullptr ? (existing->st_mode & 0777) : 0666;
    std::string name = temporaryNamePattern(file.name, file.folder);
    OutputSignalGuard guard(OutputSignalGuard::Step::Create, true);
    int descriptor = -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        fillRandomLetters(name, attempt);
        descriptor = openat(file.folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (descriptor < 0) {
        error = errno;
        return Made::CannotCreate;
    }
    file.descriptor = descriptor;
    file.temporaryName = name;
    guard.armed(file.folder, file.temporaryName.c_str());
    std::string folderPath;
    std::string finalName;
    splitPath(file.finalPath, folderPath, finalName);
    file.temporaryPath = joinPath(folderPath, name);
    file.guarded = guard.held();
    file.kind = OutputKind::Replace;
    if (existing == nullptr) {
        return Made::Yes;
    }
    // Owner first: a change of owner clears the set-user-ID and set-group-ID
    // bits. Both results are judged by what the file then is: a refused call
    // may find the file right already (a file system that keeps no owners of
    // its own), and an accepted one may drop a bit (set-group-ID for a group
    // the caller is not in).
    if (fchown(descriptor, existing->st_uid, existing->st_gid) != 0) {
        // Judged below.
    }
    const int attributes = copyAttributes(file.folder, file.name, descriptor);
    if (attributes == ENOSPC || attributes == EDQUOT) {
        error = attributes;
        return Made::NoRoom;
    }
    if (fchmod(descriptor, existing->st_mode & 07777) != 0) {
        // Judged below.
    }
    struct stat made {};
    const bool asBefore = attributes == 0 && fstat(descriptor, &made) == 0 && made.st_uid == existing->st_uid &&
                          made.st_gid == existing->st_gid && (made.st_mode & 07777) == (existing->st_mode & 07777);
    return asBefore ? Made::Yes : Made::CannotKeepAttributes;
}

// Removes the temporary file and closes it.
void removeTemporary(OutputFile& file)
{
    const OutputSignalGuard guard(OutputSignalGuard::Step::Remove, file.guarded);
    if (file.descriptor >= 0) {
        close(file.descriptor);
        file.descriptor = -1;
    }
    unlinkat(file.folder, file.temporaryName.c_str(), 0);
    file.guarded = false;
    file.temporaryName.clear();
    file.temporaryPath.clear();
}

SaveFailure openInPlace(OutputFile& file, bool exists)
{
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (exists ? 0 : O_CREAT | O_EXCL);
    file.descriptor = openat(file.folder, file.name.c_str(), flags, 0666);
    if (file.descriptor < 0) {
        return createFailure(errno);
    }
    file.kind = OutputKind::InPlace;
    file.created = !exists;
    return SaveFailure::None;
}

// The output is one of this process's open descriptors: written through a
// duplicate of it, so that whatever it is open on (a pipe, a socket, a log
// opened for appending, a deleted file) gets the picture at its own offset,
// append mode kept. Opening the path again would make a new description:
// refused for a socket, at offset 0 and without append for a file.
SaveFailure openThroughDescriptor(OutputFile& file, int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0) {
        return createFailure(errno);
    }
    if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
        return SaveFailure::NotWritable;
    }
    file.descriptor = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (file.descriptor < 0) {
        return createFailure(errno);
    }
    file.kind = OutputKind::Descriptor;
    return SaveFailure::None;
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
                // A descriptor handed over non-blocking: wait for the reader,
                // as a blocking write would.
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

// The rename was refused: copies the finished temporary file (source, still
// open though closed once) into the output, which is emptied first.
SaveFailure copyIntoTarget(OutputFile& file, int source)
{
    const int target = openat(file.folder, file.name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (target < 0) {
        return createFailure(errno);
    }
    SaveFailure failure = SaveFailure::None;
    if (ftruncate(target, 0) != 0) {
        failure = writeFailure(errno);
    }
    unsigned char buffer[1 << 16];
    off_t offset = 0;
    while (failure == SaveFailure::None) {
        const ssize_t got = pread(source, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failure = SaveFailure::WriteError;
            break;
        }
        if (got == 0) {
            break;
        }
        failure = writeAll(target, buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    if (close(target) != 0 && failure == SaveFailure::None) {
        failure = writeFailure(errno);
    }
    return failure;
}

SaveFailure commitReplace(OutputFile& file)
{
    // From here the run is done: the picture goes into place, and a signal
    // that comes now no longer ends the process.
    OutputSignalGuard guard(OutputSignalGuard::Step::Commit, file.guarded);
    if (outputCommitBeganHook != nullptr) {
        outputCommitBeganHook();
    }
    // Kept for a copy, should the rename be refused.
    const int source = dup(file.descriptor);
    SaveFailure failure = SaveFailure::None;
    if (close(file.descriptor) != 0) {
        failure = writeFailure(errno);
    } else if (renameat(file.folder, file.temporaryName.c_str(), file.folder, file.name.c_str()) != 0) {
        const int error = errno;
        failure = copyGetsRound(error) && source >= 0 ? copyIntoTarget(file, source) : renameFailure(error);
    } else {
        file.temporaryName.clear();  // it is the output now
    }
    file.descriptor = -1;
    if (!file.temporaryName.empty() && unlinkat(file.folder, file.temporaryName.c_str(), 0) != 0 && source >= 0) {
        // A folder that keeps its entries (append-only): leave no second
        // copy of the picture behind, at least.
        if (ftruncate(source, 0) != 0) {
            // Nothing more to try.
        }
    }
    if (source >= 0) {
        close(source);
    }
    if (failure != SaveFailure::None) {
        guard.failed();
    }
    file.guarded = false;
    file.temporaryName.clear();
    file.temporaryPath.clear();
    return failure;
}

}  // namespace

SaveFailure openOutputFile(const char* path, OutputFile& file)
{
    file = OutputFile{};
    file.finalPath = path;
    if (file.finalPath.empty()) {
        return SaveFailure::CannotCreate;
    }
    if (file.finalPath.size() >= PATH_MAX) {
        return SaveFailure::NameTooLong;
    }
    bool exists = false;
    struct stat existing {};
    int openDescriptor = -1;
    SaveFailure failure = locateTarget(path, file, exists, existing, openDescriptor);
    if (failure != SaveFailure::None) {
        abandonOutputFile(file);
        return failure;
    }

    if (openDescriptor >= 0) {
        failure = openThroughDescriptor(file, openDescriptor);
    } else if (exists && !S_ISREG(existing.st_mode)) {
        file.kind = OutputKind::Stream;
        file.descriptor = openat(file.folder, file.name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        failure = file.descriptor >= 0 ? SaveFailure::None : createFailure(errno);
    } else if (exists && faccessat(file.folder, file.name.c_str(), W_OK, AT_EACCESS) != 0) {
        // Refused as a plain write would refuse it, though the folder might
        // let us replace it.
        failure = createFailure(errno);
    } else if (folderKeepsTemporaryFiles(file.folder)) {
        failure = openInPlace(file, exists);
    } else {
        int error = 0;
        switch (createTemporary(file, exists ? &existing : nullptr, error)) {
        case Made::Yes:
            break;
        case Made::CannotKeepAttributes:
            removeTemporary(file);
            failure = openInPlace(file, exists);
            break;
        case Made::NoRoom:
            removeTemporary(file);
            failure = createFailure(error);
            break;
        case Made::CannotCreate:
            // A folder that can never hold a temporary file beside the target
            // (one we may not write, a name with no room for the temporary
            // suffix) leaves an existing file to be written in place. Lack of
            // room (space, inodes, quota) does not: written in place, a later
            // failure or a signal would leave a fragment where the old
            // picture was.
            failure = exists && folderNeverHoldsTemporary(error) ? openInPlace(file, exists) : createFailure(error);
            break;
        }
    }
    if (failure != SaveFailure::None) {
        abandonOutputFile(file);
    }
    return failure;
}

SaveFailure writeOutputFile(OutputFile& file, const void* bytes, std::size_t size)
{
    if (size == 0) {
        return SaveFailure::None;
    }
    if (file.kind == OutputKind::InPlace && !file.emptied) {
        // Only now do the old bytes go: a run that fails before its first
        // write leaves the file as it was.
        if (ftruncate(file.descriptor, 0) != 0) {
            return writeFailure(errno);
        }
        file.emptied = true;
    }
    const SaveFailure failure = writeAll(file.descriptor, static_cast<const unsigned char*>(bytes), size);
    if (failure == SaveFailure::None) {
        file.written += size;
    }
    return failure;
}

SaveFailure commitOutputFile(OutputFile& file)
{
    SaveFailure failure = SaveFailure::None;
    if (file.kind == OutputKind::Replace && !file.temporaryName.empty()) {
        failure = commitReplace(file);
        if (failure != SaveFailure::None) {
            abandonOutputFile(file);
        } else {
            closeFolder(file);
        }
        return failure;
    }
    if (file.kind == OutputKind::InPlace && !file.emptied && ftruncate(file.descriptor, 0) != 0) {
        failure = writeFailure(errno);  // nothing was written: the picture is empty
    }
    const int descriptor = file.descriptor;
    file.descriptor = -1;
    if (close(descriptor) != 0 && failure == SaveFailure::None) {
        failure = writeFailure(errno);
    }
    if (failure != SaveFailure::None) {
        abandonOutputFile(file);
        return failure;
    }
    file.created = false;
    closeFolder(file);
    return SaveFailure::None;
}

void abandonOutputFile(OutputFile& file)
{
    if (!file.temporaryName.empty()) {
        removeTemporary(file);
    }
    if (file.descriptor >= 0) {
        close(file.descriptor);
        file.descriptor = -1;
    }
    if (file.created) {
        // A file that open made is taken away again, where the folder allows.
        unlinkat(file.folder, file.name.c_str(), 0);
        file.created = false;
    }
    closeFolder(file);
}

bool namesOpenFile(const char* path, int descriptor)
{
    struct stat named {};
    struct stat open {};
    return stat(path, &named) == 0 && fstat(descriptor, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

}  // namespace veerix
