// The production rotation: straight from the file's pixel rows to the BMP
// rows of the canvas, made in bands and handed on as each band is finished,
// bottom band first (the order of the file), so that the output is written
// front to back once and the canvas is never held whole. A canvas row longer
// than a band may be is made in pieces, left to right, so that no buffer
// holds a whole row of a very wide canvas either. Or straight into rows a
// caller keeps, the same bands computed in place, with no buffer between.
//
// The source rows may be a caller's too, read in place: then nothing after
// the last pixel of the row that lies last in memory is read (see
// BandOptions::sourceHasSlack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "format/pixel_rows.h"
#include "rotate/outline_edges.h"
#include "rotate/progress.h"
#include "rotate/quarter_turn.h"
#include "rotate/rotation.h"
#include "rotate/row_kernel.h"
#include "veerix/types.hpp"

namespace veerix {

struct BandOptions {
    std::int32_t threads = 1;  // workers computing bands; 1 computes on the calling thread
    // Canvas rows a band (at most 256), and canvas columns a tile, all the
    // band's rows of it sampled before the next; 0 chooses them from the
    // source footprint of a tile at the turn's angle.
    std::int32_t bandRows = 0;
    std::int32_t tileColumns = 0;
    RowKernel kernel = bestRowKernel();
    // Canvas columns a band of one row covers where a row is cut into pieces;
    // 0 cuts only rows longer than the band budget, into pieces within it.
    std::int32_t pieceColumns = 0;
    // The canvas goes into a caller's rows (runBandRotationInto): no band
    // buffer is taken, and runBandRotation has none to hand on.
    bool intoCallerRows = false;
    // Every source row has kPixelRowsSlack readable bytes after its last
    // pixel, as the file reader's rows have. Without (a caller's rows),
    // nothing after the last pixel of the row lying last in memory is read;
    // the rows must not overlap (at least 3 x width bytes apart).
    bool sourceHasSlack = true;
};

// The canvas's rows where the caller keeps them: canvas row r (0 = top)
// starts at top + r * rowStep (rowStep may be negative); 3 bytes a pixel,
// blue, green, red, and nothing outside a row's 3 * width bytes is ever
// written. The rows must not overlap.
struct CanvasRows {
    std::uint8_t* top = nullptr;
    std::ptrdiff_t rowStep = 0;
};

// runBandRotation hands its sink (a RowSink) the canvas's stored rows, padded
// as in the file: whole rows, or the pieces of a long row left to right, its
// padding with the last.

// A prepared rotation: the plan, the outline and the band buffers, which it
// owns and releases. Only prepareBandRotation sets it up, so that its sizes,
// its buffers and its plan always belong together; the rest may only look.
// Neither copied nor moved: the buffers belong to this one rotation, and the
// worker threads of a run refer to it in place.
class BandRotation {
public:
    // What prepareBandRotation works out; kept together here, read through
    // the calls below.
    struct State {
        // What every band samples from, held here once: the row kernels and
        // the quarter-turn copy refer to these.
        RotationPlan plan;
        PixelRows source;
        bool sourceHasSlack = true;  // BandOptions::sourceHasSlack
        SamplingSettings settings;
        OutlineEdges outline;  // the rows' limits, found row by row
        QuarterTurn quarter;   // exact quarter turns copy instead of sampling
        RowKernel kernel = RowKernel::Plain;
        std::uint64_t stride = 0;  // bytes a stored canvas row takes
        std::int32_t bandRows = 1;
        std::int32_t tileColumns = 1;
        std::int32_t pieceColumns = 0;  // columns a band covers: the canvas width, or fewer in bands of one row
        std::int32_t piecesPerRow = 1;
        std::int32_t workers = 1;
        std::size_t bufferBytes = 0;
        std::vector<std::uint8_t*> buffers;  // one per band in flight; none into a caller's rows
        std::uint8_t* background = nullptr;  // backgroundPixels pixels of background colour
        std::int32_t backgroundPixels = 0;
    };

    BandRotation() = default;
    BandRotation(const BandRotation&) = delete;
    BandRotation& operator=(const BandRotation&) = delete;
    BandRotation(BandRotation&&) = delete;
    BandRotation& operator=(BandRotation&&) = delete;
    ~BandRotation();

    const RotationPlan& plan() const { return state_.plan; }
    const OutlineEdges& outline() const { return state_.outline; }
    RowKernel kernel() const { return state_.kernel; }
    // Whether the bands are copies of source pixels (an exact quarter turn).
    bool copiesQuarterTurn() const { return state_.quarter.exact; }
    std::uint64_t stride() const { return state_.stride; }  // bytes a stored canvas row takes
    std::int32_t bandRows() const { return state_.bandRows; }
    std::int32_t tileColumns() const { return state_.tileColumns; }
    std::int32_t piecesPerRow() const { return state_.piecesPerRow; }
    std::int32_t workers() const { return state_.workers; }
    std::size_t bufferCount() const { return state_.buffers.size(); }

    // Plans the canvas and allocates everything the rotation needs, before any
    // pixel is computed: SaveFailure::CanvasTooLarge, NoMemory, or None.
    friend SaveFailure prepareBandRotation(const Turn& turn, const PixelRows& source, const SamplingSettings& settings,
                                           const BandOptions& options, BandRotation& rotation);

    // Computes every band and hands it to emit, in file order, reporting
    // progress after each one that ends a row. Stops at once, computing
    // nothing further, when emit or the progress report returns false, and
    // then returns false (so too, at once, for a rotation prepared with
    // intoCallerRows, which has no buffer to hand on from).
    friend bool runBandRotation(BandRotation& rotation, const RowSink& emit, const ProgressReport& progress);

    // Computes every band straight into the target's rows, the canvas's
    // width and height of them (the plan's), each pixel the bytes the BMP
    // rows of runBandRotation give it; reports progress as it does. With
    // several workers each writes only the rows of its own bands, and no
    // byte outside a row's pixels is written, whatever the rows' step.
    // Returns false when the progress report asks to stop, after which
    // nothing further is computed (the workers stopped and joined); the rows
    // then hold what was computed.
    friend bool runBandRotationInto(BandRotation& rotation, const CanvasRows& target, const ProgressReport& progress);

private:
    State state_;
};
static_assert(!std::is_copy_constructible_v<BandRotation> && !std::is_copy_assignable_v<BandRotation> &&
              !std::is_move_constructible_v<BandRotation> && !std::is_move_assignable_v<BandRotation>);

SaveFailure prepareBandRotation(const Turn& turn, const PixelRows& source, const SamplingSettings& settings,
                                const BandOptions& options, BandRotation& rotation);
bool runBandRotation(BandRotation& rotation, const RowSink& emit, const ProgressReport& progress);
bool runBandRotationInto(BandRotation& rotation, const CanvasRows& target, const ProgressReport& progress);

}  // namespace veerix
