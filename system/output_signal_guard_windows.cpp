// The console events that end the process while an output's temporary file
// exists (Ctrl-C, Ctrl-Break, the console closed, log-off, shutdown). The
// system runs the console control handler on a thread of its own while the
// writing thread goes on, and ends the process when the handler returns.
#include "system/output_signal_guard.h"

#include <atomic>
#include <cstring>
#include <string>

#include "system/output_file.h"
#include "system/output_windows.h"
#include "system/wide_text_windows.h"

namespace veerix {

namespace {

// What the handler may do, by the state of the one guarded temporary file:
//   Idle      - there is none: the process ends;
//   Busy      - a step is making or removing it: the handler waits for the
//               step to end, since the process ends when it returns;
//   Armed     - it exists: the handler removes it, then ends the process;
//   Dying     - a handler is removing it;
//   Dead      - it is gone, and the process is ending: a writing thread that
//               finds Dying or Dead waits for that end, so that no move
//               happens after the temporary file is gone;
//   Committed - the move into place has begun and, once it has succeeded,
//               the rest of the run: the run is done, and the handler holds
//               the event back (deferredEvent) instead, so that the exit
//               status says the picture is in place. The next output's
//               create starts from here again.
// POSIX's handler cannot wait for the writing thread, which it may have
// interrupted, so it notes a signal for the step's end to act on; here the
// handler waits instead, and needs no such state.
enum GuardState : int { kIdle, kBusy, kArmed, kDying, kDead, kCommitted };

std::atomic<int> guardState{kIdle};
std::atomic<bool> deferredEvent{false};
wchar_t guardPath[kMaxWidePath];

constexpr UINT kControlExitStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

BOOL WINAPI removeOnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    int state = guardState.load();
    for (;;) {
        if (state == kCommitted) {
            deferredEvent.store(true);
            if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
                return TRUE;  // the run goes on to its end
            }
            // The system ends the process when this returns, so it returns
            // only after the commit: the run's own exit (0 once the picture
            // is in place) usually comes first. A failed commit, or another
            // output's create, leaves Committed: handled as if the event came
            // now, so that a temporary file made meanwhile is removed too.
            while ((state = guardState.load()) == kCommitted) {
                Sleep(1);
            }
            continue;
        }
        if (state == kBusy || state == kDying) {
            Sleep(0);  // the writer or another handler finishes a step
            state = guardState.load();
            continue;
        }
        if (state == kDead) {
            break;
        }
        if (guardState.compare_exchange_weak(state, kDying)) {
            if (state == kArmed) {
                DeleteFileW(guardPath);
            }
            guardState.store(kDead);
            break;
        }
    }
    // At once, like a death by signal: no exit handlers run on the writing
    // thread's half-done state, no buffers are flushed.
    TerminateProcess(GetCurrentProcess(), kControlExitStatus);
    return TRUE;
}

// Ends the process as a held-back console event would have.
void endOfDeferredEvent()
{
    if (deferredEvent.load()) {
        TerminateProcess(GetCurrentProcess(), kControlExitStatus);
    }
}

}  // namespace

OutputSignalGuard::OutputSignalGuard(Step step, bool ours) : step_(step)
{
    if (!ours) {
        return;
    }
    release_ = step == Step::Commit ? kCommitted : kIdle;
    if (step == Step::Create) {
        endOfDeferredEvent();  // an earlier run was done; this output is another
    }
    int expected = step == Step::Create ? kIdle : kArmed;
    const int to = step == Step::Commit ? kCommitted : kBusy;
    held_ = guardState.compare_exchange_strong(expected, to);
    if (!held_ && step == Step::Create && expected == kCommitted) {
        // An earlier output's run is done; this one is guarded now.
        held_ = guardState.compare_exchange_strong(expected, to);
    }
    if (!held_ && (expected == kDying || expected == kDead)) {
        // A handler has taken over: the process is about to end.
        for (;;) {
            Sleep(INFINITE);
        }
    }
}

void OutputSignalGuard::armed(const OutputTarget& /*target*/, const TemporaryFile& file)
{
    const std::wstring path = widePath(file.path.c_str());
    if (held_ && !path.empty() && path.size() < kMaxWidePath) {
        std::memcpy(guardPath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        release_ = kArmed;
    }
}

void OutputSignalGuard::failed()
{
    release_ = kIdle;
}

OutputSignalGuard::~OutputSignalGuard()
{
    if (!held_) {
        return;
    }
    // A handler waits for the step (Busy) or holds its event back
    // (Committed): nothing else moves the state meanwhile.
    guardState.store(release_);
    if (step_ == Step::Commit && release_ == kIdle) {
        endOfDeferredEvent();  // the picture is not in place: the event ends the run after all
    }
}

void installOutputSignalHandlers()
{
    SetConsoleCtrlHandler(removeOnConsoleEvent, TRUE);
}

}  // namespace veerix
