#include <pthread.h>

#include "system/cancellation.h"

namespace veerix {

void actOnCancellation()
{
    pthread_testcancel();
}

CancellationHold::CancellationHold() noexcept
{
    // Neither call can fail with the constants given.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state_);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type_);
}

CancellationHold::~CancellationHold()
{
    int ignored = 0;
    pthread_setcanceltype(type_, &ignored);
    pthread_setcancelstate(state_, &ignored);
}

// Asynchronous cancellation stays off inside the library, callbacks
// included: the library's code between them is no place for it.
CancellationHold::Opening::Opening(const CancellationHold& hold) noexcept
{
    int ignored = 0;
    pthread_setcancelstate(hold.state_, &ignored);
}

CancellationHold::Opening::~Opening()
{
    int ignored = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
}

}  // namespace veerix
