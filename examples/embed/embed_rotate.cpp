// embed_rotate ANGLE IN.bmp OUT.bmp: what `Veerix ANGLE IN.bmp OUT.bmp`
// writes, through the C++ API, with a progress line of its own.
#include <veerix/veerix.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: embed_rotate ANGLE IN.bmp OUT.bmp\n");
        return 2;
    }
    const double degrees = std::strtod(argv[1], nullptr);
    veerix::Settings settings;  // bilinear, black background, one thread
    veerix::Progress progress;
    progress.advanced = [](std::int32_t done, std::int32_t total) {
        std::fprintf(stderr, "\r%d of %d rows", done, total);
        return true;  // false would cancel
    };
    const veerix::Result result = veerix::rotateFile(degrees, argv[2], argv[3], settings, progress);
    std::fprintf(stderr, "\n");
    if (!result.ok()) {
        std::fprintf(stderr, "embed_rotate: %s\n", veerix::describe(result));
        return 1;
    }
    return 0;
}
