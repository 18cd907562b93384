// What the POSIX files of the output share beyond output_path.h: the rules
// of sticky folders, an entry of a folder that could not be opened, and
// paths taken apart and put together with slashes.
// Implemented in output_path_posix.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "system/output_path.h"

namespace veerix {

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

}  // namespace veerix
