// The hidden temporary file that a replaced output is written to: its name,
// its making (with what the old file has), its removal, and the commit that
// moves it over the target, or copies it in where the move is refused. Each
// of these steps is guarded against the signals or console events that end
// the process (output_signal_guard.h). Each system implements it
// (temporary_file_posix.cpp, temporary_file_windows.cpp); output_file.cpp
// uses it.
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

// What came of making a temporary file. Anything but Ready leaves cause
// saying why, as the report would.
enum class Made {
    Ready,                 // made, open and guarded, with all the old file has
    FolderRefuses,         // none can be made in this folder (POSIX: one we may not write, or a name
                           // with no room for the suffix; Windows: any refusal but a full disk or
                           // too many open files): an existing file may still be written in place
    CannotCreate,          // none could be made, for any other reason (a full folder among them)
    CannotKeepAttributes,  // made, but the old owner, mode or an attribute could not be given
    NoRoom,                // made, but no room for the old file's attributes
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
// On Windows the file starts plain, and the commit's ReplaceFileW carries
// over what the old file has.
Made createTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor, SaveFailure& cause);

// Whether the temporary file open at descriptor holds exactly the bytes
// written to it: WriteError when another process has cut it short (or made it
// longer) meanwhile. It is opened for appending, so that a write after a cut
// cannot hide the cut behind a run of zeros.
SaveFailure checkTemporaryWhole(int descriptor, std::uint64_t written);

// Closes descriptor and removes the temporary file.
void removeTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor);

// Closes descriptor and moves the file into place; once this has begun the
// run is done, and a signal or console event no longer ends the process.
// Where the move is refused (a bind-mounted file, a sticky or append-only
// folder; on Windows a file it may not replace) the finished file is copied
// into the target, which is emptied first. No temporary file is left either
// way, but for one case on Windows: where the old file has left its name and
// neither the move nor the copy put the new picture there, the temporary file
// is the only picture left, and stays beside the output.
SaveFailure commitTemporary(const OutputTarget& target, TemporaryFile& file, int& descriptor);

}  // namespace veerix
