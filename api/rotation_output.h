// The one place where a rotation's output is put together: the plan and the
// band buffers, the output file, the BMP header, the bands in file order and
// the commit (or the abandon after a failed write). The public calls
// (veerix/veerix.hpp) are built on it; the tests, fuzzers and benchmarks use
// it directly where they need the engine's own knobs (band height, kernel)
// or the time of each step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "rotate/band_rotation.h"
#include "system/output_file.h"
#include "veerix/veerix.hpp"

namespace veerix {

// The workers for a thread count (Settings::threads, 0 to kMaxThreads): 0
// is one thread per processor the run may use, the calling thread among
// them where it hands the bands on (to a file, a BMP in memory, a caller's
// sink): its writes are work too, and slowed by as many workers as there
// are processors. At 30 degrees on four cores, three workers and the
// writing thread made 48 MP in 65 ms, four workers beside it in 75 ms. On
// fewer than three processors, both computing still beats one alone
// (0.10 s against 0.14 s on two).
enum class CallerWrites { No, Yes };
std::int32_t workerThreads(std::int32_t threads, CallerWrites writes);

// Stands around each write to the output file, for measuring it: must call
// write once and return what it returned.
using WriteWrapper = std::function<SaveFailure(const std::function<SaveFailure()>& write)>;

// The steps in their only order: prepare, then either open (or adopt) and
// writeFile, or writeTo. An opened file that is never written whole is abandoned when the
// object goes, so no temporary file is left behind.
class RotationOutput {
public:
    RotationOutput() = default;
    RotationOutput(const RotationOutput&) = delete;
    RotationOutput& operator=(const RotationOutput&) = delete;
    RotationOutput(RotationOutput&&) = delete;
    RotationOutput& operator=(RotationOutput&&) = delete;
    ~RotationOutput();

    // Plans the canvas and takes all the memory the rotation needs, for
    // output in the given layout: SaveFailure::CanvasTooLarge, NoMemory or None.
    SaveFailure prepare(const Turn& turn, const PixelRows& source, const SamplingSettings& settings,
                        const BandOptions& options, Layout layout = Layout::BmpFile);

    // Creates the output at path (see system/output_file.h), before any pixel
    // is computed, and tells it the file's length (reserveOutputFile).
    SaveFailure open(const char* path);
    // The same for an output opened already (openReplacement), taken over.
    SaveFailure adopt(OutputFile&& opened);

    // Writes the header and every band into the opened file and commits it;
    // abandons it at the first failed write. A mayCommit that is given is
    // asked once every byte is written, before the commit: a false abandons
    // the file too (SaveFailure::WriteError), and the caller says why.
    SaveFailure writeFile(const ProgressReport& progress, const WriteWrapper& wrap = {},
                          const std::function<bool()>& mayCommit = {});

    // Hands the output in the given layout to the given sink (Layout::RawRows
    // only if prepared for it); SaveFailure::WriteError when it refuses.
    SaveFailure writeTo(Layout layout, const RowSink& given, const ProgressReport& progress);

    // Stops the output before its next band, as a refused write would (for
    // a progress report that cancels): the writing then ends with
    // SaveFailure::WriteError, and writeFile abandons the file even when its
    // last band was written already.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

    const BandRotation& rotation() const { return rotation_; }
    // For a second run of the same rotation, as the benchmarks make.
    BandRotation& rotation() { return rotation_; }

private:
    // Given the open's failure: where there is none, tells the output its
    // length (see open).
    SaveFailure reserve(SaveFailure failure);

    BandRotation rotation_;
    OutputFile file_;
    bool opened_ = false;  // file_ holds an output not yet committed or abandoned
    bool cancelled_ = false;
    // Where whole stored rows lose their padding for Layout::RawRows.
    std::uint8_t* rawRows_ = nullptr;
    std::size_t rawRowsBytes_ = 0;
};
// The band buffers and an open output file belong to exactly one rotation.
static_assert(!std::is_copy_constructible_v<RotationOutput> && !std::is_move_constructible_v<RotationOutput>);

}  // namespace veerix
