// The output policy, the same on every system: which way a path is written,
// the bookkeeping of the writes, and commit or abandon. What differs between
// systems stays behind output_path.h, temporary_file.h and
// output_signal_guard.h.
#include "system/output_file.h"

#include "system/output_path.h"
#include "system/temporary_file.h"

namespace veerix {

void (*outputCommitBeganHook)() = nullptr;

SaveFailure openOutputFile(const char* path, OutputFile& file)
{
    file = OutputFile{};
    OutputTarget& target = file.target_;
    SaveFailure failure = locateOutput(path, target);
    if (failure != SaveFailure::None) {
        abandonOutputFile(file);
        return failure;
    }

    const auto inPlace = [&file, &target] {
        file.kind_ = OutputKind::InPlace;
        file.created_ = !target.exists;
        const SaveFailure opened = openInPlace(target, file.descriptor_);
        if (opened != SaveFailure::None) {
            file.created_ = false;
        }
        return opened;
    };
    if (target.descriptor >= 0) {
        file.kind_ = OutputKind::Descriptor;
        failure = openThroughDescriptor(target, file.descriptor_);
    } else if (target.kernelLink) {
        // No temporary file could take the place of what it leads to: a file
        // there is written in place, anything else as a stream.
        bool regular = false;
        failure = openThroughLink(target, file.descriptor_, regular);
        file.kind_ = regular ? OutputKind::InPlace : OutputKind::Stream;
    } else if (target.exists && !target.regular) {
        file.kind_ = OutputKind::Stream;
        failure = openStream(target, file.descriptor_);
    } else if (target.exists && (failure = checkWritable(target)) != SaveFailure::None) {
        // Refused as a plain write would refuse it.
    } else if (folderKeepsTemporaryFiles(target)) {
        failure = inPlace();
    } else {
        file.kind_ = OutputKind::Replace;
        SaveFailure cause = SaveFailure::None;
        switch (createTemporary(target, file.temporary_, file.descriptor_, cause)) {
        case Made::Ready:
            break;
        case Made::CannotKeepAttributes:
            removeTemporary(target, file.temporary_, file.descriptor_);
            failure = inPlace();
            break;
        case Made::NoRoom:
            removeTemporary(target, file.temporary_, file.descriptor_);
            failure = cause;
            break;
        case Made::FolderRefuses:
            // A folder that can never hold a temporary file beside the target
            // leaves an existing file to be written in place. Lack of room
            // (space, inodes, quota) does not: written in place, a later
            // failure or a signal would leave a fragment where the old
            // picture was.
            failure = target.exists ? inPlace() : cause;
            break;
        case Made::CannotCreate:
            failure = cause;
            break;
        }
    }
    if (failure != SaveFailure::None) {
        abandonOutputFile(file);
    }
    return failure;
}

bool openReplacement(const char* path, OutputFile& file)
{
    file = OutputFile{};
    OutputTarget& target = file.target_;
    const bool replaceable = locateOutput(path, target) == SaveFailure::None && target.descriptor < 0 &&
                             !target.kernelLink && (!target.exists || target.regular);
    closeFolder(target);
    if (!replaceable || openOutputFile(path, file) != SaveFailure::None) {
        return false;
    }
    if (file.kind_ != OutputKind::Replace) {
        abandonOutputFile(file);  // a file that the open made goes again
        return false;
    }
    return true;
}

SaveFailure reserveOutputFile(OutputFile& file, std::uint64_t bytes)
{
    SaveFailure failure = checkFileSizeLimit(file.descriptor_, bytes);
    if (failure == SaveFailure::None && file.kind_ == OutputKind::InPlace && !file.emptied_) {
        // Emptying gives back the old file's blocks, so the new picture needs
        // only what lies beyond them: known to be there before the old bytes
        // go, the write can then fail only for want of room that someone
        // else took in the instant between.
        failure = reserveRoom(file.descriptor_, bytes);
    }
    if (failure != SaveFailure::None) {
        abandonOutputFile(file);
    }
    return failure;
}

SaveFailure writeOutputFile(OutputFile& file, const void* bytes, std::size_t size)
{
    if (size == 0) {
        return SaveFailure::None;
    }
    if (file.kind_ == OutputKind::InPlace && !file.emptied_) {
        // Only now do the old bytes go: a run that fails before its first
        // write leaves the file as it was.
        if (const SaveFailure failure = emptyFile(file.descriptor_); failure != SaveFailure::None) {
            return failure;
        }
        file.emptied_ = true;
    }
    const SaveFailure failure = writeAll(file.descriptor_, static_cast<const unsigned char*>(bytes), size);
    if (failure == SaveFailure::None) {
        file.written_ += size;
    }
    return failure;
}

SaveFailure commitOutputFile(OutputFile& file)
{
    SaveFailure failure = SaveFailure::None;
    if (file.kind_ == OutputKind::Replace && !file.temporary_.name.empty()) {
        // Checked before the commit begins: a file that is not the picture is
        // never put in place, and the old one stays.
        failure = checkTemporaryWhole(file.descriptor_, file.written_);
        if (failure == SaveFailure::None) {
            failure = commitTemporary(file.target_, file.temporary_, file.descriptor_);
        }
    } else {
        if (file.kind_ == OutputKind::InPlace && !file.emptied_) {
            failure = emptyFile(file.descriptor_);  // nothing was written: the picture is empty
        }
        const SaveFailure closed = closeWritten(file.descriptor_);
        if (failure == SaveFailure::None) {
            failure = closed;
        }
    }
    if (failure != SaveFailure::None) {
        abandonOutputFile(file);
        return failure;
    }
    file.created_ = false;
    closeFolder(file.target_);
    return SaveFailure::None;
}

void abandonOutputFile(OutputFile& file)
{
    if (!file.temporary_.name.empty()) {
        removeTemporary(file.target_, file.temporary_, file.descriptor_);
    }
    closeDescriptor(file.descriptor_);
    if (file.created_) {
        // A file that open made is taken away again, where the folder allows.
        removeTarget(file.target_);
        file.created_ = false;
    }
    closeFolder(file.target_);
}

}  // namespace veerix
