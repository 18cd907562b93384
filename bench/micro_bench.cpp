// Microbenchmarks of the engine's inner parts, each on an in-memory
// photo-like picture (gradients, noise, exact-white areas):
//   samplePixelBench/<mode>_<where>  samplePixel in a 1000 x 1000 picture, at
//                         random positions or along turned canvas rows
//   buildSpanTableBench   the span walk for the canvas of 8000 x 6000 at 30 degrees
//   walkEdgeBench/<slope> one long edge of it
//   rotateBench/<path>_m<mode> rotateImage and rotateImageReference, 2000 x 1500 at 30 degrees
//   readBitmap{File,Unsized}Bench  readBitmap of a 4000 x 3000 file, from /dev/shm or memory
//   writeBitmapBench      writeBitmap of a 4000 x 3000 picture to /dev/null
// Rates: items_per_second is samples, rows or canvas pixels; bytes_per_second
// is file bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/quiet_stdout.h"
#include "image/bmp.h"
#include "image/image.h"
#include "rotate/rotation.h"
#include "rotate/span_table.h"
#include "sample/samplers.h"

namespace {

using veerix::Image;
using veerix::Pixel;

constexpr Pixel kWhite{255, 255, 255, 0};
constexpr Pixel kBlack{0, 0, 0, 0};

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
// samplers (background white) take both branches. The caller releases it.
Image makePicture(std::int32_t width, std::int32_t height)
{
    Image image;
    image.width = width;
    image.height = height;
    image.background = kWhite;
    image.blend = kBlack;
    if (!veerix::allocatePixels(image)) {
        std::fprintf(stderr, "micro_bench: no memory for a %d x %d picture\n", width, height);
        std::exit(1);
    }
    const std::int32_t cell = (width < height ? width : height) / 6 + 1;
    for (std::int32_t x = 0; x < width; ++x) {
        for (std::int32_t y = 0; y < height; ++y) {
            const std::uint32_t noise = mix(static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y));
            Pixel pixel{static_cast<std::uint8_t>(40 + 150 * x / width + (noise & 15u)),
                        static_cast<std::uint8_t>(30 + 180 * y / height + ((noise >> 4) & 15u)),
                        static_cast<std::uint8_t>(200 - 120 * (x + y) / (width + height) + ((noise >> 8) & 15u)), 0};
            const std::int32_t cx = x % cell - cell / 2;
            const std::int32_t cy = y % cell - cell / 2;
            if (y < height / 8 || cx * cx + cy * cy < cell * cell / 9) {
                pixel = ((x / cell + y / cell) % 3 == 0) ? kBlack : kWhite;
            }
            image.columns[x][y] = pixel;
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
            const double dy = 256.0 - static_cast<double>(i / 512);
            xs[i] = 500.0 + (c * dx + s * dy);
            ys[i] = 500.0 - (c * dy - s * dx);
        }
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPositions; ++i) {
            benchmark::DoNotOptimize(veerix::samplePixel(xs[i], ys[i], picture, mode));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPositions));
    veerix::releasePixels(picture);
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
        veerix::SpanTable table;
        if (!veerix::buildSpanTable(plan.outputCorners, table)) {
            state.SkipWithError("no memory");
            return;
        }
        benchmark::DoNotOptimize(table.left);
        benchmark::DoNotOptimize(table.right);
        benchmark::ClobberMemory();
        veerix::releaseSpanTable(table);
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
        veerix::walkEdge(0, 0, columns, kRows, limits.data());
        benchmark::DoNotOptimize(limits.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kRows + 1));
}
BENCHMARK_CAPTURE(walkEdgeBench, steep, 5773);
BENCHMARK_CAPTURE(walkEdgeBench, shallow, 17320);

// ---- rotation paths ------------------------------------------------------

using RotateFunction = void (*)(const veerix::RotationPlan&, const veerix::SpanTable&, std::int32_t, const Image&,
                                Image&);

void rotateBench(benchmark::State& state, RotateFunction rotate, std::int32_t mode)
{
    Image source = makePicture(2000, 1500);
    Image output;
    output.background = source.background;
    output.blend = source.blend;
    veerix::RotationPlan plan;
    veerix::SpanTable spans;
    char errorText[255];
    if (veerix::prepareRotation(veerix::turnFromDegrees(30.0), source, output, plan, spans, errorText) != 0) {
        state.SkipWithError(errorText);
        veerix::releasePixels(source);
        return;
    }
    std::int64_t covered = 0;
    for (std::int32_t r = 0; r < spans.rowCount; ++r) {
        covered += spans.right[r] >= spans.left[r] ? spans.right[r] - spans.left[r] + 1 : 0;
    }
    const std::int64_t canvas = std::int64_t{output.width} * output.height;
    const int realStdout = veerix::bench::silenceStdout();
    for (auto _ : state) {
        rotate(plan, spans, mode, source, output);
        benchmark::DoNotOptimize(output.storage);
        benchmark::ClobberMemory();
    }
    veerix::bench::restoreStdout(realStdout);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * canvas);
    state.counters["sampled_px/s"] = benchmark::Counter(static_cast<double>(covered) * state.iterations(),
                                                        benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(output.width) + " x " + std::to_string(output.height) + " canvas");
    veerix::releaseSpanTable(spans);
    veerix::releasePixels(output);
    veerix::releasePixels(source);
}
BENCHMARK_CAPTURE(rotateBench, fast_m0, veerix::rotateImage, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rotateBench, fast_m1, veerix::rotateImage, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rotateBench, fast_m2, veerix::rotateImage, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rotateBench, fast_m3, veerix::rotateImage, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rotateBench, reference_m0, veerix::rotateImageReference, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rotateBench, reference_m1, veerix::rotateImageReference, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rotateBench, reference_m2, veerix::rotateImageReference, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rotateBench, reference_m3, veerix::rotateImageReference, 3)->Unit(benchmark::kMillisecond);

// ---- BMP passes ----------------------------------------------------------

// A 4000 x 3000 picture as BMP file bytes, built once.
const std::vector<unsigned char>& bitmapBytes()
{
    static const std::vector<unsigned char> bytes = [] {
        Image picture = makePicture(4000, 3000);
        char* data = nullptr;
        std::size_t size = 0;
        std::FILE* memory = open_memstream(&data, &size);
        std::vector<unsigned char> result;
        if (memory != nullptr && veerix::writeBitmap(memory, picture) && std::fclose(memory) == 0) {
            result.assign(data, data + size);
        }
        std::free(data);
        veerix::releasePixels(picture);
        return result;
    }();
    return bytes;
}

// From a regular file in /dev/shm (the path the command takes for a file:
// its length is known and checked first), including the allocation and the
// first touch of the picture's pages, which the command pays too.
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
    char errorText[255];
    for (auto _ : state) {
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        Image image;
        if (stream == nullptr || veerix::readBitmap(stream, image, errorText) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        std::fclose(stream);
        benchmark::DoNotOptimize(image.storage);
        veerix::releasePixels(image);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(readBitmapFileBench)->Unit(benchmark::kMillisecond);

// From an fmemopen stream, which has no length: the path for pipes, which
// collects the bytes first and then decodes them.
void readBitmapUnsizedBench(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = bitmapBytes();
    std::vector<unsigned char> copy = bytes;
    char errorText[255];
    for (auto _ : state) {
        std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
        Image image;
        if (stream == nullptr || veerix::readBitmap(stream, image, errorText) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        std::fclose(stream);
        benchmark::DoNotOptimize(image.storage);
        veerix::releasePixels(image);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(readBitmapUnsizedBench)->Unit(benchmark::kMillisecond);

void writeBitmapBench(benchmark::State& state)
{
    Image picture = makePicture(4000, 3000);
    const std::uint64_t fileBytes =
        veerix::kBmpHeaderBytes + veerix::bmpRowStride(static_cast<std::uint64_t>(picture.width)) * picture.height;
    for (auto _ : state) {
        std::FILE* stream = std::fopen("/dev/null", "wb");
        if (stream == nullptr || !veerix::writeBitmap(stream, picture)) {
            state.SkipWithError("write failed");
            break;
        }
        std::fclose(stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fileBytes));
    veerix::releasePixels(picture);
}
BENCHMARK(writeBitmapBench)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
