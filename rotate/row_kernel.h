// Sampling one canvas row straight from the file's pixel rows into BMP bytes:
// the inner loop of the production path.
//
// Every kernel computes each covered pixel exactly as the literal path does:
// the position of sourcePosition (rotate/rotation.h), the clamp, the split and
// the weights of samplePixel (sample/samplers.h), each product weight x
// channel taken as a double and truncated on its own. Only the order of the
// work and the instructions differ, so every kernel gives the same bytes; the
// tests run each one the processor has against the literal samplers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/pixel_rows.h"
#include "rotate/rotation.h"
#include "sample/samplers.h"

namespace veerix {

// What a row kernel samples from: the plan (its turn, centre and origin give
// every position), the source rows and the settings, where their owner keeps
// them (a rotation's state); the view must not outlive them.
struct RowSampling {
    const RotationPlan& plan;
    const PixelRows& source;
    const SamplingSettings& settings;
};

// The instruction sets a kernel can use; the best one the processor has is
// taken once, at the first rotation. Avx2Integer forms the products weight x
// byte in integers; Avx2, the same work in doubles, is its fallback for the
// rare groups where the integers could differ, and is never chosen over it.
enum class RowKernel { Plain, Sse2, Avx2, Avx2Integer };
const char* rowKernelName(RowKernel kernel);
bool rowKernelAvailable(RowKernel kernel);
RowKernel bestRowKernel();

// Samples canvas row r at the columns first..last (all inside the outline,
// first <= last) and stores them into out as three bytes a pixel, blue, green,
// red, pixel first at out[0]. It may also write the kRowKernelOverrun bytes
// after the last pixel; the caller fills those afterwards. It may read the
// kPixelRowsSlack bytes after any source row.
inline constexpr std::size_t kRowKernelOverrun = 4;
void sampleCanvasRow(RowKernel kernel, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                     std::int32_t last, std::uint8_t* out);

// What lies around the memory a kernel samples from and into, where it is not
// the engine's own: rows a caller keeps.
struct KernelRoom {
    // Every source row has kPixelRowsSlack readable bytes after its last
    // pixel. Without, the rows end where their pixels do (a row's padding
    // or the next row may follow, but nothing after the row that lies last
    // in memory), and no byte past that row is read.
    bool sourceSlack = true;
    // The kRowKernelOverrun bytes after the last pixel may be written.
    // Without, no byte past the last pixel is.
    bool outputOverrun = true;
};

// The same, within that room; the bytes are those of sampleCanvasRow. A
// source row lying last in memory without slack costs a few pixels sampled
// by the plain kernel where a kernel's wider loads would pass its end (near
// its last pixel); no room for the overrun, the last two pixels sampled
// apart.
void sampleCanvasRow(RowKernel kernel, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                     std::int32_t last, std::uint8_t* out, const KernelRoom& room);

// Whether sampling canvas row r at columns first..last from a source without
// slack can load past the row lying last in memory. Where it cannot, any
// columns among them may be sampled as from a source with slack: a row is
// asked once, not each of its pieces.
bool mayLoadPastTheRows(RowKernel kernel, const RowSampling& sampling, std::int32_t r, std::int32_t first,
                        std::int32_t last);

#if defined(__x86_64__)
// The product step of the Avx2Integer kernel on eight weights (each in
// [0, 1]) and bytes, for the tests: whole[k] is the integer kernel's
// truncated product of weight[k] and byte[k]. Returns true where one of them
// is near a tie, where the kernel takes the double path for the group;
// otherwise every whole[k] is trunc(weight[k] * byte[k]) of doubles. Needs
// AVX2.
bool integerProductStep(const double weight[8], const std::uint8_t byte[8], std::int32_t whole[8]);

// The split of the Avx2Integer kernel for groups whose positions all lie
// inside the picture, away from its first column and row, on four values
// (each 1 < value[k] < 2^31), for the tests: the whole part, the fraction and
// its complement 1 - fraction as the kernel takes them, which must be those
// of splitCoordinate (sample/samplers.h) and 1 - its fraction. Needs AVX2.
void interiorSplitStep(const double value[4], double whole[4], double fraction[4], double complement[4]);

// How many groups of four pixels the Avx2Integer kernel has sent to the
// double path since the program started, over all threads.
std::uint64_t rowKernelTieGroups();
#endif

}  // namespace veerix
