#include "cli/driver.h"

#include <cstdint>
#include <cstdio>

#include "cli/angle.h"
#include "cli/options.h"
#include "image/bmp.h"
#include "image/image.h"
#include "rotate/rotation.h"
#include "rotate/turn.h"

namespace veerix {

namespace {

constexpr double kVersion = 1.0;

void printLoadReport(const char* path, const char* errorText)
{
    std::printf("\n\r");
    std::printf("ERROR: Unable to load the input bitmap \"%s\" \n\r", path);
    std::printf("       %s \n\r", errorText);
    printUsage();
}

void printSaveReport(const char* path, const char* errorText)
{
    std::printf("\n\r");
    std::printf("ERROR: Unable to save the output bitmap \"%s\" \n\r", path);
    std::printf("       %s \n\r", errorText);
    printUsage();
}

}  // namespace

void printUsage()
{
    std::printf("USAGE: Veerix [Angle] [Input.bmp] [Output.bmp] [Options] \n\r");
    std::printf(" [Angle]      : degrees counter-clockwise, i.e. 34.52 or -256 \n\r");
    std::printf(" [Input.bmp]  :\tThe input bitmap, hopefully in 24-bit RGB format. \n\r");
    std::printf(" [Output.bmp] : The output bitmap, which is output in 24-bit RGB format. \n\r");
    std::printf(" [Options]    : See below, eh? \n\r");
    std::printf("\n\r");
    std::printf("OPTIONS: All you'll ever need to know. \n\r");
    std::printf(" -m[0,1,2,3]  : Anti-aliasing mode \n\r");
    std::printf("                0 = No anti-aliasing. \n\r");
    std::printf("                1 = Anti-alias all pixels. This is the default mode. \n\r");
    std::printf("                2 = Anti-alias all pixels, substituting the blend color for\n\r");
    std::printf("                    the background color in pixels where the background \n\r");
    std::printf("                    color would included in the anti-aliasing. \n\r");
    std::printf("                3 = Anti-alias all pixels except those that would be \n\r");
    std::printf("                    anti-aliased with the background color. \n\r");
    std::printf(" -b(r,g,b)    : Background color. For use with all modes. If not specified for \n\r");
    std::printf("                mode 0 or 1, black (0,0,0) will be used. \n\r");
    std::printf(" -d(r,g,b)    : Blend color. For use with mode 2. \n\r");
}

int runVeerix(int argumentCount, const char* const* arguments)
{
    std::printf("Veerix v%.2f - turns 24-bit BMP pictures by any angle \n\r", kVersion);
    if (argumentCount < 4) {
        std::printf("\n\r");
        printUsage();
        return 1;
    }

    Image source;
    Image output;
    std::int32_t mode = 1;
    char errorText[255];
    if (!parseOptions(argumentCount, arguments, mode, source.background, source.blend)) {
        printUsage();
        return 1;
    }
    output.background = source.background;
    output.blend = source.blend;

    // A word without a number at its start, inf, nan and words that overflow
    // a double give no angle; every finite angle turns.
    double degrees = 0.0;
    if (!parseAngle(arguments[1], degrees)) {
        std::printf("\n\r");
        std::printf("ERROR: Invalid angle \"%s\" \n\r", arguments[1]);
        std::printf("       The angle must be a finite number of degrees. \n\r");
        std::printf("\n\r");
        printUsage();
        return 1;
    }

    if (loadBitmap(arguments[2], source, errorText) != 0) {
        printLoadReport(arguments[2], errorText);
        return 1;
    }

    // Everything that can make the rotation fail is settled before the
    // progress line begins.
    RotationPlan plan;
    SpanTable spans;
    if (prepareRotation(turnFromDegrees(degrees), source, output, plan, spans, errorText) != 0) {
        releasePixels(source);
        printSaveReport(arguments[3], errorText);
        return 1;
    }
    std::printf("Rotating ");
    rotateImage(plan, spans, mode, source, output);
    std::printf("\n\r");
    releaseSpanTable(spans);
    // The source is done with; releasing it now lowers the peak while saving.
    releasePixels(source);

    const int saved = saveBitmap(arguments[3], output, errorText);
    releasePixels(output);
    if (saved != 0) {
        printSaveReport(arguments[3], errorText);
        return 1;
    }
    return 0;
}

}  // namespace veerix
