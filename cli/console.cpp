#include "cli/console.h"

#include <unistd.h>

#include <cstdarg>

#include "image/output_file.h"

namespace veerix {

namespace {

std::FILE* chosen = stdout;

}  // namespace

void chooseConsole(const char* outputPath)
{
    chosen = stdout;
    if (outputPath != nullptr && namesOpenFile(outputPath, STDOUT_FILENO)) {
        chosen = namesOpenFile(outputPath, STDERR_FILENO) ? nullptr : stderr;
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
