// The C interface: the public C++ calls with plain types. A cause's number is
// the C++ Cause's (the static_asserts hold the two enums together). Only
// std::bad_alloc is caught: a catch (...) would also take the thread's own
// unwinding, glibc's cancellation or pthread_exit, which must go on (a
// handler that ends without rethrowing it aborts the process).
#include "veerix/veerix.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "veerix/veerix.hpp"

namespace {

using veerix::Cause;

static_assert(VEERIX_OK == static_cast<int>(Cause::Ok));
static_assert(VEERIX_ANGLE_NOT_FINITE == static_cast<int>(Cause::AngleNotFinite));
static_assert(VEERIX_MODE_OUT_OF_RANGE == static_cast<int>(Cause::ModeOutOfRange));
static_assert(VEERIX_THREADS_OUT_OF_RANGE == static_cast<int>(Cause::ThreadsOutOfRange));
static_assert(VEERIX_NO_PATH == static_cast<int>(Cause::NoPath));
static_assert(VEERIX_NO_SINK == static_cast<int>(Cause::NoSink));
static_assert(VEERIX_BAD_ROWS == static_cast<int>(Cause::BadRows));
static_assert(VEERIX_LAYOUT_OUT_OF_RANGE == static_cast<int>(Cause::LayoutOutOfRange));
static_assert(VEERIX_BAD_TARGET == static_cast<int>(Cause::BadTarget));
static_assert(VEERIX_ORDER_OUT_OF_RANGE == static_cast<int>(Cause::OrderOutOfRange));
static_assert(VEERIX_INPUT_CANNOT_OPEN == static_cast<int>(Cause::InputCannotOpen));
static_assert(VEERIX_INPUT_IS_FOLDER == static_cast<int>(Cause::InputIsFolder));
static_assert(VEERIX_INPUT_READ_ERROR == static_cast<int>(Cause::InputReadError));
static_assert(VEERIX_INPUT_CHANGED_WHILE_READING == static_cast<int>(Cause::InputChangedWhileReading));
static_assert(VEERIX_INPUT_TOO_SHORT == static_cast<int>(Cause::InputTooShort));
static_assert(VEERIX_INPUT_NOT_24_BIT == static_cast<int>(Cause::InputNotTwentyFourBit));
static_assert(VEERIX_INPUT_COMPRESSED == static_cast<int>(Cause::InputCompressed));
static_assert(VEERIX_INPUT_NEGATIVE_WIDTH == static_cast<int>(Cause::InputNegativeWidth));
static_assert(VEERIX_INPUT_IMPOSSIBLE_HEIGHT == static_cast<int>(Cause::InputImpossibleHeight));
static_assert(VEERIX_INPUT_TOO_LARGE == static_cast<int>(Cause::InputTooLarge));
static_assert(VEERIX_INPUT_EMPTY_TOO_LARGE == static_cast<int>(Cause::InputEmptyTooLarge));
static_assert(VEERIX_INPUT_NO_ROTATION_FITS == static_cast<int>(Cause::InputNoRotationFits));
static_assert(VEERIX_INPUT_TRUNCATED == static_cast<int>(Cause::InputTruncated));
static_assert(VEERIX_INPUT_NO_MEMORY == static_cast<int>(Cause::InputNoMemory));
static_assert(VEERIX_INPUT_UNKNOWN_HEADER_SIZE == static_cast<int>(Cause::InputUnknownHeaderSize));
static_assert(VEERIX_INPUT_TOO_MANY_OPEN_FILES == static_cast<int>(Cause::InputTooManyOpenFiles));
static_assert(VEERIX_CANVAS_TOO_LARGE == static_cast<int>(Cause::CanvasTooLarge));
static_assert(VEERIX_OUTPUT_NO_MEMORY == static_cast<int>(Cause::OutputNoMemory));
static_assert(VEERIX_OUTPUT_CANNOT_CREATE == static_cast<int>(Cause::OutputCannotCreate));
static_assert(VEERIX_OUTPUT_PERMISSION_DENIED == static_cast<int>(Cause::OutputPermissionDenied));
static_assert(VEERIX_OUTPUT_NAME_TOO_LONG == static_cast<int>(Cause::OutputNameTooLong));
static_assert(VEERIX_OUTPUT_NO_SPACE == static_cast<int>(Cause::OutputNoSpace));
static_assert(VEERIX_OUTPUT_FILE_SIZE_LIMIT == static_cast<int>(Cause::OutputFileSizeLimit));
static_assert(VEERIX_OUTPUT_WRITE_ERROR == static_cast<int>(Cause::OutputWriteError));
static_assert(VEERIX_OUTPUT_NOT_WRITABLE == static_cast<int>(Cause::OutputNotWritable));
static_assert(VEERIX_OUTPUT_TOO_MANY_OPEN_FILES == static_cast<int>(Cause::OutputTooManyOpenFiles));
static_assert(VEERIX_OUTPUT_READ_ONLY_FILE_SYSTEM == static_cast<int>(Cause::OutputReadOnlyFileSystem));
static_assert(VEERIX_OUTPUT_IS_FOLDER == static_cast<int>(Cause::OutputIsFolder));
static_assert(VEERIX_CANCELLED == static_cast<int>(Cause::Cancelled));
static_assert(VEERIX_ORDER_BGR == static_cast<int>(veerix::ByteOrder::Bgr) &&
              VEERIX_ORDER_RGB == static_cast<int>(veerix::ByteOrder::Rgb));
static_assert(VEERIX_LAYOUT_BMP_FILE == static_cast<int>(veerix::Layout::BmpFile) &&
              VEERIX_LAYOUT_BMP_ROWS == static_cast<int>(veerix::Layout::BmpRows) &&
              VEERIX_LAYOUT_RAW_ROWS == static_cast<int>(veerix::Layout::RawRows));
// What a foreign-function interface declares by hand must be all there is.
static_assert(sizeof(veerix_colour) == 3);
static_assert(sizeof(veerix_cause) == 4 && sizeof(veerix_order) == 4 && sizeof(veerix_layout) == 4);

veerix_cause causeOf(const veerix::Result& result)
{
    return static_cast<veerix_cause>(static_cast<int>(result.cause));
}

// Whether the caller's record, of the size it gives, holds the field at
// offset of size bytes: a caller built against an older header has a
// shorter record, and what lies past it is not the library's to read.
bool holds(const veerix_options& options, std::size_t offset, std::size_t size)
{
    return offset + size <= std::min(options.size, sizeof(veerix_options));
}

#define VEERIX_HOLDS(options, field) holds(options, offsetof(veerix_options, field), sizeof((options).field))

veerix::Colour colourOf(veerix_colour colour)
{
    return veerix::Colour{colour.red, colour.green, colour.blue};
}

veerix::Settings settingsOf(const veerix_options* options)
{
    veerix::Settings settings;
    if (options == nullptr) {
        return settings;
    }
    if (VEERIX_HOLDS(*options, mode)) {
        settings.mode = static_cast<veerix::Mode>(options->mode);
    }
    if (VEERIX_HOLDS(*options, background)) {
        settings.background = colourOf(options->background);
    }
    if (VEERIX_HOLDS(*options, blend)) {
        settings.blend = colourOf(options->blend);
    }
    if (VEERIX_HOLDS(*options, threads)) {
        settings.threads = options->threads;
    }
    return settings;
}

veerix::Progress progressOf(const veerix_options* options)
{
    veerix::Progress progress;
    if (options == nullptr) {
        return progress;
    }
    void* context = VEERIX_HOLDS(*options, context) ? options->context : nullptr;
    if (VEERIX_HOLDS(*options, started) && options->started != nullptr) {
        progress.started = [started = options->started, context](std::int32_t width, std::int32_t height) {
            started(context, width, height);
        };
    }
    if (VEERIX_HOLDS(*options, progress) && options->progress != nullptr) {
        progress.advanced = [advanced = options->progress, context](std::int32_t done, std::int32_t total) {
            return advanced(context, done, total) != 0;
        };
    }
    return progress;
}

#undef VEERIX_HOLDS

// Missing rows go on as rows that the C++ call refuses, so that a call with
// several faults gets the same cause as there: the settings first.
veerix::Rows rowsOf(const veerix_rows* rows)
{
    if (rows == nullptr) {
        return veerix::Rows{nullptr, 1, 1, 3, true, veerix::ByteOrder::Bgr};
    }
    return veerix::Rows{rows->first,  rows->width,         rows->height,
                        rows->stride, rows->top_down != 0, static_cast<veerix::ByteOrder>(rows->order)};
}

veerix::TargetRows targetOf(const veerix_target_rows* target)
{
    if (target == nullptr) {
        return veerix::TargetRows{nullptr, 1, 1, 3, true, veerix::ByteOrder::Bgr};
    }
    return veerix::TargetRows{target->first,  target->width,         target->height,
                              target->stride, target->top_down != 0, static_cast<veerix::ByteOrder>(target->order)};
}

}  // namespace

extern "C" {

const char* veerix_version(void)
{
    return VEERIX_VERSION_STRING;
}

void veerix_default_options(veerix_options* options, size_t size)
{
    if (options == nullptr || size < sizeof options->size) {
        return;
    }
    veerix_options defaults;
    std::memset(&defaults, 0, sizeof defaults);
    const veerix::Settings settings;
    defaults.size = std::min(size, sizeof defaults);
    defaults.mode = static_cast<int32_t>(settings.mode);
    defaults.background = veerix_colour{settings.background.red, settings.background.green, settings.background.blue};
    defaults.blend = veerix_colour{settings.blend.red, settings.blend.green, settings.blend.blue};
    defaults.threads = settings.threads;
    defaults.started = nullptr;
    defaults.progress = nullptr;
    defaults.context = nullptr;
    std::memcpy(options, &defaults, defaults.size);
}

const char* veerix_strerror(veerix_cause cause)
{
    return veerix::describe(static_cast<Cause>(static_cast<int>(cause)));
}

veerix_cause veerix_canvas_size(double degrees, int32_t width, int32_t height, veerix_canvas* canvas)
{
    veerix::CanvasSize size;
    const veerix::Result result = veerix::canvasSize(degrees, width, height, size);
    if (canvas != nullptr) {
        *canvas = veerix_canvas{size.width, size.height, size.bmpFileBytes};
    }
    return causeOf(result);
}

veerix_cause veerix_bmp_size(const void* bmp, size_t size, int32_t* width, int32_t* height)
{
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    const veerix::Result result = veerix::bmpSize(static_cast<const std::uint8_t*>(bmp), size, columns, rows);
    if (width != nullptr) {
        *width = columns;
    }
    if (height != nullptr) {
        *height = rows;
    }
    return causeOf(result);
}

veerix_cause veerix_rotate_file(double degrees, const char* input, const char* output, const veerix_options* options)
{
    try {
        return causeOf(veerix::rotateFile(degrees, input, output, settingsOf(options), progressOf(options)));
    } catch (const std::bad_alloc&) {
        return VEERIX_OUTPUT_NO_MEMORY;  // the only exception the engine lets through
    }
}

veerix_cause veerix_rotate_pixels(double degrees, const veerix_rows* source, const veerix_target_rows* target,
                                  const veerix_options* options)
{
    try {
        return causeOf(
            veerix::rotatePixels(degrees, rowsOf(source), targetOf(target), settingsOf(options), progressOf(options)));
    } catch (const std::bad_alloc&) {
        return VEERIX_OUTPUT_NO_MEMORY;
    }
}

veerix_cause veerix_rotate_bmp(double degrees, const void* bmp, size_t bmp_size, void* out, size_t out_capacity,
                               size_t* written, const veerix_options* options)
{
    std::size_t count = 0;
    veerix_cause cause = VEERIX_OK;
    try {
        cause = causeOf(veerix::rotateBmp(degrees, static_cast<const std::uint8_t*>(bmp), bmp_size,
                                          static_cast<std::uint8_t*>(out), out_capacity, count, settingsOf(options),
                                          progressOf(options)));
    } catch (const std::bad_alloc&) {
        cause = VEERIX_OUTPUT_NO_MEMORY;
        count = 0;
    }
    if (written != nullptr) {
        *written = count;
    }
    return cause;
}

veerix_cause veerix_rotate_rows(double degrees, const veerix_rows* rows, veerix_layout layout, veerix_sink_fn sink,
                                void* sink_context, const veerix_options* options)
{
    veerix::RowSink forward;
    if (sink != nullptr) {
        forward = [sink, sink_context](const std::uint8_t* bytes, std::size_t size) {
            return sink(sink_context, bytes, size) != 0;
        };
    }
    try {
        return causeOf(veerix::rotateRows(degrees, rowsOf(rows), static_cast<veerix::Layout>(layout), forward,
                                          settingsOf(options), progressOf(options)));
    } catch (const std::bad_alloc&) {
        return VEERIX_OUTPUT_NO_MEMORY;
    }
}

}  // extern "C"
