// The system's side of reading an input: opening a path, reading and
// skipping bytes, and what the open file is. system/input_file_posix.cpp and
// system/input_file_windows.cpp implement it; the BMP reader above them is
// the same on every system. A descriptor is the C library's file number
// (POSIX open, or the Windows C runtime's _wopen).
#pragma once

#include <cstddef>
#include <cstdint>

#include "veerix/types.hpp"

namespace veerix {

// What identifies the contents of a regular file as it stood: a rewrite, a
// truncation or a replacement changes at least one field.
struct InputIdentity {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;          // seconds, or the system's own ticks
    std::uint64_t modifiedFraction = 0;  // nanoseconds where the system counts them apart
    std::uint64_t file = 0;              // inode, or the file index
    std::uint64_t volume = 0;            // device, or the volume serial number
    bool operator==(const InputIdentity&) const = default;
};

enum class InputKind {
    RegularFile,  // has a length to check the headers against
    Folder,
    Other,  // a pipe, a terminal, a device: read as far as the headers ask
};

struct InputStatus {
    InputKind kind = InputKind::Other;
    std::uint64_t remaining = 0;  // RegularFile: bytes from the current position to the end
    InputIdentity identity;
};

// LoadFailure::None and an open descriptor, read-only and binary; IsFolder,
// TooManyOpenFiles or CannotOpen otherwise.
LoadFailure openInputFile(const char* path, int& descriptor);
void closeInputFile(int descriptor);

LoadFailure inputStatus(int descriptor, InputStatus& status);

// Reads up to size bytes, as many as the source has (retrying interruptions
// and short reads); count says how many came.
LoadFailure readInput(int descriptor, void* target, std::size_t size, std::size_t& count);

// Moves size bytes forward without reading them; false where the source
// cannot seek (the caller then reads the bytes instead).
bool seekInputForward(int descriptor, std::uint64_t size);

}  // namespace veerix
