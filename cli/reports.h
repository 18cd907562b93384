// Every report the command prints, and the one table that turns each cause a
// lower layer returns into its words.
#pragma once

#include <cstdint>

#include "image/failures.h"

namespace veerix {

// The reason line's text for each cause; each ends with " \n\r", like every
// reason the reader and writer give.
const char* loadFailureReason(LoadFailure failure);
const char* saveFailureReason(SaveFailure failure);

void printUsage();
// infoHeaderSize is what the file's header gives, named when that size is refused.
void printLoadReport(const char* path, LoadFailure failure, std::uint32_t infoHeaderSize = 0);
void printSaveReport(const char* path, SaveFailure failure);
void printAngleReport(const char* word);
// The output word looks like an option: the output file's name was left out.
void printMissingOutputReport(const char* word);
void printThreadsReport(const char* value);

}  // namespace veerix
