#include <cstdlib>
#include <cstring>

#include "reference/bmp.h"
#include "system/output_file.h"

namespace veerix::reference {

bool writeBitmap(const Image& image, const ByteSink& emit)
{
    if (!bmpCanHold(image.width(), image.height())) {
        return false;
    }
    unsigned char header[kBmpHeaderBytes];
    encodeBmpHeaders(image.width(), image.height(), header);
    if (!emit(header, kBmpHeaderBytes)) {
        return false;
    }
    const std::size_t stride = bmpRowStride(static_cast<std::uint64_t>(image.width()));
    if (stride == 0 || image.height() == 0) {
        return true;
    }
    // One stored row at a time, bottom row first; calloc keeps the padding zero.
    auto* row = static_cast<unsigned char*>(std::calloc(stride, 1));
    if (row == nullptr) {
        return false;
    }
    bool written = true;
    for (std::int32_t y = image.height() - 1; y >= 0 && written; --y) {
        unsigned char* bgr = row;
        for (std::int32_t x = 0; x < image.width(); ++x, bgr += 3) {
            const Pixel pixel = image.at(x, y);
            bgr[0] = pixel.blue;
            bgr[1] = pixel.green;
            bgr[2] = pixel.red;
        }
        written = emit(row, stride);
    }
    std::free(row);
    return written;
}

SaveFailure saveBitmap(const char* path, const Image& image)
{
    if (!bmpCanHold(image.width(), image.height())) {
        return SaveFailure::CanvasTooLarge;
    }
    OutputFile file;
    if (const SaveFailure failure = openOutputFile(path, file); failure != SaveFailure::None) {
        return failure;
    }
    SaveFailure failure = SaveFailure::None;
    const bool written = writeBitmap(image, [&file, &failure](const void* bytes, std::size_t size) {
        failure = writeOutputFile(file, bytes, size);
        return failure == SaveFailure::None;
    });
    if (!written) {
        abandonOutputFile(file);
        return failure == SaveFailure::None ? SaveFailure::NoMemory : failure;
    }
    return commitOutputFile(file);
}

}  // namespace veerix::reference
