// The layers' causes (LoadFailure, SaveFailure) as the public Cause, and
// back: LoadFailure k is Cause 100 + k and SaveFailure k is Cause 200 + k,
// which the static_asserts in api/causes.cpp hold to.
#pragma once

#include "veerix/types.hpp"

namespace veerix {

Cause causeOf(LoadFailure failure);
Cause causeOf(SaveFailure failure);

// The layer's cause behind a public one; None for a cause of another block.
LoadFailure loadFailureOf(Cause cause);
SaveFailure saveFailureOf(Cause cause);

}  // namespace veerix
