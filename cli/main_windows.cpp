// The command's start on Windows. The words come as UTF-16 (wmain) and are
// handed on as UTF-8, the form the rest of the program uses on every system;
// the file layer turns paths back into UTF-16 for the wide API.
//
// MinGW-w64, the one Windows compiler the build supports, calls wmain with
// -municode (CMakeLists.txt passes it).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "system/output_file.h"
#include "system/wide_text_windows.h"

int wmain(int argc, wchar_t** argv)
{
    // Text mode would turn each "\n" into "\r\n"; the reports' bytes are the
    // same as on every other system. Standard error too, which takes the text when the picture goes to
    // standard output.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // No SIGPIPE or SIGXFSZ here: a write to a closed pipe or past a limit
    // fails with an error code, which becomes the save report.
    veerix::installOutputSignalHandlers();
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        words.push_back(veerix::utf8FromWide(argv[i]));
    }
    std::vector<const char*> arguments;
    arguments.reserve(words.size() + 1);
    for (const std::string& word : words) {
        arguments.push_back(word.c_str());
    }
    arguments.push_back(nullptr);
    return veerix::runVeerix(argc, arguments.data());
}
