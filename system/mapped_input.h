// A regular input file's bytes seen through a read-only mapping, for the
// command: no copy into fresh memory, whose first touch costs a zeroed page
// each. system/mapped_input_posix.cpp and system/mapped_input_windows.cpp
// implement it; Windows maps nothing, and its inputs are read as before.
//
// A mapped file that is cut short, or whose device fails, answers a read of
// a page it no longer has with SIGBUS. The command installs a handler for it
// (installMappedInputFaultHandler) that puts a page of zeros there and notes
// the fault, so that the process goes on and a last look before the output
// is committed can refuse the run. Without that handler nothing is mapped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veerix {

// One mapping at a time, which the handler knows of while it is held.
class MappedInput {
public:
    MappedInput() = default;
    ~MappedInput();
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;
    MappedInput(MappedInput&&) = delete;
    MappedInput& operator=(MappedInput&&) = delete;

    // Maps the size bytes of the regular file open at descriptor, followed
    // by at least a page of zeros (so that a 4-byte load of the last pixel
    // stays inside). False, with nothing held, where the system has no such
    // mapping, no fault handler is installed, another mapping is held, the
    // file is empty or the mapping fails: the caller then reads the file.
    bool map(int descriptor, std::uint64_t size);

    const std::uint8_t* bytes() const { return bytes_; }
    std::size_t size() const { return size_; }
    // Whether a page could not be read since map, and reads zeros now.
    bool faulted() const;

private:
    void release();

    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;  // the bytes of the whole reservation, the zero pages after the file included
};

// Makes SIGBUS on a page of the mapping held then read zeros instead of
// ending the process; any other SIGBUS goes to the handler installed before
// (or, where there was none, ends the process as the signal would have).
// Call it at the start of the program, before any thread is started; a
// later call puts it back over a handler installed since, which it then
// chains to.
void installMappedInputFaultHandler();

}  // namespace veerix
