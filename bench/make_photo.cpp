// make_photo WIDTH HEIGHT OUT.bmp [SEED]
//
// Writes a deterministic photo-like 24-bit BMP picture for the end-to-end
// benchmarks: smooth gradients with hills, per-pixel noise, hard-edged
// rectangles, stripes and discs, and areas of exactly white (255, 255, 255)
// and exactly black (0, 0, 0), so that the background-aware modes 2 and 3
// meet both of their branches with either colour as the background.
//
// Everything is integer arithmetic (no libm), so the same arguments give the
// same bytes everywhere. Rows are generated straight into a large buffer in
// file order (bottom row first) and written with one fwrite per buffer; no
// picture is held whole, which keeps a 48-megapixel picture well under a
// second and a 20000 x 20000 one (1.2 GB) within a few MiB of memory. The
// headers and size limits are the library's own (format/bmp_format.h).
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "format/bmp_format.h"

namespace {

// Generated rows are collected into about this many bytes per fwrite.
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
using veerix::kMaxDimension;
// Non-background colours stay at or below this value, so that exact white
// appears only where a shape puts it on purpose.
constexpr int kBrightest = 250;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

enum class ShapeKind { Rectangle, Stripes, Disc };

// A hard-edged shape painted over the gradient. Rectangles and stripes cover
// [x0, x1] x [y0, y1]; a disc covers the pixels within radius of (cx, cy).
struct Shape {
    ShapeKind kind = ShapeKind::Rectangle;
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int64_t cx = 0, cy = 0, radius = 0;
    std::int64_t period = 1;  // stripes: width of one stripe
    Rgb colour;
    Rgb second;  // stripes: the colour of every other stripe
};

// splitmix64: the shape parameters.
struct Random {
    std::uint64_t state = 0;
};

std::uint64_t nextRandom(Random& random)
{
    random.state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = random.state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A value from 0 to limit - 1 (limit at least 1).
std::int64_t randomBelow(Random& random, std::int64_t limit)
{
    return static_cast<std::int64_t>(nextRandom(random) % static_cast<std::uint64_t>(limit));
}

Rgb randomColour(Random& random)
{
    return Rgb{static_cast<std::uint8_t>(randomBelow(random, kBrightest + 1)),
               static_cast<std::uint8_t>(randomBelow(random, kBrightest + 1)),
               static_cast<std::uint8_t>(randomBelow(random, kBrightest + 1))};
}

// Per-pixel noise: a cheap integer hash of the position and of SEED.
std::uint32_t noiseAt(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 0x9E3779B1u ^ (y * 0x85EBCA77u + seed);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// A smooth hill of height 0..amplitude repeating every period: the parabola
// 4 t (period - t) / period^2, in integers.
std::int64_t hill(std::int64_t t, std::int64_t period, std::int64_t amplitude)
{
    const std::int64_t phase = t % period;
    return amplitude * 4 * phase * (period - phase) / (period * period);
}

int clampChannel(std::int64_t value)
{
    return value < 0 ? 0 : (value > kBrightest ? kBrightest : static_cast<int>(value));
}

// The largest s with s * s <= value (value >= 0).
std::int64_t integerSqrt(std::int64_t value)
{
    std::int64_t s = 0;
    std::int64_t bit = std::int64_t{1} << 62;
    while (bit > value) {
        bit >>= 2;
    }
    std::int64_t rest = value;
    while (bit != 0) {
        if (rest >= s + bit) {
            rest -= s + bit;
            s = (s >> 1) + bit;
        } else {
            s >>= 1;
        }
        bit >>= 2;
    }
    return s;
}

std::vector<Shape> makeShapes(std::int64_t width, std::int64_t height, std::uint64_t seed)
{
    Random random{seed};
    std::vector<Shape> shapes;
    const std::int64_t smaller = width < height ? width : height;
    // Every fourth shape is exactly white and every sixth exactly black:
    // with either as the background, modes 2 and 3 see large uniform areas of
    // it next to areas of other colours.
    auto colourOf = [&](int index) {
        if (index % 4 == 0) {
            return kWhite;
        }
        if (index % 6 == 1) {
            return kBlack;
        }
        return randomColour(random);
    };
    for (int i = 0; i < 24; ++i) {
        Shape shape;
        shape.kind = i % 5 == 3 ? ShapeKind::Stripes : ShapeKind::Rectangle;
        const std::int64_t w = 1 + width / 50 + randomBelow(random, width / 6 + 1);
        const std::int64_t h = 1 + height / 50 + randomBelow(random, height / 6 + 1);
        shape.x0 = randomBelow(random, width);
        shape.y0 = randomBelow(random, height);
        shape.x1 = shape.x0 + w - 1;
        shape.y1 = shape.y0 + h - 1;
        shape.colour = colourOf(i);
        shape.second = randomColour(random);
        shape.period = 2 + randomBelow(random, 12);
        shapes.push_back(shape);
    }
    for (int i = 0; i < 24; ++i) {
        Shape shape;
        shape.kind = ShapeKind::Disc;
        shape.cx = randomBelow(random, width);
        shape.cy = randomBelow(random, height);
        shape.radius = 1 + smaller / 60 + randomBelow(random, smaller / 8 + 1);
        shape.colour = colourOf(i);
        shapes.push_back(shape);
    }
    return shapes;
}

// The columns [first, last] that the shape covers in row y; false when none.
bool shapeSpan(const Shape& shape, std::int64_t y, std::int64_t width, std::int64_t& first, std::int64_t& last)
{
    if (shape.kind == ShapeKind::Disc) {
        const std::int64_t dy = y - shape.cy;
        if (dy < -shape.radius || dy > shape.radius) {
            return false;
        }
        const std::int64_t half = integerSqrt(shape.radius * shape.radius - dy * dy);
        first = shape.cx - half;
        last = shape.cx + half;
    } else {
        if (y < shape.y0 || y > shape.y1) {
            return false;
        }
        first = shape.x0;
        last = shape.x1;
    }
    first = first < 0 ? 0 : first;
    last = last >= width ? width - 1 : last;
    return first <= last;
}

bool parseSize(const char* text, std::int64_t& value)
{
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < 1 || parsed > kMaxDimension) {
        return false;
    }
    value = parsed;
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: make_photo WIDTH HEIGHT OUT.bmp [SEED]\n");
    return 2;
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 4 || argumentCount > 5) {
        return usage();
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (!parseSize(arguments[1], width) || !parseSize(arguments[2], height)) {
        std::fprintf(stderr, "make_photo: WIDTH and HEIGHT must be whole numbers from 1 to %" PRId64 "\n",
                     kMaxDimension);
        return usage();
    }
    std::uint64_t seed = 1;
    if (argumentCount == 5) {
        char* end = nullptr;
        seed = std::strtoull(arguments[4], &end, 10);
        if (end == arguments[4] || *end != '\0') {
            return usage();
        }
    }
    const std::uint64_t stride = veerix::bmpRowStride(static_cast<std::uint64_t>(width));
    if (!veerix::bmpCanHold(width, height)) {
        std::fprintf(stderr, "make_photo: a %" PRId64 " x %" PRId64 " picture does not fit a BMP file\n", width,
                     height);
        return 1;
    }

    std::FILE* out = std::fopen(arguments[3], "wb");
    if (out == nullptr) {
        std::perror(arguments[3]);
        return 1;
    }
    // The headers the command itself writes.
    unsigned char header[veerix::kBmpHeaderBytes];
    veerix::encodeBmpHeaders(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), header);
    bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;

    // The gradient is separable: a column part and a row part, each with a
    // slow ramp and a few hills, tabled once.
    std::vector<std::int32_t> columnPart(static_cast<std::size_t>(width) * 3);
    std::vector<std::int32_t> rowPart(static_cast<std::size_t>(height) * 3);
    for (std::int64_t x = 0; x < width; ++x) {
        std::int32_t* c = &columnPart[static_cast<std::size_t>(x) * 3];
        c[0] = static_cast<std::int32_t>(20 + 140 * x / width + hill(x, width / 3 + 7, 40));
        c[1] = static_cast<std::int32_t>(30 + 60 * x / width + hill(x + width / 5, width / 2 + 11, 50));
        c[2] = static_cast<std::int32_t>(120 - 90 * x / width + hill(x, width / 4 + 5, 30));
    }
    for (std::int64_t y = 0; y < height; ++y) {
        std::int32_t* r = &rowPart[static_cast<std::size_t>(y) * 3];
        r[0] = static_cast<std::int32_t>(40 * y / height + hill(y, height / 2 + 3, 30));
        r[1] = static_cast<std::int32_t>(100 * y / height + hill(y + height / 7, height / 3 + 13, 40));
        r[2] = static_cast<std::int32_t>(100 - 60 * y / height + hill(y, height / 5 + 17, 35));
    }
    // An overexposed sky: exact white above a wavy skyline.
    std::vector<std::int64_t> skyline(static_cast<std::size_t>(width));
    for (std::int64_t x = 0; x < width; ++x) {
        skyline[static_cast<std::size_t>(x)] = height / 10 + hill(x, width / 2 + 1, height / 12 + 1);
    }
    const std::vector<Shape> shapes = makeShapes(width, height, seed);
    const auto noiseSeed = static_cast<std::uint32_t>(seed * 0x632BE5ABu);

    std::uint64_t chunkRows = kChunkBytes / stride;
    chunkRows = chunkRows < 1 ? 1 : chunkRows;
    chunkRows = chunkRows > static_cast<std::uint64_t>(height) ? static_cast<std::uint64_t>(height) : chunkRows;
    // Zero-filled once: the padding at the end of each row stays zero.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(chunkRows * stride), 0);

    for (std::int64_t stored = 0; stored < height && ok; stored += static_cast<std::int64_t>(chunkRows)) {
        const std::int64_t count = height - stored < static_cast<std::int64_t>(chunkRows)
                                       ? height - stored
                                       : static_cast<std::int64_t>(chunkRows);
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t y = height - 1 - (stored + k);  // the file holds the bottom row first
            unsigned char* row = buffer.data() + k * static_cast<std::int64_t>(stride);
            const std::int32_t* r = &rowPart[static_cast<std::size_t>(y) * 3];
            for (std::int64_t x = 0; x < width; ++x) {
                unsigned char* bgr = row + 3 * x;
                if (y < skyline[static_cast<std::size_t>(x)]) {
                    bgr[0] = bgr[1] = bgr[2] = 255;
                    continue;
                }
                const std::int32_t* c = &columnPart[static_cast<std::size_t>(x) * 3];
                const std::uint32_t noise =
                    noiseAt(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), noiseSeed);
                const int redNoise = static_cast<int>(noise & 31u) - 16;
                const int greenNoise = static_cast<int>((noise >> 5) & 31u) - 16;
                const int blueNoise = static_cast<int>((noise >> 10) & 31u) - 16;
                bgr[0] = static_cast<unsigned char>(clampChannel(c[2] + r[2] + blueNoise));
                bgr[1] = static_cast<unsigned char>(clampChannel(c[1] + r[1] + greenNoise));
                bgr[2] = static_cast<unsigned char>(clampChannel(c[0] + r[0] + redNoise));
            }
            for (const Shape& shape : shapes) {
                std::int64_t first = 0;
                std::int64_t last = 0;
                if (!shapeSpan(shape, y, width, first, last)) {
                    continue;
                }
                for (std::int64_t x = first; x <= last; ++x) {
                    const bool alternate = shape.kind == ShapeKind::Stripes && ((x - shape.x0) / shape.period) % 2 == 1;
                    const Rgb& colour = alternate ? shape.second : shape.colour;
                    unsigned char* bgr = row + 3 * x;
                    bgr[0] = colour.blue;
                    bgr[1] = colour.green;
                    bgr[2] = colour.red;
                }
            }
        }
        const std::size_t bytes = static_cast<std::size_t>(count) * stride;
        ok = std::fwrite(buffer.data(), 1, bytes, out) == bytes;
    }
    if (std::fclose(out) != 0) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "make_photo: could not write %s\n", arguments[3]);
        return 1;
    }
    return 0;
}
