#include "api/rotation_output.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "format/bmp_format.h"
#include "system/memory_block.h"
#include "system/processors.h"

namespace veerix {

std::int32_t workerThreads(std::int32_t threads, CallerWrites writes)
{
    if (threads != 0) {
        return threads;
    }
    const std::int32_t processors = std::min(usableProcessorCount(), kMaxThreads);
    return writes == CallerWrites::Yes && processors >= 3 ? processors - 1 : processors;
}

RotationOutput::~RotationOutput()
{
    if (opened_) {
        abandonOutputFile(file_);
    }
    releaseBlock(rawRows_, rawRowsBytes_);
}

SaveFailure RotationOutput::prepare(const Turn& turn, const PixelRows& source, const SamplingSettings& settings,
                                    const BandOptions& options, Layout layout)
{
    releaseBlock(rawRows_, rawRowsBytes_);
    // Cleared before planning can fail, so that an early return does not leave the destructor a
    // block already released.
    rawRows_ = nullptr;
    rawRowsBytes_ = 0;
    const SaveFailure failure = prepareBandRotation(turn, source, settings, options, rotation_);
    // Pieces of a long row are handed on in place; bands of whole rows are
    // gathered without their padding, in a buffer taken now, before the
    // first row is computed.
    if (failure != SaveFailure::None || layout != Layout::RawRows || rotation_.piecesPerRow() > 1) {
        return failure;
    }
    // Counts pixel bytes only: 64 rows of 5 pixels take 64 * 3 * 5 = 960 bytes, not the 1024 of
    // their stored rows. The minimum of 1 keeps an empty canvas from asking for a block of no
    // bytes.
    rawRowsBytes_ = std::max<std::size_t>(
        static_cast<std::size_t>(rotation_.bandRows()) * 3 * static_cast<std::size_t>(rotation_.plan().canvasWidth), 1);
    rawRows_ = static_cast<std::uint8_t*>(allocateBlock(rawRowsBytes_));
    if (rawRows_ == nullptr) {
        rawRowsBytes_ = 0;
        return SaveFailure::NoMemory;
    }
    return SaveFailure::None;
}

SaveFailure RotationOutput::open(const char* path)
{
    return reserve(openOutputFile(path, file_));
}

SaveFailure RotationOutput::adopt(OutputFile&& opened)
{
    file_ = std::move(opened);
    return reserve(SaveFailure::None);
}

SaveFailure RotationOutput::reserve(SaveFailure failure)
{
    if (failure == SaveFailure::None) {
        // The file's length is known now: whatever it rules out (a file-size
        // limit, a disk without the room) is reported before any pixel work,
        // with the old file as it was.
        const std::uint64_t bytes =
            kBmpHeaderBytes + static_cast<std::uint64_t>(rotation_.plan().canvasHeight) * rotation_.stride();
        failure = reserveOutputFile(file_, bytes);
    }
    opened_ = failure == SaveFailure::None;
    return failure;
}

SaveFailure RotationOutput::writeFile(const ProgressReport& progress, const WriteWrapper& wrap,
                                      const std::function<bool()>& mayCommit)
{
    SaveFailure failure = SaveFailure::None;
    const RowSink write = [this, &failure, &wrap](const std::uint8_t* bytes, std::size_t size) {
        const auto once = [this, bytes, size] { return writeOutputFile(file_, bytes, size); };
        failure = wrap ? wrap(once) : once();
        return failure == SaveFailure::None;
    };
    const SaveFailure written = writeTo(Layout::BmpFile, write, progress);
    if (failure == SaveFailure::None) {
        failure = written;
    }
    if (cancelled_ || (failure == SaveFailure::None && mayCommit && !mayCommit())) {
        failure = SaveFailure::WriteError;
    }
    opened_ = false;
    if (failure != SaveFailure::None) {
        abandonOutputFile(file_);
        return failure;
    }
    return commitOutputFile(file_);
}

SaveFailure RotationOutput::writeTo(Layout layout, const RowSink& given, const ProgressReport& progress)
{
    const RowSink sink = [this, &given](const std::uint8_t* bytes, std::size_t size) {
        return !cancelled_ && given(bytes, size);
    };
    const RotationPlan& plan = rotation_.plan();
    if (layout == Layout::BmpFile) {
        unsigned char header[kBmpHeaderBytes];
        encodeBmpHeaders(plan.canvasWidth, plan.canvasHeight, header);
        if (!sink(header, kBmpHeaderBytes)) {
            return SaveFailure::WriteError;
        }
    }
    if (layout != Layout::RawRows) {
        return runBandRotation(rotation_, sink, progress) ? SaveFailure::None : SaveFailure::WriteError;
    }
    // The bands come as stored rows, or as the pieces of one long row left to
    // right with its padding in the last; each loses the padding on the way.
    const std::uint64_t stored = rotation_.stride();
    const std::uint64_t raw = 3 * static_cast<std::uint64_t>(plan.canvasWidth);
    bool complete = false;
    if (rotation_.piecesPerRow() > 1) {
        std::uint64_t at = 0;  // where in its stored row the next piece begins
        complete = runBandRotation(
            rotation_,
            [&](const std::uint8_t* piece, std::size_t size) {
                const std::uint64_t end = at + size;
                const std::uint64_t kept = std::min(end, raw) - std::min(at, raw);
                at = end == stored ? 0 : end;
                return kept == 0 || sink(piece, static_cast<std::size_t>(kept));
            },
            progress);
    } else {
        if (rawRows_ == nullptr) {
            return SaveFailure::NoMemory;  // not prepared for raw rows
        }
        complete = runBandRotation(
            rotation_,
            [&](const std::uint8_t* band, std::size_t size) {
                const std::uint64_t rows = size / stored;
                for (std::uint64_t k = 0; k < rows; ++k) {
                    std::memcpy(rawRows_ + k * raw, band + k * stored, static_cast<std::size_t>(raw));
                }
                return sink(rawRows_, static_cast<std::size_t>(rows * raw));
            },
            progress);
    }
    return complete ? SaveFailure::None : SaveFailure::WriteError;
}

}  // namespace veerix
