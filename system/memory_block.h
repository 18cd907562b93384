// Large blocks of pixel memory, straight from the kernel.
#pragma once

#include <cstddef>

namespace veerix {

// Blocks of at least 2 MiB are mapped, so that they can be backed by
// transparent huge pages and their untouched pages cost nothing; smaller ones
// come from malloc. nullptr when the memory cannot be had.
void* allocateBlock(std::size_t bytes);
void releaseBlock(void* block, std::size_t bytes);

// The block made larger (newBytes > oldBytes), its contents kept, possibly at
// another address; nullptr, with the old block still whole, when the memory
// cannot be had.
void* growBlock(void* block, std::size_t oldBytes, std::size_t newBytes);

}  // namespace veerix
