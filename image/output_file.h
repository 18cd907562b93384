// An output file that appears whole or not at all.
//
// A regular file (or a path that does not exist yet) is written under a
// temporary name in the same directory and renamed over the path only once
// every byte, the flush and the close have succeeded; on failure the temporary
// file is removed and whatever stood at the path is left untouched. A path
// that names something else (a device, a pipe) is written directly, since
// renaming over it would replace the device rather than write to it.
#pragma once

#include <cstdio>
#include <string>

namespace veerix {

struct OutputFile {
    std::FILE* stream = nullptr;
    std::string finalPath;
    std::string temporaryPath;  // empty when writing directly
};

bool openOutputFile(const char* path, OutputFile& file);

// Flushes, closes and moves the file into place; on any failure it abandons
// the file and returns false.
bool commitOutputFile(OutputFile& file);

// Closes the stream and removes the temporary file.
void abandonOutputFile(OutputFile& file);

}  // namespace veerix
