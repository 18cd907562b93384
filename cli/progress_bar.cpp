#include "cli/progress_bar.h"

// isatty and STDOUT_FILENO: POSIX, and MinGW-w64's <unistd.h> on Windows;
// MSVC has neither (_isatty and <io.h> there).
#include <unistd.h>

#include <cstdio>

namespace veerix {

void showProgress(ProgressBar& bar, std::int32_t done, std::int32_t total)
{
    const std::int32_t target = starsDue(done, total);
    const bool terminal = target > bar.starsPrinted && isatty(STDOUT_FILENO) == 1;
    for (std::int32_t i = bar.starsPrinted; i < target; ++i) {
        std::printf("*");
        if (terminal) {
            std::fflush(stdout);
        }
    }
    bar.starsPrinted = target;
}

}  // namespace veerix
