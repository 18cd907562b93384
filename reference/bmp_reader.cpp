// The reference reads through the library's own reader and copies the rows
// as stored into its column-major picture, so that both paths see the very
// same pixels of every file, hostile ones included.
#include "format/bmp_reader.h"
#include "reference/bmp.h"

namespace veerix::reference {

namespace {

LoadFailure copyInto(LoadFailure failure, const BmpPixels& pixels, Image& image)
{
    if (failure != LoadFailure::None) {
        return failure;
    }
    Image loaded;
    if (!loaded.allocate(pixels.rows.width, pixels.rows.height)) {
        return LoadFailure::NoMemory;
    }
    for (std::int32_t x = 0; x < loaded.width(); ++x) {
        for (std::int32_t y = 0; y < loaded.height(); ++y) {
            loaded.at(x, y) = *readPixel(x, y, pixels.rows);
        }
    }
    image = std::move(loaded);
    return LoadFailure::None;
}

}  // namespace

LoadFailure readBitmap(int descriptor, Image& image)
{
    BmpPixels pixels;
    const LoadFailure failure = readBmpPixels(descriptor, pixels);
    return copyInto(failure, pixels, image);
}

LoadFailure readBitmapBytes(const std::uint8_t* bytes, std::size_t size, Image& image)
{
    BmpPixels pixels;
    const LoadFailure failure = readBmpBytes(bytes, size, pixels);
    return copyInto(failure, pixels, image);
}

LoadFailure loadBitmap(const char* path, Image& image)
{
    BmpPixels pixels;
    const LoadFailure failure = loadBmpPixels(path, pixels);
    return copyInto(failure, pixels, image);
}

}  // namespace veerix::reference
