// The angle word: degrees counter-clockwise.
#pragma once

namespace veerix {

// Reads the word as far as it is a number (strtod's reading: leading blanks
// are skipped and whatever follows the number is ignored, so "30deg" is 30).
// Returns false, and the angle is refused, when the word does not start with
// a number ("", "abc", "in.bmp", "-h") or the number is not finite ("inf",
// "nan", "1e999"). degrees is only meaningful when it returns true.
bool parseAngle(const char* word, double& degrees);

}  // namespace veerix
