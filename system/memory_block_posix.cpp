#include "system/memory_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace veerix {

namespace {
constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 21;
}  // namespace

void* allocateBlock(std::size_t bytes)
{
    if (bytes < kMappedBlockBytes) {
        return std::malloc(bytes == 0 ? 1 : bytes);
    }
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return nullptr;
    }
#if VEERIX_HAVE_MREMAP
    madvise(block, bytes, MADV_HUGEPAGE);  // a hint, Linux's; failure costs only speed
#endif
    return block;
}

void releaseBlock(void* block, std::size_t bytes)
{
    if (block == nullptr) {
        return;
    }
    if (bytes < kMappedBlockBytes) {
        std::free(block);
    } else {
        munmap(block, bytes);
    }
}

void* growBlock(void* block, std::size_t oldBytes, std::size_t newBytes)
{
    if (newBytes < kMappedBlockBytes) {
        return std::realloc(block, newBytes);
    }
#if VEERIX_HAVE_MREMAP
    if (oldBytes >= kMappedBlockBytes) {
        // The kernel moves the pages, not their bytes. Elsewhere they are
        // copied into a new mapping, below.
        void* grown = mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE);
        return grown == MAP_FAILED ? nullptr : grown;
    }
#endif
    void* grown = allocateBlock(newBytes);
    if (grown != nullptr) {
        std::memcpy(grown, block, oldBytes);
        releaseBlock(block, oldBytes);
    }
    return grown;
}

}  // namespace veerix
