// Microbenchmarks of the engine's inner parts, each on an in-memory
// photo-like picture (gradients, noise, exact-white areas):
//   samplePixelBench/<mode>_<where>  samplePixel in a 1000 x 1000 picture, at
//                         random positions or along turned canvas rows
//   rowKernelBench/<kernel>_m<mode>  sampleCanvasRow over every row of the
//                         canvas of 2000 x 1500 at 30 degrees, from its pixel
//                         rows as a file stores them (s_per_sample: per
//                         covered canvas pixel; tie_groups, AVX2-integer:
//                         the share of groups of four pixels sent to the
//                         double path)
//   buildSpanTableBench   the span walk for the canvas of 8000 x 6000 at 30 degrees
//   walkEdgeBench/<slope> one long edge of it
//   exactSineCosineBench/<range>  the correctly rounded cosine and sine of
//                         angles within one turn, or huge ones
//   rotateBench/<path>_m<mode> the band rotation (the command's path, one
//                         thread, bands handed to a sink that drops them) and
//                         rotateImageReference, 2000 x 1500 at 30 degrees
//   bandIntoBench/<case>_m1  the band rotation straight into a caller's canvas
//                         rows, reading the source without slack (into) or
//                         with (into_slack); the BMP rows path reading it
//                         without (band_in_place); and at 8000 x 6000 the BMP
//                         rows path (large_band) and the caller's rows one
//                         (large_into)
//   quarterTurnBench/q<angle>_<where>  the quarter-turn copy, one thread,
//                         bands dropped, from a source in the level-2 or
//                         level-3 cache or in memory (s_per_px: per pixel)
//   readBitmap{File,Pipe}Bench  loadBmpPixels of a 4000 x 3000 file in
//                         /dev/shm, readBmpPixels of the same bytes from a pipe
//   writeBitmapBench      writeBitmap of a 4000 x 3000 picture into a sink
// Rates: items_per_second is samples, rows or canvas pixels; bytes_per_second
// is file bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "format/bmp_reader.h"
#include "reference/bmp.h"
#include "reference/image.h"
#include "reference/rotation.h"
#include "reference/samplers.h"
#include "reference/span_table.h"
#include "rotate/band_rotation.h"
#include "rotate/exact_trig.h"
#include "rotate/outline_edges.h"
#include "rotate/rotation.h"
#include "rotate/row_kernel.h"
#include "rotate/turn.h"
#include "sample/samplers.h"

namespace {

using veerix::Pixel;
using veerix::reference::Image;

constexpr Pixel kWhite{255, 255, 255, 0};
constexpr Pixel kBlack{0, 0, 0, 0};

// The colours of modes 2 and 3 as the command would get them from
// -b(255,255,255) -d(0,0,0).
veerix::SamplingSettings settingsFor(std::int32_t mode)
{
    veerix::SamplingSettings settings;
    settings.mode = static_cast<veerix::Mode>(mode);
    settings.background = kWhite;
    settings.blend = kBlack;
    return settings;
}

std::uint32_t mix(std::uint32_t h)
{
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// A photo-like picture: smooth gradients with noise, a white sky band at the
// top and a grid of white and black discs, so that the background-aware
// samplers (background white, kSettings) take both branches.
Image makePicture(std::int32_t width, std::int32_t height)
{
    Image image;
    if (!image.allocate(width, height)) {
        std::fprintf(stderr, "micro_bench: no memory for a %d x %d picture\n", width, height);
        std::exit(1);
    }
    const std::int32_t cell = (width < height ? width : height) / 6 + 1;
    for (std::int32_t x = 0; x < width; ++x) {
        for (std::int32_t y = 0; y < height; ++y) {
            const std::uint32_t noise =
                mix(static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y));
            Pixel pixel{static_cast<std::uint8_t>(40 + 150 * x / width + (noise & 15u)),
                        static_cast<std::uint8_t>(30 + 180 * y / height + ((noise >> 4) & 15u)),
                        static_cast<std::uint8_t>(200 - 120 * (x + y) / (width + height) + ((noise >> 8) & 15u)), 0};
            const std::int32_t cx = x % cell - cell / 2;
            const std::int32_t cy = y % cell - cell / 2;
            if (y < height / 8 || cx * cx + cy * cy < cell * cell / 9) {
                pixel = ((x / cell + y / cell) % 3 == 0) ? kBlack : kWhite;
            }
            image.at(x, y) = pixel;
        }
    }
    return image;
}

// ---- samplers ------------------------------------------------------------

// Where the sampler benchmarks sample: spread at random over the picture
// (every sample a likely cache miss), or along the rows of a canvas turned by
// 30 degrees, the order in which the engine asks (neighbouring samples share
// cache lines), which leaves mostly the sampler's own arithmetic.
enum class Positions { Random, RotatedRows };

void samplePixelBench(benchmark::State& state, std::int32_t mode, Positions pattern)
{
    Image picture = makePicture(1000, 1000);
    constexpr std::size_t kPositions = 4096;
    std::vector<double> xs(kPositions);
    std::vector<double> ys(kPositions);
    // A 32-bit LCG, so that every build samples the same places.
    std::uint32_t lcg = 12345;
    const double c = 0.86602540378443865;  // cos 30 degrees
    const double s = 0.5;
    for (std::size_t i = 0; i < kPositions; ++i) {
        if (pattern == Positions::Random) {
            lcg = lcg * 1664525u + 1013904223u;
            xs[i] = (lcg >> 8) * (999.0 / 16777216.0);
            lcg = lcg * 1664525u + 1013904223u;
            ys[i] = (lcg >> 8) * (999.0 / 16777216.0);
        } else {
            // 8 canvas rows of 512 pixels, turned back into the picture.
            const double dx = static_cast<double>(i % 512) - 256.0;
            const double dy =
                256.0 - static_cast<double>(i / 512);  // NOLINT(bugprone-integer-division): the row, whole
            xs[i] = 500.0 + (c * dx + s * dy);
            ys[i] = 500.0 - (c * dy - s * dx);
        }
    }
    const veerix::SamplingSettings settings = settingsFor(mode);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPositions; ++i) {
            benchmark::DoNotOptimize(veerix::reference::samplePixel(xs[i], ys[i], picture, settings));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPositions));
    picture.release();
}
BENCHMARK_CAPTURE(samplePixelBench, nearest_m0_random, 0, Positions::Random);
BENCHMARK_CAPTURE(samplePixelBench, bilinear_m1_random, 1, Positions::Random);
BENCHMARK_CAPTURE(samplePixelBench, blend_m2_random, 2, Positions::Random);
BENCHMARK_CAPTURE(samplePixelBench, except_background_m3_random, 3, Positions::Random);
BENCHMARK_CAPTURE(samplePixelBench, nearest_m0_rows, 0, Positions::RotatedRows);
BENCHMARK_CAPTURE(samplePixelBench, bilinear_m1_rows, 1, Positions::RotatedRows);
BENCHMARK_CAPTURE(samplePixelBench, blend_m2_rows, 2, Positions::RotatedRows);
BENCHMARK_CAPTURE(samplePixelBench, except_background_m3_rows, 3, Positions::RotatedRows);

// ---- span walk -----------------------------------------------------------

void buildSpanTableBench(benchmark::State& state)
{
    veerix::RotationPlan plan;
    if (!veerix::planRotation(veerix::turnFromDegrees(30.0), 8000, 6000, plan)) {
        state.SkipWithError("no plan");
        return;
    }
    for (auto _ : state) {
        veerix::reference::SpanTable table;
        if (!veerix::reference::buildSpanTable(plan.outputCorners, table)) {
            state.SkipWithError("no memory");
            return;
        }
        benchmark::DoNotOptimize(table.left);
        benchmark::DoNotOptimize(table.right);
        benchmark::ClobberMemory();
        veerix::reference::releaseSpanTable(table);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * plan.canvasHeight);
    state.SetLabel(std::to_string(plan.canvasWidth) + " x " + std::to_string(plan.canvasHeight) + " canvas");
}
BENCHMARK(buildSpanTableBench);

// One edge of 10000 rows, steep (fewer columns than rows) or shallow.
void walkEdgeBench(benchmark::State& state, std::int32_t columns)
{
    constexpr std::int32_t kRows = 10000;
    std::vector<std::int32_t> limits(kRows + 1);
    for (auto _ : state) {
        veerix::reference::walkEdge(0, 0, columns, kRows, limits.data());
        benchmark::DoNotOptimize(limits.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kRows + 1));
}
BENCHMARK_CAPTURE(walkEdgeBench, steep, 5773);
BENCHMARK_CAPTURE(walkEdgeBench, shallow, 17320);

// The correctly rounded cosine and sine of the turn, for angles from 0 to
// 360 degrees and for huge ones (1e15 to 1e300 degrees), as the command
// takes them once a run.
void exactSineCosineBench(benchmark::State& state, double largestDegrees)
{
    std::vector<double> radians;
    double degrees = 0.123;
    for (int k = 0; k < 1024; ++k) {
        degrees = degrees * 1.618033988749895 + 7.77;
        if (degrees > largestDegrees) {
            degrees = largestDegrees == 360.0 ? degrees - 360.0 * static_cast<double>(static_cast<int>(degrees / 360.0))
                                              : degrees * 1e-285;
        }
        radians.push_back(degrees * veerix::kConversionPi / 180.0);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(veerix::exactSineCosine(radians[next]));
        next = (next + 1) % radians.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(exactSineCosineBench, turn, 360.0);
BENCHMARK_CAPTURE(exactSineCosineBench, huge, 1e300);

// ---- pixel rows, row kernels and rotation paths ---------------------------

// The picture's pixel rows laid out as a bottom-up file stores them, with the
// slack the reader leaves after them.
struct StoredRows {
    std::vector<std::uint8_t> bytes;
    veerix::PixelRows rows;
};

StoredRows storedRowsOf(const Image& picture)
{
    const std::size_t stride = veerix::bmpRowStride(static_cast<std::uint64_t>(picture.width()));
    StoredRows stored;
    stored.bytes.assign(stride * static_cast<std::size_t>(picture.height()) + veerix::kPixelRowsSlack, 0);
    stored.rows.width = picture.width();
    stored.rows.height = picture.height();
    stored.rows.top = stored.bytes.data() + stride * static_cast<std::size_t>(picture.height() - 1);
    stored.rows.rowStep = -static_cast<std::ptrdiff_t>(stride);
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        for (std::int32_t x = 0; x < picture.width(); ++x) {
            auto* bytes = const_cast<std::uint8_t*>(veerix::pixelAddress(stored.rows, x, y));
            const Pixel pixel = picture.at(x, y);
            bytes[0] = pixel.blue;
            bytes[1] = pixel.green;
            bytes[2] = pixel.red;
        }
    }
    return stored;
}

// A photo as the file stores it, made once by each accessor below.
StoredRows photoRowsOf(std::int32_t width, std::int32_t height)
{
    Image picture = makePicture(width, height);
    StoredRows stored = storedRowsOf(picture);
    picture.release();
    return stored;
}

const StoredRows& photoRows()
{
    static const StoredRows rows = photoRowsOf(2000, 1500);
    return rows;
}

// Every row of the 30-degree canvas, each covered span in one call, into one
// row buffer: the kernel's work alone, with the source rows as the command
// has them. s_per_sample is per covered canvas pixel.
void rowKernelBench(benchmark::State& state, veerix::RowKernel kernel, std::int32_t mode)
{
    if (!veerix::rowKernelAvailable(kernel)) {
        state.SkipWithError("this processor lacks the kernel");
        return;
    }
    const StoredRows& source = photoRows();
    veerix::RotationPlan plan;
    veerix::reference::SpanTable spans;
    if (!veerix::planRotation(veerix::turnFromDegrees(30.0), source.rows.width, source.rows.height, plan) ||
        !veerix::reference::buildSpanTable(plan.outputCorners, spans)) {
        state.SkipWithError("no plan");
        return;
    }
    const veerix::SamplingSettings settings = settingsFor(mode);
    const veerix::RowSampling sampling{plan, source.rows, settings};
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(plan.canvasWidth) + 8);
    std::int64_t covered = 0;
    for (std::int32_t r = 0; r < spans.rowCount; ++r) {
        covered += spans.right[r] >= spans.left[r] ? spans.right[r] - spans.left[r] + 1 : 0;
    }
#if defined(__x86_64__)
    const std::uint64_t tieGroupsBefore = veerix::rowKernelTieGroups();
#endif
    for (auto _ : state) {
        for (std::int32_t r = 0; r < spans.rowCount; ++r) {
            if (spans.left[r] <= spans.right[r]) {
                veerix::sampleCanvasRow(kernel, sampling, r, spans.left[r], spans.right[r], row.data());
            }
        }
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(covered) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // Seconds per sample, shown with its SI prefix: "3.2n" is 3.2 ns.
    state.counters["s_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
#if defined(__x86_64__)
    if (kernel == veerix::RowKernel::Avx2Integer && mode != 0) {
        // The share of groups of four pixels that took the double path, near
        // a tie (their count is over all threads: the bench runs alone).
        state.counters["tie_groups"] =
            static_cast<double>(veerix::rowKernelTieGroups() - tieGroupsBefore) / (samples / 4.0);
    }
#endif
    state.SetLabel(std::string(veerix::rowKernelName(kernel)) + ", " + std::to_string(covered) + " samples");
    veerix::reference::releaseSpanTable(spans);
}
#define VEERIX_ROW_KERNEL_BENCH(kernel, name)                                               \
    BENCHMARK_CAPTURE(rowKernelBench, name##_m0, kernel, 0)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(rowKernelBench, name##_m1, kernel, 1)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(rowKernelBench, name##_m2, kernel, 2)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(rowKernelBench, name##_m3, kernel, 3)->Unit(benchmark::kMillisecond)
VEERIX_ROW_KERNEL_BENCH(veerix::RowKernel::Plain, plain);
VEERIX_ROW_KERNEL_BENCH(veerix::RowKernel::Sse2, sse2);
VEERIX_ROW_KERNEL_BENCH(veerix::RowKernel::Avx2, avx2);
VEERIX_ROW_KERNEL_BENCH(veerix::RowKernel::Avx2Integer, avx2_integer);
#undef VEERIX_ROW_KERNEL_BENCH

// Runs the prepared rotation once an iteration, its bands dropped as they come.
void runDroppingBands(benchmark::State& state, veerix::BandRotation& rotation)
{
    std::uint64_t sink = 0;
    const veerix::RowSink emit = [&sink](const std::uint8_t* bytes, std::size_t size) {
        sink += bytes[size / 2];
        return true;
    };
    for (auto _ : state) {
        if (!veerix::runBandRotation(rotation, emit, {})) {
            state.SkipWithError("rotation stopped");
            break;
        }
    }
    benchmark::DoNotOptimize(sink);
}

// The command's rotation on one thread with the best kernel, the bands
// dropped as they come; canvas pixels per second, and covered ones.
void bandRotationBench(benchmark::State& state, std::int32_t mode)
{
    const StoredRows& source = photoRows();
    veerix::BandRotation rotation;
    veerix::BandOptions options;
    if (veerix::prepareBandRotation(veerix::turnFromDegrees(30.0), source.rows, settingsFor(mode), options, rotation) !=
        veerix::SaveFailure::None) {
        state.SkipWithError("cannot prepare the rotation");
        return;
    }
    std::int64_t covered = 0;
    for (std::int32_t r = 0; r < rotation.plan().canvasHeight; ++r) {
        std::int32_t left = 0;
        std::int32_t right = 0;
        veerix::rowLimits(rotation.outline(), r, left, right);
        covered += right >= left ? right - left + 1 : 0;
    }
    runDroppingBands(state, rotation);
    const std::int64_t canvas = std::int64_t{rotation.plan().canvasWidth} * rotation.plan().canvasHeight;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * canvas);
    state.counters["sampled_px/s"] = benchmark::Counter(
        static_cast<double>(covered) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(veerix::rowKernelName(rotation.kernel())) + ", " +
                   std::to_string(rotation.plan().canvasWidth) + " x " + std::to_string(rotation.plan().canvasHeight) +
                   " canvas");
}
BENCHMARK_CAPTURE(bandRotationBench, band_m0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandRotationBench, band_m1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandRotationBench, band_m2, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandRotationBench, band_m3, 3)->Unit(benchmark::kMillisecond);

// A photo of about 48 megapixels, 8000 x 6000, as the file stores it.
const StoredRows& largePhotoRows()
{
    static const StoredRows rows = photoRowsOf(8000, 6000);
    return rows;
}

// The same rotation on one thread straight into a caller's canvas rows
// (three bytes a pixel, top row first, no padding), the source read as a
// caller's rows without slack after them (slack: false) or as the file's;
// and, for the same photo, the BMP rows path dropping its bands.
void bandIntoBench(benchmark::State& state, std::int32_t mode, bool large, bool into, bool slack)
{
    const StoredRows& source = large ? largePhotoRows() : photoRows();
    veerix::BandRotation rotation;
    veerix::BandOptions options;
    options.intoCallerRows = into;
    options.sourceHasSlack = slack;
    if (veerix::prepareBandRotation(veerix::turnFromDegrees(30.0), source.rows, settingsFor(mode), options, rotation) !=
        veerix::SaveFailure::None) {
        state.SkipWithError("cannot prepare the rotation");
        return;
    }
    const veerix::RotationPlan& plan = rotation.plan();
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(plan.canvasWidth);
    std::vector<std::uint8_t> canvas(into ? rowBytes * static_cast<std::size_t>(plan.canvasHeight) : 0);
    const veerix::CanvasRows target{canvas.data(), static_cast<std::ptrdiff_t>(rowBytes)};
    std::uint64_t sink = 0;
    const veerix::RowSink emit = [&sink](const std::uint8_t* bytes, std::size_t size) {
        sink += bytes[size / 2];
        return true;
    };
    for (auto _ : state) {
        const bool complete =
            into ? veerix::runBandRotationInto(rotation, target, {}) : veerix::runBandRotation(rotation, emit, {});
        if (!complete) {
            state.SkipWithError("rotation stopped");
            break;
        }
        benchmark::DoNotOptimize(canvas.data());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sink);
    const std::int64_t pixels = std::int64_t{plan.canvasWidth} * plan.canvasHeight;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pixels);
    state.SetLabel(std::string(veerix::rowKernelName(rotation.kernel())) + ", " + std::to_string(plan.canvasWidth) +
                   " x " + std::to_string(plan.canvasHeight) + " canvas");
}
BENCHMARK_CAPTURE(bandIntoBench, into_m1, 1, false, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandIntoBench, into_slack_m1, 1, false, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandIntoBench, band_in_place_m1, 1, false, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandIntoBench, large_band_m1, 1, true, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandIntoBench, large_into_m1, 1, true, true, false)->Unit(benchmark::kMillisecond);

// A quarter turn, the copy that replaces sampling there, on one thread with
// the bands dropped as they come: from a source that fits in the level-2
// cache (600 x 400), in the level-3 cache (2000 x 1500) or in neither
// (8000 x 6000). s_per_px is per canvas pixel.
const StoredRows& smallPhotoRows()
{
    static const StoredRows rows = photoRowsOf(600, 400);
    return rows;
}

enum class SourceSize { Level2, Level3, Memory };

void quarterTurnBench(benchmark::State& state, double degrees, SourceSize where)
{
    const StoredRows& source = where == SourceSize::Level2   ? smallPhotoRows()
                               : where == SourceSize::Level3 ? photoRows()
                                                             : largePhotoRows();
    veerix::BandRotation rotation;
    if (veerix::prepareBandRotation(veerix::turnFromDegrees(degrees), source.rows, settingsFor(1), {}, rotation) !=
            veerix::SaveFailure::None ||
        !rotation.copiesQuarterTurn()) {
        state.SkipWithError("not prepared as a copy");
        return;
    }
    runDroppingBands(state, rotation);
    const double pixels = static_cast<double>(rotation.plan().canvasWidth) * rotation.plan().canvasHeight *
                          static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(pixels));
    state.counters["s_per_px"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(rotation.plan().canvasWidth) + " x " + std::to_string(rotation.plan().canvasHeight) +
                   " canvas, bands of " + std::to_string(rotation.bandRows()) + " rows");
}
#define VEERIX_QUARTER_TURN_BENCH(degrees)                                                                            \
    BENCHMARK_CAPTURE(quarterTurnBench, q##degrees##_l2, degrees, SourceSize::Level2)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(quarterTurnBench, q##degrees##_l3, degrees, SourceSize::Level3)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(quarterTurnBench, q##degrees##_memory, degrees, SourceSize::Memory)->Unit(benchmark::kMillisecond)
VEERIX_QUARTER_TURN_BENCH(0);
VEERIX_QUARTER_TURN_BENCH(90);
VEERIX_QUARTER_TURN_BENCH(180);
VEERIX_QUARTER_TURN_BENCH(270);
#undef VEERIX_QUARTER_TURN_BENCH

// The literal rotation of the column-major picture.
void referenceRotationBench(benchmark::State& state, std::int32_t mode)
{
    Image source = makePicture(2000, 1500);
    const veerix::SamplingSettings settings = settingsFor(mode);
    std::int64_t canvas = 0;
    for (auto _ : state) {
        Image output;
        if (veerix::reference::rotateImageReference(veerix::turnFromDegrees(30.0), settings, source, output) !=
            veerix::SaveFailure::None) {
            state.SkipWithError("cannot rotate");
            break;
        }
        canvas = std::int64_t{output.width()} * output.height();
        benchmark::DoNotOptimize(output.storage());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * canvas);
    source.release();
}
BENCHMARK_CAPTURE(referenceRotationBench, reference_m0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(referenceRotationBench, reference_m1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(referenceRotationBench, reference_m2, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(referenceRotationBench, reference_m3, 3)->Unit(benchmark::kMillisecond);

// ---- BMP passes ----------------------------------------------------------

// A 4000 x 3000 picture as BMP file bytes, built once.
const std::vector<unsigned char>& bitmapBytes()
{
    static const std::vector<unsigned char> bytes = [] {
        Image picture = makePicture(4000, 3000);
        std::vector<unsigned char> result;
        const bool written = veerix::reference::writeBitmap(picture, [&result](const void* data, std::size_t size) {
            const auto* first = static_cast<const unsigned char*>(data);
            result.insert(result.end(), first, first + size);
            return true;
        });
        if (!written) {
            result.clear();
        }
        picture.release();
        return result;
    }();
    return bytes;
}

// From a regular file in /dev/shm (the command's path for a file: its length
// is known and checked first), including the allocation and the first touch
// of the rows' pages, which the command pays too.
void readBitmapFileBench(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = bitmapBytes();
    const std::string path = "/dev/shm/veerix-micro-" + std::to_string(getpid()) + ".bmp";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        state.SkipWithError("cannot write the file in /dev/shm");
        return;
    }
    for (auto _ : state) {
        veerix::BmpPixels pixels;
        if (veerix::loadBmpPixels(path.c_str(), pixels) != veerix::LoadFailure::None) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.storage);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(readBitmapFileBench)->Unit(benchmark::kMillisecond);

// From a pipe, which has no length, fed by a second thread.
void readBitmapPipeBench(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = bitmapBytes();
    for (auto _ : state) {
        int ends[2];
        if (pipe(ends) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        std::thread writer([&bytes, end = ends[1]] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t wrote = write(end, bytes.data() + done, bytes.size() - done);
                if (wrote <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(wrote);
            }
            close(end);
        });
        veerix::BmpPixels pixels;
        const veerix::LoadFailure failure = veerix::readBmpPixels(ends[0], pixels);
        close(ends[0]);
        writer.join();
        if (failure != veerix::LoadFailure::None) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.storage);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(readBitmapPipeBench)->Unit(benchmark::kMillisecond);

void writeBitmapBench(benchmark::State& state)
{
    Image picture = makePicture(4000, 3000);
    const std::uint64_t fileBytes =
        veerix::kBmpHeaderBytes + veerix::bmpRowStride(static_cast<std::uint64_t>(picture.width())) * picture.height();
    std::uint64_t sink = 0;
    for (auto _ : state) {
        const bool written = veerix::reference::writeBitmap(picture, [&sink](const void* data, std::size_t size) {
            sink += static_cast<const unsigned char*>(data)[size - 1];
            return true;
        });
        if (!written) {
            state.SkipWithError("write failed");
            break;
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fileBytes));
    picture.release();
}
BENCHMARK(writeBitmapBench)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
