#include "rotate/quarter_turn.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "rotate/pixel_word.h"

namespace veerix {

namespace {

// Canvas columns transposed together at 90 and 270 degrees where the copy
// goes pixel by pixel: one source row each, whose cache lines the band's rows
// read one after the other, while the writes go along each band row.
constexpr std::int32_t kTransposeColumns = 64;

bool isUnitOrZero(double value)
{
    return value == 0.0 || value == 1.0 || value == -1.0;
}

// A whole number of small size, as a double; false for anything else.
bool wholeValue(double value, std::int64_t& whole)
{
    constexpr double kLimit = 4.0e15;
    if (!(std::fabs(value) < kLimit) || std::floor(value) != value) {
        return false;
    }
    whole = static_cast<std::int64_t>(value);
    return true;
}

std::int64_t sourceColumn(const QuarterTurn& turn, std::int64_t x, std::int64_t r)
{
    return turn.column + turn.columnPerX * x + turn.columnPerR * r;
}

std::int64_t sourceRow(const QuarterTurn& turn, std::int64_t x, std::int64_t r)
{
    return turn.row + turn.rowPerX * x + turn.rowPerR * r;
}

const std::uint8_t* sourceAddress(const QuarterTurn& turn, const PixelRows& source, std::int64_t x, std::int64_t r)
{
    return source.top + static_cast<std::ptrdiff_t>(sourceRow(turn, x, r)) * source.rowStep +
           3 * static_cast<std::ptrdiff_t>(sourceColumn(turn, x, r));
}

// The bytes from one source pixel to the next one along a canvas row or
// column.
std::ptrdiff_t sourceStep(const PixelRows& source, std::int64_t columns, std::int64_t rows)
{
    return 3 * static_cast<std::ptrdiff_t>(columns) + static_cast<std::ptrdiff_t>(rows) * source.rowStep;
}

// Mode 2 on pixels already copied: a background-coloured one keeps its colour
// only where the whole block mode 2 reads around its source position
// (n, m), columns and rows {n - 1, n} and {0, 1} at n = 0, exists and is of
// the background colour; it takes the blend colour elsewhere. With n and m
// inside the picture the block exists exactly when the picture has two
// columns and two rows.
#if defined(__x86_64__)
// Whether none of the five pixels at bgr is of the colour whose bytes,
// repeated from the first, make pattern. Reads 16 bytes.
bool noneOfFive(const std::uint8_t* bgr, __m128i pattern)
{
    __m128i bytes;
    std::memcpy(&bytes, bgr, sizeof bytes);
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    // A pixel matches where its three bytes do: bits 3j, 3j + 1 and 3j + 2.
    return (equal & (equal >> 1U) & (equal >> 2U) & 0x1249U) == 0;
}

__m128i colourPattern(Pixel colour)
{
    const auto b = static_cast<char>(colour.blue);
    const auto g = static_cast<char>(colour.green);
    const auto r = static_cast<char>(colour.red);
    return _mm_setr_epi8(b, g, r, b, g, r, b, g, r, b, g, r, b, g, r, b);
}
#endif

// The three colour bytes at bgr as pixelWord gives them, reading only those.
std::uint32_t colourWord(const std::uint8_t* bgr)
{
    return std::uint32_t{bgr[0]} | (std::uint32_t{bgr[1]} << 8U) | (std::uint32_t{bgr[2]} << 16U);
}

void applyBlendRule(const QuarterTurn& turn, const PixelRows& source, const SamplingSettings& settings, std::int32_t r,
                    std::int32_t first, std::int32_t last, std::uint8_t* out)
{
    const Pixel colour = settings.background;
    const std::uint32_t background = pixelWord(&colour);
    const Pixel blend = settings.blend;
    const bool blockExists = source.width >= 2 && source.height >= 2;
    const std::ptrdiff_t across = sourceStep(source, turn.columnPerX, turn.rowPerX);
    const std::uint8_t* from = sourceAddress(turn, source, first, r);
    std::int64_t n = sourceColumn(turn, first, r);
    std::int64_t m = sourceRow(turn, first, r);
#if defined(__x86_64__)
    const __m128i pattern = colourPattern(colour);
#endif
    std::int32_t x = first;
    while (x <= last) {
        // The copy is read, not the source: at 90 and 270 degrees the source
        // pixels of a row lie far apart. Five pixels at a time where none of
        // them is of the background colour, as most are not.
#if defined(__x86_64__)
        // Six pixels at least: the sixteenth byte read is the sixth's first,
        // within the row, which may be a caller's with nothing after it.
        if (last - x >= 5 && noneOfFive(out, pattern)) {
            x += 5;
            out += 15;
            from += 5 * across;
            n += 5 * turn.columnPerX;
            m += 5 * turn.rowPerX;
            continue;
        }
#endif
        if (out[0] == colour.blue && out[1] == colour.green && out[2] == colour.red) {
            const std::ptrdiff_t beside = n == 0 ? 3 : -3;
            const std::ptrdiff_t above = m == 0 ? source.rowStep : -source.rowStep;
            // Three bytes each: one of them may be the last pixel of the
            // rows, with nothing readable after it.
            if (!blockExists || colourWord(from + beside) != background || colourWord(from + above) != background ||
                colourWord(from + beside + above) != background) {
                out[0] = blend.blue;
                out[1] = blend.green;
                out[2] = blend.red;
            }
        }
        ++x;
        out += 3;
        from += across;
        n += turn.columnPerX;
        m += turn.rowPerX;
    }
}

// Copies count pixels, step bytes apart in the source, to consecutive pixels
// of out. Each moves as one 4-byte word, whose last byte the next pixel then
// overwrites, except the last one, which writes only its own three bytes.
// Reading four bytes is safe: every source row has slack after its last
// pixel, or its padding or the next row in memory (the row that lies last,
// in a caller's rows without slack, is copied apart).
void copyPixels(const std::uint8_t* from, std::ptrdiff_t step, std::int32_t count, std::uint8_t* out)
{
    for (std::int32_t j = 1; j < count; ++j, from += step, out += 3) {
        std::uint32_t word = 0;
        std::memcpy(&word, from, 4);
        std::memcpy(out, &word, 4);
    }
    std::memcpy(out, from, 3);
}

// Copies count source pixels, from the one at `from` leftward, to consecutive
// pixels of out: a source row read backward.
void copyReversed(const std::uint8_t* from, std::int32_t count, std::uint8_t* out)
{
    copyPixels(from, -3, count, out);
}

#if defined(__x86_64__)
// The same five pixels at a time: sixteen bytes hold five pixels and a byte,
// and one shuffle turns the five around. The sixteenth byte stored is the
// first of a pixel still to come, so this goes on while six or more are left;
// the sixteenth byte loaded lies after the first pixel copied, within the row,
// its padding or what follows it, as in copyPixels.
__attribute__((target("ssse3"))) void copyReversedSsse3(const std::uint8_t* from, std::int32_t count, std::uint8_t* out)
{
    const __m128i reverse = _mm_setr_epi8(12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, 15);
    std::int32_t left = count;
    for (; left >= 6; left -= 5, from -= 15, out += 15) {
        __m128i bytes;
        std::memcpy(&bytes, from - 12, sizeof bytes);
        bytes = _mm_shuffle_epi8(bytes, reverse);
        std::memcpy(out, &bytes, sizeof bytes);
    }
    copyPixels(from, -3, left, out);
}
#endif

#if defined(__x86_64__)
// Four band rows by four canvas columns at once, a transpose of four source
// runs of four pixels: each run comes in one 16-byte load (its pixels in
// band-row order when forward, the reverse when not), its pixels spread to
// one 32-bit lane each, the 4 x 4 lanes turned about, and each band row's
// four pixels packed back into 12 bytes. A row's 16-byte store puts 4 bytes
// of no meaning on the next two columns' pixels, which are copied after it;
// where fewer than two columns of the band follow, the row is stored as its
// 12 bytes.
//
// Each load reads 4 bytes past the run's last pixel: within the slack of a
// row, or within the row, its padding or the rows after it (4 runs of 4
// pixels need a picture 4 pixels wide, so any next row holds 12 bytes); the
// row lying last in memory without slack is copied apart.
template <bool forward>
__attribute__((target("ssse3"), always_inline)) inline void transposeFour(const std::uint8_t* from,
                                                                          std::ptrdiff_t across, std::uint8_t* out,
                                                                          std::ptrdiff_t rowPitch,
                                                                          bool twoColumnsFollow)
{
    const __m128i spread = forward ? _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1)
                                   : _mm_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const std::uint8_t* start = forward ? from : from - 9;
    __m128i run[4];
    for (int j = 0; j < 4; ++j) {
        std::memcpy(&run[j], start + j * across, sizeof run[j]);
        run[j] = _mm_shuffle_epi8(run[j], spread);
    }
    const __m128i low01 = _mm_unpacklo_epi32(run[0], run[1]);
    const __m128i high01 = _mm_unpackhi_epi32(run[0], run[1]);
    const __m128i low23 = _mm_unpacklo_epi32(run[2], run[3]);
    const __m128i high23 = _mm_unpackhi_epi32(run[2], run[3]);
    const __m128i rows[4] = {_mm_shuffle_epi8(_mm_unpacklo_epi64(low01, low23), pack),
                             _mm_shuffle_epi8(_mm_unpackhi_epi64(low01, low23), pack),
                             _mm_shuffle_epi8(_mm_unpacklo_epi64(high01, high23), pack),
                             _mm_shuffle_epi8(_mm_unpackhi_epi64(high01, high23), pack)};
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* to = out + i * rowPitch;
        if (twoColumnsFollow) {
            std::memcpy(to, &rows[i], 16);
        } else {
            std::memcpy(to, &rows[i], 8);
            const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(rows[i], 8)));
            std::memcpy(to + 8, &tail, 4);
        }
    }
}

// In blocks, the source rows (canvas columns) whose lines are fetched ahead of
// the ones copied: far enough ahead for a fetch from memory to arrive in time,
// near enough that they stay in the cache. At 48 MP, in bands of 29 rows, 48
// and 192 were slower (8.5 and 8.1 ms against 7.8); in bands of 64 rows, 48 to
// 128 were alike and 32 slower.
constexpr std::int32_t kFetchAheadColumns = 96;
constexpr std::uintptr_t kCacheLine = 64;

// Fetches the lines of `count` source runs of `bytes` bytes each, the first
// at start and each next one `across` bytes on: once each line, at any
// address (a fetch never faults).
void fetchRuns(const std::uint8_t* start, std::ptrdiff_t across, std::int32_t count, std::ptrdiff_t bytes)
{
    auto run = reinterpret_cast<std::uintptr_t>(start);
    for (std::int32_t j = 0; j < count; ++j, run += static_cast<std::uintptr_t>(across)) {
        for (std::uintptr_t line = run & ~(kCacheLine - 1); line < run + static_cast<std::uintptr_t>(bytes);
             line += kCacheLine) {
            __builtin_prefetch(reinterpret_cast<const void*>(line));
        }
    }
}

// A band at 90 or 270 degrees: band rows k = 0..rows - 1 from `from` on,
// down bytes apart in the source (3 or -3), canvas columns j = 0..count - 1
// across bytes apart. Four columns at a time, all the band's rows in blocks
// of 4 x 4 and the rows left over pixel by pixel, then the columns left over:
// four source rows read whole, from the cache, while the lines of the source
// rows kFetchAheadColumns on are fetched, a group each time. Tiles of 64
// columns across all the band's rows instead, each fetching all its source
// rows at its start, took a third longer from memory (10 ms against 7.5 at
// 48 MP): the fetches came in bursts.
template <bool forward>
__attribute__((target("ssse3"))) void transposeColumnsSsse3(const std::uint8_t* from, std::ptrdiff_t across,
                                                            std::int32_t rows, std::int32_t count, std::uint8_t* out,
                                                            std::ptrdiff_t rowPitch)
{
    constexpr std::ptrdiff_t down = forward ? 3 : -3;
    // A source row's run for the band: its lowest byte, and the bytes it
    // takes with the 4 that the blocks' loads read past it.
    const std::ptrdiff_t runStart = forward ? 0 : down * (rows - 1);
    const std::ptrdiff_t runBytes = 3 * static_cast<std::ptrdiff_t>(rows) + 4;
    const std::int32_t blockColumns = count / 4 * 4;
    const std::int32_t blockRows = rows / 4 * 4;
    fetchRuns(from + runStart, across, std::min(count, kFetchAheadColumns), runBytes);
    for (std::int32_t j = 0; j < blockColumns; j += 4) {
        if (j + kFetchAheadColumns < count) {
            fetchRuns(from + (j + kFetchAheadColumns) * across + runStart, across,
                      std::min(4, count - j - kFetchAheadColumns), runBytes);
        }
        const std::uint8_t* column = from + j * across;
        std::uint8_t* to = out + 3 * static_cast<std::ptrdiff_t>(j);
        const bool twoColumnsFollow = count - (j + 4) >= 2;
        std::int32_t k = 0;
        for (; k < blockRows; k += 4) {
            transposeFour<forward>(column + k * down, across, to + k * rowPitch, rowPitch, twoColumnsFollow);
        }
        for (; k < rows; ++k) {
            copyPixels(column + k * down, across, 4, to + k * rowPitch);
        }
    }
    if (blockColumns < count) {
        for (std::int32_t k = 0; k < rows; ++k) {
            copyPixels(from + k * down + blockColumns * across, across, count - blockColumns,
                       out + k * rowPitch + 3 * static_cast<std::ptrdiff_t>(blockColumns));
        }
    }
}
#endif

// The same tile without blocks: each band row one pixel at a time.
void transposeTile(const std::uint8_t* from, std::ptrdiff_t across, std::ptrdiff_t down, std::int32_t rows,
                   std::int32_t count, std::uint8_t* out, std::ptrdiff_t rowPitch)
{
    for (std::int32_t k = 0; k < rows; ++k, from += down, out += rowPitch) {
        copyPixels(from, across, count, out);
    }
}

}  // namespace

QuarterTurn quarterTurnFor(const RotationPlan& plan, const PixelRows& source)
{
    QuarterTurn turn;
    if (source.width <= 0 || source.height <= 0 || plan.canvasWidth <= 0 || plan.canvasHeight <= 0 ||
        !isUnitOrZero(plan.turn.c) || !isUnitOrZero(plan.turn.s) || (plan.turn.c == 0.0) == (plan.turn.s == 0.0)) {
        return turn;
    }
    // Every corner of the outline must be a corner of the canvas, so that
    // every canvas pixel is covered.
    for (const IntPoint& corner : plan.outputCorners) {
        if ((corner.x != 0 && corner.x != plan.canvasWidth - 1) ||
            (corner.y != 0 && corner.y != plan.canvasHeight - 1)) {
            return turn;
        }
    }
    const RealPoint atOrigin = sourcePosition(plan, 0, 0);
    const RealPoint acrossOne = sourcePosition(plan, 1, 0);
    const RealPoint downOne = sourcePosition(plan, 0, 1);
    std::int64_t values[6];
    if (!wholeValue(atOrigin.x, values[0]) || !wholeValue(acrossOne.x - atOrigin.x, values[1]) ||
        !wholeValue(downOne.x - atOrigin.x, values[2]) || !wholeValue(atOrigin.y, values[3]) ||
        !wholeValue(acrossOne.y - atOrigin.y, values[4]) || !wholeValue(downOne.y - atOrigin.y, values[5])) {
        return turn;
    }
    turn.column = values[0];
    turn.columnPerX = values[1];
    turn.columnPerR = values[2];
    turn.row = values[3];
    turn.rowPerX = values[4];
    turn.rowPerR = values[5];
    // One step along a canvas row or column is one step along a source row or
    // column, the two at right angles; and the canvas's corners land exactly
    // where the affine form says, on pixels of the picture, so every pixel
    // between them does too.
    if (std::abs(turn.columnPerX) + std::abs(turn.rowPerX) != 1 ||
        std::abs(turn.columnPerR) + std::abs(turn.rowPerR) != 1 ||
        turn.columnPerX * turn.columnPerR + turn.rowPerX * turn.rowPerR != 0) {
        return turn;
    }
    for (const std::int32_t x : {0, plan.canvasWidth - 1}) {
        for (const std::int32_t r : {0, plan.canvasHeight - 1}) {
            const RealPoint position = sourcePosition(plan, x, r);
            const std::int64_t n = sourceColumn(turn, x, r);
            const std::int64_t m = sourceRow(turn, x, r);
            if (position.x != static_cast<double>(n) || position.y != static_cast<double>(m) || n < 0 ||
                n >= source.width || m < 0 || m >= source.height) {
                return turn;
            }
        }
    }
    turn.exact = true;
    return turn;
}

namespace {

// The copy of copyQuarterRows, before the rule of mode 2.
void copyRows(const QuarterTurn& turn, const PixelRows& source, std::int32_t firstRow, std::int32_t rows,
              std::int32_t first, std::int32_t last, std::uint8_t* out, std::ptrdiff_t rowPitch)
{
    if (rows <= 0 || first > last) {
        return;
    }
    const std::int32_t count = last - first + 1;
    if (turn.rowPerX == 0) {
        // 0 or 180 degrees: each canvas row is a source row, forward or back.
#if defined(__x86_64__)
        static const auto reverse = __builtin_cpu_supports("ssse3") ? copyReversedSsse3 : copyReversed;
#else
        const auto reverse = copyReversed;
#endif
        for (std::int32_t k = 0; k < rows; ++k) {
            const std::uint8_t* from = sourceAddress(turn, source, first, firstRow - k);
            std::uint8_t* to = out + k * rowPitch;
            if (turn.columnPerX > 0) {
                std::memcpy(to, from, 3 * static_cast<std::size_t>(count));
            } else {
                reverse(from, count, to);
            }
        }
    } else {
        // 90 or 270 degrees: each canvas column is a source row, and the
        // pixel for the next band row lies beside it there. Pixel by pixel, a
        // tile of columns across all the band's rows reads one short run from
        // each of its source rows.
        const std::ptrdiff_t across = sourceStep(source, turn.columnPerX, turn.rowPerX);
        const std::ptrdiff_t down = -sourceStep(source, turn.columnPerR, turn.rowPerR);
#if defined(__x86_64__)
        static const bool blocks = __builtin_cpu_supports("ssse3");
        if (blocks) {
            const std::uint8_t* from = sourceAddress(turn, source, first, firstRow);
            if (down > 0) {
                transposeColumnsSsse3<true>(from, across, rows, count, out, rowPitch);
            } else {
                transposeColumnsSsse3<false>(from, across, rows, count, out, rowPitch);
            }
            return;
        }
#endif
        for (std::int32_t tile = first; tile <= last; tile += kTransposeColumns) {
            const std::int32_t tileCount = std::min(last - tile + 1, kTransposeColumns);
            const std::uint8_t* from = sourceAddress(turn, source, tile, firstRow);
            // The next tile's runs are fetched while this one is copied: they
            // lie a source row apart, too far for the processor to guess.
            if (tile + kTransposeColumns <= last) {
                const std::uint8_t* ahead = from + kTransposeColumns * across;
                const std::ptrdiff_t span = (rows - 1) * down;
                const std::int32_t aheadCount = std::min(last - tile - kTransposeColumns + 1, kTransposeColumns);
                for (std::int32_t j = 0; j < aheadCount; ++j, ahead += across) {
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead + span / 2);
                    __builtin_prefetch(ahead + span);
                }
            }
            transposeTile(from, across, down, rows, tileCount, out + 3 * static_cast<std::size_t>(tile - first),
                          rowPitch);
        }
    }
}

// The same copy, three bytes a pixel, and reading only those.
void copyRowsExactly(const QuarterTurn& turn, const PixelRows& source, std::int32_t firstRow, std::int32_t rows,
                     std::int32_t first, std::int32_t last, std::uint8_t* out, std::ptrdiff_t rowPitch)
{
    for (std::int32_t k = 0; k < rows; ++k) {
        std::uint8_t* to = out + k * rowPitch;
        for (std::int32_t x = first; x <= last; ++x, to += 3) {
            std::memcpy(to, sourceAddress(turn, source, x, firstRow - k), 3);
        }
    }
}

}  // namespace

void copyQuarterRows(const QuarterTurn& turn, const PixelRows& source, const SamplingSettings& settings,
                     std::int32_t firstRow, std::int32_t rows, std::int32_t first, std::int32_t last, std::uint8_t* out,
                     std::ptrdiff_t rowPitch, bool sourceSlack)
{
    // Without slack, nothing is readable after the last pixel of the source
    // row that lies last in memory, which the 4- and 16-byte loads of the
    // copy would pass: the canvas row (at 0 and 180 degrees) or column (at
    // 90 and 270) that it fills is copied apart, three bytes a pixel. Every
    // other row has its padding or the next row after it.
    const std::int64_t lastInMemory = source.rowStep > 0 ? source.height - 1 : 0;
    const std::int64_t line =
        turn.rowPerX == 0 ? (lastInMemory - turn.row) / turn.rowPerR : (lastInMemory - turn.row) / turn.rowPerX;
    if (!sourceSlack && turn.rowPerX == 0 && line <= firstRow && line > firstRow - rows) {
        const auto k = static_cast<std::int32_t>(firstRow - line);
        copyRows(turn, source, firstRow, k, first, last, out, rowPitch);
        copyRowsExactly(turn, source, firstRow - k, 1, first, last, out + k * rowPitch, rowPitch);
        copyRows(turn, source, firstRow - k - 1, rows - k - 1, first, last, out + (k + 1) * rowPitch, rowPitch);
    } else if (!sourceSlack && turn.rowPerX != 0 && line >= first && line <= last) {
        const auto x = static_cast<std::int32_t>(line);
        copyRows(turn, source, firstRow, rows, first, x - 1, out, rowPitch);
        copyRowsExactly(turn, source, firstRow, rows, x, x, out + 3 * static_cast<std::ptrdiff_t>(x - first), rowPitch);
        copyRows(turn, source, firstRow, rows, x + 1, last, out + 3 * static_cast<std::ptrdiff_t>(x + 1 - first),
                 rowPitch);
    } else {
        copyRows(turn, source, firstRow, rows, first, last, out, rowPitch);
    }
    if (settings.mode == Mode::Blend) {
        for (std::int32_t k = 0; k < rows; ++k) {
            applyBlendRule(turn, source, settings, firstRow - k, first, last, out + k * rowPitch);
        }
    }
}

}  // namespace veerix
