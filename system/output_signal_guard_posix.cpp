#include "system/output_signal_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "system/output_file.h"

namespace veerix {

void (*outputCommitBeganHook)() = nullptr;

namespace {

// The asynchronous signals whose default action ends the process and that
// users, shells, timers and resource limits send: POSIX's own, and SIGPOLL.
// Linux's SIGPWR, SIGSTKFLT and real-time signals end a process too, but
// nothing sends them to a command like this one unasked. SIGPIPE and SIGXFSZ
// are not among them: the command ignores them, so that the write
// fails and gives its report. The synchronous ones (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) come from a fault of this process, which no clean-up can
// be trusted to survive.
constexpr int kGuardedSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL};

// What a handler may do, by the state of the one guarded temporary file:
//   Idle      - there is none: the process dies of the signal;
//   Armed     - it exists: the handler removes it, then the process dies;
//   Busy      - a step is making or removing it: the handler notes the
//               signal (Signalled) and returns, and the step's end acts on it;
//   Signalled - a signal is noted already: the step's end acts on it;
//   Committed - the commit has begun: the run is done, and the signal is
//               held back (Deferred). A program that goes on to make another
//               output dies of it then; one that fails the commit, when it
//               fails;
//   Deferred  - a signal is held back already;
//   Dying     - a handler is ending the process: nothing more to do.
// A writing thread that finds Dying waits for the end without touching the
// file system: a rename or a copy now would change the output after the
// temporary file is gone.
enum GuardState : int { kIdle, kBusy, kSignalled, kArmed, kCommitted, kDeferred, kDying };

std::atomic<int> guardState{kIdle};
std::atomic<int> notedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free state");
int guardFolder = -1;
char guardName[PATH_MAX + 1];  // inside guardFolder, or a path where it is AT_FDCWD

sigset_t guardedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : kGuardedSignals) {
        sigaddset(&set, signalNumber);
    }
    return set;
}

// Makes the signal end the process with the default action once this thread
// lets it through: on return from the handler, or when the scope unblocks it.
void dieOf(int signalNumber)
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signalNumber, &standard, nullptr);
    raise(signalNumber);
}

[[noreturn]] void awaitTheEnd()
{
    for (;;) {
        pause();
    }
}

void onGuardedSignal(int signalNumber)
{
    const int savedErrno = errno;
    int state = guardState.load();
    for (;;) {
        if (state == kBusy || state == kCommitted) {
            notedSignal.store(signalNumber);
            if (guardState.compare_exchange_weak(state, state == kBusy ? kSignalled : kDeferred)) {
                break;
            }
            continue;
        }
        if (state == kIdle || state == kArmed) {
            if (guardState.compare_exchange_weak(state, kDying)) {
                if (state == kArmed) {
                    unlinkat(guardFolder, guardName, 0);
                }
                dieOf(signalNumber);
                break;
            }
            continue;
        }
        break;  // Signalled, Deferred, Dying
    }
    errno = savedErrno;
}

}  // namespace

OutputSignalGuard::OutputSignalGuard(Step step, bool ours) : step_(step)
{
    if (!ours) {
        return;
    }
    const sigset_t set = guardedSignals();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
    blocked_ = true;
    int expected = step == Step::Create ? kIdle : kArmed;
    const int to = step == Step::Commit ? kCommitted : kBusy;
    held_ = guardState.compare_exchange_strong(expected, to);
    if (!held_ && step == Step::Create && expected == kCommitted) {
        // An earlier output's run is done; this one is guarded now.
        held_ = guardState.compare_exchange_strong(expected, to);
    }
    if (!held_ && step == Step::Create && expected == kDeferred &&
        guardState.compare_exchange_strong(expected, kDying)) {
        // The signal held back since the earlier output's commit: there is
        // nothing to remove, and the process dies of it now.
        dieOf(notedSignal.load());
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    if (!held_ && expected == kDying) {
        awaitTheEnd();
    }
    release_ = step == Step::Commit ? kCommitted : kIdle;
}

void OutputSignalGuard::armed(int folder, const char* name)
{
    if (held_) {
        guardFolder = folder;
        std::memcpy(guardName, name, std::strlen(name) + 1);
        release_ = kArmed;
    }
}

void OutputSignalGuard::failed()
{
    release_ = kIdle;
}

OutputSignalGuard::~OutputSignalGuard()
{
    if (held_) {
        int expected = step_ == Step::Commit ? kCommitted : kBusy;
        const bool released = guardState.compare_exchange_strong(expected, release_);
        // A signal during a commit that succeeded stays held back; during any
        // other step, it takes effect now.
        if (!released && (expected == kSignalled || (expected == kDeferred && release_ == kIdle))) {
            // A signal came during the step: what the handler would have done.
            guardState.store(kDying);
            if (release_ == kArmed) {
                unlinkat(guardFolder, guardName, 0);
            }
            dieOf(notedSignal.load());
        }
    }
    if (!blocked_) {
        return;
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    if (held_ && guardState.load() == kDying) {
        awaitTheEnd();  // the signal is let through above; should it be delayed, nothing more happens here
    }
}

void installOutputSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onGuardedSignal;
    // One handler at a time per thread: a second signal finds the state the
    // first one left.
    action.sa_mask = guardedSignals();
    for (const int signalNumber : kGuardedSignals) {
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) != 0) {
            continue;
        }
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace veerix
