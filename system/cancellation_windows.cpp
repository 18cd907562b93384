// Windows threads have no cancellation that unwinds them: nothing to hold.
#include "system/cancellation.h"

namespace veerix {

void actOnCancellation() {}

CancellationHold::CancellationHold() noexcept = default;

CancellationHold::~CancellationHold() = default;

CancellationHold::Opening::Opening(const CancellationHold&) noexcept {}

CancellationHold::Opening::~Opening() = default;

}  // namespace veerix
