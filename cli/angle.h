// The angle word: degrees counter-clockwise.
#pragma once

namespace veerix {

// Reads the word as far as it is a number ("30deg" is 30). False when no
// number starts the word, or when the number is not finite.
bool parseAngle(const char* word, double& degrees);

}  // namespace veerix
