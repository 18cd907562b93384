#include "api/rotation_output.h"

#include <cstring>

#include "image/bmp_format.h"
#include "image/memory_block.h"

namespace veerix {

RotationOutput::~RotationOutput()
{
    if (opened_) {
        abandonOutputFile(file_);
    }
}

SaveFailure RotationOutput::prepare(const Turn& turn, const PixelRows& source, const SamplingSettings& settings,
                                    const BandOptions& options)
{
    return prepareBandRotation(turn, source, settings, options, rotation_);
}

SaveFailure RotationOutput::open(const char* path)
{
    const SaveFailure failure = openOutputFile(path, file_);
    opened_ = failure == SaveFailure::None;
    return failure;
}

SaveFailure RotationOutput::writeFile(const ProgressReport& progress, const WriteWrapper& wrap)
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
    opened_ = false;
    if (failure != SaveFailure::None) {
        abandonOutputFile(file_);
        return failure;
    }
    return commitOutputFile(file_);
}

SaveFailure RotationOutput::writeTo(Layout layout, const RowSink& sink, const ProgressReport& progress)
{
    const RotationPlan& plan = rotation_.plan;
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
    // The bands come as stored rows; each loses its padding on the way.
    const std::size_t stored = rotation_.stride;
    const std::size_t raw = 3 * static_cast<std::size_t>(plan.canvasWidth);
    const std::size_t bytes = static_cast<std::size_t>(rotation_.bandRows) * raw;
    auto* buffer = static_cast<std::uint8_t*>(allocateBlock(bytes == 0 ? 1 : bytes));
    if (buffer == nullptr) {
        return SaveFailure::NoMemory;
    }
    const bool complete = runBandRotation(
        rotation_,
        [&](const std::uint8_t* band, std::size_t size) {
            const std::size_t rows = size / stored;
            for (std::size_t k = 0; k < rows; ++k) {
                std::memcpy(buffer + k * raw, band + k * stored, raw);
            }
            return sink(buffer, rows * raw);
        },
        progress);
    releaseBlock(buffer, bytes == 0 ? 1 : bytes);
    return complete ? SaveFailure::None : SaveFailure::WriteError;
}

}  // namespace veerix
