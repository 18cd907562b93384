// What the saving tests need from the system, all of it confined to a scratch
// folder or to this process: device nodes made with mknod, a child process
// running as an unprivileged user, mounts that only this process and its
// children see, the append-only attribute, and a picture of a folder's state
// to compare before and after. Where the system refuses one of them, the
// helper says why, so that the test can skip with that message.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace veerix::testing {

inline constexpr std::uint32_t kNobody = 65534;

// Sets the process's umask for the guard's lifetime.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : previous_(umask(mask)) {}
    ~UmaskGuard() { umask(previous_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t previous_;
};

inline bool runningAsRoot()
{
    return geteuid() == 0;
}

inline std::vector<std::string> sortedListing(const std::string& path)
{
    std::vector<std::string> names = listDirectory(path);
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes that no rotation produces, to see that they survive.
inline std::string preciousBytes()
{
    std::string bytes;
    for (int k = 0; k < 5000; ++k) {
        bytes.push_back(static_cast<char>((k * 131 + 17) & 0xFF));
    }
    return bytes;
}

// Everything below path, by relative name: a file's bytes, a link's target,
// a folder, or the type and device number of anything else, each with its
// owner and mode. Two equal pictures mean that nothing was made, removed,
// renamed or written.
inline std::map<std::string, std::string> folderState(const std::string& path, const std::string& prefix = "")
{
    std::map<std::string, std::string> state;
    for (const std::string& name : listDirectory(path)) {
        const std::string full = path + "/" + name;
        struct stat status {};
        if (lstat(full.c_str(), &status) != 0) {
            continue;
        }
        std::string what = std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " +
                           std::to_string(status.st_mode) + " ";
        if (S_ISREG(status.st_mode)) {
            what += "file " + readFile(full);
        } else if (S_ISLNK(status.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = readlink(full.c_str(), target, sizeof target);
            what += "link " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        } else if (S_ISDIR(status.st_mode)) {
            what += "folder";
            const auto inside = folderState(full, prefix + name + "/");
            state.insert(inside.begin(), inside.end());
        } else {
            what += "node " + std::to_string(status.st_rdev);
        }
        state[prefix + name] = what;
    }
    return state;
}

// Names below path (by relative name) that a temporary output file would
// have. Only names are read, so that it can be polled while a large file is
// being written.
inline std::vector<std::string> temporaryFilesBelow(const std::string& path, const std::string& prefix = "")
{
    std::vector<std::string> found;
    for (const std::string& name : listDirectory(path)) {
        if (name.find(".Veerix-partial-") != std::string::npos) {
            found.push_back(prefix + name);
        }
        struct stat status {};
        if (lstat((path + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            const auto inside = temporaryFilesBelow(path + "/" + name, prefix + name + "/");
            found.insert(found.end(), inside.begin(), inside.end());
        }
    }
    return found;
}

// The devices are made afresh in the scratch folder (the same major and minor
// numbers as /dev/full and /dev/null), never the system's own entries: a saver
// that wrongly renamed a temporary file over a device would otherwise replace
// /dev/null for the whole machine.
inline bool makeDevice(const std::string& path, unsigned major, unsigned minor)
{
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) {
        return false;
    }
    // A file system mounted nodev holds the node but refuses to open it.
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

inline bool isDevice(const std::string& path, unsigned major, unsigned minor)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(major, minor);
}

// Runs body in a forked child as user and group kNobody and gives its result
// (0 to 125), or -1 when the child could not become nobody or did not exit.
// Only the system calls' results count in the child: it reports through the
// number it returns, not through test assertions.
inline int asNobody(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(126);
        }
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) != 126 ? WEXITSTATUS(status) : -1;
}

// Gives this process a mount table of its own, private in both directions,
// so that what a test mounts is seen by the test and the commands it starts,
// by nothing else on the machine, and is gone when the process ends.
inline bool usePrivateMounts(std::string& why)
{
    static int state = 0;  // 0: not tried, 1: done, 2: refused
    static std::string reason;
    if (state == 0) {
        if (unshare(CLONE_NEWNS) != 0) {
            reason = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("making the mounts private: ") + std::strerror(errno);
        }
        state = reason.empty() ? 1 : 2;
    }
    why = reason;
    return state == 1;
}

// A mount made by the test, undone when the test ends (before its scratch
// folder is removed).
class Mounted {
public:
    Mounted(const std::string& source, const std::string& target, const char* type, unsigned long flags,
            const char* options)
        : target_(target)
    {
        std::string why;
        if (!usePrivateMounts(why)) {
            why_ = why;
        } else if (mount(source.c_str(), target.c_str(), type, flags, options) != 0) {
            why_ = "mount on " + target + ": " + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~Mounted()
    {
        if (mounted_) {
            umount2(target_.c_str(), MNT_DETACH);
        }
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string target_;
    std::string why_;
    bool mounted_ = false;
};

// The append-only attribute (chattr +a) on a folder, taken off again when
// the test ends so that the scratch folder can be removed.
class AppendOnly {
public:
    explicit AppendOnly(const std::string& path) : path_(path)
    {
#if !VEERIX_HAVE_STATX
        // Nothing to set: the command built without statx cannot see the
        // flag, and the cases with it would test what it does not promise.
        why_ = "the portable build cannot see a folder's append-only flag (statx is Linux's)";
        return;
#endif
        if (change(true)) {
            set_ = true;
        }
    }
    ~AppendOnly()
    {
        if (set_) {
            change(false);
        }
    }
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;
    bool ok() const
    {
        return set_;
    }
    const std::string& why() const
    {
        return why_;
    }

private:
    bool change(bool on)
    {
        const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (!done) {
            why_ = "cannot make " + path_ + " append-only: " + std::strerror(errno);
        }
        if (fd >= 0) {
            close(fd);
        }
        return done;
    }

    std::string path_;
    std::string why_;
    bool set_ = false;
};

// Makes folder (under an existing parent) with exactly this mode and owner.
inline void makeFolder(const std::string& path, mode_t mode, std::uint32_t owner = 0)
{
    mkdir(path.c_str(), 0700);
    if (chown(path.c_str(), owner, owner) != 0 || chmod(path.c_str(), mode) != 0) {
        // The folder state check of the test shows what is wrong.
    }
}

// A path of the given length below dir, through folders of 200 characters
// made with this mode; its last component is not made.
inline std::string deepPath(const TempDir& dir, std::size_t length, mode_t folderMode = 0755)
{
    std::string path = dir.path();
    while (path.size() + 1 + 200 + 1 + 20 < length) {
        path += "/" + std::string(200, 'd');
        mkdir(path.c_str(), folderMode);
        chmod(path.c_str(), folderMode);
    }
    path += "/";
    path += std::string(length - path.size() - 4, 'o');
    path += ".bmp";
    return path;
}

// Gives path itself (a link is not followed) to owner; false where it
// cannot (not root).
inline bool plantAs(const std::string& path, std::uint32_t owner)
{
    return lchown(path.c_str(), owner, owner) == 0;
}

inline void writeFileAs(const std::string& path, const std::string& bytes, mode_t mode, std::uint32_t owner = 0)
{
    writeFile(path, bytes);
    if (chown(path.c_str(), owner, owner) != 0 || chmod(path.c_str(), mode) != 0) {
        // As above.
    }
}

}  // namespace veerix::testing
