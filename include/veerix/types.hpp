// The plain types of the public API (veerix/veerix.hpp) that the library's
// layers use too: the sampling mode, a colour, the sink of an output's bytes,
// the thread limit, and why a picture could not be loaded or saved. One home each, for the API and the engine.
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
    // Spelt out rather than defaulted: the public headers stay C++17.
    friend bool operator==(const Colour& a, const Colour& b)
    {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }
    friend bool operator!=(const Colour& a, const Colour& b) { return !(a == b); }
};

// Receives the next bytes of an output, valid during the call only; returns
// false to stop the rotation. The one sink type of the library: the public
// rotateRows and the band engine below it hand their bytes to it.
using RowSink = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;

// The most worker threads a rotation takes.
inline constexpr std::int32_t kMaxThreads = 1024;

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
