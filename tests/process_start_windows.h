// Starting a program on Windows for the tests (Windows builds only).
#pragma once

#include <windows.h>

#include <string>

namespace veerix::testing {

// CreateProcessW with inherited handles. Wine, loaded by many tests at once,
// now and then fails a start with ERROR_INTERNAL_ERROR before the program
// runs at all; such a start is tried again a moment later. Any other failure
// is final. The error code is GetLastError's. The child runs in
// workingDirectory, or in this process's folder when it is null.
bool startProcess(const std::wstring& program, std::wstring& commandLine, DWORD flags, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& process, DWORD& error, const wchar_t* workingDirectory = nullptr);

}  // namespace veerix::testing
