// Mapping an input through POSIX mmap, and the SIGBUS handler that keeps a
// file cut short under the mapping from ending the process.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "system/mapped_input.h"

namespace veerix {

namespace {

// What the handler reads: the range of the mapping held (0, 0 when none),
// the page size, and whether a page of it has been replaced by zeros. Set
// before the mapping is announced and cleared before it goes.
std::atomic<std::uintptr_t> mappedBegin{0};
std::atomic<std::uintptr_t> mappedEnd{0};
// A word rather than a bool: a byte's atomics are not lock-free everywhere
// (RISC-V makes them of a word's).
std::atomic<std::uintptr_t> mappedFaulted{0};
std::atomic<bool> handlerInstalled{false};  // not read by the handler
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free, "the signal handler needs lock-free state");
std::uintptr_t pageBytes = 4096;
constexpr std::uint64_t kLargePageBytes = std::uint64_t{2} << 20;
struct sigaction earlierAction {};

// A page of zeros at page, in place of what was mapped there. Where it can,
// the handler asks the kernel itself: a thread sanitizer's mmap would take
// the new page for a write racing with the other threads' reads of the old.
void* zeroPageAt(void* page)
{
#if VEERIX_HAVE_SYS_MMAP
    return reinterpret_cast<void*>(
        syscall(SYS_mmap, page, pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0));
#else
    return mmap(page, pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
#endif
}

// A page of zeros over the faulting page of the mapping: the read that
// faulted is made again on return and finds zeros. Only the system call
// that maps it is made here.
bool coverFault(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    if (at < mappedBegin.load() || at >= mappedEnd.load()) {
        return false;
    }
    if (zeroPageAt(reinterpret_cast<void*>(at & ~(pageBytes - 1))) == MAP_FAILED) {
        return false;
    }
    mappedFaulted.store(1);
    return true;
}

void onBusError(int signalNumber, siginfo_t* info, void* context)
{
    const int savedError = errno;
    // A code above 0 comes from the kernel, and si_addr is the faulting
    // address; a SIGBUS sent by kill carries none.
    if (info != nullptr && info->si_code > 0 && coverFault(info->si_addr)) {
        errno = savedError;
        return;
    }
    errno = savedError;
    if ((earlierAction.sa_flags & SA_SIGINFO) != 0 && earlierAction.sa_sigaction != nullptr) {
        earlierAction.sa_sigaction(signalNumber, info, context);
        return;
    }
    if (earlierAction.sa_handler != SIG_DFL && earlierAction.sa_handler != SIG_IGN) {
        earlierAction.sa_handler(signalNumber);
        return;
    }
    // The process dies of the signal, as it would have without us: the
    // fault cannot be ignored (the kernel forces it), and a signal sent is
    // raised again, to arrive once this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signalNumber, &fallback, nullptr);
    raise(signalNumber);
}

}  // namespace

MappedInput::~MappedInput()
{
    release();
}

bool MappedInput::map(int descriptor, std::uint64_t size)
{
    release();
    const std::uint64_t page = pageBytes;
    if (!handlerInstalled.load() || size == 0 || size > SIZE_MAX - 2 * page || mappedEnd.load() != 0) {
        return false;
    }
    const std::uint64_t fileBytes = (size + page - 1) / page * page;
    const auto reserved = static_cast<std::size_t>(fileBytes + page);
    // A file of 2 MiB or more starts on a 2 MiB boundary, where the kernel
    // can map the parts of it its cache holds in 2 MiB pieces with one
    // entry each: a quarter turn reads a few bytes of every source row for
    // each band, and such a walk over a 48 MP file took 4.4 ms against
    // 6.0 ms unaligned (the command at 90 degrees: 43.1 against 44.6 ms).
    // The addresses beside the reservation are given back at once.
    const std::uint64_t align = size >= kLargePageBytes ? std::max<std::uint64_t>(kLargePageBytes, page) : page;
    if (reserved > SIZE_MAX - align) {
        return false;
    }
    // The whole reservation first, then the file over its front: the page
    // after the file's last one stays anonymous, zeros that never fault.
    const auto span = static_cast<std::size_t>(reserved + align - page);
    auto* const area = static_cast<std::uint8_t*>(mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (area == MAP_FAILED) {
        return false;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::size_t head = static_cast<std::size_t>((align - start % align) % align);
    if (head > 0) {
        munmap(area, head);
    }
    if (span - head > reserved) {
        munmap(area + head + reserved, span - head - reserved);
    }
    void* block = area + head;
    if (mmap(block, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_FIXED, descriptor, 0) == MAP_FAILED) {
        munmap(block, reserved);
        return false;
    }
    bytes_ = static_cast<std::uint8_t*>(block);
    size_ = static_cast<std::size_t>(size);
    reserved_ = reserved;
    mappedFaulted.store(0);
    mappedBegin.store(reinterpret_cast<std::uintptr_t>(block));
    mappedEnd.store(reinterpret_cast<std::uintptr_t>(block) + static_cast<std::uintptr_t>(fileBytes));
    return true;
}

bool MappedInput::faulted() const
{
    return bytes_ != nullptr && mappedFaulted.load() != 0;
}

void MappedInput::release()
{
    if (bytes_ == nullptr) {
        return;
    }
    mappedEnd.store(0);
    mappedBegin.store(0);
    munmap(bytes_, reserved_);
    bytes_ = nullptr;
    size_ = 0;
    reserved_ = 0;
}

void installMappedInputFaultHandler()
{
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        pageBytes = static_cast<std::uintptr_t>(page);
    }
    // Whatever handles SIGBUS now is chained to; a second call while ours
    // is there changes nothing.
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) != 0) {
        return;
    }
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onBusError) {
        return;
    }
    earlierAction = current;
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, nullptr) == 0) {
        handlerInstalled.store(true);
    }
}

}  // namespace veerix
