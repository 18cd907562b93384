#include "system/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if VEERIX_HAVE_GETRANDOM
#include <sys/random.h>
#endif
#if VEERIX_HAVE_XATTR
#include <sys/xattr.h>
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "system/output_causes_posix.h"
#include "system/output_file.h"
#include "system/output_signal_guard.h"

namespace veerix {

namespace {

// ---------------------------------------------------------------------------
// The name

// ".<name>.Veerix-partial-XXXXXX": says what it is to whoever finds one after a
// SIGKILL. The name is cut (at a whole UTF-8 character) so that the result
// stays within the folder's limit on names.
std::string temporaryNamePattern(const OutputTarget& target)
{
    static constexpr char kTail[] = ".Veerix-partial-XXXXXX";
    const std::string& name = target.name;
    long nameMax = target.folderByPath.empty() ? fpathconf(target.folder, _PC_NAME_MAX)
                                               : pathconf(target.folderByPath.c_str(), _PC_NAME_MAX);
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

// Random bytes from the system; false when it has none to give at once.
bool systemNoise(unsigned char* noise, std::size_t size)
{
#if VEERIX_HAVE_GETRANDOM
    return getrandom(noise, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
#else
    const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return false;
    }
    const bool filled = read(source, noise, size) == static_cast<ssize_t>(size);
    close(source);
    return filled;
#endif
}

void fillRandomLetters(std::string& pattern, unsigned attempt)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[6];
    if (!systemNoise(noise, sizeof noise)) {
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
#if VEERIX_HAVE_XATTR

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

// Gives target the extended attributes of the old file (name, inside folder,
// as inFolder gives it):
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
#else
// Without Linux's extended-attribute calls there is nothing here to read or
// give: the replacement keeps the old owner and mode only (the README says
// so), as other systems' ACL calls differ from one system to the next.
int copyAttributes(int /*folder*/, const std::string& /*name*/, int /*target*/)
{
    return 0;
}
#endif

// ---------------------------------------------------------------------------
// The copy into a target that cannot be renamed over

// The rename was refused: copies the finished temporary file (source, still
// open though closed once) into the output, which is emptied first. A copy
// that could not finish for the file-size limit or for want of room is
// refused before that, and the output keeps its old bytes.
SaveFailure copyIntoTarget(const OutputTarget& file, int source)
{
    struct stat finished {};
    if (fstat(source, &finished) != 0) {
        return SaveFailure::WriteError;
    }
    const int target =
        openat(file.folder, inFolder(file, file.name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (target < 0) {
        return createFailure(errno);
    }
    const auto size = static_cast<std::uint64_t>(finished.st_size);
    SaveFailure failure = checkFileSizeLimit(target, size);
    if (failure == SaveFailure::None) {
        failure = reserveRoom(target, size);
    }
    if (failure == SaveFailure::None && ftruncate(target, 0) != 0) {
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

}  // namespace

Made createTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor, int& error)
{
    const mode_t mode = target.exists ? (target.mode & 0777) : 0666;
    std::string name = temporaryNamePattern(target);
    OutputSignalGuard guard(OutputSignalGuard::Step::Create, true);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        fillRandomLetters(name, attempt);
        // Appending: a write that follows a cut by another process lands at the
        // file's new end, not at our offset past it, so the file stays short
        // and its length shows the cut (checkTemporaryWhole). At our own
        // offset it would fill back up to the full length, with zeros in front
        // that no check of length or holes could tell from the picture's own.
        descriptor = openat(target.folder, inFolder(target, name).c_str(),
                            O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (descriptor < 0) {
        error = errno;
        return Made::CannotCreate;
    }
    file.name = name;
    guard.armed(target.folder, inFolder(target, file.name).c_str());
    std::string folderPath;
    std::string finalName;
    splitPath(target.finalPath, folderPath, finalName);
    file.path = joinPath(folderPath, name);
    file.guarded = guard.held();
    if (!target.exists) {
        return Made::Yes;
    }
    // Owner first: a change of owner clears the set-user-ID and set-group-ID
    // bits. Both results are judged by what the file then is: a refused call
    // may find the file right already (a file system that keeps no owners of
    // its own), and an accepted one may drop a bit (set-group-ID for a group
    // the caller is not in).
    if (fchown(descriptor, target.owner, target.group) != 0) {
        // Judged below.
    }
    const int attributes = copyAttributes(target.folder, inFolder(target, target.name), descriptor);
    if (attributes == ENOSPC || attributes == EDQUOT) {
        error = attributes;
        return Made::NoRoom;
    }
    if (fchmod(descriptor, target.mode) != 0) {
        // Judged below.
    }
    struct stat made {};
    const bool asBefore = attributes == 0 && fstat(descriptor, &made) == 0 && made.st_uid == target.owner &&
                          made.st_gid == target.group && (made.st_mode & 07777) == target.mode;
    return asBefore ? Made::Yes : Made::CannotKeepAttributes;
}

SaveFailure checkTemporaryWhole(int descriptor, std::uint64_t written)
{
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return writeFailure(errno);
    }
    return status.st_size >= 0 && static_cast<std::uint64_t>(status.st_size) == written ? SaveFailure::None
                                                                                        : SaveFailure::WriteError;
}

void removeTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor)
{
    const OutputSignalGuard guard(OutputSignalGuard::Step::Remove, file.guarded);
    closeDescriptor(descriptor);
    unlinkat(target.folder, inFolder(target, file.name).c_str(), 0);
    file = TemporaryFile{};
}

SaveFailure commitTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor)
{
    // From here the run is done: the picture goes into place, and a signal
    // that comes now no longer ends the process.
    OutputSignalGuard guard(OutputSignalGuard::Step::Commit, file.guarded);
    if (outputCommitBeganHook != nullptr) {
        outputCommitBeganHook();
    }
    // Kept for a copy, should the rename be refused.
    const int source = dup(descriptor);
    SaveFailure failure = closeWritten(descriptor);
    if (failure != SaveFailure::None) {
        // Not placed.
    } else if (renameat(target.folder, inFolder(target, file.name).c_str(), target.folder,
                        inFolder(target, target.name).c_str()) != 0) {
        const int error = errno;
        failure = copyGetsRound(error) && source >= 0 ? copyIntoTarget(target, source) : renameFailure(error);
    } else {
        file.name.clear();  // it is the output now
    }
    if (!file.name.empty() && unlinkat(target.folder, inFolder(target, file.name).c_str(), 0) != 0 && source >= 0) {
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
    file = TemporaryFile{};
    return failure;
}

}  // namespace veerix
