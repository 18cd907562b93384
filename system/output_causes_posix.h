// The cause of a refused create, write or rename, from the system's error
// number: shared by the files that write an output.
#pragma once

#include <cerrno>

#include "veerix/types.hpp"

namespace veerix {

inline SaveFailure createFailure(int error)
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
    case EMFILE:
    case ENFILE:
        return SaveFailure::TooManyOpenFiles;
    case EROFS:
        return SaveFailure::ReadOnlyFileSystem;
    case EISDIR:
        return SaveFailure::IsFolder;
    default:
        return SaveFailure::CannotCreate;  // ENOENT, ENOTDIR, ELOOP ...
    }
}

inline SaveFailure writeFailure(int error)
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
inline SaveFailure renameFailure(int error)
{
    const SaveFailure cause = createFailure(error);
    return cause == SaveFailure::CannotCreate ? SaveFailure::WriteError : cause;
}

// A refused rename that a copy into the file gets round: the file is a mount
// point of its own (a bind-mounted file), or the folder forbids replacing or
// removing it (sticky, append-only) while the file itself may be written.
inline bool copyGetsRound(int renameError)
{
    return renameError == EBUSY || renameError == EPERM || renameError == EACCES || renameError == EXDEV;
}

// A create refused because of what the folder is (one we may not write, a
// name with no room for the temporary suffix), not because it is full.
inline bool folderNeverHoldsTemporary(int createError)
{
    return createError == EACCES || createError == EPERM || createError == ENAMETOOLONG;
}

}  // namespace veerix
