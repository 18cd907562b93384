#include "cli/console.h"

#include <cstdarg>

#include "system/output_file.h"

namespace veerix {

namespace {

std::FILE* chosen = stdout;

// The C runtime's numbers of the standard streams, the same on POSIX and
// Windows.
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

}  // namespace

void chooseConsole(const char* outputPath)
{
    chosen = stdout;
    if (outputPath != nullptr && namesOpenFile(outputPath, kStandardOutput)) {
        chosen = namesOpenFile(outputPath, kStandardError) ? nullptr : stderr;
    }
}

std::FILE* consoleStream()
{
    return chosen;
}

void consolePrint(const char* format, ...)
{
    if (chosen == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(chosen, format, arguments);
    va_end(arguments);
}

}  // namespace veerix
