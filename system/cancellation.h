// A thread's cancellation (pthread_cancel) while it is inside one of the
// library's calls.
//
// The library releases descriptors by explicit calls, closes files and joins
// its workers in destructors, and commits an output in steps. A cancellation
// acting at one of its reads, writes, closes or joins would leak a
// descriptor, cut a step in half or, inside a destructor or beside a
// joinable worker, end the process (std::terminate). So a call holds
// cancellation back while it works, and lets a cancellation that has come act
// only where an exception may pass already: as the call begins and ends, and
// around the caller's own callbacks, which run with the caller's own state.
// Acting, glibc unwinds the thread as an exception (abi::__forced_unwind)
// that every frame above lets through. Windows has no such cancellation:
// there these do nothing (cancellation_windows.cpp).
#pragma once

namespace veerix {

// Acts on a cancellation that has come, where the thread's state allows it:
// the thread unwinds from here and ends as cancelled.
void actOnCancellation();

// For its lifetime the calling thread's cancellation is disabled (and
// deferred); then the caller's state and type come back, and nothing acts.
class CancellationHold {
public:
    CancellationHold() noexcept;
    ~CancellationHold();
    CancellationHold(const CancellationHold&) = delete;
    CancellationHold& operator=(const CancellationHold&) = delete;

    // For its lifetime, within a hold: the caller's state again (deferred),
    // for a callback of the caller's; then disabled again.
    class Opening {
    public:
        explicit Opening(const CancellationHold& hold) noexcept;
        ~Opening();
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;
    };

private:
    int state_ = 0;  // the caller's, to restore
    int type_ = 0;
};

}  // namespace veerix
