// Text between the program and Windows: the program keeps its paths and
// words in UTF-8, as on every other system; the wide (UTF-16) API takes and
// gives them. Windows builds only.
#pragma once

#include <string>

namespace veerix {

// The UTF-16 form of a UTF-8 path, ready for CreateFileW and the like: a
// path past MAX_PATH is made absolute and given the prefix \\?\ (or the
// prefix \\?\UNC\ for a \\server\share path), which lifts the limit.
// Empty when the text is not UTF-8.
std::wstring widePath(const char* utf8);

// The UTF-8 form of UTF-16 text (an unpaired surrogate becomes U+FFFD).
std::string utf8FromWide(const wchar_t* wide);

// The UTF-16 form of UTF-8 text; empty when it is not UTF-8.
std::wstring wideFromUtf8(const std::string& utf8);

}  // namespace veerix
