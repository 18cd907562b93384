// Why a picture could not be loaded or saved. The lower layers return these
// causes; the command turns each one into the words of its report.
#pragma once

namespace veerix {

enum class LoadFailure {
    None,
    CannotOpen,           // missing, unreadable, or a name the system refuses
    IsFolder,             // the path names a folder
    ReadError,            // the system failed a read (EIO and the like)
    ChangedWhileReading,  // the file shrank or was rewritten while it was read
    TooShort,             // fewer bytes than the headers take
    NotTwentyFourBit,
    Compressed,
    NegativeWidth,
    ImpossibleHeight,  // -2147483648 rows
    TooLarge,          // wider or taller than kMaxDimension
    EmptyTooLarge,     // no pixels, but a side above kMaxEmptySide
    NoRotationFits,    // every turn of it would pass the BMP file-size limit
    Truncated,         // the pixel rows end early
    NoMemory,
};

enum class SaveFailure {
    None,
    CanvasTooLarge,    // the rotated picture cannot be a BMP file
    NoMemory,          // for the canvas bands or the span table
    CannotCreate,      // no such folder, or the system refuses to create it
    PermissionDenied,  // an existing output, or its folder, may not be written
    NameTooLong,       // the name or the path passes the system's limits
    NoSpace,           // the device or the quota is full
    FileSizeLimit,     // the write passed the process's file-size limit
    WriteError,        // the system failed a write, the close or the rename
    NotWritable,       // the output names a descriptor that is closed or read-only
};

}  // namespace veerix
