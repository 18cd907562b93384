// A whole run of the command, in this process: the angle and option words and
// the input file's bytes all come from the fuzzer. The input is laid out as
//   angle word \n option word \n ... \0 file bytes
// (no NUL at all: the words alone and an empty file).
//
// The run must end in 0 or 1 with exactly the output the command promises:
// on failure the banner, the one report of the station that refused and the
// usage text, with the previous output file left as it was and no stray file
// beside it; on success the banner, "Rotating ", 46 stars and "\n\r", and an
// output file holding the very bytes of the literal path (loadBitmap,
// rotateImageReference, writeBitmap) for the same turn and settings. What the
// run should do is worked out station by station with the command's own
// parsers. The band engine, for several band heights, is held to the literal
// path's bytes on every source that loads: on one thread each time, on
// several a few times for each way its threads can share the bands.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/rotation_output.h"
#include "cli/angle.h"
#include "cli/driver.h"
#include "cli/options.h"
#include "cli/progress_bar.h"
#include "cli/reports.h"
#include "format/bmp_reader.h"
#include "fuzz/fuzz_support.h"
#include "reference/bmp.h"
#include "reference/rotation.h"
#include "rotate/band_rotation.h"
#include "rotate/rotation.h"

namespace {

using veerix::BmpPixels;
using veerix::LoadFailure;
using veerix::SamplingSettings;
using veerix::SaveFailure;
using veerix::Turn;
using veerix::fuzz::printedBy;
using veerix::fuzz::require;
using veerix::reference::Image;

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
// The turn the band engine is compared on when the words give none.
constexpr double kFallbackDegrees = 30.0;
// Runs of the band engine on several threads are compared this many times
// for each way of sharing out the bands (a Schedule), then no more in this
// process: the address sanitizer keeps a record of every thread a process
// ever made, about 190 bytes each, and threads on every input made a
// fuzzing process grow by some 560 bytes an input without end. Canvases of
// at most 363 rows give at most 2,896 schedules (2 to 363 bands, copies or
// samples, four modes; the workers and buffers follow from the bands), so
// one fuzzing process makes at most 34,752 threads (under 7 MB of records).
constexpr int kThreadedRunsPerSchedule = 4;

std::uint32_t readLittleEndian(const std::string& bytes, std::size_t at, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t k = count; k-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    }
    return value;
}

void writeLittleEndian(std::string& bytes, std::size_t at, std::size_t count, std::uint32_t value)
{
    for (std::size_t k = 0; k < count; ++k) {
        bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
    }
}

// Both header forms: 32-bit signed sides at 18 and 22 after the information
// header's size, 16-bit unsigned ones at 18 and 20 after the core header's.
void capSides(std::string& file)
{
    const bool core = file.size() >= 18 && readLittleEndian(file, 14, 4) == 12;
    const std::size_t fieldBytes = core ? 2 : 4;
    for (const std::size_t at : {std::size_t{18}, 18 + fieldBytes}) {
        if (file.size() < at + fieldBytes) {
            continue;
        }
        if (core) {
            writeLittleEndian(file, at, 2, readLittleEndian(file, at, 2) % kSideModulus);
        } else {
            const auto side = static_cast<std::int32_t>(readLittleEndian(file, at, 4));
            writeLittleEndian(file, at, 4, static_cast<std::uint32_t>(side % kSideModulus));
        }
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
    std::sort(names.begin(), names.end());
    return names;
}

const std::string& usage()
{
    static const std::string text = printedBy([] { veerix::printUsage(); });
    return text;
}

// The banner line, as a run with too few words prints it before its empty
// line and the usage text.
const std::string& banner()
{
    static const std::string text = [] {
        const char* const name[] = {"Veerix"};
        int status = 0;
        const std::string printed = printedBy([&status, &name] { status = veerix::runVeerix(1, name); });
        const std::string tail = "\n\r" + usage();
        require(status == 1 && endsWith(printed, tail), "a run without words does not end with the usage text");
        std::string line = printed.substr(0, printed.size() - tail.size());
        require(startsWith(line, "Veerix v") && endsWith(line, " \n\r") && line.find('\n') == line.size() - 2,
                "the banner is not one line");
        return line;
    }();
    return text;
}

const std::string& progressLine()
{
    static const std::string text = "Rotating " + std::string(veerix::kProgressStars, '*') + "\n\r";
    return text;
}

// A progress report that drives a bar of its own and checks that the calls
// come in order and end with the whole canvas.
struct ProgressCheck {
    veerix::ProgressBar bar;
    std::int32_t lastDone = 0;
    std::int32_t calls = 0;
    bool ordered = true;
    std::int32_t canvasRows = 0;

    veerix::ProgressReport report()
    {
        return [this](std::int32_t done, std::int32_t total) {
            ordered = ordered && total == canvasRows && done >= lastDone && done <= total;
            lastDone = done;
            ++calls;
            veerix::showProgress(bar, done, total);
            return true;
        };
    }

    bool complete() const { return ordered && calls > 0 && lastDone == canvasRows; }
};

// The literal path's output for a loaded source: the BMP file's bytes, or
// the save failure that ends the run before any pixel.
SaveFailure literalOutput(const Turn& turn, const SamplingSettings& settings, const Image& source, std::string& bytes)
{
    Image output;
    SaveFailure failure = SaveFailure::None;
    ProgressCheck progress;
    veerix::RotationPlan plan;
    if (veerix::planRotation(turn, source.width(), source.height(), plan)) {
        progress.canvasRows = plan.canvasHeight;
    }
    const std::string stars = printedBy(
        [&] { failure = veerix::reference::rotateImageReference(turn, settings, source, output, progress.report()); });
    if (failure != SaveFailure::None) {
        require(stars.empty(), "a rotation that could not begin printed something");
        return failure;
    }
    require(progress.complete(), "the literal rotation's progress does not run in order to the last row");
    require(stars == std::string(veerix::kProgressStars, '*'),
            "the literal rotation's progress does not give exactly the stars of one bar");
    bytes = veerix::fuzz::encodeBitmap(output);
    return SaveFailure::None;
}

// What the threads of a run share and how: the bands, the workers, the
// buffers they take turns with, and what fills a band (copies of an exact
// quarter turn, or samples in a mode). What a worker computes in a band is
// the code that every input also runs on one thread.
struct Schedule {
    std::int64_t bands = 0;
    std::int32_t workers = 0;
    std::size_t buffers = 0;
    bool copies = false;
    veerix::Mode mode = veerix::Mode::Bilinear;

    friend bool operator<(const Schedule& a, const Schedule& b)
    {
        return std::tie(a.bands, a.workers, a.buffers, a.copies, a.mode) <
               std::tie(b.bands, b.workers, b.buffers, b.copies, b.mode);
    }
};

// Whether a prepared run on several threads is still to be compared: one on
// a single worker makes no thread and always is.
bool threadedRunWanted(const veerix::BandRotation& rotation, veerix::Mode mode)
{
    if (rotation.workers() <= 1) {
        return true;
    }
    const std::int64_t rows = rotation.plan().canvasHeight;
    const std::int64_t bands = rotation.piecesPerRow() > 1 ? rows * rotation.piecesPerRow()
                                                           : (rows + rotation.bandRows() - 1) / rotation.bandRows();
    static std::map<Schedule, int> runs;
    int& made = runs[Schedule{.bands = bands,
                              .workers = rotation.workers(),
                              .buffers = rotation.bufferCount(),
                              .copies = rotation.copiesQuarterTurn(),
                              .mode = mode}];
    if (made >= kThreadedRunsPerSchedule) {
        return false;
    }
    ++made;
    return true;
}

// The band engine's file for the same source, turn and settings; nothing
// when the run would be on several threads whose schedule has been compared
// often enough.
std::optional<std::string> bandOutput(const Turn& turn, const SamplingSettings& settings, const BmpPixels& source,
                                      const veerix::BandOptions& options)
{
    veerix::RotationOutput output;
    require(output.prepare(turn, source.rows, settings, options) == SaveFailure::None,
            "the band engine cannot prepare a rotation the literal path makes");
    if (!threadedRunWanted(output.rotation(), settings.mode)) {
        return std::nullopt;
    }
    std::string bytes;
    ProgressCheck progress;
    progress.canvasRows = output.rotation().plan().canvasHeight;
    bool finished = false;
    const std::string stars = printedBy([&] {
        finished = output.writeTo(
                       veerix::Layout::BmpFile,
                       [&bytes](const std::uint8_t* rows, std::size_t size) {
                           bytes.append(reinterpret_cast<const char*>(rows), size);
                           return true;
                       },
                       progress.report()) == SaveFailure::None;
    });
    require(finished, "the band engine stopped with a sink that took everything");
    require(progress.complete(), "the band engine's progress does not run in order to the last row");
    require(stars == std::string(veerix::kProgressStars, '*'),
            "the band engine's progress does not give exactly the stars of one bar");
    return bytes;
}

void compareBandEngine(const Turn& turn, const SamplingSettings& settings, const BmpPixels& source,
                       const std::string& literal)
{
    const veerix::RowKernel best = veerix::bestRowKernel();
    for (const std::int32_t threads : {1, 3}) {
        // Band heights and tile widths: the engine's own (0), and tiles
        // narrower than a kernel's group of pixels.
        for (const auto& [bandRows, tileColumns] :
             {std::pair{1, 0}, std::pair{7, 0}, std::pair{0, 0}, std::pair{7, 3}}) {
            const std::optional<std::string> bytes =
                bandOutput(turn, settings, source,
                           {.threads = threads, .bandRows = bandRows, .tileColumns = tileColumns, .kernel = best});
            require(!bytes || *bytes == literal, "the band engine differs from the literal path");
        }
    }
    if (best != veerix::RowKernel::Plain) {
        require(bandOutput(turn, settings, source, {.threads = 1, .bandRows = 0, .kernel = veerix::RowKernel::Plain}) ==
                    literal,
                "the band engine's plain kernel differs from the literal path");
    }
}

// What the run should print after its banner and, on success, write:
// the command's stations, each with the command's own parser.
struct ExpectedRun {
    bool succeeds = false;
    std::string printed;  // after the banner
    std::string file;     // on success
};

ExpectedRun expectedRun(const std::vector<const char*>& arguments, const std::string& inputPath)
{
    const int count = static_cast<int>(arguments.size());
    ExpectedRun expected;
    SamplingSettings settings;
    veerix::Colour background;
    veerix::Colour blend;
    veerix::OptionOutcome options;
    require(printedBy([&] {
                options = veerix::parseOptions(count, arguments.data(), settings.mode, background, blend);
            }).empty(),
            "the option parser printed something");
    settings.background = veerix::pixelOf(background);
    settings.blend = veerix::pixelOf(blend);
    const bool optionsAccepted = options.failure == veerix::OptionFailure::None;
    const std::string optionReport = printedBy([&] { veerix::printOptionReport(options); });
    double degrees = 0.0;
    const bool angleAccepted = veerix::parseAngle(arguments[1], degrees);

    Image source;
    const LoadFailure failure = veerix::reference::loadBitmap(inputPath.c_str(), source);
    BmpPixels rows;
    std::uint32_t infoHeaderSize = 0;
    require(veerix::loadBmpPixels(inputPath.c_str(), rows, &infoHeaderSize) == failure,
            "the literal reader and the rows reader disagree on the input");

    std::string literal;
    // The band engine is compared whatever the words, on their turn and
    // settings where they give them.
    const Turn turn = veerix::turnFromDegrees(angleAccepted ? degrees : kFallbackDegrees);
    const SamplingSettings compared = optionsAccepted ? settings : SamplingSettings{};
    SaveFailure saveFailure = SaveFailure::None;
    if (failure == LoadFailure::None) {
        saveFailure = literalOutput(turn, compared, source, literal);
        if (saveFailure == SaveFailure::None) {
            compareBandEngine(turn, compared, rows, literal);
        }
    }

    if (!optionsAccepted) {
        expected.printed = optionReport + usage();
    } else if (!angleAccepted) {
        expected.printed = printedBy([&] { veerix::printAngleReport(arguments[1]); });
    } else if (failure != LoadFailure::None) {
        expected.printed = printedBy([&] { veerix::printLoadReport(inputPath.c_str(), failure, infoHeaderSize); });
    } else if (saveFailure != SaveFailure::None) {
        expected.printed = printedBy([&] { veerix::printSaveReport(arguments[3], saveFailure); });
    } else {
        expected.succeeds = true;
        expected.printed = progressLine();
        expected.file = literal;
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The command's own thread count, whatever the environment says.
    static const bool defaultThreads = unsetenv("VEERIX_THREADS") == 0;
    require(defaultThreads, "cannot clear VEERIX_THREADS");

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

    const std::string& bannerLine = banner();
    int status = -1;
    const std::string printed =
        printedBy([&] { status = veerix::runVeerix(static_cast<int>(arguments.size()), arguments.data()); });
    bool outputMissing = false;
    const std::string written = veerix::fuzz::readWholeFile(outputPath, outputMissing);

    require(status == 0 || status == 1, "the exit status is neither 0 nor 1");
    require(startsWith(printed, bannerLine), "the run does not begin with the banner");
    const std::string afterBanner = printed.substr(bannerLine.size());
    require(directoryEntries(scratch) == std::vector<std::string>{"in.bmp", "out.bmp"},
            "a run left a file beside its output");

    const ExpectedRun expected = expectedRun(arguments, inputPath);
    if (status == 1) {
        require(!expected.succeeds, "a run failed where the literal path succeeds");
        require(!outputMissing && written == kPreviousOutput, "a failed run changed the previous output");
        require(afterBanner == expected.printed, "a failed run does not print exactly its report and the usage");
        return 0;
    }
    require(expected.succeeds, "a run succeeded where it should have failed");
    require(afterBanner == expected.printed, "a successful run printed more or less than its progress line");
    require(written == expected.file, "the output file differs from the literal path's bytes");
    return 0;
}
