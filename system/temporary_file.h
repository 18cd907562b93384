// The hidden temporary file that a replaced output is written to: its name,
// its making (with the old file's owner, mode and extended attributes), its
// removal, and the commit that renames it over the target, or copies it in
// where the rename is refused. Each of these steps is guarded against the
// signals that end the process (output_signal_guard.h). Used by
// output_file.cpp only.
#pragma once

#include <cstdint>
#include <string>

#include "system/output_path.h"
#include "veerix/types.hpp"

namespace veerix {

struct TemporaryFile {
    std::string name;      // inside the target's folder; empty when there is none
    std::string path;      // the folder's path joined with name
    bool guarded = false;  // the one the signal handler removes
};

enum class Made {
    Yes,
    CannotCreate,          // error says why
    CannotKeepAttributes,  // the old owner, mode or an attribute could not be given
    NoRoom,                // no room for the old file's attributes; error says which
};

// Makes the temporary file beside target and opens it at descriptor. A new
// output gets what a plain create gives (0666 less the umask, or the
// folder's default ACL: the system applies them, nothing here overrides
// them). A replacement starts with the old file's permission bits less the
// umask, never wider than the file it replaces, and then gets the old owner,
// the old file's extended attributes (its access ACL among them), and last
// the old mode: a change of owner clears the set-user-ID and set-group-ID
// bits. Where the system does not give it exactly all of them (not root, a
// file system that refuses), CannotKeepAttributes: the caller removes it and
// writes the old file in place, which keeps them, as a plain write would.
Made createTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor, int& error);

// Whether the temporary file open at descriptor holds exactly the bytes
// written to it: WriteError when another process has cut it short (or made it
// longer) meanwhile. It is opened for appending, so that a write after a cut
// cannot hide the cut behind a run of zeros.
SaveFailure checkTemporaryWhole(int descriptor, std::uint64_t written);

// Closes descriptor and removes the temporary file.
void removeTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor);

// Closes descriptor and moves the file into place; once this has begun the
// run is done, and a signal no longer ends the process. Where the rename is
// refused (a bind-mounted file, a sticky or append-only folder) the finished
// file is copied into the target, which is emptied first. No temporary file
// is left either way.
SaveFailure commitTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor);

}  // namespace veerix
