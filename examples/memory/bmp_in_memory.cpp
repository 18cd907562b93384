// bmp_in_memory ANGLE IN.bmp OUT.bmp: a BMP file's bytes in memory turned
// into the bytes of the rotated file, in a buffer of the canvas's size,
// through the C++ API. The files are only where the bytes come from and go
// to; the rotation itself touches no file.
#include <veerix/veerix.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bmp_in_memory ANGLE IN.bmp OUT.bmp\n");
        return 2;
    }
    const double degrees = std::strtod(argv[1], nullptr);
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> bmp{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    // The canvas first, for the size of the result; then the rotation into it.
    std::int32_t width = 0;
    std::int32_t height = 0;
    veerix::CanvasSize canvas;
    veerix::Result result = veerix::bmpSize(bmp.data(), bmp.size(), width, height);
    if (result.ok()) {
        result = veerix::canvasSize(degrees, width, height, canvas);
    }
    std::vector<std::uint8_t> turned(canvas.bmpFileBytes);
    std::size_t written = 0;
    if (result.ok()) {
        result = veerix::rotateBmp(degrees, bmp.data(), bmp.size(), turned.data(), turned.size(), written);
    }
    if (!result.ok()) {
        std::fprintf(stderr, "bmp_in_memory: %s\n", veerix::describe(result));
        return 1;
    }
    std::ofstream(argv[3], std::ios::binary)
        .write(reinterpret_cast<const char*>(turned.data()), static_cast<std::streamsize>(written));
    return 0;
}
