#include "cli/progress_bar.h"

// isatty and STDOUT_FILENO: POSIX, and MinGW-w64's <unistd.h> on Windows.
#include <unistd.h>

#include <cstdio>

#include "cli/console.h"

namespace veerix {

void showProgress(ProgressBar& bar, std::int32_t done, std::int32_t total)
{
    const std::int32_t target = starsDue(done, total);
    std::FILE* const console = consoleStream();
    const bool terminal = target > bar.starsPrinted && console != nullptr && isatty(fileno(console)) == 1;
    for (std::int32_t i = bar.starsPrinted; i < target; ++i) {
        consolePrint("*");
        if (terminal) {
            std::fflush(console);
        }
    }
    bar.starsPrinted = target;
}

}  // namespace veerix
