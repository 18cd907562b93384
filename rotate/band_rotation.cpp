#include "rotate/band_rotation.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "format/bmp_format.h"
#include "system/memory_block.h"

namespace veerix {

namespace {

// About this many bytes of BMP rows make a band: big enough for few, large
// writes, small enough that the source strip under a band stays in the cache.
constexpr std::size_t kBandBytes = std::size_t{1} << 19;
constexpr std::int32_t kMaxBandRows = 64;
// A quarter turn copies instead of sampling, and its bands may be larger:
// fewer, larger writes, and at 90 and 270 degrees each source row's run is
// read once a band. At 48 MP, bands of 64 rows (1.1 to 1.5 MiB) took 3 to
// 4 ms less than bands of 512 KiB, at every quarter turn.
constexpr std::size_t kQuarterBandBytes = std::size_t{2} << 20;
// Canvas columns sampled across all the rows of a band before the next ones.
constexpr std::int32_t kTileColumns = 256;
// A row longer than a band may be is cut into pieces of this many columns,
// whole tiles that fit in a band.
constexpr std::int32_t kPieceColumns = static_cast<std::int32_t>(kBandBytes / 3 / kTileColumns * kTileColumns);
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

// Fills the band's rows with band `band`. Into a band buffer, the padding of
// the rows it ends is written too, and a kernel may write a few bytes past a
// row's last pixel; into a caller's rows, no byte outside the band's pixels.
void computeBand(const BandRotation::State& rotation, std::int64_t band, const BandRows& out)
{
    const std::int32_t height = rotation.plan.canvasHeight;
    const BandSpan span = bandSpan(rotation, band);
    const std::int32_t rows = span.rows;
    const bool caller = out.caller;
    const std::size_t spanBytes = 3 * static_cast<std::size_t>(span.last - span.first + 1);
    std::int32_t left[kMaxBandRows];
    std::int32_t right[kMaxBandRows];
    std::int32_t bandLeft = span.last + 1;
    std::int32_t bandRight = span.first - 1;
    bool covered = true;
    for (std::int32_t k = 0; k < rows; ++k) {
        const std::int32_t r = height - 1 - (span.firstStored + k);
        rowLimits(rotation.outline, r, left[k], right[k]);
        covered = covered && left[k] <= span.first && right[k] >= span.last;
        left[k] = std::max(left[k], span.first);
        right[k] = std::min(right[k], span.last);
        if (left[k] <= right[k]) {
            bandLeft = std::min(bandLeft, left[k]);
            bandRight = std::max(bandRight, right[k]);
        }
    }
    if (covered && rotation.quarter.exact) {
        copyQuarterRows(rotation.quarter, rotation.source, rotation.settings, height - 1 - span.firstStored, rows,
                        span.first, span.last, out.first, out.step, rotation.sourceHasSlack);
    } else {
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
        for (std::int32_t tile = bandLeft; tile <= bandRight; tile += kTileColumns) {
            const std::int32_t tileEnd = std::min(bandRight, tile + kTileColumns - 1);
            for (std::int32_t k = 0; k < rows; ++k) {
                const std::int32_t first = std::max(left[k], tile);
                const std::int32_t last = std::min(right[k], tileEnd);
                if (first > last) {
                    continue;
                }
                std::uint8_t* row = out.first + k * out.step;
                const std::int32_t r = height - 1 - (span.firstStored + k);
                std::uint8_t* at = row + 3 * static_cast<std::ptrdiff_t>(first - span.first);
                if (caller) {
                    // What a kernel writes past the last pixel must fall on
                    // pixels of this band that are written later: a caller's
                    // row ends at its last pixel, and the next piece of a
                    // long row is another band's.
                    const bool overrun = 3 * static_cast<std::size_t>(span.last - last) >= kRowKernelOverrun;
                    sampleCanvasRow(rotation.kernel, sampling, r, first, last, at, KernelRoom{slack[k], overrun});
                    continue;
                }
                // The bytes a kernel may write past a row's last pixel can be
                // the next row's first pixels, sampled already: they are kept.
                std::uint8_t after[kRowKernelOverrun];
                const bool atRowEnd = last == span.last;
                if (atRowEnd) {
                    std::memcpy(after, row + spanBytes, kRowKernelOverrun);
                }
                if (slack[k]) {
                    sampleCanvasRow(rotation.kernel, sampling, r, first, last, at);
                } else {
                    sampleCanvasRow(rotation.kernel, sampling, r, first, last, at, KernelRoom{false});
                }
                if (atRowEnd) {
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
    if (!caller && endsRows(rotation, span)) {
        const std::size_t padding = rotation.stride - 3 * static_cast<std::size_t>(rotation.plan.canvasWidth);
        for (std::int32_t k = 0; k < rows; ++k) {
            std::memset(out.first + k * out.step + spanBytes, 0, padding);
        }
    }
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
    const std::int32_t height = state.plan.canvasHeight;
    state.source = source;
    state.sourceHasSlack = options.sourceHasSlack;
    state.settings = settings;
    state.kernel = rowKernelAvailable(options.kernel) ? options.kernel : RowKernel::Plain;
    state.stride = bmpRowStride(static_cast<std::uint64_t>(width));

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
        // A row's last piece holds its padding too.
        state.bufferBytes = 3 * static_cast<std::size_t>(state.pieceColumns) + 3 + kRowSlack;
    } else {
        std::int64_t rows = options.bandRows;
        if (rows <= 0) {
            const std::size_t budget = quarterTurnFor(state.plan, state.source).exact ? kQuarterBandBytes : kBandBytes;
            rows = std::clamp<std::int64_t>(
                static_cast<std::int64_t>(budget / std::max<std::uint64_t>(state.stride, 1)), 1, kMaxBandRows);
        }
        state.bandRows = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(rows, 1, std::min<std::int64_t>(std::max(height, 1), kMaxBandRows)));
        state.bufferBytes = static_cast<std::size_t>(state.bandRows) * state.stride + kRowSlack;
    }

    // kBandsAheadPerWorker bands in flight for each worker, within the memory
    // all buffers may take.
    const std::int64_t bands = bandCount(state);
    std::int64_t workers = std::clamp<std::int64_t>(options.threads, 1, std::max<std::int64_t>(bands, 1));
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
    state.quarter = quarterTurnFor(state.plan, state.source);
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
        return emit(state.buffers[slot], bandBytes(state, band)) && reportRows(state, band, progress);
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
