// The signals that end the process while an output's temporary file exists:
// the handler removes that file first, and then the process dies of the same
// signal, as it would have without the handler. Used by output_file.cpp only.
//
// One temporary file at a time is guarded. Every step that makes, removes or
// commits it is an OutputSignalGuard scope: the guarded signals are blocked on
// the calling thread for the scope's lifetime, and a handler running on any
// other thread meanwhile never waits for the step. It only notes the signal,
// and the scope's end acts on it: the file is removed and the process dies of
// that signal. Once a commit has begun the run is done: a signal that arrives
// from then on is let go, and the process ends as the run's end says.
#pragma once

#include <signal.h>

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

    // Create: the file name (inside folder, or a path from the working folder
    // where folder is AT_FDCWD) exists now; from the scope's end a signal
    // removes it. The name is copied, and is shorter than PATH_MAX as every
    // name the system made a file under.
    void armed(int folder, const char* name);

    // Commit: the file could not be placed and has been removed; signals end
    // the process again.
    void failed();

private:
    Step step_;
    bool held_ = false;
    bool blocked_ = false;
    int release_ = 0;  // the state the scope's end leaves
    sigset_t saved_{};
};

}  // namespace veerix
