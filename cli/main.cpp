#include <csignal>

#include "cli/driver.h"
#include "system/mapped_input.h"
#include "system/output_file.h"

int main(int argc, char** argv)
{
    // A reader that goes away, or a file-size limit, must end in a save report
    // and a removed temporary file, not in a killed process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Here, before anything else runs and before any thread exists: the
    // dispositions are the process's, and the library leaves them alone for
    // the programs and tests that use it.
    veerix::installOutputSignalHandlers();
    // A mapped input that is cut short while it is read must end in a report,
    // not in SIGBUS.
    veerix::installMappedInputFaultHandler();
    return veerix::runVeerix(argc, argv);
}
