// phase_profile ANGLE IN.bmp OUT.bmp [-m.. -b(..) -d(..)]
//
// Does what one run of the command does, with the same arguments, and prints
// the wall time of each phase:
//   load     loadBitmap: read, check and transpose the file into columns
//   prepare  prepareRotation: plan the canvas, allocate it, build the spans
//   rotate   rotateImage: paint and sample every canvas pixel (this is where
//            the canvas pages are first touched, so their faults count here)
//   free-src releasePixels of the source
//   save     saveBitmap: transpose to rows, write, flush, rename into place
//   free-out releasePixels of the canvas
// with the minor page faults taken in each phase and the peak resident size.
// The progress stars are sent to /dev/null; the table goes to standard output.
// With VEERIX_LITERAL=1 in the environment the rotate phase runs the literal
// path (rotateImageReference) instead of the production one.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cli/angle.h"
#include "cli/options.h"
#include "bench/quiet_stdout.h"
#include "image/bmp.h"
#include "image/image.h"
#include "rotate/rotation.h"

namespace {

struct PhaseMark {
    std::chrono::steady_clock::time_point time;
    long minorFaults = 0;
};

PhaseMark markNow()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return PhaseMark{std::chrono::steady_clock::now(), usage.ru_minflt};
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

}  // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 4) {
        std::fprintf(stderr, "usage: phase_profile ANGLE IN.bmp OUT.bmp [-m.. -b(..) -d(..)]\n");
        return 2;
    }
    using namespace veerix;
    Image source;
    Image output;
    std::int32_t mode = 1;
    if (!parseOptions(argumentCount, arguments, mode, source.background, source.blend)) {
        return 2;
    }
    output.background = source.background;
    output.blend = source.blend;
    double degrees = 0.0;
    if (!parseAngle(arguments[1], degrees)) {
        std::fprintf(stderr, "phase_profile: the angle must be a finite number\n");
        return 2;
    }
    char errorText[255];

    PhaseResult phases[6];
    const PhaseMark start = markNow();
    if (loadBitmap(arguments[2], source, errorText) != 0) {
        std::fprintf(stderr, "phase_profile: %s: %s\n", arguments[2], errorText);
        return 1;
    }
    const PhaseMark loaded = markNow();
    RotationPlan plan;
    SpanTable spans;
    if (prepareRotation(turnFromDegrees(degrees), source, output, plan, spans, errorText) != 0) {
        std::fprintf(stderr, "phase_profile: %s\n", errorText);
        return 1;
    }
    const PhaseMark prepared = markNow();
    const int realStdout = veerix::bench::silenceStdout();
    // VEERIX_LITERAL=1 times the literal path instead, for before-and-after profiles.
    const char* literal = std::getenv("VEERIX_LITERAL");
    if (literal != nullptr && literal[0] == '1') {
        rotateImageReference(plan, spans, mode, source, output);
    } else {
        rotateImage(plan, spans, mode, source, output);
    }
    veerix::bench::restoreStdout(realStdout);
    releaseSpanTable(spans);
    const PhaseMark rotated = markNow();
    releasePixels(source);
    const PhaseMark sourceFreed = markNow();
    if (saveBitmap(arguments[3], output, errorText) != 0) {
        std::fprintf(stderr, "phase_profile: %s: %s\n", arguments[3], errorText);
        return 1;
    }
    const PhaseMark saved = markNow();
    const std::int64_t canvasPixels = std::int64_t{output.width} * output.height;
    releasePixels(output);
    const PhaseMark finished = markNow();

    phases[0] = between("load", start, loaded);
    phases[1] = between("prepare", loaded, prepared);
    phases[2] = between("rotate", prepared, rotated);
    phases[3] = between("free-src", rotated, sourceFreed);
    phases[4] = between("save", sourceFreed, saved);
    phases[5] = between("free-out", saved, finished);
    const PhaseResult total = between("total", start, finished);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("# canvas %d x %d (%.1f MP), mode %d, peak RSS %.1f MiB\n", output.width, output.height,
                static_cast<double>(canvasPixels) / 1e6, mode, static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf("%-9s %10s %7s %12s\n", "phase", "seconds", "share", "minor-faults");
    for (const PhaseResult& phase : phases) {
        std::printf("%-9s %10.4f %6.1f%% %12ld\n", phase.name, phase.seconds, 100.0 * phase.seconds / total.seconds,
                    phase.minorFaults);
    }
    std::printf("%-9s %10.4f %6.1f%% %12ld\n", total.name, total.seconds, 100.0, total.minorFaults);
    return 0;
}
