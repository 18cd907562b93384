// The signals (POSIX) or console events (Windows: Ctrl-C, Ctrl-Break, the
// console closed, log-off, shutdown) that end the process while an output's
// temporary file exists: the handler removes that file first, and then the
// process ends as it would have without the handler. Each system implements
// it (output_signal_guard_posix.cpp, output_signal_guard_windows.cpp), with
// the states its handler needs; the temporary file uses it.
//
// One temporary file at a time is guarded. Every step that makes, removes or
// commits it is an OutputSignalGuard scope, and a handler never acts on a
// step half done:
// - POSIX runs a signal's handler on whichever thread it lands. The scope
//   blocks the guarded signals on the calling thread, and a handler running
//   on another thread meanwhile never waits for the step: it only notes the
//   signal, and the scope's end acts on it, removing the file before the
//   process dies of that signal.
// - Windows runs the console handler on a thread of its own, and ends the
//   process when it returns. The handler waits for the step, then removes
//   the file and ends the process; a step that finds the handler at work
//   waits for that end, so that nothing is moved after the file is gone.
// Once a commit has begun the run is done: an event that arrives from then on
// is held back, and the process ends as the run's end says.
#pragma once

#include "system/temporary_file.h"

namespace veerix {

class OutputSignalGuard {
public:
    enum class Step {
        Create,  // making the temporary file: armed() once it exists
        Remove,  // removing it
        Commit,  // renaming or copying it into place: failed() if it was not placed
    };

    // ours: the file is the guarded one (always so for Create); a scope
    // for another one changes nothing.
    OutputSignalGuard(Step step, bool ours);
    ~OutputSignalGuard();
    OutputSignalGuard(const OutputSignalGuard&) = delete;
    OutputSignalGuard& operator=(const OutputSignalGuard&) = delete;
    OutputSignalGuard(OutputSignalGuard&&) = delete;
    OutputSignalGuard& operator=(OutputSignalGuard&&) = delete;

    // False when the step is not the guarded file's (another output is the
    // one guarded, or none was): the scope then changes nothing.
    bool held() const { return held_; }

    // Create: the file exists now, named by file (inside target's folder, or
    // through the folder's path where it could not be opened); from the
    // scope's end an event removes it. The folder stays open as long as the
    // file is guarded; a name is copied, shorter than PATH_MAX as every name
    // the system made a file under.
    void armed(const OutputTarget& target, const TemporaryFile& file);

    // Commit: the file could not be placed and has been removed; events end
    // the process again.
    void failed();

private:
    Step step_;
    bool held_ = false;
    int release_ = 0;  // the state the scope's end leaves
    // POSIX: the guarded signals (one bit each, in the handler's order) that
    // the scope blocked and its end lets through again. Windows blocks none.
    unsigned blocked_ = 0;
};

}  // namespace veerix
