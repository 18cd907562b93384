// Where a write to an output path lands, found by walking its links, and the
// direct ways of writing there: a device or a pipe, the file in place, or one
// of the process's own open descriptors. Used by output_file.cpp and
// temporary_file.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "veerix/types.hpp"

namespace veerix {

// The file a plain write to the path would reach.
struct OutputTarget {
    int folder = -1;           // the folder that holds name (opened for paths only), or AT_FDCWD (below)
    std::string folderByPath;  // that folder's path, where it may be searched but not opened
    std::string name;          // the last component, inside folder
    std::string finalPath;     // the path with each link followed
    bool exists = false;       // something is there
    bool regular = false;      // and it is a regular file
    std::uint32_t owner = 0;   // an existing file's user and group ids, and mode bits
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
    int descriptor = -1;            // the process's own open descriptor the path names, or -1
    bool kernelLink = false;        // name is a link that only the kernel can follow (below)
    std::uint32_t folderOwner = 0;  // the owner and mode bits of the folder that holds name
    std::uint32_t folderMode = 0;
};

// What stands in a folder, for the rules of sticky folders below.
enum class StickyEntry { Link, Fifo, Regular };

// The kernel's protection of shared sticky folders (/tmp), applied by us
// whatever the machine's fs.protected_* settings say, because we walk links
// and replace files ourselves, where the kernel's own checks never run:
// in a sticky folder that others may write, an entry that belongs neither to
// the process's file-system user nor to the folder's owner was planted by
// someone else. Such a link is not followed and such a FIFO is not opened
// (world-writable folders, as protected_symlinks=1 and protected_fifos=1),
// and such a regular file is neither written nor replaced (world- or
// group-writable folders, as protected_regular=2).
bool stickyFolderForbids(StickyEntry entry, std::uint32_t entryOwner, std::uint32_t folderOwner,
                         std::uint32_t folderMode, std::uint32_t user);

// What the *at calls take for an entry of the target's folder: the entry
// itself, inside the open folder; or, where the folder could not be opened
// (folder is then AT_FDCWD), the entry's path through folderByPath.
std::string inFolder(const OutputTarget& target, const std::string& entry);

// "a/b/c" -> "a/b", "c"; "c" -> ".", "c"; "/c" -> "/", "c"; "a/" -> "a", "".
void splitPath(const std::string& path, std::string& folder, std::string& name);
// base/relative, without doubling the slash of the root.
std::string joinPath(const std::string& base, const std::string& relative);

// Finds the target of path: through a chain of symbolic links, each relative
// target taken from its link's folder. A link that is one of this process's
// descriptors in /proc (/dev/stdout leads to one) ends the walk: target.
// descriptor is then its number. Any other link in /proc (another process's
// /proc/<pid>/fd/N) ends it too, with kernelLink set: what it leads to (a
// pipe, a deleted file) has no path, and its text ("pipe:[1234]",
// "/tmp/held.txt (deleted)") names no file to make. A loop, a target in a
// missing folder, or a name the system refuses fail here, before anything is
// made. Every step works inside an open folder, so that no joined path can
// pass PATH_MAX; where a folder may be searched but not read and the system
// has no way to open it for searching alone (O_PATH, O_SEARCH), the walk and
// every later step go on through its path instead (folderByPath). A link,
// FIFO or file that stickyFolderForbids is refused with PermissionDenied.
SaveFailure locateOutput(const char* path, OutputTarget& target);

// Closes the target's folder (forgets its path); safe to call twice.
void closeFolder(OutputTarget& target);

// An existing target that the caller may not write is refused, as a plain
// write would refuse it, though the folder might let us replace it.
SaveFailure checkWritable(const OutputTarget& target);

// A folder marked append-only or immutable lets no temporary file be renamed
// or removed: one made there would stay behind.
bool folderKeepsTemporaryFiles(const OutputTarget& target);

// Opens what is at the target for writing directly: a device or a pipe as a
// plain write opens it; the file itself, in place (created when there is
// none); or, for a descriptor of the process's own, a duplicate of it, so
// that whatever it is open on (a pipe, a socket, a log opened for appending,
// a deleted file) gets the picture at its own offset, append mode kept.
SaveFailure openStream(const OutputTarget& target, int& descriptor);
SaveFailure openInPlace(const OutputTarget& target, int& descriptor);
// Opens a kernelLink target as a shell's > opens it, the kernel following the
// link to whatever it is open on, but leaves a regular file's bytes for the
// first write to cut (regular says which it is).
SaveFailure openThroughLink(const OutputTarget& target, int& descriptor, bool& regular);
SaveFailure openThroughDescriptor(const OutputTarget& target, int& descriptor);

// Whether a regular file open at descriptor may take bytes more from its
// offset (from its end, when it is open for appending) under the process's
// file-size limit: FileSizeLimit when not. Anything else has no such limit.
SaveFailure checkFileSizeLimit(int descriptor, std::uint64_t bytes);
// Reserves the room that the regular file open at descriptor needs to hold
// size bytes, beyond its present size, without changing its size or a byte
// of it: NoSpace when the disk or the quota has not got it. Where the system
// or the file system cannot reserve, it goes on without.
SaveFailure reserveRoom(int descriptor, std::uint64_t size);

// Writes all of the bytes (retrying short writes and interruptions, and
// waiting on a descriptor handed over non-blocking).
SaveFailure writeAll(int descriptor, const unsigned char* next, std::size_t size);
// Cuts the file open at descriptor to nothing.
SaveFailure emptyFile(int descriptor);
// Closes descriptor (set to -1), and says whether the close showed a failed
// write.
SaveFailure closeWritten(int& descriptor);
// Closes descriptor, if open, and sets it to -1.
void closeDescriptor(int& descriptor);
// Removes the target's name again, where the folder allows.
void removeTarget(const OutputTarget& target);

}  // namespace veerix
