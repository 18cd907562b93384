#include <csignal>

#include "cli/driver.h"

int main(int argc, char** argv)
{
    // A reader that goes away, or a file-size limit, must end in a save report
    // and a removed temporary file, not in a killed process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return veerix::runVeerix(argc, argv);
}
