// A whole run of the command, in this process: the angle and option words and
// the input file's bytes all come from the fuzzer. The input is laid out as
//   angle word \n option word \n ... \0 file bytes
// (no NUL at all: the words alone and an empty file).
//
// The run must end in 0 or 1 with exactly the output the command promises,
// a failure must leave the previous output file as it was and no stray file
// beside it, and a success must have written the very bytes that the plain
// reference rotation of the same source gives. The fast rotation is held to
// the reference's pixels on every loaded source as well.
#include <dirent.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/angle.h"
#include "cli/driver.h"
#include "cli/options.h"
#include "fuzz/fuzz_support.h"
#include "image/bmp.h"
#include "rotate/rotation.h"

namespace {

using veerix::Image;
using veerix::fuzz::require;

// The announced width and height are reduced modulo this number (keeping
// their signs), so that no source exceeds 256 x 256 and no canvas 363 x 363:
// the fuzzer then spends its time on the logic of a run rather than on the
// allocator and on filling large canvases. Huge sizes are the reader
// target's business.
constexpr std::int32_t kSideModulus = 257;
// A command line rarely holds more option words than this; more would add
// nothing that a shorter list with the same last words does not.
constexpr std::size_t kMaxOptionWords = 6;
// What stands at the output path before each run, so that a failed run can be
// seen to have left it alone.
constexpr const char* kPreviousOutput = "the output of an earlier run";

std::int32_t readI32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    }
    return static_cast<std::int32_t>(value);
}

void writeI32(std::string& bytes, std::size_t at, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t k = 0; k < 4; ++k) {
        bytes[at + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
    }
}

void capSides(std::string& file)
{
    if (file.size() >= 22) {
        writeI32(file, 18, readI32(file, 18) % kSideModulus);
    }
    if (file.size() >= 26) {
        writeI32(file, 22, readI32(file, 22) % kSideModulus);
    }
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> directoryEntries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    require(dir != nullptr, "cannot list the scratch directory");
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

bool samePixels(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height) {
        return false;
    }
    for (std::int32_t x = 0; x < a.width; ++x) {
        if (a.height > 0 &&
            std::memcmp(a.columns[x], b.columns[x], static_cast<std::size_t>(a.height) * sizeof(veerix::Pixel)) != 0) {
            return false;
        }
    }
    return true;
}

const std::string& usage()
{
    static const std::string text = [] {
        veerix::fuzz::takeStandardOutput();
        veerix::printUsage();
        return veerix::fuzz::takeStandardOutput();
    }();
    return text;
}

// The rotated picture computed apart from the run, along the plain path;
// the fast path must give the same pixels. Empty when the rotation cannot be
// prepared (the canvas would not fit a BMP file).
std::string referenceOutput(const veerix::Turn& turn, std::int32_t mode, const Image& source, bool& prepared)
{
    Image reference;
    Image fast;
    reference.background = fast.background = source.background;
    reference.blend = fast.blend = source.blend;
    veerix::RotationPlan plan;
    veerix::SpanTable spans;
    veerix::RotationPlan fastPlan;
    veerix::SpanTable fastSpans;
    char errorText[255];
    prepared = veerix::prepareRotation(turn, source, reference, plan, spans, errorText) == 0;
    if (!prepared) {
        return "";
    }
    require(veerix::prepareRotation(turn, source, fast, fastPlan, fastSpans, errorText) == 0,
            "a rotation could be prepared once but not twice");
    veerix::rotateImageReference(plan, spans, mode, source, reference);
    veerix::rotateImage(fastPlan, fastSpans, mode, source, fast);
    require(samePixels(reference, fast), "the fast rotation differs from the reference");
    std::string bytes = veerix::fuzz::encodeBitmap(reference);
    veerix::releaseSpanTable(spans);
    veerix::releaseSpanTable(fastSpans);
    veerix::releasePixels(reference);
    veerix::releasePixels(fast);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string wordText = input.substr(0, split);
    std::string file = split == std::string::npos ? std::string() : input.substr(split + 1);
    capSides(file);

    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = wordText.find('\n', start);
        words.push_back(wordText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos || words.size() > kMaxOptionWords) {
            break;
        }
        start = end + 1;
    }

    const std::string& scratch = veerix::fuzz::scratchDirectory();
    const std::string inputPath = scratch + "/in.bmp";
    const std::string outputPath = scratch + "/out.bmp";
    veerix::fuzz::writeWholeFile(inputPath, file);
    veerix::fuzz::writeWholeFile(outputPath, kPreviousOutput);

    std::vector<const char*> arguments{"Veerix", words[0].c_str(), inputPath.c_str(), outputPath.c_str()};
    for (std::size_t i = 1; i < words.size(); ++i) {
        arguments.push_back(words[i].c_str());
    }
    const int argumentCount = static_cast<int>(arguments.size());

    const std::string& usageText = usage();
    veerix::fuzz::takeStandardOutput();
    const int status = veerix::runVeerix(argumentCount, arguments.data());
    const std::string printed = veerix::fuzz::takeStandardOutput();
    bool outputMissing = false;
    const std::string written = veerix::fuzz::readWholeFile(outputPath, outputMissing);

    require(status == 0 || status == 1, "the exit status is neither 0 nor 1");
    const std::size_t bannerEnd = printed.find(" \n\r");
    require(startsWith(printed, "Veerix v1.00") && bannerEnd != std::string::npos, "the run has no banner");
    const std::string afterBanner = printed.substr(bannerEnd + 3);
    const std::vector<std::string> entries = directoryEntries(scratch);
    require(entries.size() == 3, "a run left a file beside its output");

    // The same run, station by station, apart from the driver.
    std::int32_t mode = 1;
    Image source;
    const bool optionsAccepted = veerix::parseOptions(argumentCount, arguments.data(), mode, source.background,
                                                      source.blend);
    double degrees = 0.0;
    const bool angleAccepted = veerix::parseAngle(words[0].c_str(), degrees);
    char loadReason[255] = "";
    const bool loaded = optionsAccepted && angleAccepted &&
                        veerix::loadBitmap(inputPath.c_str(), source, loadReason) == 0;
    bool prepared = false;
    const std::string expected =
        loaded ? referenceOutput(veerix::turnFromDegrees(degrees), mode, source, prepared) : std::string();
    veerix::releasePixels(source);
    veerix::fuzz::takeStandardOutput();

    if (status == 1) {
        require(endsWith(afterBanner, usageText), "a failed run does not end with the usage text");
        require(!outputMissing && written == kPreviousOutput, "a failed run changed the previous output");
        require(!loaded || !prepared, "a run failed on a source that loads and rotates");
        if (optionsAccepted && angleAccepted && !loaded) {
            const std::string report = "\n\rERROR: Unable to load the input bitmap \"" + inputPath + "\" \n\r       " +
                                       loadReason + " \n\r";
            require(afterBanner == report + usageText, "a load failure is not reported exactly");
        }
        return 0;
    }
    require(loaded && prepared, "a run succeeded where it should have failed");
    require(startsWith(afterBanner, "Rotating ") && endsWith(afterBanner, "\n\r") &&
                afterBanner.find_first_not_of('*', 9) == afterBanner.size() - 2,
            "a successful run printed more than its progress line");
    require(written == expected, "the output file differs from the reference rotation");
    return 0;
}
