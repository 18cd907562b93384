#include "cli/progress_bar.h"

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
