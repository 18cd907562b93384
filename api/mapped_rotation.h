// A call of the command's own, beside the public ones and not exported from
// the shared library: the library maps nothing and installs no handler, so
// only a program that has installed the mapped input's fault handler
// (system/mapped_input.h) gains anything from it.
#pragma once

#include "veerix/veerix.hpp"

namespace veerix {

// rotateFile, with the same checks, causes and reports in the same order,
// but a regular input file is read through a mapping of it rather than
// copied, where that is safe: only when the output goes through a temporary
// file renamed at the end, and is not the input itself. There a file cut
// short or changed while it is read (a page that faults reads zeros) is
// still refused before the commit, the old output kept: ChangedWhileReading
// when the file changed, ReadError when a page could not be read. Every
// other output is written from the input read as rotateFile reads it, since
// its first bytes are out before such a last look. Without the handler, or
// where the system maps nothing (Windows), it is rotateFile.
Result rotateMappedFile(double degrees, const char* input, const char* output, const Settings& settings = {},
                        const Progress& progress = {});

}  // namespace veerix
