/*
 * Prints a row of stars on standard output, keeping the count already printed between calls so
 * each adds only those newly due.
 */
#include "rotate/progress.h"

#include <unistd.h>

#include <cstdio>

namespace veerix {

namespace {
bool progressInitialised = false;
std::int32_t starsPrinted = 0;
}  // namespace

void showProgress(std::int32_t done, std::int32_t total)
{
    if (!progressInitialised) {
        starsPrinted = 0;
        progressInitialised = true;
    }
    const std::int32_t target = starsDue(done, total);
    for (std::int32_t i = starsPrinted; i < target; ++i) {
        std::printf("*");
        // A terminal gets each star at once; other output keeps its buffering.
        if (isatty(STDOUT_FILENO)) {
            std::fflush(stdout);
        }
    }
    starsPrinted = target;
}

}  // namespace veerix
