// An output file that appears whole or not at all.
//
// A regular file (or a path that does not exist yet) is written under a
// temporary name in the same directory and renamed over the path only once
// every byte and the close have succeeded; on failure the temporary file is
// removed and whatever stood at the path is left untouched. A path that names
// something else (a device, a pipe) is written directly, since renaming over
// it would replace the device rather than write to it.
#pragma once

#include <cstddef>
#include <string>

#include "image/failures.h"

namespace veerix {

struct OutputFile {
    int descriptor = -1;
    std::string finalPath;      // where the picture ends up (a link's target, resolved)
    std::string temporaryPath;  // empty when writing directly
};

// Opens the output before any pixel work, so that a path that cannot be
// written is reported at once. SaveFailure::None on success.
SaveFailure openOutputFile(const char* path, OutputFile& file);

// Writes all of bytes (retrying short writes and interruptions).
SaveFailure writeOutputFile(OutputFile& file, const void* bytes, std::size_t size);

// Closes the file and moves it into place; on any failure it abandons the
// file first.
SaveFailure commitOutputFile(OutputFile& file);

// Closes the file and removes the temporary file; safe to call twice.
void abandonOutputFile(OutputFile& file);

}  // namespace veerix
