#include "cli/driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cli/angle.h"
#include "cli/options.h"
#include "cli/processor_count.h"
#include "cli/progress_bar.h"
#include "cli/reports.h"
#include "cli/version.h"
#include "image/bmp_format.h"
#include "image/output_file.h"
#include "image/pixel_rows.h"
#include "rotate/band_rotation.h"

namespace veerix {

namespace {

// VEERIX_THREADS: unset is one thread, 0 is one per processor.
bool threadsFromEnvironment(std::int32_t& threads, const char*& value)
{
    value = std::getenv("VEERIX_THREADS");
    if (value == nullptr) {
        threads = 1;
        return true;
    }
    if (!parseThreadCount(value, threads)) {
        return false;
    }
    if (threads == 0) {
        threads = usableProcessorCount();
    }
    return true;
}

}  // namespace

int runVeerix(int argumentCount, const char* const* arguments)
{
    std::printf("Veerix v%.2f - turns 24-bit BMP pictures by any angle \n\r", kVersion);
    if (argumentCount < 4) {
        std::printf("\n\r");
        printUsage();
        return 1;
    }

    SamplingSettings settings;
    if (!parseOptions(argumentCount, arguments, settings.mode, settings.background, settings.blend)) {
        printUsage();
        return 1;
    }
    double degrees = 0.0;
    if (!parseAngle(arguments[1], degrees)) {
        printAngleReport(arguments[1]);
        return 1;
    }
    BandOptions options;
    const char* threadsValue = nullptr;
    if (!threadsFromEnvironment(options.threads, threadsValue)) {
        printThreadsReport(threadsValue);
        return 1;
    }

    BmpPixels source;
    if (const LoadFailure failure = loadBmpPixels(arguments[2], source); failure != LoadFailure::None) {
        printLoadReport(arguments[2], failure);
        return 1;
    }

    // Everything that can stop the rotation before its first row is settled
    // before the progress line begins: the canvas, its memory and the output.
    BandRotation rotation;
    if (const SaveFailure failure =
            prepareBandRotation(turnFromDegrees(degrees), source.rows, settings, options, rotation);
        failure != SaveFailure::None) {
        printSaveReport(arguments[3], failure);
        return 1;
    }
    OutputFile file;
    if (const SaveFailure failure = openOutputFile(arguments[3], file); failure != SaveFailure::None) {
        printSaveReport(arguments[3], failure);
        return 1;
    }

    std::printf("Rotating ");
    SaveFailure failure = SaveFailure::None;
    const BandSink write = [&file, &failure](const std::uint8_t* bytes, std::size_t size) {
        failure = writeOutputFile(file, bytes, size);
        return failure == SaveFailure::None;
    };
    unsigned char header[kBmpHeaderBytes];
    encodeBmpHeaders(rotation.plan.canvasWidth, rotation.plan.canvasHeight, header);
    ProgressBar bar;
    if (write(header, kBmpHeaderBytes)) {
        runBandRotation(rotation, write,
                        [&bar](std::int32_t done, std::int32_t total) { showProgress(bar, done, total); });
    }
    std::printf("\n\r");
    if (failure == SaveFailure::None) {
        failure = commitOutputFile(file);
    } else {
        abandonOutputFile(file);
    }
    if (failure != SaveFailure::None) {
        printSaveReport(arguments[3], failure);
        return 1;
    }
    return 0;
}

}  // namespace veerix
