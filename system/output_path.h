// Where a write to an output path lands, found by walking its links, and the
// direct ways of writing there: a device or a pipe, the file in place, or one
// of the process's own open descriptors. Each system implements all of it
// (output_path_posix.cpp, output_path_windows.cpp); output_file.cpp and the
// temporary file use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "veerix/types.hpp"

namespace veerix {

// The file a plain write to the path would reach. Descriptors are the
// system's file numbers (on Windows the C runtime's, over its handles).
// Windows finds the file by its path and keeps no folder open; it replaces a
// file with what the file has (ReplaceFileW), so it notes no owner or mode.
struct OutputTarget {
    int folder = -1;          // the folder that holds name (opened for paths only)
    std::string name;         // the last component, inside folder
    std::string finalPath;    // the path with each link followed
    bool exists = false;      // something is there
    bool regular = false;     // and it is a regular file
    std::uint32_t owner = 0;  // an existing file's user and group ids, and mode bits
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
    int descriptor = -1;            // the process's own open descriptor the path names, or -1
    std::uint32_t folderOwner = 0;  // the owner and mode bits of the folder that holds name
    std::uint32_t folderMode = 0;
};

// Finds the target of path: through a chain of symbolic links (on Windows
// junctions too), each relative target taken from its link's folder. A link
// that is one of this process's descriptors in /proc (/dev/stdout leads to
// one) ends the walk: target.descriptor is then its number; Windows has no
// such names (CON and NUL are devices). A loop, a target in a missing
// folder, a folder's name or a name the system refuses fail here, before
// anything is made. On POSIX every step works inside an open folder, so that
// no joined path can pass PATH_MAX, and a link, FIFO or file that
// stickyFolderForbids (output_path_posix.h) is refused with PermissionDenied.
SaveFailure locateOutput(const char* path, OutputTarget& target);

// Closes the target's folder; safe to call twice.
void closeFolder(OutputTarget& target);

// An existing target that the caller may not write is refused, as a plain
// write would refuse it, though the folder might let us replace it.
SaveFailure checkWritable(const OutputTarget& target);

// A folder marked append-only or immutable lets no temporary file be renamed
// or removed: one made there would stay behind. Windows has no such folders.
bool folderKeepsTemporaryFiles(const OutputTarget& target);

// Opens what is at the target for writing directly: a device or a pipe as a
// plain write opens it; the file itself, in place (created when there is
// none); or, for a descriptor of the process's own, a duplicate of it, so
// that whatever it is open on (a pipe, a socket, a log opened for appending,
// a deleted file) gets the picture at its own offset, append mode kept.
SaveFailure openStream(const OutputTarget& target, int& descriptor);
SaveFailure openInPlace(const OutputTarget& target, int& descriptor);
SaveFailure openThroughDescriptor(const OutputTarget& target, int& descriptor);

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
