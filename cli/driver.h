// One run of the command: banner, options, angle, load, rotate and save.
#pragma once

namespace veerix {

// Runs the command on its words (word 0 is the command's name) and returns
// the exit status: 0 once the output is written, 1 after any failure.
int runVeerix(int argumentCount, const char* const* arguments);

}  // namespace veerix
