// The C interface: the public C++ calls with plain types. A cause's number is
// its block (arguments 0, load 100, save 200) plus its place in the C++ enum,
// which the static_asserts hold together. Only std::bad_alloc is caught: a
// catch (...) would also take the thread's own unwinding, glibc's
// cancellation or pthread_exit, which must go on (a handler that ends without
// rethrowing it aborts the process), and an exception of a callback comes
// out as it went in, as from the C++ calls.
#include "veerix/veerix.h"

#include <new>

#include "veerix/veerix.hpp"

namespace {

using veerix::ArgumentFailure;
using veerix::LoadFailure;
using veerix::SaveFailure;

constexpr int kLoadCauses = 100;
constexpr int kSaveCauses = 200;

static_assert(VEERIX_BAD_ROWS == static_cast<int>(ArgumentFailure::BadRows));
static_assert(VEERIX_LAYOUT_OUT_OF_RANGE == static_cast<int>(ArgumentFailure::LayoutOutOfRange));
static_assert(VEERIX_ANGLE_NOT_FINITE == static_cast<int>(ArgumentFailure::AngleNotFinite));
static_assert(VEERIX_INPUT_CANNOT_OPEN == kLoadCauses + static_cast<int>(LoadFailure::CannotOpen));
static_assert(VEERIX_INPUT_NO_MEMORY == kLoadCauses + static_cast<int>(LoadFailure::NoMemory));
static_assert(VEERIX_INPUT_TRUNCATED == kLoadCauses + static_cast<int>(LoadFailure::Truncated));
static_assert(VEERIX_INPUT_UNKNOWN_HEADER_SIZE == kLoadCauses + static_cast<int>(LoadFailure::UnknownHeaderSize));
static_assert(VEERIX_INPUT_TOO_MANY_OPEN_FILES == kLoadCauses + static_cast<int>(LoadFailure::TooManyOpenFiles));
static_assert(VEERIX_CANVAS_TOO_LARGE == kSaveCauses + static_cast<int>(SaveFailure::CanvasTooLarge));
static_assert(VEERIX_OUTPUT_WRITE_ERROR == kSaveCauses + static_cast<int>(SaveFailure::WriteError));
static_assert(VEERIX_OUTPUT_NOT_WRITABLE == kSaveCauses + static_cast<int>(SaveFailure::NotWritable));
static_assert(VEERIX_OUTPUT_TOO_MANY_OPEN_FILES == kSaveCauses + static_cast<int>(SaveFailure::TooManyOpenFiles));
static_assert(VEERIX_OUTPUT_READ_ONLY_FILE_SYSTEM == kSaveCauses + static_cast<int>(SaveFailure::ReadOnlyFileSystem));
static_assert(VEERIX_OUTPUT_IS_FOLDER == kSaveCauses + static_cast<int>(SaveFailure::IsFolder));

veerix_cause causeOf(const veerix::Result& result)
{
    if (result.argument != ArgumentFailure::None) {
        return static_cast<veerix_cause>(static_cast<int>(result.argument));
    }
    if (result.load != LoadFailure::None) {
        return static_cast<veerix_cause>(kLoadCauses + static_cast<int>(result.load));
    }
    if (result.save != SaveFailure::None) {
        return static_cast<veerix_cause>(kSaveCauses + static_cast<int>(result.save));
    }
    return VEERIX_OK;
}

veerix::Colour colourOf(veerix_colour colour)
{
    return veerix::Colour{colour.red, colour.green, colour.blue};
}

veerix::Settings settingsOf(const veerix_options* options)
{
    veerix::Settings settings;
    if (options != nullptr) {
        settings.mode = static_cast<veerix::Mode>(options->mode);
        settings.background = colourOf(options->background);
        settings.blend = colourOf(options->blend);
        settings.threads = options->threads;
    }
    return settings;
}

}  // namespace

extern "C" {

void veerix_default_options(veerix_options* options)
{
    if (options == nullptr) {
        return;
    }
    const veerix::Settings settings;
    options->mode = static_cast<int32_t>(settings.mode);
    options->background = veerix_colour{settings.background.red, settings.background.green, settings.background.blue};
    options->blend = veerix_colour{settings.blend.red, settings.blend.green, settings.blend.blue};
    options->threads = settings.threads;
}

const char* veerix_strerror(veerix_cause cause)
{
    const int number = static_cast<int>(cause);
    veerix::Result result;
    if (number >= kSaveCauses && number <= kSaveCauses + static_cast<int>(SaveFailure::IsFolder)) {
        result.save = static_cast<SaveFailure>(number - kSaveCauses);
    } else if (number >= kLoadCauses && number <= kLoadCauses + static_cast<int>(LoadFailure::TooManyOpenFiles)) {
        result.load = static_cast<LoadFailure>(number - kLoadCauses);
    } else if (number > 0 && number <= static_cast<int>(ArgumentFailure::LayoutOutOfRange)) {
        result.argument = static_cast<ArgumentFailure>(number);
    } else if (number != VEERIX_OK) {
        return "no such cause";
    }
    return veerix::describe(result);
}

veerix_cause veerix_rotate_file(double degrees, const char* input, const char* output, const veerix_options* options,
                                veerix_progress_fn progress, void* context)
{
    veerix::Progress told;
    if (progress != nullptr) {
        told.advanced = [progress, context](std::int32_t done, std::int32_t total) { progress(context, done, total); };
    }
    try {
        return causeOf(veerix::rotateFile(degrees, input, output, settingsOf(options), told));
    } catch (const std::bad_alloc&) {
        return VEERIX_OUTPUT_NO_MEMORY;  // the only exception the engine lets through
    }
}

veerix_cause veerix_rotate_rows(double degrees, const veerix_rows* rows, veerix_layout layout, veerix_sink_fn sink,
                                void* context, const veerix_options* options)
{
    static_assert(VEERIX_LAYOUT_BMP_FILE == static_cast<int>(veerix::Layout::BmpFile) &&
                  VEERIX_LAYOUT_BMP_ROWS == static_cast<int>(veerix::Layout::BmpRows) &&
                  VEERIX_LAYOUT_RAW_ROWS == static_cast<int>(veerix::Layout::RawRows));
    // Missing rows or a missing sink go on as rows or a sink that the C++ call
    // refuses, so that a call with several faults gets the same cause as there.
    const veerix::Rows given =
        rows != nullptr ? veerix::Rows{rows->first, rows->width, rows->height, rows->stride, rows->top_down != 0}
                        : veerix::Rows{nullptr, 1, 1, 3, true};
    veerix::RowSink forward;
    if (sink != nullptr) {
        forward = [sink, context](const std::uint8_t* bytes, std::size_t size) {
            return sink(context, bytes, size) != 0;
        };
    }
    try {
        return causeOf(
            veerix::rotateRows(degrees, given, static_cast<veerix::Layout>(layout), forward, settingsOf(options)));
    } catch (const std::bad_alloc&) {
        return VEERIX_OUTPUT_NO_MEMORY;  // the only exception the engine lets through
    }
}

}  // extern "C"
