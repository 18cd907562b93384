#include "api/causes.h"

namespace veerix {

namespace {

constexpr int kLoadBlock = 100;
constexpr int kSaveBlock = 200;

constexpr Cause loadCause(LoadFailure failure)
{
    return static_cast<Cause>(kLoadBlock + static_cast<int>(failure));
}

constexpr Cause saveCause(SaveFailure failure)
{
    return static_cast<Cause>(kSaveBlock + static_cast<int>(failure));
}

// Every cause of both enums, so that a cause added to one and not the other
// fails the build here.
static_assert(loadCause(LoadFailure::CannotOpen) == Cause::InputCannotOpen);
static_assert(loadCause(LoadFailure::IsFolder) == Cause::InputIsFolder);
static_assert(loadCause(LoadFailure::ReadError) == Cause::InputReadError);
static_assert(loadCause(LoadFailure::ChangedWhileReading) == Cause::InputChangedWhileReading);
static_assert(loadCause(LoadFailure::TooShort) == Cause::InputTooShort);
static_assert(loadCause(LoadFailure::NotTwentyFourBit) == Cause::InputNotTwentyFourBit);
static_assert(loadCause(LoadFailure::Compressed) == Cause::InputCompressed);
static_assert(loadCause(LoadFailure::NegativeWidth) == Cause::InputNegativeWidth);
static_assert(loadCause(LoadFailure::ImpossibleHeight) == Cause::InputImpossibleHeight);
static_assert(loadCause(LoadFailure::TooLarge) == Cause::InputTooLarge);
static_assert(loadCause(LoadFailure::EmptyTooLarge) == Cause::InputEmptyTooLarge);
static_assert(loadCause(LoadFailure::NoRotationFits) == Cause::InputNoRotationFits);
static_assert(loadCause(LoadFailure::Truncated) == Cause::InputTruncated);
static_assert(loadCause(LoadFailure::NoMemory) == Cause::InputNoMemory);
static_assert(loadCause(LoadFailure::UnknownHeaderSize) == Cause::InputUnknownHeaderSize);
static_assert(loadCause(LoadFailure::TooManyOpenFiles) == Cause::InputTooManyOpenFiles);
static_assert(saveCause(SaveFailure::CanvasTooLarge) == Cause::CanvasTooLarge);
static_assert(saveCause(SaveFailure::NoMemory) == Cause::OutputNoMemory);
static_assert(saveCause(SaveFailure::CannotCreate) == Cause::OutputCannotCreate);
static_assert(saveCause(SaveFailure::PermissionDenied) == Cause::OutputPermissionDenied);
static_assert(saveCause(SaveFailure::NameTooLong) == Cause::OutputNameTooLong);
static_assert(saveCause(SaveFailure::NoSpace) == Cause::OutputNoSpace);
static_assert(saveCause(SaveFailure::FileSizeLimit) == Cause::OutputFileSizeLimit);
static_assert(saveCause(SaveFailure::WriteError) == Cause::OutputWriteError);
static_assert(saveCause(SaveFailure::NotWritable) == Cause::OutputNotWritable);
static_assert(saveCause(SaveFailure::TooManyOpenFiles) == Cause::OutputTooManyOpenFiles);
static_assert(saveCause(SaveFailure::ReadOnlyFileSystem) == Cause::OutputReadOnlyFileSystem);
static_assert(saveCause(SaveFailure::IsFolder) == Cause::OutputIsFolder);

constexpr int kLastLoad = static_cast<int>(LoadFailure::TooManyOpenFiles);
constexpr int kLastSave = static_cast<int>(SaveFailure::IsFolder);

}  // namespace

Cause causeOf(LoadFailure failure)
{
    return failure == LoadFailure::None ? Cause::Ok : loadCause(failure);
}

Cause causeOf(SaveFailure failure)
{
    return failure == SaveFailure::None ? Cause::Ok : saveCause(failure);
}

LoadFailure loadFailureOf(Cause cause)
{
    const int k = static_cast<int>(cause) - kLoadBlock;
    return k > 0 && k <= kLastLoad ? static_cast<LoadFailure>(k) : LoadFailure::None;
}

SaveFailure saveFailureOf(Cause cause)
{
    const int k = static_cast<int>(cause) - kSaveBlock;
    return k > 0 && k <= kLastSave ? static_cast<SaveFailure>(k) : SaveFailure::None;
}

}  // namespace veerix
