// Every report the command prints, and the one table that turns each cause a
// lower layer returns into its words.
#pragma once

#include <cstdint>

#include "cli/options.h"
#include "veerix/types.hpp"

namespace veerix {

// The reason line's text for each cause; each ends with " \n\r", like every
// reason the reader and writer give.
const char* loadFailureReason(LoadFailure failure);
const char* saveFailureReason(SaveFailure failure);

// The reason of a refused option word (the failures of one word).
const char* optionFailureReason(OptionFailure failure);

void printUsage();
// The four lines for a refused word: a blank line, the word, its reason and
// another blank line.
void printInvalidArgument(const char* word, const char* reason);
// The report of a refused option list: the word's report or the mode's.
void printOptionReport(const OptionOutcome& outcome);
// infoHeaderSize is what the file's header gives, named when that size is refused.
void printLoadReport(const char* path, LoadFailure failure, std::uint32_t infoHeaderSize = 0);
void printSaveReport(const char* path, SaveFailure failure);
void printAngleReport(const char* word);
// The output word looks like an option: the output file's name was left out.
void printMissingOutputReport(const char* word);
void printThreadsReport(const char* value);

}  // namespace veerix
