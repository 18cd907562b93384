// An output file that appears whole or not at all, wherever the system lets
// it; and otherwise written the way a plain create-or-truncate write would be.
//
// How a path is written (OutputKind):
// - Replace: a regular file, or a name that does not exist yet, is written
//   under a hidden temporary name in the same folder
//   (".<name>.Veerix-partial-XXXXXX") and renamed over the name once every
//   byte and the close have succeeded. A failure, or a signal that ends the
//   process (once the handlers are installed), removes the temporary file and
//   leaves whatever stood at the path untouched. When the rename itself is
//   refused (a bind-mounted file, an append-only folder we could not see), the
//   finished temporary file is copied into the file and then removed. Once
//   the commit (the rename, or that copy) has begun, the run is done: a signal
//   that arrives from then on no longer ends the process, so that its exit
//   status tells the truth about what is at the path.
// - InPlace: a regular file that can be written but not replaced (its folder
//   is not writable or is append-only, or a temporary file cannot be given the
//   file's owner, mode, ACL or extended attributes) is written directly. A
//   folder out of space, inodes or quota is not such a case: the open fails
//   with NoSpace and the old file stays. Its old bytes stay until the
//   first bytes are written, which empty it first; from then on a failure
//   leaves a partial file, as it would with a plain writer. What can be known
//   before that is settled first (reserveOutputFile): a picture larger than the
//   file-size limit, or one for which the disk has no room, is refused with the
//   file as it was.
// - Stream: anything else at the path (a device, a pipe) is written directly,
//   since renaming over it would replace the device rather than write to it.
// - Descriptor: a path that names one of this process's open descriptors
//   (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/<own pid>/fd/N,
//   or a link whose last step is one of those) is written through a duplicate
//   of that descriptor: at its offset, in append mode if it is open so, and
//   nothing is truncated, created or renamed.
// - Any other link in /proc, such as another process's /proc/<pid>/fd/N, is
//   opened as a shell's > opens it, the kernel following it to what it is
//   open on: a regular file there (a deleted one too) is written in place,
//   anything else as a stream. Its text names no file to make.
//
// A symbolic link is written through: the file it points to (following a
// chain of links, relative targets taken from the link's own folder) is the
// one replaced or created, and the link stays. An existing file that the
// caller may not write is refused, as a plain write would refuse it.
//
// On Windows the same holds, in Windows' terms: a replaced file keeps what
// ReplaceFileW carries over (its attributes, owner and ACL); a folder that
// takes no temporary file leaves an existing file to be written in place; a
// device (NUL, CON, a COM port) or a pipe is a Stream; a junction is written
// through as a link is; a read-only file is refused; and no path names a
// Descriptor.
//
// The choice between these ways, and the books of the writes, the commit and
// the abandon, are one policy for every system (output_file.cpp; the class's
// ownership in output_file_owner.cpp). Each system supplies what it stands
// on, behind three headers: output_path.h (the path, its links and the direct
// writes), temporary_file.h (the temporary file's name, making, commit and
// copy) and output_signal_guard.h (the signal or console handler and its
// guard), in files named for it (output_path_posix.cpp,
// output_path_windows.cpp, and so on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "system/output_path.h"
#include "system/temporary_file.h"
#include "veerix/types.hpp"

namespace veerix {

enum class OutputKind {
    Replace,
    InPlace,
    Stream,
    Descriptor,
};

class OutputFile;

// Opens the output before any pixel work, so that a path that cannot be
// written is reported at once. SaveFailure::None on success. Whatever file
// held before is abandoned first.
SaveFailure openOutputFile(const char* path, OutputFile& file);

// Opens the output as openOutputFile does, but only where it is written
// through a temporary file renamed at the end (OutputKind::Replace): there a
// last look at the input can still refuse the run with the old file kept.
// False, with nothing opened or left behind, for every other way and every
// failure; openOutputFile then finds the way, or the failure to report. A
// device, a pipe or a descriptor is not opened at all (a FIFO's open would
// wait for a reader).
bool openReplacement(const char* path, OutputFile& file);

// Tells an opened output how many bytes it is going to be given, before the
// first of them, so that failures known in advance come before anything is
// written: a size past the process's file-size limit (RLIMIT_FSIZE) is
// refused with FileSizeLimit, on every route, rather than cut short at the
// limit (or ended by SIGXFSZ, where the signal is not ignored); and a file
// written in place has the room beyond its old size reserved before its old
// bytes go, NoSpace when the disk has not got it. On a failure it abandons the
// file first. Optional: without it the writes meet such failures as they come.
SaveFailure reserveOutputFile(OutputFile& file, std::uint64_t bytes);

// Writes all of bytes (retrying short writes and interruptions).
SaveFailure writeOutputFile(OutputFile& file, const void* bytes, std::size_t size);

// Closes the file and moves it into place; on any failure it abandons the
// file first.
SaveFailure commitOutputFile(OutputFile& file);

// Closes the file and removes the temporary file; safe to call twice.
void abandonOutputFile(OutputFile& file);

// One output being written. It owns open descriptors and, while it is
// written, a temporary file: one owner at a time. A move hands all of it
// over and leaves the source holding nothing; an output dropped before its
// commit is abandoned.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;

    OutputKind kind() const { return kind_; }
    // Where the picture ends up (a link's target, resolved).
    const std::string& finalPath() const { return target_.finalPath; }
    // Empty when writing directly.
    const std::string& temporaryPath() const { return temporary_.path; }
    std::uint64_t written() const { return written_; }
    // Whether a descriptor or a folder is still open.
    bool holdsAnything() const { return descriptor_ >= 0 || target_.folder >= 0; }

private:
    friend SaveFailure openOutputFile(const char* path, OutputFile& file);
    friend bool openReplacement(const char* path, OutputFile& file);
    friend SaveFailure reserveOutputFile(OutputFile& file, std::uint64_t bytes);
    friend SaveFailure writeOutputFile(OutputFile& file, const void* bytes, std::size_t size);
    friend SaveFailure commitOutputFile(OutputFile& file);
    friend void abandonOutputFile(OutputFile& file);

    void takeFrom(OutputFile& other) noexcept;

    OutputTarget target_;
    TemporaryFile temporary_;  // Replace: the file written
    int descriptor_ = -1;      // the descriptor written
    OutputKind kind_ = OutputKind::Replace;
    std::uint64_t written_ = 0;  // bytes written so far
    bool emptied_ = false;       // InPlace: the old bytes have been cut off
    bool created_ = false;       // InPlace: open made the file
};

static_assert(!std::is_copy_constructible_v<OutputFile> && !std::is_copy_assignable_v<OutputFile> &&
                  std::is_nothrow_move_constructible_v<OutputFile> && std::is_nothrow_move_assignable_v<OutputFile>,
              "an output owns its descriptors and its temporary file: moved, never copied");

// Makes each asynchronous signal whose default action ends the process and
// that users, shells, timers and limits send (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU and SIGPOLL)
// remove the temporary file of the output being written before the process
// dies of the signal as it would have without the handler (same signal, same
// status). Once that output's commit has begun,
// such a signal is held back instead: the run is done, and the command exits
// as its end says; a program that goes on to open another output dies of the
// signal then, or when the commit fails. Dispositions that are SIG_IGN when it is
// called (nohup, a background job) are kept. Call it once, at the start of
// the program, before any thread is started; whichever thread later receives
// the signal, the handler is correct, and it never waits for another thread.
// One output at a time is guarded: a second one opened while the first is
// being written is not.
//
// On Windows the same goes for Ctrl-C, Ctrl-Break, closing the console
// window, log-off and shutdown: the temporary file goes, and the process ends
// with STATUS_CONTROL_C_EXIT (0xC000013A), the status Windows gives a console
// program ended by Ctrl-C. Once the commit has begun, a Ctrl-C or Ctrl-Break
// is held back in the same way; closing the console waits for the commit and,
// once it has succeeded, for the run's own exit (the system allows a few
// seconds) before the system ends the process.
void installOutputSignalHandlers();

// Whether path, followed as a write to it would follow it, names the very
// file that descriptor is open on (the same device and inode): the picture
// written there would meet whatever is printed to descriptor.
bool namesOpenFile(const char* path, int descriptor);

// For tests: called on the writing thread once the commit of a replacement
// has begun, before the rename. Null unless a test sets it.
extern void (*outputCommitBeganHook)();

}  // namespace veerix
