// Standard output pointed at /dev/null while the engine prints its progress
// stars, and back afterwards, for the measuring tools.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace veerix::bench {

// Returns the descriptor of the real standard output, for restoreStdout.
inline int silenceStdout()
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return saved;
}

inline void restoreStdout(int saved)
{
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
}

}  // namespace veerix::bench
