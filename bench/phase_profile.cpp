// phase_profile ANGLE IN.bmp OUT.bmp [-m.. -b(..) -d(..)]
//
// Does what one run of the command does, with the same arguments and the same
// VEERIX_THREADS, and prints the wall time of each phase with the minor page
// faults taken in it:
//   load          loadBmpPixels: read the file's rows as stored (the source
//                 pages are first touched here)
//   prepare       RotationOutput::prepare (prepareBandRotation): plan, outline, band buffers
//   open          RotationOutput::open (openOutputFile)
//   rotate+write  RotationOutput::writeFile up to the last band's progress
//                 report: the header, then every band through writeOutputFile
//   commit        the rest of writeFile: close and rename into place
//   release       the rotation's buffers and the source rows
//   total         the sum of the above: the command's own work
// and, outside the total, two figures that split rotate+write:
//   in-sink       the part of rotate+write spent inside writeOutputFile (on
//                 one thread the rest is sampling; with workers the writes
//                 overlap the sampling and this is the time the writing
//                 thread spent writing)
//   sample-only   a second runBandRotation of the same rotation, after the
//                 commit, with a sink that discards the bands: the sampling
//                 alone, with every page already touched
// Progress goes to a report that does nothing. The table goes to standard
// output, in lines of "name seconds share minor-faults"; lines starting with
// '#' describe the run (canvas, mode, threads, kernel, peak RSS).
//
// PHASE_BAND_ROWS=N sets BandOptions::bandRows (canvas rows a band) and
// PHASE_TILE_COLUMNS=N BandOptions::tileColumns (canvas columns a tile);
// unset or 0 is the engine's own choice. For comparing tile shapes.
//
// With VEERIX_LITERAL=1 it times the literal path instead: load (loadBitmap
// into the column-major Image), rotate (rotateImageReference: allocate,
// paint, sample pixel by pixel), save (saveBitmap) and release.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "api/rotation_output.h"
#include "cli/angle.h"
#include "cli/options.h"
#include "format/bmp_reader.h"
#include "reference/bmp.h"
#include "reference/image.h"
#include "reference/rotation.h"
#include "rotate/band_rotation.h"
#include "rotate/rotation.h"
#include "rotate/row_kernel.h"
#include "rotate/turn.h"

namespace {

using Clock = std::chrono::steady_clock;

struct PhaseMark {
    Clock::time_point time;
    long minorFaults = 0;
};

PhaseMark markNow()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return PhaseMark{Clock::now(), usage.ru_minflt};
}

struct PhaseResult {
    const char* name = "";
    double seconds = 0.0;
    long minorFaults = 0;
};

PhaseResult between(const char* name, const PhaseMark& start, const PhaseMark& stop)
{
    return PhaseResult{name, std::chrono::duration<double>(stop.time - start.time).count(),
                       stop.minorFaults - start.minorFaults};
}

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void printTable(const std::vector<PhaseResult>& phases, const std::vector<PhaseResult>& extras)
{
    PhaseResult total{"total", 0.0, 0};
    for (const PhaseResult& phase : phases) {
        total.seconds += phase.seconds;
        total.minorFaults += phase.minorFaults;
    }
    std::printf("%-13s %10s %7s %12s\n", "phase", "seconds", "share", "minor-faults");
    auto line = [&total](const PhaseResult& phase) {
        std::printf("%-13s %10.4f %6.1f%% %12ld\n", phase.name, phase.seconds, 100.0 * phase.seconds / total.seconds,
                    phase.minorFaults);
    };
    for (const PhaseResult& phase : phases) {
        line(phase);
    }
    line(total);
    for (const PhaseResult& extra : extras) {
        line(extra);
    }
}

int profileLiteral(const veerix::Turn& turn, const veerix::SamplingSettings& settings, const char* input,
                   const char* output)
{
    using namespace veerix;
    using namespace veerix::reference;
    std::vector<PhaseResult> phases;
    Image source;
    Image canvas;
    const PhaseMark start = markNow();
    if (const LoadFailure failure = loadBitmap(input, source); failure != LoadFailure::None) {
        std::fprintf(stderr, "phase_profile: %s cannot be read (cause %d)\n", input, static_cast<int>(failure));
        return 1;
    }
    const PhaseMark loaded = markNow();
    if (rotateImageReference(turn, settings, source, canvas, [](std::int32_t, std::int32_t) { return true; }) !=
        SaveFailure::None) {
        std::fprintf(stderr, "phase_profile: the canvas cannot be made\n");
        return 1;
    }
    const PhaseMark rotated = markNow();
    if (const SaveFailure failure = saveBitmap(output, canvas); failure != SaveFailure::None) {
        std::fprintf(stderr, "phase_profile: %s cannot be written (cause %d)\n", output, static_cast<int>(failure));
        return 1;
    }
    const PhaseMark saved = markNow();
    const std::int32_t width = canvas.width();
    const std::int32_t height = canvas.height();
    source.release();
    canvas.release();
    const PhaseMark released = markNow();

    phases.push_back(between("load", start, loaded));
    phases.push_back(between("rotate", loaded, rotated));
    phases.push_back(between("save", rotated, saved));
    phases.push_back(between("release", saved, released));
    std::printf("# literal path: canvas %d x %d (%.1f MP), mode %d, peak RSS %.1f MiB\n", width, height,
                static_cast<double>(width) * height / 1e6, static_cast<int>(settings.mode), peakResidentMiB());
    printTable(phases, {});
    return 0;
}

int profileProduction(const veerix::Turn& turn, const veerix::SamplingSettings& settings, std::int32_t threads,
                      const char* input, const char* output)
{
    using namespace veerix;
    std::vector<PhaseResult> phases;
    // Held so that their release can be timed as a phase of its own.
    std::optional<BmpPixels> source;
    source.emplace();
    std::optional<RotationOutput> rotation;
    rotation.emplace();
    BandOptions options;
    // 0 as the command and the library resolve it; the engine itself takes
    // only a count.
    options.threads = workerThreads(threads, CallerWrites::Yes);
    if (const char* rows = std::getenv("PHASE_BAND_ROWS"); rows != nullptr) {
        options.bandRows = static_cast<std::int32_t>(std::strtol(rows, nullptr, 10));
    }
    if (const char* columns = std::getenv("PHASE_TILE_COLUMNS"); columns != nullptr) {
        options.tileColumns = static_cast<std::int32_t>(std::strtol(columns, nullptr, 10));
    }

    const PhaseMark start = markNow();
    if (const LoadFailure failure = loadBmpPixels(input, *source); failure != LoadFailure::None) {
        std::fprintf(stderr, "phase_profile: %s cannot be read (cause %d)\n", input, static_cast<int>(failure));
        return 1;
    }
    const PhaseMark loaded = markNow();
    if (rotation->prepare(turn, source->rows, settings, options) != SaveFailure::None) {
        std::fprintf(stderr, "phase_profile: the canvas cannot be made\n");
        return 1;
    }
    const PhaseMark prepared = markNow();
    if (const SaveFailure failure = rotation->open(output); failure != SaveFailure::None) {
        std::fprintf(stderr, "phase_profile: %s cannot be written (cause %d)\n", output, static_cast<int>(failure));
        return 1;
    }
    const PhaseMark opened = markNow();

    // The last band's progress report marks the end of rotate+write; what
    // follows until writeFile returns is the commit.
    Clock::duration inSink{};
    long sinkFaults = 0;
    const WriteWrapper timed = [&](const std::function<SaveFailure()>& write) {
        const PhaseMark before = markNow();
        const SaveFailure failure = write();
        const PhaseMark after = markNow();
        inSink += after.time - before.time;
        sinkFaults += after.minorFaults - before.minorFaults;
        return failure;
    };
    PhaseMark written = markNow();
    const ProgressReport marking = [&written](std::int32_t done, std::int32_t total) {
        if (done == total) {
            written = markNow();
        }
        return true;
    };
    if (const SaveFailure failure = rotation->writeFile(marking, timed); failure != SaveFailure::None) {
        std::fprintf(stderr, "phase_profile: %s cannot be written (cause %d)\n", output, static_cast<int>(failure));
        return 1;
    }
    const PhaseMark committed = markNow();

    // The same rotation again into a sink that keeps nothing: sampling alone.
    const ProgressReport quiet = [](std::int32_t, std::int32_t) { return true; };
#if defined(__x86_64__)
    const std::uint64_t tieGroupsBefore = rowKernelTieGroups();
#endif
    const PhaseMark discardStart = markNow();
    runBandRotation(
        rotation->rotation(), [](const std::uint8_t*, std::size_t) { return true; }, quiet);
    const PhaseMark discarded = markNow();

    const BandRotation& engine = rotation->rotation();
    const std::int32_t width = engine.plan().canvasWidth;
    const std::int32_t height = engine.plan().canvasHeight;
    const std::int32_t bandRows = engine.bandRows();
    const std::int32_t workers = engine.workers();
    const std::size_t slots = engine.bufferCount();
    // A quarter turn copies its pixels instead of sampling them with a kernel.
    const char* kernel = engine.copiesQuarterTurn() ? "quarter-turn copy, no" : rowKernelName(engine.kernel());
    const std::int32_t pieces = engine.piecesPerRow();
#if defined(__x86_64__)
    // Groups of four pixels near a tie, which the integer kernel sent to the
    // double path, in the sampling-only run.
    const unsigned long long tieGroups = rowKernelTieGroups() - tieGroupsBefore;
#else
    const unsigned long long tieGroups = 0;
#endif
    const PhaseMark releaseStart = markNow();
    rotation.reset();
    source.reset();
    const PhaseMark released = markNow();

    phases.push_back(between("load", start, loaded));
    phases.push_back(between("prepare", loaded, prepared));
    phases.push_back(between("open", prepared, opened));
    phases.push_back(between("rotate+write", opened, written));
    phases.push_back(between("commit", written, committed));
    phases.push_back(between("release", releaseStart, released));
    std::vector<PhaseResult> extras;
    extras.push_back(PhaseResult{"in-sink", std::chrono::duration<double>(inSink).count(), sinkFaults});
    extras.push_back(between("sample-only", discardStart, discarded));

    std::printf(
        "# canvas %d x %d (%.1f MP), mode %d, %d thread(s), %zu band buffer(s) of %d rows (a row in %d piece(s)), %s "
        "kernel, peak RSS %.1f MiB, %llu group(s) of 4 pixels near a tie sampled by doubles\n",
        width, height, static_cast<double>(width) * height / 1e6, static_cast<int>(settings.mode), workers, slots,
        bandRows, pieces, kernel, peakResidentMiB(), tieGroups);
    printTable(phases, extras);
    return 0;
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 4) {
        std::fprintf(stderr, "usage: phase_profile ANGLE IN.bmp OUT.bmp [-m.. -b(..) -d(..)]\n");
        return 2;
    }
    using namespace veerix;
    SamplingSettings settings;
    Colour background;
    Colour blend;
    if (parseOptions(argumentCount, arguments, settings.mode, background, blend).failure != OptionFailure::None) {
        return 2;
    }
    settings.background = pixelOf(background);
    settings.blend = pixelOf(blend);
    double degrees = 0.0;
    if (!parseAngle(arguments[1], degrees)) {
        std::fprintf(stderr, "phase_profile: the angle must be a finite number\n");
        return 2;
    }
    std::int32_t threads = 1;
    const char* threadsValue = nullptr;
    if (!threadsFromEnvironment(threads, threadsValue)) {
        std::fprintf(stderr, "phase_profile: VEERIX_THREADS must be a whole number from 0 to %d\n", kMaxThreads);
        return 2;
    }
    const Turn turn = turnFromDegrees(degrees);
    // VEERIX_LITERAL=1 times the literal path instead, for before-and-after profiles.
    const char* literal = std::getenv("VEERIX_LITERAL");
    if (literal != nullptr && literal[0] == '1') {
        return profileLiteral(turn, settings, arguments[2], arguments[3]);
    }
    return profileProduction(turn, settings, threads, arguments[2], arguments[3]);
}
