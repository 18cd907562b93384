// The public calls: their checks, the settings in the engine's terms, the
// outputs into the caller's memory, and the one description of every cause.
#include "veerix/veerix.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/causes.h"
#include "api/mapped_rotation.h"
#include "api/rotation_output.h"
#include "format/bmp_format.h"
#include "format/bmp_reader.h"
#include "rotate/rotation.h"
#include "rotate/turn.h"
#include "system/cancellation.h"
#include "system/input_file.h"
#include "system/mapped_input.h"
#include "system/output_file.h"

namespace veerix {

namespace {

// The checks every call makes first.
Cause checkSettings(double degrees, const Settings& settings)
{
    const auto mode = static_cast<std::int32_t>(settings.mode);
    if (!std::isfinite(degrees)) {
        return Cause::AngleNotFinite;
    }
    if (mode < 0 || mode > 3) {
        return Cause::ModeOutOfRange;
    }
    if (settings.threads < 0 || settings.threads > kMaxThreads) {
        return Cause::ThreadsOutOfRange;
    }
    return Cause::Ok;
}

bool isOrder(ByteOrder order)
{
    return order == ByteOrder::Bgr || order == ByteOrder::Rgb;
}

// The settings in the engine's terms, for pixels stored in the given order.
// The engine keeps a pixel's bytes in their places and treats each channel
// alike, so red, green, blue pixels need only the colours it compares and
// paints with turned the same way.
void engineSettings(const Settings& settings, ByteOrder order, SamplingSettings& sampling, BandOptions& options,
                    CallerWrites writes)
{
    const auto stored = [order](Colour colour) {
        return order == ByteOrder::Rgb ? Colour{colour.blue, colour.green, colour.red} : colour;
    };
    sampling.mode = settings.mode;
    sampling.background = pixelOf(stored(settings.background));
    sampling.blend = pixelOf(stored(settings.blend));
    options.threads = workerThreads(settings.threads, writes);
}

// A stride's size, taken in unsigned arithmetic: -PTRDIFF_MIN has no ptrdiff_t.
std::uint64_t reachOf(std::ptrdiff_t stride)
{
    const auto bits = static_cast<std::uint64_t>(stride);
    return stride < 0 ? 0 - bits : bits;
}

// Whether rows of this size can be read or written at first with stride.
bool rowsFit(const void* first, std::int32_t width, std::int32_t height, std::ptrdiff_t stride)
{
    return width == 0 || height == 0 || (first != nullptr && reachOf(stride) >= 3 * static_cast<std::uint64_t>(width));
}

// The checks of rows handed over in memory (Rows or TargetRows): refused as
// `bad` when their sizes or stride cannot describe a picture.
template <typename Described>
Cause checkDescribedRows(const Described& rows, Cause bad)
{
    if (rows.width < 0 || rows.height < 0 || !rowsFit(rows.first, rows.width, rows.height, rows.stride)) {
        return bad;
    }
    if (!isOrder(rows.order)) {
        return Cause::OrderOutOfRange;
    }
    return Cause::Ok;
}

Cause checkRows(const Rows& rows)
{
    return checkDescribedRows(rows, Cause::BadRows);
}

Cause checkTargetShape(const TargetRows& target)
{
    return checkDescribedRows(target, Cause::BadTarget);
}

// The canvas of the turn, within the limits of a BMP file, which every
// rotation keeps to.
Cause planCanvas(const Turn& turn, std::int32_t width, std::int32_t height, RotationPlan& plan)
{
    if (const LoadFailure failure = checkPictureSize(width, height); failure != LoadFailure::None) {
        return causeOf(failure);
    }
    return planRotation(turn, width, height, plan) ? Cause::Ok : Cause::CanvasTooLarge;
}

std::uint64_t bmpFileBytes(const RotationPlan& plan)
{
    return kBmpHeaderBytes +
           static_cast<std::uint64_t>(plan.canvasHeight) * bmpRowStride(static_cast<std::uint64_t>(plan.canvasWidth));
}

// The caller's rows as the engine reads them: in place, never copied. The
// engine is told that nothing readable follows them (sourceHasSlack), so its
// 4-byte loads stay within the last row in memory.
PixelRows rowsInPlace(const Rows& rows, BandOptions& options)
{
    PixelRows view;
    view.width = rows.width;
    view.height = rows.height;
    view.rowStep = rows.topDown ? rows.stride : -rows.stride;
    view.top = rows.height == 0 || rows.topDown ? rows.first : rows.first + (rows.height - 1) * rows.stride;
    options.sourceHasSlack = false;
    return view;
}

// The caller's advanced, told through the engine's report: a false from it
// stops the output at its next band (RotationOutput::cancel).
ProgressReport reportTo(const Progress& progress, RotationOutput& rotation)
{
    if (!progress.advanced) {
        return {};
    }
    return [&progress, &rotation](std::int32_t done, std::int32_t total) {
        if (!rotation.cancelled() && !progress.advanced(done, total)) {
            rotation.cancel();
        }
        return !rotation.cancelled();
    };
}

Cause endOf(const RotationOutput& rotation, SaveFailure failure)
{
    return rotation.cancelled() ? Cause::Cancelled : causeOf(failure);
}

void tellStarted(const Progress& progress, const RotationOutput& rotation)
{
    if (progress.started) {
        progress.started(rotation.rotation().plan().canvasWidth, rotation.rotation().plan().canvasHeight);
    }
}

// Puts the engine's stored canvas rows (bottom row first, padded as in a BMP
// file, whole or in pieces of whole pixels) into the caller's rows of the
// other byte order: their pixel bytes only, the padding dropped, the first
// and third byte of each pixel swapped. (In the same order the engine writes
// the caller's rows itself.)
class SwappingWriter {
public:
    SwappingWriter(const TargetRows& target, std::uint64_t stored)
        : target_(target), stored_(stored), pixelBytes_(3 * static_cast<std::uint64_t>(target.width))
    {
    }

    bool operator()(const std::uint8_t* bytes, std::size_t size)
    {
        while (size > 0) {
            const std::uint64_t fromBottom = at_ / stored_;
            const std::uint64_t column = at_ % stored_;
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, stored_ - column));
            if (column < pixelBytes_) {
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(take, pixelBytes_ - column));
                const auto top = static_cast<std::int64_t>(target_.height) - 1 - static_cast<std::int64_t>(fromBottom);
                const std::int64_t row = target_.topDown ? top : target_.height - 1 - top;
                std::uint8_t* to = target_.first + row * target_.stride + static_cast<std::ptrdiff_t>(column);
                for (std::size_t k = 0; k + 2 < count; k += 3) {
                    to[k] = bytes[k + 2];
                    to[k + 1] = bytes[k + 1];
                    to[k + 2] = bytes[k];
                }
            }
            at_ += take;
            bytes += take;
            size -= take;
        }
        return true;
    }

private:
    const TargetRows& target_;
    std::uint64_t stored_;
    std::uint64_t pixelBytes_;
    std::uint64_t at_ = 0;  // bytes of stored rows handed over so far
};

// A regular input file read through a mapping, and what the file was when
// it was mapped: the look before the commit compares the two.
struct MappedSource {
    int descriptor = -1;
    InputIdentity identity;
    MappedInput mapping;

    MappedSource() = default;
    MappedSource(const MappedSource&) = delete;
    MappedSource& operator=(const MappedSource&) = delete;
    ~MappedSource()
    {
        if (descriptor >= 0) {
            closeInputFile(descriptor);
        }
    }
};

// Why what was read through the mapping cannot be trusted, or None: the file
// is not what it was (ChangedWhileReading), or a page of it faulted and read
// zeros while the file still looks the same (ReadError: a failing device).
LoadFailure mappedSourceFailure(const MappedSource& source)
{
    if (source.mapping.bytes() == nullptr) {
        return LoadFailure::None;
    }
    InputStatus now;
    if (inputStatus(source.descriptor, now) != LoadFailure::None) {
        return LoadFailure::ReadError;
    }
    if (now.identity != source.identity) {
        return LoadFailure::ChangedWhileReading;
    }
    return source.mapping.faulted() ? LoadFailure::ReadError : LoadFailure::None;
}

// Reads the input as loadBmpPixels does, with the same causes; but where
// mapWhereSafe, the input is a regular file, the output is not that file
// and its open as a replacement succeeds (into early), the rows are read in
// place in a mapping of the file. The mapping's zeros after the file give
// the rows their slack. Every other case reads the file.
LoadFailure loadSource(const char* input, const char* output, bool mapWhereSafe, MappedSource& mapped,
                       OutputFile& early, BmpPixels& source, std::uint32_t* infoHeaderSize)
{
    if (!mapWhereSafe) {
        return loadBmpPixels(input, source, infoHeaderSize);
    }
    if (const LoadFailure failure = openInputFile(input, mapped.descriptor); failure != LoadFailure::None) {
        mapped.descriptor = -1;
        return failure;
    }
    // The output's way is known before a byte is read: only a replacement
    // leaves a last look able to keep the old file.
    InputStatus status;
    if (inputStatus(mapped.descriptor, status) != LoadFailure::None || status.kind != InputKind::RegularFile ||
        namesOpenFile(output, mapped.descriptor) || !openReplacement(output, early) ||
        !mapped.mapping.map(mapped.descriptor, status.identity.size)) {
        // Nothing read yet: from the start. The input is closed before the
        // output is opened, as loadBmpPixels leaves it, so that a run short
        // of descriptors (one that openReplacement could not make) needs
        // no more than it did.
        const LoadFailure failure = readBmpPixels(mapped.descriptor, source, infoHeaderSize);
        closeInputFile(mapped.descriptor);
        mapped.descriptor = -1;
        return failure;
    }
    mapped.identity = status.identity;
    const LoadFailure failure =
        readBmpBytes(mapped.mapping.bytes(), mapped.mapping.size(), source, infoHeaderSize, InPlaceRows::Always);
    // Headers read from a file that shrank or faulted meanwhile say nothing.
    const LoadFailure late = mappedSourceFailure(mapped);
    return late != LoadFailure::None ? late : failure;
}

// The calls' work, with the thread's cancellation held back (see
// system/cancellation.h): it acts only in the callbacks these are given.
Result rotateFileHeld(double degrees, const char* input, const char* output, const Settings& settings,
                      const Progress& progress, bool mapWhereSafe)
{
    Result result;
    result.cause = checkSettings(degrees, settings);
    if (result.ok() && (input == nullptr || output == nullptr)) {
        result.cause = Cause::NoPath;
    }
    if (!result.ok()) {
        return result;
    }
    SamplingSettings sampling;
    BandOptions options;
    engineSettings(settings, ByteOrder::Bgr, sampling, options, CallerWrites::Yes);
    MappedSource mapped;
    OutputFile early;
    BmpPixels source;
    result.cause = causeOf(loadSource(input, output, mapWhereSafe, mapped, early, source, &result.infoHeaderSize));
    if (!result.ok()) {
        return result;
    }
    RotationOutput rotation;
    SaveFailure failure = rotation.prepare(turnFromDegrees(degrees), source.rows, sampling, options);
    if (failure == SaveFailure::None) {
        failure = early.holdsAnything() ? rotation.adopt(std::move(early)) : rotation.open(output);
    }
    if (failure != SaveFailure::None) {
        result.cause = causeOf(failure);
        return result;
    }
    tellStarted(progress, rotation);
    LoadFailure late = LoadFailure::None;
    const auto mayCommit = [&mapped, &late] {
        late = mappedSourceFailure(mapped);
        return late == LoadFailure::None;
    };
    result.cause = endOf(rotation, rotation.writeFile(reportTo(progress, rotation), {}, mayCommit));
    if (late != LoadFailure::None) {
        result.cause = causeOf(late);
    }
    return result;
}

Result rotatePixelsHeld(double degrees, const Rows& source, const TargetRows& target, const Settings& settings,
                        const Progress& progress)
{
    Result result;
    result.cause = checkSettings(degrees, settings);
    if (result.ok()) {
        result.cause = checkRows(source);
    }
    if (result.ok()) {
        result.cause = checkTargetShape(target);
    }
    const Turn turn = turnFromDegrees(degrees);
    RotationPlan plan;
    if (result.ok()) {
        result.cause = planCanvas(turn, source.width, source.height, plan);
    }
    if (result.ok() && (target.width != plan.canvasWidth || target.height != plan.canvasHeight)) {
        result.cause = Cause::BadTarget;
    }
    if (!result.ok()) {
        return result;
    }
    SamplingSettings sampling;
    BandOptions options;
    // In the same byte order the engine writes the caller's rows itself;
    // otherwise each band passes through a writer that swaps the channels.
    const bool sameOrder = source.order == target.order;
    engineSettings(settings, source.order, sampling, options, sameOrder ? CallerWrites::No : CallerWrites::Yes);
    const PixelRows rows = rowsInPlace(source, options);
    options.intoCallerRows = sameOrder;
    RotationOutput rotation;
    result.cause = causeOf(rotation.prepare(turn, rows, sampling, options, Layout::BmpRows));
    if (!result.ok()) {
        return result;
    }
    tellStarted(progress, rotation);
    if (sameOrder) {
        const std::ptrdiff_t step = target.topDown ? target.stride : -target.stride;
        const CanvasRows canvas{
            target.topDown || target.height == 0 ? target.first : target.first + (target.height - 1) * target.stride,
            step};
        const bool done = runBandRotationInto(rotation.rotation(), canvas, reportTo(progress, rotation));
        result.cause = rotation.cancelled() ? Cause::Cancelled : done ? Cause::Ok : Cause::OutputWriteError;
        return result;
    }
    SwappingWriter writer(target, rotation.rotation().stride());
    result.cause = endOf(rotation, rotation.writeTo(Layout::BmpRows, std::ref(writer), reportTo(progress, rotation)));
    return result;
}

Result rotateBmpHeld(double degrees, const std::uint8_t* bmp, std::size_t bmpSize, std::uint8_t* out,
                     std::size_t outCapacity, std::size_t& written, const Settings& settings, const Progress& progress)
{
    Result result;
    result.cause = checkSettings(degrees, settings);
    if (!result.ok()) {
        return result;
    }
    BmpPixels pixels;
    result.cause = causeOf(readBmpBytes(bmp, bmpSize, pixels, &result.infoHeaderSize, InPlaceRows::Always));
    const Turn turn = turnFromDegrees(degrees);
    RotationPlan plan;
    if (result.ok()) {
        result.cause = planCanvas(turn, pixels.rows.width, pixels.rows.height, plan);
    }
    const std::uint64_t bytes = bmpFileBytes(plan);
    if (result.ok() && (out == nullptr || outCapacity < bytes)) {
        result.cause = Cause::BadTarget;
    }
    if (!result.ok()) {
        return result;
    }
    SamplingSettings sampling;
    BandOptions options;
    engineSettings(settings, ByteOrder::Bgr, sampling, options, CallerWrites::Yes);
    options.sourceHasSlack = false;  // the rows may lie in the caller's bytes, which end with them
    RotationOutput rotation;
    result.cause = causeOf(rotation.prepare(turn, pixels.rows, sampling, options));
    if (!result.ok()) {
        return result;
    }
    tellStarted(progress, rotation);
    std::size_t at = 0;
    const RowSink into = [out, outCapacity, &at](const std::uint8_t* data, std::size_t size) {
        if (size > outCapacity - at) {
            return false;  // the capacity was checked against the file's length; never past it
        }
        std::memcpy(out + at, data, size);
        at += size;
        return true;
    };
    result.cause = endOf(rotation, rotation.writeTo(Layout::BmpFile, into, reportTo(progress, rotation)));
    if (result.ok()) {
        written = at;
    }
    return result;
}

Result rotateRowsHeld(double degrees, const Rows& rows, Layout layout, const RowSink& sink, const Settings& settings,
                      const Progress& progress)
{
    Result result;
    result.cause = checkSettings(degrees, settings);
    if (result.ok() && !sink) {
        result.cause = Cause::NoSink;
    }
    if (result.ok() && (static_cast<std::int32_t>(layout) < 0 || static_cast<std::int32_t>(layout) > 2)) {
        result.cause = Cause::LayoutOutOfRange;
    }
    if (result.ok()) {
        result.cause = checkRows(rows);
    }
    if (result.ok()) {
        result.cause = causeOf(checkPictureSize(rows.width, rows.height));
    }
    if (!result.ok()) {
        return result;
    }
    SamplingSettings sampling;
    BandOptions options;
    engineSettings(settings, rows.order, sampling, options, CallerWrites::Yes);
    const PixelRows source = rowsInPlace(rows, options);
    RotationOutput rotation;
    result.cause = causeOf(rotation.prepare(turnFromDegrees(degrees), source, sampling, options, layout));
    if (!result.ok()) {
        return result;
    }
    tellStarted(progress, rotation);
    result.cause = endOf(rotation, rotation.writeTo(layout, sink, reportTo(progress, rotation)));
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
        const bool more = !given.advanced || given.advanced(done, total);
        actOnCancellation();
        return more;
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

// A cancellation that has come acts as a call begins, before anything is
// read or made, and as it ends, once everything it held is given back.
template <class Work>
Result underHold(const Work& work)
{
    actOnCancellation();
    Result result;
    {
        const CancellationHold hold;
        result = work(hold);
    }
    actOnCancellation();
    return result;
}

}  // namespace

Result canvasSize(double degrees, std::int32_t width, std::int32_t height, CanvasSize& size)
{
    size = CanvasSize{};
    Result result;
    if (!std::isfinite(degrees)) {
        result.cause = Cause::AngleNotFinite;
    } else if (width < 0 || height < 0) {
        result.cause = Cause::BadRows;
    }
    RotationPlan plan;
    if (result.ok()) {
        result.cause = planCanvas(turnFromDegrees(degrees), width, height, plan);
    }
    if (result.ok()) {
        size = CanvasSize{plan.canvasWidth, plan.canvasHeight, bmpFileBytes(plan)};
    }
    return result;
}

Result bmpSize(const std::uint8_t* bmp, std::size_t size, std::int32_t& width, std::int32_t& height)
{
    Result result;
    BmpLayout layout;
    result.cause = causeOf(readBmpBytesLayout(bmp, size, layout, &result.infoHeaderSize));
    if (result.ok()) {
        width = layout.width;
        height = layout.height;
    }
    return result;
}

Result rotateFile(double degrees, const char* input, const char* output, const Settings& settings,
                  const Progress& progress)
{
    return underHold([&](const CancellationHold& hold) {
        return rotateFileHeld(degrees, input, output, settings, progressUnderHold(progress, hold), false);
    });
}

Result rotateMappedFile(double degrees, const char* input, const char* output, const Settings& settings,
                        const Progress& progress)
{
    return underHold([&](const CancellationHold& hold) {
        return rotateFileHeld(degrees, input, output, settings, progressUnderHold(progress, hold), true);
    });
}

Result rotatePixels(double degrees, const Rows& source, const TargetRows& target, const Settings& settings,
                    const Progress& progress)
{
    return underHold([&](const CancellationHold& hold) {
        return rotatePixelsHeld(degrees, source, target, settings, progressUnderHold(progress, hold));
    });
}

Result rotateBmp(double degrees, const std::uint8_t* bmp, std::size_t bmpSize, std::uint8_t* out,
                 std::size_t outCapacity, std::size_t& written, const Settings& settings, const Progress& progress)
{
    written = 0;
    return underHold([&](const CancellationHold& hold) {
        return rotateBmpHeld(degrees, bmp, bmpSize, out, outCapacity, written, settings,
                             progressUnderHold(progress, hold));
    });
}

Result rotateRows(double degrees, const Rows& rows, Layout layout, const RowSink& sink, const Settings& settings,
                  const Progress& progress)
{
    return underHold([&](const CancellationHold& hold) {
        return rotateRowsHeld(degrees, rows, layout, sinkUnderHold(sink, hold), settings,
                              progressUnderHold(progress, hold));
    });
}

// The descriptions name the limits as numbers.
static_assert(kMaxThreads == 1024);
// A changed limit stops the build here until the sentences below are changed with it.
static_assert(kMaxDimension == 16777216);
static_assert(kMaxEmptySide == 1024);

const char* describe(Cause cause) noexcept
{
    switch (cause) {
    case Cause::Ok:
        return "done";
    case Cause::AngleNotFinite:
        return "the angle is not a finite number";
    case Cause::ModeOutOfRange:
        return "the mode is not one of 0 to 3";
    case Cause::ThreadsOutOfRange:
        return "the thread count is not one of 0 to 1024";
    case Cause::NoPath:
        return "a path is missing";
    case Cause::NoSink:
        return "no sink was given for the rows";
    case Cause::BadRows:
        return "the rows are missing, of a negative size, or shorter than their pixels";
    case Cause::LayoutOutOfRange:
        return "the layout is not one of the three";
    case Cause::BadTarget:
        return "the target is not the canvas's size, or its buffer is too small";
    case Cause::OrderOutOfRange:
        return "the byte order is not one of the two";
    case Cause::InputCannotOpen:
        return "the input file cannot be opened";
    case Cause::InputIsFolder:
        return "the input is a folder";
    case Cause::InputReadError:
        return "the input cannot be read";
    case Cause::InputChangedWhileReading:
        return "the input file changed while it was read";
    case Cause::InputTooShort:
        return "the input is too short for a BMP file";
    case Cause::InputNotTwentyFourBit:
        return "the input is not a 24-bit picture";
    case Cause::InputCompressed:
        return "the input is compressed";
    case Cause::InputNegativeWidth:
        return "the picture has a negative width";
    case Cause::InputImpossibleHeight:
        return "the picture's height is impossible";
    case Cause::InputTooLarge:
        return "the picture is wider or taller than 16777216 pixels";
    case Cause::InputEmptyTooLarge:
        return "the picture has no pixels but a side longer than 1024";
    case Cause::InputNoRotationFits:
        return "no rotation of the picture fits a BMP file";
    case Cause::InputTruncated:
        return "the input's pixel rows end early";
    case Cause::InputNoMemory:
        return "there is not enough memory for the input";
    case Cause::InputUnknownHeaderSize:
        return "the input's information header has a size no BMP version uses";
    case Cause::InputTooManyOpenFiles:
        return "too many files are open to read the input";
    case Cause::CanvasTooLarge:
        return "the rotated picture is too large for a BMP file";
    case Cause::OutputNoMemory:
        return "there is not enough memory for the rotation";
    case Cause::OutputCannotCreate:
        return "the output file cannot be created";
    case Cause::OutputPermissionDenied:
        return "the output may not be written";
    case Cause::OutputNameTooLong:
        return "the output's name is too long";
    case Cause::OutputNoSpace:
        return "the output's device is full";
    case Cause::OutputFileSizeLimit:
        return "the output passes the file-size limit";
    case Cause::OutputWriteError:
        return "the output cannot be written";
    case Cause::OutputNotWritable:
        return "the output names a descriptor not open for writing";
    case Cause::OutputTooManyOpenFiles:
        return "too many files are open to write the output";
    case Cause::OutputReadOnlyFileSystem:
        return "the output's file system is read-only";
    case Cause::OutputIsFolder:
        return "the output is a folder";
    case Cause::Cancelled:
        return "the rotation was cancelled";
    }
    return "no such cause";
}

const char* describe(const Result& result) noexcept
{
    return describe(result.cause);
}

}  // namespace veerix
