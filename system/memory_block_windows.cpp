// Large blocks of pixel memory on Windows, from VirtualAlloc: whole pages,
// zeroed by the system and backed by memory only once touched; smaller
// blocks come from malloc.
//
// Windows has no mremap, so a large block reserves twice its address space
// and commits only what was asked: a pipe's rows, which grow a little at a
// time, then grow in place, and a copy happens only each time the size
// doubles. Reserved space costs no memory.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/memory_block.h"

namespace veerix {

namespace {

constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 21;

std::size_t pageSize()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

std::size_t wholePages(std::size_t bytes)
{
    const std::size_t page = pageSize();
    return (bytes + page - 1) / page * page;
}

void* reserveAndCommit(std::size_t bytes)
{
    const std::size_t committed = wholePages(bytes);
    const std::size_t reserved = committed <= SIZE_MAX / 2 ? committed * 2 : committed;
    void* block = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
    if (block == nullptr) {
        block = VirtualAlloc(nullptr, committed, MEM_RESERVE, PAGE_NOACCESS);
    }
    if (block == nullptr) {
        return nullptr;
    }
    if (VirtualAlloc(block, committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    return block;
}

// Commits the pages from oldBytes up to newBytes, if the block's own
// reservation reaches that far.
bool growInPlace(void* block, std::size_t oldBytes, std::size_t newBytes)
{
    const std::size_t committed = wholePages(oldBytes);
    const std::size_t wanted = wholePages(newBytes);
    if (wanted <= committed) {
        return true;
    }
    char* const end = static_cast<char*>(block) + committed;
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(end, &region, sizeof region) != sizeof region || region.AllocationBase != block ||
        region.State != MEM_RESERVE || region.RegionSize < wanted - committed) {
        return false;
    }
    return VirtualAlloc(end, wanted - committed, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

}  // namespace

void* allocateBlock(std::size_t bytes)
{
    if (bytes < kMappedBlockBytes) {
        return std::malloc(bytes == 0 ? 1 : bytes);
    }
    return reserveAndCommit(bytes);
}

void releaseBlock(void* block, std::size_t bytes)
{
    if (block == nullptr) {
        return;
    }
    if (bytes < kMappedBlockBytes) {
        std::free(block);
    } else {
        VirtualFree(block, 0, MEM_RELEASE);  // the whole reservation
    }
}

void* growBlock(void* block, std::size_t oldBytes, std::size_t newBytes)
{
    if (newBytes < kMappedBlockBytes) {
        return std::realloc(block, newBytes);
    }
    if (oldBytes >= kMappedBlockBytes && growInPlace(block, oldBytes, newBytes)) {
        return block;
    }
    void* grown = allocateBlock(newBytes);
    if (grown != nullptr) {
        std::memcpy(grown, block, oldBytes);
        releaseBlock(block, oldBytes);
    }
    return grown;
}

}  // namespace veerix
