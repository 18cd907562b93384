#include "rotate/band_rotation.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "image/bmp_format.h"
#include "image/memory_block.h"

namespace veerix {

namespace {

// About this many bytes of BMP rows make a band: big enough for few, large
// writes, small enough that the source strip under a band stays in the cache.
constexpr std::size_t kBandBytes = std::size_t{1} << 19;
constexpr std::int32_t kMaxBandRows = 64;
// Canvas columns sampled across all the rows of a band before the next ones.
constexpr std::int32_t kTileColumns = 256;
// All band buffers together stay below this, whatever the thread count.
constexpr std::size_t kAllBuffersBytes = std::size_t{32} << 20;
// Room after the last row of a buffer for what a kernel may write past its
// last pixel.
constexpr std::size_t kRowSlack = kRowKernelOverrun;

void releaseBuffers(BandRotation& rotation)
{
    for (std::uint8_t*& buffer : rotation.buffers) {
        releaseBlock(buffer, rotation.bufferBytes);
        buffer = nullptr;
    }
    rotation.buffers.clear();
    releaseBlock(rotation.backgroundRow, rotation.stride + kRowSlack);
    rotation.backgroundRow = nullptr;
}

// Stored rows in band `band`: bandRows, fewer in the last one.
std::int32_t bandRowCount(const BandRotation& rotation, std::int32_t band)
{
    return std::min(rotation.bandRows, rotation.plan.canvasHeight - band * rotation.bandRows);
}

std::int32_t bandCount(const BandRotation& rotation)
{
    const std::int64_t rows = rotation.plan.canvasHeight;
    return static_cast<std::int32_t>((rows + rotation.bandRows - 1) / rotation.bandRows);
}

// Fills the buffer with the stored rows of band `band`: stored row i is
// canvas row height - 1 - i.
void computeBand(const BandRotation& rotation, std::int32_t band, std::uint8_t* buffer)
{
    const std::int32_t height = rotation.plan.canvasHeight;
    const std::int32_t width = rotation.plan.canvasWidth;
    const std::int32_t firstStored = band * rotation.bandRows;
    const std::int32_t rows = bandRowCount(rotation, band);
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    const std::size_t padding = rotation.stride - rowBytes;
    std::int32_t left[kMaxBandRows];
    std::int32_t right[kMaxBandRows];
    std::int32_t bandLeft = width;
    std::int32_t bandRight = -1;
    for (std::int32_t k = 0; k < rows; ++k) {
        const std::int32_t r = height - 1 - (firstStored + k);
        rowLimits(rotation.outline, r, left[k], right[k]);
        if (left[k] <= right[k]) {
            bandLeft = std::min(bandLeft, left[k]);
            bandRight = std::max(bandRight, right[k]);
        }
    }
    // Tile by tile across the band, all its rows in each: the source pixels
    // under one tile are a small patch that stays in the cache while every
    // row of the band samples from it, where whole rows would each sweep a
    // long line of source rows.
    for (std::int32_t tile = bandLeft; tile <= bandRight; tile += kTileColumns) {
        const std::int32_t tileEnd = std::min(bandRight, tile + kTileColumns - 1);
        for (std::int32_t k = 0; k < rows; ++k) {
            const std::int32_t first = std::max(left[k], tile);
            const std::int32_t last = std::min(right[k], tileEnd);
            if (first > last) {
                continue;
            }
            std::uint8_t* row = buffer + static_cast<std::size_t>(k) * rotation.stride;
            // The bytes a kernel may write past a row's last pixel can be the
            // next row's first pixels, sampled already: they are kept.
            std::uint8_t after[kRowKernelOverrun];
            const bool atRowEnd = last == width - 1;
            if (atRowEnd) {
                std::memcpy(after, row + rowBytes, kRowKernelOverrun);
            }
            sampleCanvasRow(rotation.kernel, rotation.sampling, height - 1 - (firstStored + k), first, last,
                            row + 3 * static_cast<std::size_t>(first));
            if (atRowEnd) {
                std::memcpy(row + rowBytes, after, kRowKernelOverrun);
            }
        }
    }
    // The background and the padding come last: a kernel may write a few
    // bytes past the last pixel it samples.
    for (std::int32_t k = 0; k < rows; ++k) {
        std::uint8_t* row = buffer + static_cast<std::size_t>(k) * rotation.stride;
        if (left[k] > right[k]) {
            std::memcpy(row, rotation.backgroundRow, rowBytes);
        } else {
            std::memcpy(row, rotation.backgroundRow, 3 * static_cast<std::size_t>(left[k]));
            std::memcpy(row + 3 * (static_cast<std::size_t>(right[k]) + 1), rotation.backgroundRow,
                        3 * static_cast<std::size_t>(width - 1 - right[k]));
        }
        std::memset(row + rowBytes, 0, padding);
    }
}

std::size_t bandBytes(const BandRotation& rotation, std::int32_t band)
{
    return static_cast<std::size_t>(bandRowCount(rotation, band)) * rotation.stride;
}

std::int32_t rowsAfter(const BandRotation& rotation, std::int32_t band)
{
    return band * rotation.bandRows + bandRowCount(rotation, band);
}

bool runOnThisThread(BandRotation& rotation, const BandSink& emit, const ProgressReport& progress)
{
    const std::int32_t bands = bandCount(rotation);
    for (std::int32_t band = 0; band < bands; ++band) {
        computeBand(rotation, band, rotation.buffers[0]);
        if (!emit(rotation.buffers[0], bandBytes(rotation, band))) {
            return false;
        }
        if (progress) {
            progress(rowsAfter(rotation, band), rotation.plan.canvasHeight);
        }
    }
    return true;
}

// Workers claim bands in order and compute each into the buffer of its slot
// (band % slots); this thread hands the bands on in order and frees their
// slots. A band is claimed only once the band `slots` before it has been
// handed on, so no buffer is overwritten before it is written out.
bool runWithWorkers(BandRotation& rotation, const BandSink& emit, const ProgressReport& progress)
{
    const std::int32_t bands = bandCount(rotation);
    const auto slots = static_cast<std::int32_t>(rotation.buffers.size());
    std::mutex mutex;
    std::condition_variable changed;
    std::int32_t nextToClaim = 0;
    std::int32_t nextToEmit = 0;
    bool stop = false;
    std::vector<std::int32_t> readyBand(static_cast<std::size_t>(slots), -1);

    auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || nextToClaim >= bands || nextToClaim < nextToEmit + slots; });
            if (stop || nextToClaim >= bands) {
                return;
            }
            const std::int32_t band = nextToClaim++;
            lock.unlock();
            computeBand(rotation, band, rotation.buffers[static_cast<std::size_t>(band % slots)]);
            lock.lock();
            readyBand[static_cast<std::size_t>(band % slots)] = band;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (std::int32_t k = 0; k < rotation.workers; ++k) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked for still give the same bytes
        }
    }
    if (workers.empty()) {
        return runOnThisThread(rotation, emit, progress);
    }

    bool complete = true;
    for (std::int32_t band = 0; band < bands; ++band) {
        const auto slot = static_cast<std::size_t>(band % slots);
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return readyBand[slot] == band; });
        }
        complete = emit(rotation.buffers[slot], bandBytes(rotation, band));
        if (complete && progress) {
            progress(rowsAfter(rotation, band), rotation.plan.canvasHeight);
        }
        std::lock_guard lock(mutex);
        readyBand[slot] = -1;
        nextToEmit = band + 1;
        stop = !complete;
        changed.notify_all();
        if (!complete) {
            break;
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return complete;
}

}  // namespace

BandRotation::~BandRotation()
{
    releaseBuffers(*this);
}

SaveFailure prepareBandRotation(const Turn& turn, const PixelRows& source, const SamplingSettings& settings,
                                const BandOptions& options, BandRotation& rotation)
{
    releaseBuffers(rotation);
    if (!planRotation(turn, source.width, source.height, rotation.plan)) {
        return SaveFailure::CanvasTooLarge;
    }
    const std::int32_t width = rotation.plan.canvasWidth;
    const std::int32_t height = rotation.plan.canvasHeight;
    rotation.sampling = rowSamplingFor(rotation.plan, source, settings);
    rotation.kernel = rowKernelAvailable(options.kernel) ? options.kernel : RowKernel::Plain;
    rotation.stride = bmpRowStride(static_cast<std::uint64_t>(width));

    std::int64_t rows = options.bandRows;
    if (rows <= 0) {
        rows = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(kBandBytes / std::max<std::uint64_t>(rotation.stride, 1)), 1, kMaxBandRows);
    }
    rotation.bandRows = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(rows, 1, std::min<std::int64_t>(std::max(height, 1), kMaxBandRows)));
    rotation.bufferBytes = static_cast<std::size_t>(rotation.bandRows) * rotation.stride + kRowSlack;

    // Two bands in flight for each worker keep them busy while one is written,
    // within the memory all buffers may take.
    const std::int32_t bands = bandCount(rotation);
    std::int64_t workers = std::clamp<std::int64_t>(options.threads, 1, std::max(bands, 1));
    std::int64_t slots = workers == 1 ? 1 : 2 * workers;
    const std::int64_t affordable =
        std::max<std::int64_t>(2, static_cast<std::int64_t>(kAllBuffersBytes / rotation.bufferBytes));
    if (slots > affordable) {
        slots = affordable;
        workers = std::min(workers, slots);
    }
    rotation.workers = static_cast<std::int32_t>(workers);

    rotation.outline = outlineEdgesOf(rotation.plan.outputCorners);
    rotation.backgroundRow = static_cast<std::uint8_t*>(allocateBlock(rotation.stride + kRowSlack));
    if (rotation.backgroundRow == nullptr) {
        return SaveFailure::NoMemory;
    }
    const Pixel background = settings.background;
    std::uint8_t* bgr = rotation.backgroundRow;
    for (std::int32_t x = 0; x < width; ++x, bgr += 3) {
        bgr[0] = background.blue;
        bgr[1] = background.green;
        bgr[2] = background.red;
    }
    for (std::int64_t k = 0; k < slots; ++k) {
        auto* buffer = static_cast<std::uint8_t*>(allocateBlock(rotation.bufferBytes));
        if (buffer == nullptr) {
            return SaveFailure::NoMemory;
        }
        rotation.buffers.push_back(buffer);
    }
    return SaveFailure::None;
}

bool runBandRotation(BandRotation& rotation, const BandSink& emit, const ProgressReport& progress)
{
    if (rotation.plan.canvasHeight == 0 || rotation.stride == 0) {
        // Rows of no bytes: nothing to write, but every row is done.
        if (progress && rotation.plan.canvasHeight > 0) {
            progress(rotation.plan.canvasHeight, rotation.plan.canvasHeight);
        }
        return true;
    }
    if (rotation.workers > 1) {
        return runWithWorkers(rotation, emit, progress);
    }
    return runOnThisThread(rotation, emit, progress);
}

}  // namespace veerix
