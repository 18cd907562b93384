#include "cli/driver.h"

#include <cstdint>

#include "api/causes.h"
#include "api/mapped_rotation.h"
#include "cli/angle.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/progress_bar.h"
#include "cli/reports.h"
#include "veerix/veerix.hpp"

namespace veerix {

int runVeerix(int argumentCount, const char* const* arguments)
{
    // Before the banner: when the picture goes to standard output, no text may.
    chooseConsole(argumentCount >= 4 ? arguments[3] : nullptr);
    // A fixed text of the command, like its usage text: the library's
    // version (veerix/version.h) moves on without it.
    consolePrint("Veerix v1.00 - turns 24-bit BMP pictures by any angle \n\r");
    if (argumentCount < 4) {
        consolePrint("\n\r");
        printUsage();
        return 1;
    }

    // "Veerix 30 in.bmp -m0" would otherwise write a file named -m0 and
    // call it success.
    if (isForgottenOutputName(arguments[3])) {
        printMissingOutputReport(arguments[3]);
        return 1;
    }
    Mode mode = Mode::Bilinear;
    Colour background;
    Colour blend;
    if (const OptionOutcome parsed = parseOptions(argumentCount, arguments, mode, background, blend);
        parsed.failure != OptionFailure::None) {
        printOptionReport(parsed);
        printUsage();
        return 1;
    }
    double degrees = 0.0;
    if (!parseAngle(arguments[1], degrees)) {
        printAngleReport(arguments[1]);
        return 1;
    }
    Settings settings{.mode = mode, .background = background, .blend = blend};
    const char* threadsValue = nullptr;
    if (!threadsFromEnvironment(settings.threads, threadsValue)) {
        printThreadsReport(threadsValue);
        return 1;
    }

    // Everything that can stop the rotation before its first row (the input,
    // the canvas, its memory and the output) is settled before the progress
    // line begins.
    bool started = false;
    ProgressBar bar;
    const Progress progress{
        .started =
            [&started](std::int32_t, std::int32_t) {
                started = true;
                consolePrint("Rotating ");
            },
        .advanced =
            [&bar](std::int32_t done, std::int32_t total) {
                showProgress(bar, done, total);
                return true;
            },
    };
    // A regular input is mapped rather than copied where the output allows it
    // (main installed the handler that this needs).
    const Result result = rotateMappedFile(degrees, arguments[2], arguments[3], settings, progress);
    if (started) {
        consolePrint("\n\r");
    }
    // The reports are written for the layers' causes.
    if (const LoadFailure failure = loadFailureOf(result.cause); failure != LoadFailure::None) {
        printLoadReport(arguments[2], failure, result.infoHeaderSize);
        return 1;
    }
    if (const SaveFailure failure = saveFailureOf(result.cause); failure != SaveFailure::None) {
        printSaveReport(arguments[3], failure);
        return 1;
    }
    // The words were checked above, so the library refuses none of them.
    return result.ok() ? 0 : 1;
}

}  // namespace veerix
