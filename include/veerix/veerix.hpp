// Veerix as a library: turn a 24-bit picture about its centre by any angle,
// counter-clockwise, onto a canvas just large enough for it, byte for byte as
// the Veerix command does on every machine.
//
//   veerix::Settings settings;               // bilinear, black, one thread
//   const veerix::Result result = veerix::rotateFile(30.0, "in.bmp", "out.bmp", settings);
//   if (!result.ok()) std::fprintf(stderr, "%s\n", veerix::describe(result));
//
// A picture in memory, into memory of the caller's, red, green, blue, top row first:
//
//   veerix::CanvasSize canvas;
//   veerix::canvasSize(30.0, width, height, canvas);
//   std::vector<std::uint8_t> turned(std::size_t{3} * canvas.width * canvas.height);
//   const veerix::Rows source{pixels, width, height, 3 * width, true, veerix::ByteOrder::Rgb};
//   const veerix::TargetRows target{turned.data(), canvas.width, canvas.height, 3 * canvas.width, true,
//                                   veerix::ByteOrder::Rgb};
//   veerix::rotatePixels(30.0, source, target, settings);
//
// The calls: canvasSize tells the canvas of a picture before any pixel is
// touched; bmpSize reads a BMP file's size from its bytes in memory;
// rotateFile turns a BMP file into a BMP file; rotatePixels turns pixel rows
// in memory into rows of the caller's; rotateBmp turns a BMP file's bytes in
// memory into the bytes of the rotated file; rotateRows turns pixel rows and
// hands the rotated rows to a callback, band by band. None prints anything;
// each reports through a Result. Calls may run on several threads at once
// and need no set-up. Within a major version (veerix/version.h) the calls,
// the records and the causes' numbers stay, and a call gives the same bytes.
//
// The rules of the callbacks (Progress, RowSink). They run on the calling
// thread, one at a time. A callback must return, or throw: an exception
// comes out of the call as it went in, whatever the thread count, once the
// library has stopped its worker threads and given back what it held. A
// longjmp out of a callback skips that clean-up and is undefined behaviour:
// it is forbidden (worker threads may be left running, a temporary file left
// behind).
//
// Signals. The library installs no signal handler and changes no signal's
// disposition. On POSIX systems, rotateFile blocks SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU and SIGPOLL
// on the calling thread while it makes the output's temporary file (with
// the old file's owner, mode and attributes), while it removes it after a
// failure, and while it commits it (the rename, or, where the file system
// refuses one, the copy into place); each time it restores the thread's
// mask as it was, and a signal that came meanwhile is delivered then. It
// blocks nothing while it reads the input, computes the pixels or writes
// them; the other calls make no file and block nothing. (The note it keeps
// of the temporary file, the one thing kept between calls, is for the
// command's own handlers, which remove the file before the process dies.)
// A program that writes to a pipe should ignore SIGPIPE, as the command
// does, to get Cause::OutputWriteError rather than die; and SIGXFSZ, to get
// Cause::OutputFileSizeLimit. The file-size limit is checked against the
// output's length before the first byte is written, so SIGXFSZ should not
// come from the library at all.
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
#include "veerix/version.h"

namespace veerix {

struct Settings {
    Mode mode = Mode::Bilinear;
    // Fills the canvas outside the turned picture; modes Blend and
    // ExceptBackground also recognise it in the source. Red, green, blue,
    // whatever the pixels' byte order in memory.
    Colour background;
    Colour blend;  // mode Blend: what background-coloured neighbours count as
    // Threads computing the rotation, 1 to kMaxThreads, or 0 for one per
    // processor, the calling thread among them from three processors on
    // where it writes the output (every call but rotatePixels in the same
    // byte order). The bytes are the same for every count.
    std::int32_t threads = 1;
};

// What a call came to: Cause::Ok, or the one cause that stopped it. The
// arguments are checked first, then the input is read, then the output is
// made and written.
struct Result {
    Cause cause = Cause::Ok;
    // With Cause::InputUnknownHeaderSize: the information header's size the file gives.
    std::uint32_t infoHeaderSize = 0;

    bool ok() const noexcept { return cause == Cause::Ok; }
};

// A short plain description of the cause, such as "the input is compressed":
// lower case, no full stop, no line end; "done" for Cause::Ok and "no such
// cause" for a number that is none. The string is static. veerix_strerror
// (veerix/veerix.h) gives the same texts.
const char* describe(Cause cause) noexcept;
const char* describe(const Result& result) noexcept;

// What a rotation tells while it runs, on the calling thread. started comes
// once the canvas is planned, its memory taken and (for rotateFile) the
// output created, before any row is computed: from here on only a failed
// write, a sink that refuses its bytes or advanced's false stops the
// rotation. advanced comes after each band of canvas rows, with the rows
// done so far and the rows in all, the last time with done == total; it
// returns true to go on, false to cancel: the call then computes no further
// band and ends with Cause::Cancelled (rotateFile leaves the old output as
// after any failure, even when false came with done == total).
struct Progress {
    std::function<void(std::int32_t canvasWidth, std::int32_t canvasHeight)> started;
    std::function<bool(std::int32_t done, std::int32_t total)> advanced;
};

// The canvas of a picture turned by an angle.
struct CanvasSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t bmpFileBytes = 0;  // the length of its BMP file: what rotateBmp writes
};

// The canvas that a width x height picture turned by degrees gets, without
// a pixel: for allocating the target of rotatePixels or rotateBmp. Refuses
// what the rotations refuse of the sizes: a negative side (Cause::BadRows),
// a picture past the limits of a file (InputTooLarge, InputEmptyTooLarge,
// InputNoRotationFits), a canvas that no BMP file can hold at this angle
// (CanvasTooLarge; the calls plan every canvas within a BMP file's limits).
Result canvasSize(double degrees, std::int32_t width, std::int32_t height, CanvasSize& size);

// The width and height of the BMP file in the size bytes at bmp, read with
// exactly the refusals a file of those bytes meets (the same causes, in the
// same order, with the same limits), up to the pixels, which are not read.
Result bmpSize(const std::uint8_t* bmp, std::size_t size, std::int32_t& width, std::int32_t& height);

// Reads the 24-bit BMP file at input, turns it by degrees counter-clockwise
// and writes the result as a BMP file to output. A file already at output is
// replaced only once the new one is complete; after a failure it is left as
// it was, but for the few files that must be written in place (the README's
// "How the output file is written" says which). output may name the input file.
Result rotateFile(double degrees, const char* input, const char* output, const Settings& settings = {},
                  const Progress& progress = {});

// Pixel rows in memory: three bytes a pixel, in the given order.
struct Rows {
    const std::uint8_t* first = nullptr;  // the first stored row
    std::int32_t width = 0;
    std::int32_t height = 0;  // rows
    // Bytes from the start of one stored row to the next, at least 3 * width
    // in size, negative where the stored rows run backwards in memory; any
    // padding after a row's pixels is ignored.
    std::ptrdiff_t stride = 0;
    bool topDown = true;  // the first stored row is the top row (false: the bottom row, as in a BMP file)
    ByteOrder order = ByteOrder::Bgr;
};

// Rows of the caller's that a rotation is written into, described as Rows
// are. Their width and height must be the canvas's (canvasSize): only the
// 3 * width pixel bytes of each row are written, never the padding after
// them nor any other byte. The order may differ from the source's; the
// bytes then change places on the way.
struct TargetRows {
    std::uint8_t* first = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t stride = 0;
    bool topDown = true;
    ByteOrder order = ByteOrder::Bgr;
};

// Turns the source rows by degrees counter-clockwise into the target rows,
// with the pixels the command gives the same picture. The source is read
// where it lies and checked against the same size limits as a file; the two
// must not overlap. Cause::BadTarget when the target is not the canvas's size.
Result rotatePixels(double degrees, const Rows& source, const TargetRows& target, const Settings& settings = {},
                    const Progress& progress = {});

// Turns the BMP file in the bmpSize bytes at bmp (read as bmpSize reads it)
// and writes the rotated file, the command's bytes, to out: the
// canvasSize(...).bmpFileBytes bytes of its canvas. written receives their
// count, 0 after a failure. Cause::BadTarget when outCapacity is smaller
// (nothing is written then, and never a byte past outCapacity).
Result rotateBmp(double degrees, const std::uint8_t* bmp, std::size_t bmpSize, std::uint8_t* out,
                 std::size_t outCapacity, std::size_t& written, const Settings& settings = {},
                 const Progress& progress = {});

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
// Cause::OutputWriteError. The bytes are valid during the call only.

// Turns the rows by degrees counter-clockwise and hands the rotated picture
// to sink band by band, bottom row first, its pixels in the rows' byte order
// (a BmpFile of ByteOrder::Rgb rows holds red, green, blue pixels). The rows
// are read where they lie, never copied, so they must stay as they are until
// the call returns; they are checked against the same size limits as a file.
Result rotateRows(double degrees, const Rows& rows, Layout layout, const RowSink& sink, const Settings& settings = {},
                  const Progress& progress = {});

}  // namespace veerix
