// Windows keeps reading its inputs: a view of a file that shrinks raises an
// exception no handler here is set up to take.
#include "system/mapped_input.h"

namespace veerix {

MappedInput::~MappedInput() = default;

bool MappedInput::map(int, std::uint64_t)
{
    return false;
}

bool MappedInput::faulted() const
{
    return false;
}

void MappedInput::release() {}

void installMappedInputFaultHandler() {}

}  // namespace veerix
