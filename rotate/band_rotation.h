// The production rotation: straight from the file's pixel rows to the BMP
// rows of the canvas, made in bands and handed on as each band is finished,
// bottom band first (the order of the file), so that the output is written
// front to back once and the canvas is never held whole. A canvas row longer
// than a band may be is made in pieces, left to right, so that no buffer
// holds a whole row of a very wide canvas either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/failures.h"
#include "image/pixel_rows.h"
#include "rotate/outline_edges.h"
#include "rotate/progress.h"
#include "rotate/quarter_turn.h"
#include "rotate/rotation.h"
#include "rotate/row_kernel.h"

namespace veerix {

struct BandOptions {
    std::int32_t threads = 1;   // workers computing bands; 1 computes on the calling thread
    std::int32_t bandRows = 0;  // canvas rows a band (at most 64); 0 chooses about 512 KiB of BMP rows
    RowKernel kernel = bestRowKernel();
    // Canvas columns a band of one row covers where a row is cut into pieces;
    // 0 cuts only rows longer than the band budget, into pieces within it.
    std::int32_t pieceColumns = 0;
};

// A prepared rotation: the plan, the outline and the band buffers. Move-only.
struct BandRotation {
    RotationPlan plan;
    OutlineEdges outline;  // the rows' limits, found row by row
    RowSampling sampling;
    QuarterTurn quarter;  // exact quarter turns copy instead of sampling
    RowKernel kernel = RowKernel::Plain;
    std::uint64_t stride = 0;  // bytes a stored canvas row takes
    std::int32_t bandRows = 1;
    std::int32_t pieceColumns = 0;  // columns a band covers: the canvas width, or fewer in bands of one row
    std::int32_t piecesPerRow = 1;
    std::int32_t workers = 1;
    std::size_t bufferBytes = 0;
    std::vector<std::uint8_t*> buffers;  // one per band in flight
    std::uint8_t* background = nullptr;  // backgroundPixels pixels of background colour
    std::int32_t backgroundPixels = 0;

    BandRotation() = default;
    BandRotation(const BandRotation&) = delete;
    BandRotation& operator=(const BandRotation&) = delete;
    ~BandRotation();
};

// Plans the canvas and allocates everything the rotation needs, before any
// pixel is computed: SaveFailure::CanvasTooLarge, NoMemory, or None.
SaveFailure prepareBandRotation(const Turn& turn, const PixelRows& source, const SamplingSettings& settings,
                                const BandOptions& options, BandRotation& rotation);

// Receives the next bytes of the canvas's stored rows, padded as in the file:
// whole rows, or the pieces of a long row left to right, its padding with the
// last; returns false to stop the rotation.
using BandSink = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;

// Computes every band and hands it to emit, in file order, reporting progress
// after each one that ends a row. Stops at once, computing nothing further, when emit returns
// false, and then returns false.
bool runBandRotation(BandRotation& rotation, const BandSink& emit, const ProgressReport& progress);

}  // namespace veerix
