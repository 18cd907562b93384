// The plain types of the public API (veerix/veerix.hpp) that the library's
// layers use too: the sampling mode, a colour, the byte order of a pixel,
// the sink of an output's bytes, the thread limit, the cause a call ends
// with, and the layers' own causes behind it. One home each, for the API and
// the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace veerix {

// How a canvas pixel is sampled from the source.
enum class Mode : std::int32_t {
    Nearest = 0,           // the pixel under the position; the background outside the picture
    Bilinear = 1,          // the four neighbours, weighted
    Blend = 2,             // bilinear, with background-coloured neighbours entering as the blend colour
    ExceptBackground = 3,  // bilinear where no neighbour is background, nearest elsewhere
};

// A colour as the command's words and the settings name it: red, green, blue.
struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    // Spelled out, not defaulted: the public headers serve C++17 callers too.
    friend bool operator==(const Colour& a, const Colour& b)
    {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }
    friend bool operator!=(const Colour& a, const Colour& b) { return !(a == b); }
};

// How a pixel's three bytes lie in memory. Colours in the settings are red,
// green, blue whatever the order in memory; the sampling treats each channel
// alike, so either order costs the same.
enum class ByteOrder : std::int32_t {
    Bgr = 0,  // blue, green, red: a BMP file's order (and OpenCV's)
    Rgb = 1,  // red, green, blue: NumPy's and Pillow's usual order
};

// Receives the next bytes of an output, valid during the call only; returns
// false to stop the rotation. The one sink type of the library: the public
// rotateRows and the band engine below it hand their bytes to it.
using RowSink = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;

// The most worker threads a rotation takes.
inline constexpr std::int32_t kMaxThreads = 1024;

// What a call came to: Ok, or the one cause that stopped it. The numbers
// are the C API's (veerix/veerix.h) and stay within a major version; new
// causes may be added to a block. 1 to 99: the arguments, checked before
// anything is read; 101 to 199: reading the input; 201 to 299: making or
// writing the output; 301: the caller's own callback stopped the call.
enum class Cause : std::int32_t {
    Ok = 0,
    AngleNotFinite = 1,     // the angle is infinite or not a number
    ModeOutOfRange = 2,     // a mode outside 0 to 3 (only a cast or the C API can make one)
    ThreadsOutOfRange = 3,  // below 0 or above kMaxThreads
    NoPath = 4,             // a null input or output path
    NoSink = 5,             // rotateRows without a sink
    BadRows = 6,            // a negative width or height, no first byte, or a stride shorter than 3 * width
    LayoutOutOfRange = 7,   // a layout that is none of Layout's (only a cast or the C API can make one)
    BadTarget = 8,          // the target is not the canvas's size, or its buffer is too small
    OrderOutOfRange = 9,    // a byte order that is none of ByteOrder's
    InputCannotOpen = 101,  // missing, unreadable, or a name the system refuses
    InputIsFolder = 102,
    InputReadError = 103,            // the system failed a read (EIO and the like)
    InputChangedWhileReading = 104,  // the file shrank or was rewritten while it was read
    InputTooShort = 105,             // fewer bytes than the headers take
    InputNotTwentyFourBit = 106,
    InputCompressed = 107,
    InputNegativeWidth = 108,     // a file's width field (rows in memory with one are BadRows)
    InputImpossibleHeight = 109,  // -2147483648 rows
    InputTooLarge = 110,          // wider or taller than 16777216 pixels
    InputEmptyTooLarge = 111,     // no pixels, but a side above 1024
    InputNoRotationFits = 112,    // every turn of it would pass the BMP file-size limit
    InputTruncated = 113,         // the pixel rows end early
    InputNoMemory = 114,
    InputUnknownHeaderSize = 115,  // an information header below 40 bytes, other than 12 and 16
    InputTooManyOpenFiles = 116,
    CanvasTooLarge = 201,  // the rotated picture cannot be a BMP file
    OutputNoMemory = 202,  // for the canvas bands
    OutputCannotCreate = 203,
    OutputPermissionDenied = 204,
    OutputNameTooLong = 205,
    OutputNoSpace = 206,
    OutputFileSizeLimit = 207,  // the file would pass the process's file-size limit
    OutputWriteError = 208,     // the system failed a write, the close or the rename, or a sink refused its bytes
    OutputNotWritable = 209,    // the output names a descriptor that is closed or open only for reading
    OutputTooManyOpenFiles = 210,
    OutputReadOnlyFileSystem = 211,
    OutputIsFolder = 212,
    Cancelled = 301,  // a progress callback returned false
};

// The layers' own causes, which the public calls report as the Cause of the
// same name (LoadFailure k as 100 + k, SaveFailure k as 200 + k); the
// command's reports are written for them.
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
    UnknownHeaderSize,  // an information header below 40 bytes, other than 12 and 16
    TooManyOpenFiles,   // the process (ulimit -n) or the system may open no more files
};

enum class SaveFailure {
    None,
    CanvasTooLarge,      // the rotated picture cannot be a BMP file
    NoMemory,            // for the canvas bands
    CannotCreate,        // no such folder, or the system refuses to create it
    PermissionDenied,    // an existing output, or its folder, may not be written
    NameTooLong,         // the name or the path passes the system's limits
    NoSpace,             // the device or the quota is full
    FileSizeLimit,       // the write passed the process's file-size limit
    WriteError,          // the system failed a write, the close or the rename, or a sink refused its bytes
    NotWritable,         // the output names a descriptor that is closed or open only for reading
    TooManyOpenFiles,    // the process (ulimit -n) or the system may open no more files
    ReadOnlyFileSystem,  // the output's file system is mounted read-only (or the medium is write-protected)
    IsFolder,            // the path names a folder
};

}  // namespace veerix
