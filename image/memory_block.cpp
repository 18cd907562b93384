#include "image/memory_block.h"

#include <sys/mman.h>

#include <cstdlib>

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
    madvise(block, bytes, MADV_HUGEPAGE);  // a hint; failure costs only speed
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

}  // namespace veerix
