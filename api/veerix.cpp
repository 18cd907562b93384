// The public calls: their checks, the settings in the engine's terms, and the
// one description of every cause.
#include "veerix/veerix.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/rotation_output.h"
#include "format/bmp_format.h"
#include "format/bmp_reader.h"
#include "rotate/turn.h"
#include "system/cancellation.h"
#include "system/memory_block.h"
#include "system/processors.h"

namespace veerix {

namespace {

// The checks every call makes first; on success settings and options in the
// engine's terms.
Result checkSettings(double degrees, const Settings& settings, SamplingSettings& sampling, BandOptions& options)
{
    Result result;
    const auto mode = static_cast<std::int32_t>(settings.mode);
    if (!std::isfinite(degrees)) {
        result.argument = ArgumentFailure::AngleNotFinite;
    } else if (mode < 0 || mode > 3) {
        result.argument = ArgumentFailure::ModeOutOfRange;
    } else if (settings.threads < 0 || settings.threads > kMaxThreads) {
        result.argument = ArgumentFailure::ThreadsOutOfRange;
    }
    sampling.mode = settings.mode;
    sampling.background = pixelOf(settings.background);
    sampling.blend = pixelOf(settings.blend);
    options.threads = settings.threads;
    if (options.threads == 0) {
        options.threads = std::min(usableProcessorCount(), kMaxThreads);
    }
    return result;
}

// The rows copied into storage of the reader's layout: bottom-up BMP rows with
// the slack the row kernels' 4-byte loads need.
Result copyRows(const Rows& rows, BmpPixels& pixels)
{
    Result result;
    if (rows.width < 0) {
        result.load = LoadFailure::NegativeWidth;
        return result;
    }
    const std::uint64_t rowBytes = 3 * static_cast<std::uint64_t>(rows.width);
    // The stride's size, taken in unsigned arithmetic: -PTRDIFF_MIN has no ptrdiff_t.
    const auto bits = static_cast<std::uint64_t>(rows.stride);
    const std::uint64_t reach = rows.stride < 0 ? 0 - bits : bits;
    if (rows.height < 0 || (rows.width > 0 && rows.height > 0 && (rows.first == nullptr || reach < rowBytes))) {
        result.argument = ArgumentFailure::BadRows;
        return result;
    }
    result.load = checkPictureSize(rows.width, rows.height);
    if (result.load != LoadFailure::None) {
        return result;
    }
    pixels.rows.width = rows.width;
    pixels.rows.height = rows.height;
    if (rows.width == 0 || rows.height == 0) {
        return result;
    }
    const std::uint64_t stride = bmpRowStride(static_cast<std::uint64_t>(rows.width));
    pixels.storageBytes = static_cast<std::size_t>(stride * static_cast<std::uint64_t>(rows.height)) + kPixelRowsSlack;
    pixels.storage = static_cast<std::uint8_t*>(allocateBlock(pixels.storageBytes));
    if (pixels.storage == nullptr) {
        pixels.storageBytes = 0;
        result.load = LoadFailure::NoMemory;
        return result;
    }
    std::memset(pixels.storage, 0, pixels.storageBytes);
    const auto step = static_cast<std::ptrdiff_t>(stride);
    pixels.rows.top = pixels.storage + (rows.height - 1) * step;
    pixels.rows.rowStep = -step;
    for (std::int32_t y = 0; y < rows.height; ++y) {
        const std::int32_t stored = rows.topDown ? y : rows.height - 1 - y;
        std::memcpy(pixels.storage + (rows.height - 1 - y) * step, rows.first + stored * rows.stride,
                    static_cast<std::size_t>(rowBytes));
    }
    return result;
}

// The engine's report for the caller's, which cannot ask to stop: every
// report goes on.
ProgressReport goOnAfter(const std::function<void(std::int32_t done, std::int32_t total)>& advanced)
{
    if (!advanced) {
        return {};
    }
    return [&advanced](std::int32_t done, std::int32_t total) {
        advanced(done, total);
        return true;
    };
}

// The calls' work, with the thread's cancellation held back (see
// system/cancellation.h): it acts only in the callbacks these are given.
Result rotateFileHeld(double degrees, const char* input, const char* output, const Settings& settings,
                      const Progress& progress)
{
    SamplingSettings sampling;
    BandOptions options;
    Result result = checkSettings(degrees, settings, sampling, options);
    if (result.ok() && (input == nullptr || output == nullptr)) {
        result.argument = ArgumentFailure::NoPath;
    }
    if (!result.ok()) {
        return result;
    }
    BmpPixels source;
    result.load = loadBmpPixels(input, source, &result.infoHeaderSize);
    if (result.load != LoadFailure::None) {
        return result;
    }
    RotationOutput rotation;
    result.save = rotation.prepare(turnFromDegrees(degrees), source.rows, sampling, options);
    if (result.save == SaveFailure::None) {
        result.save = rotation.open(output);
    }
    if (result.save != SaveFailure::None) {
        return result;
    }
    if (progress.started) {
        progress.started(rotation.rotation().plan().canvasWidth, rotation.rotation().plan().canvasHeight);
    }
    result.save = rotation.writeFile(goOnAfter(progress.advanced));
    return result;
}

Result rotateRowsHeld(double degrees, const Rows& rows, Layout layout, const RowSink& sink, const Settings& settings,
                      const Progress& progress)
{
    SamplingSettings sampling;
    BandOptions options;
    Result result = checkSettings(degrees, settings, sampling, options);
    if (result.ok() && !sink) {
        result.argument = ArgumentFailure::NoSink;
    }
    if (result.ok() && (static_cast<std::int32_t>(layout) < 0 || static_cast<std::int32_t>(layout) > 2)) {
        result.argument = ArgumentFailure::LayoutOutOfRange;
    }
    if (!result.ok()) {
        return result;
    }
    BmpPixels source;
    result = copyRows(rows, source);
    if (!result.ok()) {
        return result;
    }
    RotationOutput rotation;
    result.save = rotation.prepare(turnFromDegrees(degrees), source.rows, sampling, options, layout);
    if (result.save != SaveFailure::None) {
        return result;
    }
    if (progress.started) {
        progress.started(rotation.rotation().plan().canvasWidth, rotation.rotation().plan().canvasHeight);
    }
    result.save = rotation.writeTo(layout, sink, goOnAfter(progress.advanced));
    return result;
}

// The caller's callbacks, each run where a cancellation may act: with the
// caller's cancellation state, after and before a look for one that came
// while the library worked. started is always given, so that the end of the
// reading is such a place too.
Progress progressUnderHold(const Progress& given, const CancellationHold& hold)
{
    Progress held;
    held.started = [&given, &hold](std::int32_t canvasWidth, std::int32_t canvasHeight) {
        const CancellationHold::Opening opening(hold);
        actOnCancellation();
        if (given.started) {
            given.started(canvasWidth, canvasHeight);
        }
        actOnCancellation();
    };
    held.advanced = [&given, &hold](std::int32_t done, std::int32_t total) {
        const CancellationHold::Opening opening(hold);
        actOnCancellation();
        if (given.advanced) {
            given.advanced(done, total);
        }
        actOnCancellation();
    };
    return held;
}

RowSink sinkUnderHold(const RowSink& given, const CancellationHold& hold)
{
    if (!given) {
        return given;
    }
    return [&given, &hold](const std::uint8_t* bytes, std::size_t size) {
        const CancellationHold::Opening opening(hold);
        actOnCancellation();
        const bool more = given(bytes, size);
        actOnCancellation();
        return more;
    };
}

}  // namespace

// A cancellation that has come acts as a call begins, before anything is
// read or made, and as it ends, once everything it held is given back.
Result rotateFile(double degrees, const char* input, const char* output, const Settings& settings,
                  const Progress& progress)
{
    actOnCancellation();
    Result result;
    {
        const CancellationHold hold;
        result = rotateFileHeld(degrees, input, output, settings, progressUnderHold(progress, hold));
    }
    actOnCancellation();
    return result;
}

Result rotateRows(double degrees, const Rows& rows, Layout layout, const RowSink& sink, const Settings& settings,
                  const Progress& progress)
{
    actOnCancellation();
    Result result;
    {
        const CancellationHold hold;
        result = rotateRowsHeld(degrees, rows, layout, sinkUnderHold(sink, hold), settings,
                                progressUnderHold(progress, hold));
    }
    actOnCancellation();
    return result;
}

namespace {

// The descriptions name the limits as numbers.
static_assert(kMaxThreads == 1024);
static_assert(kMaxDimension == 16777216);
static_assert(kMaxEmptySide == 1024);

const char* describeArgument(ArgumentFailure failure)
{
    switch (failure) {
    case ArgumentFailure::None:
        break;
    case ArgumentFailure::AngleNotFinite:
        return "the angle is not a finite number";
    case ArgumentFailure::ModeOutOfRange:
        return "the mode is not one of 0 to 3";
    case ArgumentFailure::ThreadsOutOfRange:
        return "the thread count is not one of 0 to 1024";
    case ArgumentFailure::NoPath:
        return "a path is missing";
    case ArgumentFailure::NoSink:
        return "no sink was given for the rows";
    case ArgumentFailure::BadRows:
        return "the rows are missing, or shorter than their pixels";
    case ArgumentFailure::LayoutOutOfRange:
        return "the layout is not one of the three";
    }
    return "done";
}

const char* describeLoad(LoadFailure failure)
{
    switch (failure) {
    case LoadFailure::None:
        break;
    case LoadFailure::CannotOpen:
        return "the input file cannot be opened";
    case LoadFailure::IsFolder:
        return "the input is a folder";
    case LoadFailure::ReadError:
        return "the input cannot be read";
    case LoadFailure::ChangedWhileReading:
        return "the input file changed while it was read";
    case LoadFailure::TooShort:
        return "the input is too short for a BMP file";
    case LoadFailure::NotTwentyFourBit:
        return "the input is not a 24-bit picture";
    case LoadFailure::Compressed:
        return "the input is compressed";
    case LoadFailure::NegativeWidth:
        return "the picture has a negative width";
    case LoadFailure::ImpossibleHeight:
        return "the picture's height is impossible";
    case LoadFailure::TooLarge:
        return "the picture is wider or taller than 16777216 pixels";
    case LoadFailure::EmptyTooLarge:
        return "the picture has no pixels but a side longer than 1024";
    case LoadFailure::NoRotationFits:
        return "no rotation of the picture fits a BMP file";
    case LoadFailure::Truncated:
        return "the input's pixel rows end early";
    case LoadFailure::NoMemory:
        return "there is not enough memory for the input";
    case LoadFailure::UnknownHeaderSize:
        return "the input's information header has a size no BMP version uses";
    case LoadFailure::TooManyOpenFiles:
        return "too many files are open to read the input";
    }
    return "done";
}

const char* describeSave(SaveFailure failure)
{
    switch (failure) {
    case SaveFailure::None:
        break;
    case SaveFailure::CanvasTooLarge:
        return "the rotated picture is too large for a BMP file";
    case SaveFailure::NoMemory:
        return "there is not enough memory for the rotation";
    case SaveFailure::CannotCreate:
        return "the output file cannot be created";
    case SaveFailure::PermissionDenied:
        return "the output may not be written";
    case SaveFailure::NameTooLong:
        return "the output's name is too long";
    case SaveFailure::NoSpace:
        return "the output's device is full";
    case SaveFailure::FileSizeLimit:
        return "the output passes the file-size limit";
    case SaveFailure::WriteError:
        return "the output cannot be written";
    case SaveFailure::NotWritable:
        return "the output names a descriptor not open for writing";
    case SaveFailure::TooManyOpenFiles:
        return "too many files are open to write the output";
    case SaveFailure::ReadOnlyFileSystem:
        return "the output's file system is read-only";
    case SaveFailure::IsFolder:
        return "the output is a folder";
    }
    return "done";
}

}  // namespace

const char* describe(const Result& result) noexcept
{
    if (result.argument != ArgumentFailure::None) {
        return describeArgument(result.argument);
    }
    if (result.load != LoadFailure::None) {
        return describeLoad(result.load);
    }
    return describeSave(result.save);
}

}  // namespace veerix
