// Veerix as a library: turn a 24-bit picture about its centre by any angle,
// counter-clockwise, onto a canvas just large enough for it, byte for byte as
// the Veerix command does on every machine.
//
//   veerix::Settings settings;               // bilinear, black, one thread
//   const veerix::Result result = veerix::rotateFile(30.0, "in.bmp", "out.bmp", settings);
//   if (!result.ok()) std::fprintf(stderr, "%s\n", veerix::describe(result));
//
// Two calls: rotateFile reads a BMP file and writes the rotated picture as a
// BMP file; rotateRows turns pixel rows already in memory and hands the
// rotated rows to a callback, band by band. Neither prints anything; both
// report through a Result. Calls may run on several threads at once and need
// no set-up. The one thing kept between calls is a process-wide note of the
// output file being written, for the command's signal handlers; the library
// itself installs no signal handlers: a program that writes to a pipe should
// ignore SIGPIPE, as the command does, to get SaveFailure::WriteError rather
// than die.
//
// A thread cancelled (pthread_cancel, on glibc) inside a call: the call turns
// the thread's cancellation off while the library works and lets a cancel
// that has come act only as the call begins, once the input is read and the
// output opened, around each callback (started, advanced, the sink: they run
// with the caller's own cancellation state) and as the call returns. It then
// unwinds out of the call as abi::__forced_unwind, which a catch (...) in a
// callback must rethrow; before the output is complete, it leaves what a
// failure leaves. veerix/veerix.h tells the whole of it, for both APIs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "veerix/types.hpp"

namespace veerix {

struct Settings {
    Mode mode = Mode::Bilinear;
    // Fills the canvas outside the turned picture; modes Blend and
    // ExceptBackground also recognise it in the source.
    Colour background;
    Colour blend;  // mode Blend: what background-coloured neighbours count as
    // Threads computing the rotation, 1 to kMaxThreads, or 0 for one per
    // processor. The bytes are the same for every count.
    std::int32_t threads = 1;
};

// Why settings or arguments were refused before anything was read.
enum class ArgumentFailure {
    None,
    AngleNotFinite,     // the angle is infinite or not a number
    ModeOutOfRange,     // a mode outside 0 to 3 (only a cast or the C API can make one)
    ThreadsOutOfRange,  // below 0 or above kMaxThreads
    NoPath,             // a null input or output path
    NoSink,             // rotateRows without a sink
    BadRows,            // a negative row count, no pixels, or rows shorter than 3 * width bytes
    LayoutOutOfRange,   // a layout that is none of Layout's (only a cast or the C API can make one)
};

// What a call came to: everything done, or the one cause that stopped it.
// At most one of the three is set; argument checks come first, then reading
// the input (load), then making and writing the output (save).
struct Result {
    ArgumentFailure argument = ArgumentFailure::None;
    LoadFailure load = LoadFailure::None;
    SaveFailure save = SaveFailure::None;
    // With LoadFailure::UnknownHeaderSize: the information header's size the file gives.
    std::uint32_t infoHeaderSize = 0;

    bool ok() const noexcept
    {
        return argument == ArgumentFailure::None && load == LoadFailure::None && save == SaveFailure::None;
    }
};

// A short plain description of the result, such as "the input file is
// compressed": lower case, no full stop, no line end; "done" for success.
// The string is static.
const char* describe(const Result& result) noexcept;

// What a rotation tells while it runs, on the calling thread. started comes
// once the canvas is planned, its memory taken and (for rotateFile) the
// output created, before any row is computed: from here on only a failed
// write can stop the rotation. advanced comes after each band of canvas rows,
// with the rows done so far and the rows in all, the last time with
// done == total.
struct Progress {
    std::function<void(std::int32_t canvasWidth, std::int32_t canvasHeight)> started;
    std::function<void(std::int32_t done, std::int32_t total)> advanced;
};

// Reads the 24-bit BMP file at input, turns it by degrees counter-clockwise
// and writes the result as a BMP file to output. A file already at output is
// replaced only once the new one is complete; after a failure it is left as
// it was, but for the few files that must be written in place (the README's
// "How the output file is written" says which). output may name the input file.
Result rotateFile(double degrees, const char* input, const char* output, const Settings& settings = {},
                  const Progress& progress = {});

// Pixel rows in memory: three bytes a pixel, blue, green, red.
struct Rows {
    const std::uint8_t* first = nullptr;  // the first stored row
    std::int32_t width = 0;
    std::int32_t height = 0;  // rows
    // Bytes from the start of one stored row to the next, at least 3 * width
    // in size, negative where the stored rows run backwards in memory; any
    // padding after a row's pixels is ignored.
    std::ptrdiff_t stride = 0;
    bool topDown = true;  // the first stored row is the top row (false: the bottom row, as in a BMP file)
};

// What rotateRows hands to its sink.
enum class Layout : std::int32_t {
    BmpFile,  // the bytes of the BMP file: the 54 header bytes, then the rows as BmpRows
    BmpRows,  // rows padded to a multiple of 4 bytes, bottom row first, as a BMP file stores them
    RawRows,  // rows of 3 * width bytes without padding, bottom row first
};

// rotateRows hands its output to a RowSink (veerix/types.hpp): the header
// first for Layout::BmpFile, then whole rows, or, for a canvas row longer than
// about 512 KiB, that row in pieces, left to right, one after another (in the
// BMP layouts the row's padding comes with its last piece). A sink that
// returns false stops the rotation, which then ends with
// SaveFailure::WriteError. The bytes are valid during the call only.

// Turns the rows by degrees counter-clockwise and hands the rotated picture
// to sink band by band, bottom row first. The rows are copied first (the
// engine reads each pixel as a 4-byte word), so they may be freed once the
// call has begun computing, and they are checked against the same size
// limits as a file.
Result rotateRows(double degrees, const Rows& rows, Layout layout, const RowSink& sink, const Settings& settings = {},
                  const Progress& progress = {});

}  // namespace veerix
