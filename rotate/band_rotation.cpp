#include "rotate/band_rotation.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "format/bmp_format.h"
#include "system/memory_block.h"

namespace veerix {

namespace {

// A row longer than kBandBytes is cut into pieces of kPieceColumns columns
// (a multiple of 256), each a band of one row; a sampled band holds at
// least kBandBytes of rows (below).
constexpr std::size_t kBandBytes = std::size_t{1} << 19;
// A quarter turn copies instead of sampling, and its bands may be larger:
// fewer, larger writes, and at 90 and 270 degrees each source row's run is
// read once a band. At 48 MP, bands of 64 rows (1.1 to 1.5 MiB) took 3 to
// 4 ms less than bands of 512 KiB, at every quarter turn. At most
// kCopyBandRows rows, so that the source strip under a band stays in the
// cache.
constexpr std::size_t kQuarterBandBytes = std::size_t{2} << 20;
constexpr std::int32_t kCopyBandRows = 64;
// A quarter turn handed on band by band is bound by its writes: one worker
// copying beside the writing thread hides the copy, and more only slow the
// writes (48 MP at 90 degrees on four cores: 42 ms with two workers, 48 ms
// with three, 45 ms on one thread alone).
constexpr std::int64_t kQuarterTurnWorkers = 2;
constexpr std::int32_t kPieceColumns = static_cast<std::int32_t>(kBandBytes / 3 / 256 * 256);
// Where a band samples, it is made tile by tile, and each tile's source
// footprint, a parallelogram across about columns x |sin| + rows x |cos|
// source rows, stays in the cache while every row of the band samples
// from it; the next tile's is fetched meanwhile. The taller the band, the
// fewer source lines are fetched twice, for the band above and the one
// below: up to kSampledBandRows rows, within kMaxBandBufferBytes of band
// buffer (one thread) or an equal share of kAllBuffersBytes (several), but
// no fewer than kBandBytes hold.
// The tile is then as wide as keeps its footprint within kTileFootprintBytes,
// within kMinTileColumns..kMaxTileColumns, so that a kernel call covers
// enough pixels to pay for itself. On a processor with 48 KiB of L1 and
// 1 MiB of L2 a core, 128 rows by 256 columns sampled 48 megapixels at
// every angle as fast as a source that fits in the cache; taller bands
// gained under 2 %, and narrower tiles lost up to 10 % to the calls.
constexpr std::int32_t kSampledBandRows = 128;
constexpr std::size_t kMaxBandBufferBytes = std::size_t{4} << 20;
constexpr double kTileFootprintBytes = 128.0 * 1024.0;
constexpr std::int32_t kMinTileColumns = 128;
constexpr std::int32_t kMaxTileColumns = 512;
// The most canvas rows a band may be asked for (BandOptions::bandRows).
constexpr std::int32_t kMaxBandRows = 256;
// A band is handed on in runs of whole rows of at most this many bytes.
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
// The bytes of a cache line, the step at which a tile's source lines are
// prefetched; a smaller line than the processor's only asks twice.
constexpr std::ptrdiff_t kCacheLineBytes = 64;
// The background colour is copied from a run of this many pixels, so that it
// takes no whole row of a wide canvas.
constexpr std::int32_t kBackgroundPixels = 4096;
// All band buffers together stay below this, whatever the thread count.
constexpr std::size_t kAllBuffersBytes = std::size_t{32} << 20;
// Room after the last row of a buffer for what a kernel may write past its
// last pixel.
constexpr std::size_t kRowSlack = kRowKernelOverrun;
// Bands in flight for each worker: one computed while one waits to be
// handed on keeps the workers busy while a band is written.
constexpr std::int64_t kBandsAheadPerWorker = 2;

void releaseBuffers(BandRotation::State& rotation)
{
    for (std::uint8_t*& buffer : rotation.buffers) {
        releaseBlock(buffer, rotation.bufferBytes);
        buffer = nullptr;
    }
    rotation.buffers.clear();
    releaseBlock(rotation.background, 3 * static_cast<std::size_t>(rotation.backgroundPixels));
    rotation.background = nullptr;
    rotation.backgroundPixels = 0;
}

// What one band covers: stored rows firstStored.. (stored row i is canvas row
// height - 1 - i), and the columns first..last of each. A band of whole rows
// covers every column; a piece of a long row covers some of one row.
struct BandSpan {
    std::int32_t firstStored = 0;
    std::int32_t rows = 0;
    std::int32_t first = 0;
    std::int32_t last = 0;
};

std::int64_t bandCount(const BandRotation::State& rotation)
{
    const std::int64_t rows = rotation.plan.canvasHeight;
    if (rotation.piecesPerRow > 1) {
        return rows * rotation.piecesPerRow;
    }
    return (rows + rotation.bandRows - 1) / rotation.bandRows;
}

BandSpan bandSpan(const BandRotation::State& rotation, std::int64_t band)
{
    BandSpan span;
    if (rotation.piecesPerRow > 1) {
        span.firstStored = static_cast<std::int32_t>(band / rotation.piecesPerRow);
        span.rows = 1;
        span.first = static_cast<std::int32_t>(band % rotation.piecesPerRow) * rotation.pieceColumns;
        span.last = std::min(rotation.plan.canvasWidth - 1, span.first + rotation.pieceColumns - 1);
        return span;
    }
    span.firstStored = static_cast<std::int32_t>(band * rotation.bandRows);
    span.rows = std::min(rotation.bandRows, rotation.plan.canvasHeight - span.firstStored);
    span.first = 0;
    span.last = rotation.plan.canvasWidth - 1;
    return span;
}

bool endsRows(const BandRotation::State& rotation, const BandSpan& span)
{
    return span.last == rotation.plan.canvasWidth - 1;
}

// The bytes a band hands on: its pixels, and the padding of the rows it ends.
std::size_t bandBytes(const BandRotation::State& rotation, std::int64_t band)
{
    const BandSpan span = bandSpan(rotation, band);
    const std::size_t lastRow =
        endsRows(rotation, span) ? static_cast<std::size_t>(rotation.stride) - 3 * static_cast<std::size_t>(span.first)
                                 : 3 * static_cast<std::size_t>(span.last - span.first + 1);
    return static_cast<std::size_t>(span.rows - 1) * rotation.stride + lastRow;
}

// Canvas rows done once band `band` is handed on, or -1 where it ends no row.
std::int32_t rowsAfter(const BandRotation::State& rotation, std::int64_t band)
{
    const BandSpan span = bandSpan(rotation, band);
    return endsRows(rotation, span) ? span.firstStored + span.rows : -1;
}

void fillBackground(const BandRotation::State& rotation, std::uint8_t* out, std::int32_t pixels)
{
    while (pixels > 0) {
        const std::int32_t run = std::min(pixels, rotation.backgroundPixels);
        std::memcpy(out, rotation.background, 3 * static_cast<std::size_t>(run));
        out += 3 * static_cast<std::size_t>(run);
        pixels -= run;
    }
}

// Where a band's rows go: row k at first + k * step, with column span.first
// at its start; a band buffer's rows, or a caller's.
struct BandRows {
    std::uint8_t* first = nullptr;
    std::ptrdiff_t step = 0;
    bool caller = false;
};

// The band's rows in a band buffer, stored rows one after the other.
BandRows bufferRows(const BandRotation::State& rotation, std::uint8_t* buffer)
{
    return BandRows{buffer, static_cast<std::ptrdiff_t>(rotation.stride), false};
}

// The band's rows among the caller's: stored row i is canvas row
// height - 1 - i, so the band runs up the canvas.
BandRows callerRows(const BandRotation::State& rotation, std::int64_t band, const CanvasRows& target)
{
    const BandSpan span = bandSpan(rotation, band);
    const std::ptrdiff_t canvasRow = rotation.plan.canvasHeight - 1 - span.firstStored;
    return BandRows{target.top + canvasRow * target.rowStep + 3 * static_cast<std::ptrdiff_t>(span.first),
                    -target.rowStep, true};
}

// The source lines a tile reads, source row by source row, so that they can
// be fetched while the tile before it is sampled: the tile's canvas pixels
// map onto a parallelogram of the source, and a source row y is read by the
// positions whose row lies within y - 1 .. y + 1. Only a hint to the
// processor: a line missed or fetched for nothing changes no byte.
class TileFootprint {
public:
    // Canvas rows rTop..rBottom, columns first..last.
    TileFootprint(const BandRotation::State& rotation, std::int32_t rTop, std::int32_t rBottom, std::int32_t first,
                  std::int32_t last)
        : source_(rotation.source)
    {
        const RotationPlan& plan = rotation.plan;
        const RealPoint corner = sourcePosition(plan, first, rTop);
        const RealPoint right = sourcePosition(plan, last, rTop);
        const RealPoint down = sourcePosition(plan, first, rBottom);
        const RealPoint along{right.x - corner.x, right.y - corner.y};
        const RealPoint across{down.x - corner.x, down.y - corner.y};
        const double ys[] = {corner.y, right.y, down.y, right.y + across.y};
        const double xs[] = {corner.x, right.x, down.x, right.x + across.x};
        const double minY = std::min({ys[0], ys[1], ys[2], ys[3]});
        const double maxY = std::max({ys[0], ys[1], ys[2], ys[3]});
        minX_ = std::min({xs[0], xs[1], xs[2], xs[3]});
        maxX_ = std::max({xs[0], xs[1], xs[2], xs[3]}) + 1.0;
        const double lowest = source_.height - 1.0;
        firstRow_ = static_cast<std::int32_t>(std::min(std::max(std::floor(minY), 0.0), lowest));
        lastRow_ = static_cast<std::int32_t>(std::min(std::max(std::floor(maxY) + 1.0, 0.0), lowest));
        sides_[0] = SidePair(corner, along, across);
        sides_[1] = SidePair(corner, across, along);
    }

    // No lines at all.
    explicit TileFootprint(const BandRotation::State& rotation) : source_(rotation.source) {}

    std::int32_t rows() const { return source_.height > 0 && source_.width > 0 ? lastRow_ - firstRow_ + 1 : 0; }

    // The first and the last byte footprint row k (0 = its first) reads;
    // false where it reads none.
    bool bytes(std::int32_t k, const std::uint8_t*& first, const std::uint8_t*& last) const
    {
        const std::int32_t y = firstRow_ + k;
        double low = minX_;
        double high = maxX_;
        for (const SidePair& pair : sides_) {
            low = std::max(low, pair.low + pair.slope * y);
            high = std::min(high, pair.high + pair.slope * y);
        }
        const double widest = source_.width - 1.0;
        const auto firstColumn = static_cast<std::int32_t>(std::min(std::max(std::floor(low), 0.0), widest));
        const auto lastColumn = static_cast<std::int32_t>(std::min(std::max(std::floor(high) + 1.0, 0.0), widest));
        if (firstColumn > lastColumn) {
            return false;
        }
        first = pixelAddress(source_, firstColumn, y);
        last = pixelAddress(source_, lastColumn, y) + 2;
        return true;
    }

private:
    // A pair of parallel sides, along `side` through the corner and the
    // corner + offset, bounds x between its two lines: over the slab
    // y - 1 .. y + 1, from low + slope x y to high + slope x y. A pair lying
    // nearly along the rows bounds nothing there, and the box of the
    // corners does.
    struct SidePair {
        double slope = 0.0;
        double low = -1e300;
        double high = 1e300;

        SidePair() = default;
        SidePair(const RealPoint& corner, const RealPoint& side, const RealPoint& offset)
        {
            if (std::abs(side.y) < 1.0) {
                return;
            }
            slope = side.x / side.y;
            const double one = corner.x - corner.y * slope;
            const double other = (corner.x + offset.x) - (corner.y + offset.y) * slope;
            low = std::min(one, other) - std::abs(slope);
            high = std::max(one, other) + std::abs(slope) + 1.0;
        }
    };

    const PixelRows& source_;
    SidePair sides_[2];
    double minX_ = 0.0;
    double maxX_ = 0.0;
    std::int32_t firstRow_ = 0;
    std::int32_t lastRow_ = -1;
};

// After a band's last tile, the first of the band after it, where this
// thread computes that one next: its rows, from the leftmost of its first
// and last rows' first columns (the outline is convex, so that is the
// band's leftmost column or near it). Nothing where another thread may
// take the next band, or where there is none.
TileFootprint nextBandsFirstTile(const BandRotation::State& rotation, const BandSpan& span)
{
    const std::int32_t height = rotation.plan.canvasHeight;
    const std::int32_t firstStored = span.firstStored + span.rows;
    const std::int32_t rows = std::min(rotation.bandRows, height - firstStored);
    if (rotation.workers > 1 || rotation.piecesPerRow > 1 || rows <= 0) {
        return TileFootprint(rotation);
    }
    const std::int32_t rBottom = height - 1 - firstStored;
    const std::int32_t rTop = rBottom - rows + 1;
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t otherLeft = 0;
    rowLimits(rotation.outline, rTop, left, right);
    rowLimits(rotation.outline, rBottom, otherLeft, right);
    const std::int32_t first = std::max(std::min(left, otherLeft), 0);
    return TileFootprint(rotation, rTop, rBottom, first, first + rotation.tileColumns - 1);
}

// Samples the band's pixels and paints its background. Into a band buffer a
// kernel may write a few bytes past a row's last pixel; into a caller's rows,
// no byte outside the band's pixels. Kept out of computeBand: its arrays for
// 256 rows in that frame made the quarter-turn copy 7 % slower at 90 degrees.
[[gnu::noinline]] void sampleBand(const BandRotation::State& rotation, const BandSpan& span, const BandRows& out)
{
    const std::int32_t height = rotation.plan.canvasHeight;
    const std::int32_t rows = span.rows;
    const bool caller = out.caller;
    const std::size_t spanBytes = 3 * static_cast<std::size_t>(span.last - span.first + 1);
    std::int32_t left[kMaxBandRows];
    std::int32_t right[kMaxBandRows];
    std::int32_t bandLeft = span.last + 1;
    std::int32_t bandRight = span.first - 1;
    for (std::int32_t k = 0; k < rows; ++k) {
        const std::int32_t r = height - 1 - (span.firstStored + k);
        rowLimits(rotation.outline, r, left[k], right[k]);
        left[k] = std::max(left[k], span.first);
        right[k] = std::min(right[k], span.last);
        if (left[k] <= right[k]) {
            bandLeft = std::min(bandLeft, left[k]);
            bandRight = std::max(bandRight, right[k]);
        }
    }
    const RowSampling sampling{rotation.plan, rotation.source, rotation.settings};
    // Which rows may be sampled as if the source had slack: without, the
    // rows asked once each, so that only the few near the end of the
    // source's last row in memory are asked again piece by piece.
    bool slack[kMaxBandRows];
    for (std::int32_t k = 0; k < rows; ++k) {
        slack[k] =
            rotation.sourceHasSlack || left[k] > right[k] ||
            !mayLoadPastTheRows(rotation.kernel, sampling, height - 1 - (span.firstStored + k), left[k], right[k]);
    }
    // Tile by tile across the band, all its rows in each: the source
    // pixels under one tile are a small patch that stays in the cache
    // while every row of the band samples from it, where whole rows would
    // each sweep a long line of source rows.
    const std::int32_t tileColumns = rotation.tileColumns;
    const std::int32_t rTop = height - span.firstStored - rows;
    const std::int32_t rBottom = height - 1 - span.firstStored;
    for (std::int32_t tile = bandLeft; tile <= bandRight; tile += tileColumns) {
        const std::int32_t tileEnd = std::min(bandRight, tile + tileColumns - 1);
        // The next tile's lines are asked for a few with each row of
        // this one, so that they arrive while this one is sampled.
        const std::int32_t next = tileEnd + 1;
        const TileFootprint ahead = next <= bandRight ? TileFootprint(rotation, rTop, rBottom, next,
                                                                      std::min(bandRight, next + tileColumns - 1))
                                                      : nextBandsFirstTile(rotation, span);
        const std::int32_t aheadRows = ahead.rows();
        for (std::int32_t k = 0; k < rows; ++k) {
            // Written out here, not in a call of its own: a function
            // that only prefetches has no effect a compiler must keep.
            for (std::int32_t j = k * aheadRows / rows; j < (k + 1) * aheadRows / rows; ++j) {
                const std::uint8_t* line = nullptr;
                const std::uint8_t* end = nullptr;
                if (ahead.bytes(j, line, end)) {
                    for (; line < end; line += kCacheLineBytes) {
                        __builtin_prefetch(line);
                    }
                    __builtin_prefetch(end);
                }
            }
            const std::int32_t first = std::max(left[k], tile);
            const std::int32_t last = std::min(right[k], tileEnd);
            if (first > last) {
                continue;
            }
            std::uint8_t* row = out.first + k * out.step;
            const std::int32_t r = height - 1 - (span.firstStored + k);
            std::uint8_t* at = row + 3 * static_cast<std::ptrdiff_t>(first - span.first);
            // Into a caller's rows, what a kernel writes past the last pixel
            // must fall on pixels of this band that are written later: a
            // caller's row ends at its last pixel, and the next piece of a
            // long row is another band's. Into a band buffer, those bytes
            // can be the next row's first pixels, sampled already: they
            // are kept.
            const bool overrun = !caller || 3 * static_cast<std::size_t>(span.last - last) >= kRowKernelOverrun;
            const bool keepAfter = !caller && last == span.last;
            std::uint8_t after[kRowKernelOverrun];
            if (keepAfter) {
                std::memcpy(after, row + spanBytes, kRowKernelOverrun);
            }
            sampleCanvasRow(rotation.kernel, sampling, r, first, last, at, KernelRoom{slack[k], overrun});
            if (keepAfter) {
                std::memcpy(row + spanBytes, after, kRowKernelOverrun);
            }
        }
    }
    // The background comes last: a kernel may write a few bytes past the
    // last pixel it samples.
    for (std::int32_t k = 0; k < rows; ++k) {
        std::uint8_t* row = out.first + k * out.step;
        if (left[k] > right[k]) {
            fillBackground(rotation, row, span.last - span.first + 1);
        } else {
            fillBackground(rotation, row, left[k] - span.first);
            fillBackground(rotation, row + 3 * static_cast<std::ptrdiff_t>(right[k] + 1 - span.first),
                           span.last - right[k]);
        }
    }
}

// Whether every row of the band is inside the outline across all its columns.
bool coversWholeBand(const BandRotation::State& rotation, const BandSpan& span)
{
    for (std::int32_t k = 0; k < span.rows; ++k) {
        std::int32_t left = 0;
        std::int32_t right = 0;
        rowLimits(rotation.outline, rotation.plan.canvasHeight - 1 - (span.firstStored + k), left, right);
        if (left > span.first || right < span.last) {
            return false;
        }
    }
    return true;
}

// Fills the band's rows with band `band`: copied for an exact quarter turn,
// sampled otherwise. Into a band buffer, the padding of the rows it ends is
// written too.
void computeBand(const BandRotation::State& rotation, std::int64_t band, const BandRows& out)
{
    const BandSpan span = bandSpan(rotation, band);
    if (rotation.quarter.exact && coversWholeBand(rotation, span)) {
        copyQuarterRows(rotation.quarter, rotation.source, rotation.settings,
                        rotation.plan.canvasHeight - 1 - span.firstStored, span.rows, span.first, span.last, out.first,
                        out.step, rotation.sourceHasSlack);
    } else {
        sampleBand(rotation, span, out);
    }
    if (!out.caller && endsRows(rotation, span)) {
        const std::size_t spanBytes = 3 * static_cast<std::size_t>(span.last - span.first + 1);
        const std::size_t padding = rotation.stride - 3 * static_cast<std::size_t>(rotation.plan.canvasWidth);
        for (std::int32_t k = 0; k < span.rows; ++k) {
            std::memset(out.first + k * out.step + spanBytes, 0, padding);
        }
    }
}

// Hands on a band's bytes in runs of whole rows of at most kWriteBytes (one
// row where a row is longer): a tall band in one write of 4 MiB made Linux's
// write stall for 0.1-0.3 s in about a third of the runs, where writes of
// 1 MiB did not.
bool handOnInWrites(const BandRotation::State& rotation, const std::uint8_t* bytes, std::size_t size,
                    const RowSink& emit)
{
    const std::size_t run =
        std::max<std::size_t>(kWriteBytes / rotation.stride, 1) * static_cast<std::size_t>(rotation.stride);
    while (size > run) {
        if (!emit(bytes, run)) {
            return false;
        }
        bytes += run;
        size -= run;
    }
    return emit(bytes, size);
}

// Reports the rows done once band `band` is handed on, where it ends a row;
// false when the report asks to stop.
bool reportRows(const BandRotation::State& rotation, std::int64_t band, const ProgressReport& progress)
{
    const std::int32_t done = rowsAfter(rotation, band);
    return !progress || done < 0 || progress(done, rotation.plan.canvasHeight);
}

// Every band in order on this thread: compute(band, 0), then handOn(band, 0),
// which says whether to go on.
template <typename Compute, typename HandOn>
bool runOnThisThread(const BandRotation::State& rotation, const Compute& compute, const HandOn& handOn)
{
    const std::int64_t bands = bandCount(rotation);
    for (std::int64_t band = 0; band < bands; ++band) {
        compute(band, std::size_t{0});
        if (!handOn(band, std::size_t{0})) {
            return false;
        }
    }
    return true;
}

// Workers claim bands in order and compute each, compute(band, slot), into
// slot band % slots; this thread hands them on in order, handOn(band, slot),
// and frees their slots. A band is claimed only once the band `slots` before
// it has been handed on, so no slot is overwritten before it is handed on,
// and the work stays at most `slots` bands ahead of the progress reported.
template <typename Compute, typename HandOn>
bool runWithWorkers(const BandRotation::State& rotation, std::int64_t slots, const Compute& compute,
                    const HandOn& handOn)
{
    const std::int64_t bands = bandCount(rotation);
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t nextToClaim = 0;
    std::int64_t nextToEmit = 0;
    bool stop = false;
    std::vector<std::int64_t> readyBand(static_cast<std::size_t>(slots), -1);

    auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || nextToClaim >= bands || nextToClaim < nextToEmit + slots; });
            if (stop || nextToClaim >= bands) {
                return;
            }
            const std::int64_t band = nextToClaim++;
            lock.unlock();
            compute(band, static_cast<std::size_t>(band % slots));
            lock.lock();
            readyBand[static_cast<std::size_t>(band % slots)] = band;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(rotation.workers));  // no allocation once a thread runs
    for (std::int32_t k = 0; k < rotation.workers; ++k) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked for still give the same bytes
        }
    }
    if (workers.empty()) {
        return runOnThisThread(rotation, compute, handOn);
    }

    // However the handing on ends, an exception of emit or progress
    // included, the workers are stopped and joined before this returns: a
    // thread still joinable when it goes would end the process.
    const auto stopAndJoin = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& worker : workers) {
            worker.join();
        }
    };
    bool complete = true;
    try {
        for (std::int64_t band = 0; band < bands && complete; ++band) {
            const auto slot = static_cast<std::size_t>(band % slots);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return readyBand[slot] == band; });
            }
            complete = handOn(band, slot);
            std::lock_guard lock(mutex);
            readyBand[slot] = -1;
            nextToEmit = band + 1;
            changed.notify_all();
        }
    } catch (...) {
        stopAndJoin();
        throw;
    }
    stopAndJoin();
    return complete;
}

// Rows of no bytes: nothing to compute, but every row is done.
bool reportEmptyCanvas(const BandRotation::State& state, const ProgressReport& progress)
{
    return !progress || state.plan.canvasHeight == 0 || progress(state.plan.canvasHeight, state.plan.canvasHeight);
}

struct TileShape {
    std::int32_t rows = 1;
    std::int32_t columns = 1;
};

// The band height and tile width of a rotation whose rows go whole: those
// asked for, or those the source footprint of a tile calls for at the turn's
// angle (see kSampledBandRows).
TileShape tileShapeFor(const BandRotation::State& state, const BandOptions& options)
{
    const std::int64_t height = std::max(state.plan.canvasHeight, 1);
    const std::int64_t width = std::max(state.plan.canvasWidth, 1);
    const auto stride = std::max<std::uint64_t>(state.stride, 1);
    std::int64_t rows = options.bandRows;
    std::int64_t columns = options.tileColumns;
    // The bytes a band may take: its kind's most on one thread, an equal
    // share of kAllBuffersBytes on several, but never below kBandBytes:
    // with more threads than bands of that size fit the budget, fewer
    // workers on taller bands beat many on bands of a row or two.
    const auto bandBudget = [&options](std::size_t most) {
        const auto workers = static_cast<std::size_t>(std::max(options.threads, 1));
        if (workers == 1) {
            return most;
        }
        const std::size_t share = kAllBuffersBytes / (static_cast<std::size_t>(kBandsAheadPerWorker) * workers);
        return std::max(std::min(most, share), kBandBytes);
    };
    if (state.quarter.exact) {
        // A copy has no tiles.
        if (rows <= 0) {
            rows = std::min<std::int64_t>(static_cast<std::int64_t>(bandBudget(kQuarterBandBytes) / stride),
                                          kCopyBandRows);
        }
        columns = width;
    } else {
        if (rows <= 0) {
            rows = std::min<std::int64_t>(kSampledBandRows,
                                          static_cast<std::int64_t>(bandBudget(kMaxBandBufferBytes) / stride));
            rows = std::clamp<std::int64_t>(rows, 1, height);
        }
        if (columns <= 0) {
            // Each column of the tile adds `rows` pixels and |sin| source
            // rows, each with a line end; the band's height spans
            // rows x |cos| source rows, each with a line end too.
            const double c = std::abs(state.plan.turn.c);
            const double s = std::abs(state.plan.turn.s);
            const double lines = static_cast<double>(kCacheLineBytes);
            const double perColumn = 3.0 * static_cast<double>(rows) + lines * s;
            const double fixed = lines * c * static_cast<double>(rows);
            const double fits = std::max(kTileFootprintBytes - fixed, 0.0) / perColumn;
            columns = std::clamp(static_cast<std::int64_t>(fits) / 32 * 32, std::int64_t{kMinTileColumns},
                                 std::int64_t{kMaxTileColumns});
        }
    }
    TileShape shape;
    shape.rows =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(rows, 1, std::min<std::int64_t>(height, kMaxBandRows)));
    shape.columns = static_cast<std::int32_t>(std::clamp<std::int64_t>(columns, 1, width));
    return shape;
}

}  // namespace

BandRotation::~BandRotation()
{
    releaseBuffers(state_);
}

SaveFailure prepareBandRotation(const Turn& turn, const PixelRows& source, const SamplingSettings& settings,
                                const BandOptions& options, BandRotation& rotation)
{
    BandRotation::State& state = rotation.state_;
    releaseBuffers(state);
    if (!planRotation(turn, source.width, source.height, state.plan)) {
        return SaveFailure::CanvasTooLarge;
    }
    const std::int32_t width = state.plan.canvasWidth;
    state.source = source;
    state.sourceHasSlack = options.sourceHasSlack;
    state.settings = settings;
    state.kernel = rowKernelAvailable(options.kernel) ? options.kernel : RowKernel::Plain;
    state.stride = bmpRowStride(static_cast<std::uint64_t>(width));
    state.quarter = quarterTurnFor(state.plan, state.source);

    // A row longer than a band may be is cut into pieces, each a band of one
    // row; other rows go whole, as many to a band as fit.
    state.pieceColumns = width;
    state.piecesPerRow = 1;
    if (options.pieceColumns > 0 && options.pieceColumns < width) {
        state.pieceColumns = options.pieceColumns;
    } else if (state.stride > kBandBytes) {
        state.pieceColumns = kPieceColumns;
    }
    if (state.pieceColumns < width) {
        state.piecesPerRow =
            static_cast<std::int32_t>((static_cast<std::int64_t>(width) + state.pieceColumns - 1) / state.pieceColumns);
        state.bandRows = 1;
        state.tileColumns = state.pieceColumns;
        // A row's last piece holds its padding too.
        state.bufferBytes = 3 * static_cast<std::size_t>(state.pieceColumns) + 3 + kRowSlack;
    } else {
        const TileShape shape = tileShapeFor(state, options);
        state.bandRows = shape.rows;
        state.tileColumns = shape.columns;
        state.bufferBytes = static_cast<std::size_t>(state.bandRows) * state.stride + kRowSlack;
    }

    // kBandsAheadPerWorker bands in flight for each worker, within the memory
    // all buffers may take.
    const std::int64_t bands = bandCount(state);
    std::int64_t workers = std::clamp<std::int64_t>(options.threads, 1, std::max<std::int64_t>(bands, 1));
    if (state.quarter.exact && !options.intoCallerRows) {
        workers = std::min<std::int64_t>(workers, kQuarterTurnWorkers);
    }
    std::int64_t slots = workers == 1 ? 1 : kBandsAheadPerWorker * workers;
    const std::int64_t affordable =
        std::max<std::int64_t>(2, static_cast<std::int64_t>(kAllBuffersBytes / state.bufferBytes));
    if (options.intoCallerRows) {
        slots = 0;  // the bands go straight into the caller's rows
    } else if (slots > affordable) {
        slots = affordable;
        workers = std::min(workers, slots);
    }
    state.workers = static_cast<std::int32_t>(workers);

    state.outline = outlineEdgesOf(state.plan.outputCorners);
    state.backgroundPixels = std::clamp(width, 1, kBackgroundPixels);
    state.background = static_cast<std::uint8_t*>(allocateBlock(3 * static_cast<std::size_t>(state.backgroundPixels)));
    if (state.background == nullptr) {
        state.backgroundPixels = 0;
        return SaveFailure::NoMemory;
    }
    const Pixel background = settings.background;
    std::uint8_t* bgr = state.background;
    for (std::int32_t x = 0; x < state.backgroundPixels; ++x, bgr += 3) {
        bgr[0] = background.blue;
        bgr[1] = background.green;
        bgr[2] = background.red;
    }
    state.buffers.reserve(static_cast<std::size_t>(slots));  // so that no block is lost to a failed push_back
    for (std::int64_t k = 0; k < slots; ++k) {
        auto* buffer = static_cast<std::uint8_t*>(allocateBlock(state.bufferBytes));
        if (buffer == nullptr) {
            return SaveFailure::NoMemory;
        }
        state.buffers.push_back(buffer);
    }
    return SaveFailure::None;
}

bool runBandRotation(BandRotation& rotation, const RowSink& emit, const ProgressReport& progress)
{
    const BandRotation::State& state = rotation.state_;
    if (state.plan.canvasHeight == 0 || state.stride == 0) {
        return reportEmptyCanvas(state, progress);
    }
    if (state.buffers.empty()) {
        return false;  // prepared for a caller's rows: there is nothing to hand on from
    }
    const auto compute = [&state](std::int64_t band, std::size_t slot) {
        computeBand(state, band, bufferRows(state, state.buffers[slot]));
    };
    const auto handOn = [&](std::int64_t band, std::size_t slot) {
        return handOnInWrites(state, state.buffers[slot], bandBytes(state, band), emit) &&
               reportRows(state, band, progress);
    };
    if (state.workers > 1) {
        return runWithWorkers(state, static_cast<std::int64_t>(state.buffers.size()), compute, handOn);
    }
    return runOnThisThread(state, compute, handOn);
}

bool runBandRotationInto(BandRotation& rotation, const CanvasRows& target, const ProgressReport& progress)
{
    const BandRotation::State& state = rotation.state_;
    if (state.plan.canvasHeight == 0 || state.stride == 0) {
        return reportEmptyCanvas(state, progress);
    }
    // Each band writes its own rows only, so any worker may take any band.
    const auto compute = [&](std::int64_t band, std::size_t) {
        computeBand(state, band, callerRows(state, band, target));
    };
    const auto handOn = [&](std::int64_t band, std::size_t) { return reportRows(state, band, progress); };
    if (state.workers > 1) {
        return runWithWorkers(state, kBandsAheadPerWorker * std::int64_t{state.workers}, compute, handOn);
    }
    return runOnThisThread(state, compute, handOn);
}

}  // namespace veerix
