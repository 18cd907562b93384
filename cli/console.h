// Where the command's own text goes (the banner, the progress line, the
// reports and the usage text): standard output, unless the picture is being
// written there. Then it goes to standard error, so that the picture arrives
// whole; and where standard error is that same file too, it is dropped.
#pragma once

#include <cstdio>

namespace veerix {

// Chooses once, before anything is printed: outputPath is the output word,
// or null when there is none.
void chooseConsole(const char* outputPath);

// The chosen stream; null when the text is dropped.
std::FILE* consoleStream();

// printf to the chosen stream; nothing when the text is dropped.
void consolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace veerix
