// The BMP reader fed arbitrary bytes, along both of its roads: a regular file
// (whose length is known before anything is allocated) and a stream without a
// length (read the way a pipe is). Both must agree on every input, a refusal
// must leave the image untouched with one of the reader's reasons, and a
// loaded picture must be justified by the bytes present and survive a write
// and a second read unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/bmp.h"

namespace {

using veerix::Image;
using veerix::fuzz::require;

// The widest picture without rows that is still written and read back.
constexpr std::int32_t kRoundTripEmptyWidth = 1 << 16;

bool isReaderReason(const char* text)
{
    for (const char* reason : veerix::kContentReasons) {
        if (std::strcmp(text, reason) == 0) {
            return true;
        }
    }
    return false;
}

// An image whose fields show whether a refused read touched them.
Image untouchedImage()
{
    Image image;
    image.width = -7;
    image.height = -11;
    return image;
}

bool isUntouched(const Image& image)
{
    return image.columns == nullptr && image.storage == nullptr && image.width == -7 && image.height == -11;
}

bool samePixels(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height) {
        return false;
    }
    // Columns are slices of one block, so the whole picture is compared at
    // once (and a wide picture without rows costs no loop over its columns).
    const std::size_t bytes =
        static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height) * sizeof(veerix::Pixel);
    return bytes == 0 || std::memcmp(a.columns[0], b.columns[0], bytes) == 0;
}

// Reads bytes through a stream that has no descriptor and so no length.
int readFromMemory(const std::string& bytes, Image& image, char* errorText)
{
    if (bytes.empty()) {
        // fmemopen refuses an empty buffer, so the empty stream is a pipe
        // whose writing end is already closed.
        int ends[2];
        require(pipe(ends) == 0, "cannot make a pipe");
        close(ends[1]);
        std::FILE* empty = fdopen(ends[0], "rb");
        require(empty != nullptr, "cannot open a stream on a pipe");
        const int result = veerix::readBitmap(empty, image, errorText);
        std::fclose(empty);
        return result;
    }
    std::string copy = bytes;
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
    require(stream != nullptr, "fmemopen failed");
    const int result = veerix::readBitmap(stream, image, errorText);
    std::fclose(stream);
    return result;
}

void checkRoundTrip(const Image& image)
{
    const std::string bytes = veerix::fuzz::encodeBitmap(image);
    Image again;
    char errorText[255];
    require(readFromMemory(bytes, again, errorText) == 0, "a written picture could not be read back");
    require(samePixels(image, again), "a written picture reads back with other pixels");
    veerix::releasePixels(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    Image fromMemory = untouchedImage();
    char memoryReason[255] = "";
    const int memoryResult = readFromMemory(bytes, fromMemory, memoryReason);

    const std::string path = veerix::fuzz::scratchDirectory() + "/reader.bmp";
    veerix::fuzz::writeWholeFile(path, bytes);
    Image fromFile = untouchedImage();
    char fileReason[255] = "";
    const int fileResult = veerix::loadBitmap(path.c_str(), fromFile, fileReason);

    require(memoryResult == 0 || memoryResult == 1, "readBitmap returned neither 0 nor 1");
    if (memoryResult != fileResult || (fileResult != 0 && std::strcmp(memoryReason, fileReason) != 0)) {
        std::fprintf(stderr, "stream: %d %s\nfile: %d %s\n", memoryResult, memoryReason, fileResult, fileReason);
    }
    require(memoryResult == fileResult, "a file and a stream of the same bytes disagree");
    if (fileResult != 0) {
        require(isReaderReason(fileReason), "a refused file has no reason of the reader");
        require(std::strcmp(memoryReason, fileReason) == 0, "a file and a stream are refused for different reasons");
        require(isUntouched(fromFile) && isUntouched(fromMemory), "a refused read changed the image");
        return 0;
    }

    require(fromFile.width >= 0 && fromFile.height >= 0, "a loaded picture has a negative size");
    require(fromFile.width <= veerix::kMaxDimension && fromFile.height <= veerix::kMaxDimension,
            "a loaded picture exceeds the dimension limit");
    // Every pixel of a picture with area costs the file three bytes after its
    // 54 header bytes, so the storage can never outgrow the file by more than
    // a third (plus one pointer per column).
    const auto area = static_cast<std::uint64_t>(fromFile.width) * static_cast<std::uint64_t>(fromFile.height);
    require(area == 0 || 3 * area + veerix::kBmpHeaderBytes <= size, "a loaded picture is larger than its file");
    require(samePixels(fromFile, fromMemory), "a file and a stream of the same bytes give other pixels");
    for (std::int32_t x = 0; x < fromFile.width && fromFile.height > 0; ++x) {
        for (std::int32_t y = 0; y < fromFile.height; ++y) {
            require(fromFile.columns[x][y].reserved == 0, "a loaded pixel has a reserved byte other than 0");
        }
    }
    // A picture without pixels writes back as its 54 header bytes; reading
    // those again would only repeat the column array of a wide one (up to
    // 128 MiB under the sanitizers) and slow the fuzzer down for nothing.
    if (area > 0 || fromFile.width <= kRoundTripEmptyWidth) {
        checkRoundTrip(fromFile);
    }
    veerix::releasePixels(fromFile);
    veerix::releasePixels(fromMemory);
    return 0;
}
