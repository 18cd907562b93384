// The words of every load and save reason, spelt out once as literals, apart
// from the program's own table in cli/reports.cpp: the tests build the
// reports they expect from these, so that a change to any reason's text, by a
// single letter, fails a test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "veerix/types.hpp"

namespace veerix::testing {

inline const std::vector<std::pair<LoadFailure, std::string>>& loadReasonTexts()
{
    static const std::vector<std::pair<LoadFailure, std::string>> texts = {
        {LoadFailure::CannotOpen, "The file couldn't be opened or found or something horrible like that. \n\r"},
        {LoadFailure::IsFolder, "The path names a folder, not a file. \n\r"},
        {LoadFailure::ReadError, "The file couldn't be read: the system reported a read error. \n\r"},
        {LoadFailure::ChangedWhileReading, "The file changed while it was being read. \n\r"},
        {LoadFailure::TooShort, "The file is too short to hold the bitmap headers. \n\r"},
        // The command names the size instead where it has it (see loadReport).
        {LoadFailure::UnknownHeaderSize,
         "Your input bitmap's information header has a size that no BMP version uses. \n\r"},
        {LoadFailure::NotTwentyFourBit, "Your input bitmap must have a color depth of 24-bits. \n\r"},
        {LoadFailure::Compressed, "Your input bitmap must be RGB compressed (i.e., no compression). \n\r"},
        {LoadFailure::NegativeWidth, "Your input bitmap has a negative width. \n\r"},
        {LoadFailure::ImpossibleHeight, "Your input bitmap has an impossible height. \n\r"},
        {LoadFailure::TooLarge, "Your input bitmap is wider or taller than 16777216 pixels. \n\r"},
        {LoadFailure::EmptyTooLarge, "Your input bitmap has no pixels but more than 1024 columns or rows. \n\r"},
        {LoadFailure::NoRotationFits, "Your input bitmap is too large for any turn of it to fit in a BMP file. \n\r"},
        {LoadFailure::Truncated, "The file ends before the last row of pixels. \n\r"},
        {LoadFailure::NoMemory, "There isn't enough memory to hold the input bitmap. \n\r"},
        {LoadFailure::TooManyOpenFiles, "The file couldn't be opened: too many files are open (ulimit -n). \n\r"},
    };
    return texts;
}

inline const std::vector<std::pair<SaveFailure, std::string>>& saveReasonTexts()
{
    static const std::vector<std::pair<SaveFailure, std::string>> texts = {
        {SaveFailure::CanvasTooLarge, "The rotated picture is too large for a BMP file. \n\r"},
        {SaveFailure::NoMemory, "There isn't enough memory for the rotated picture. \n\r"},
        {SaveFailure::CannotCreate, "The file couldn't be created for some reason or another. \n\r"},
        {SaveFailure::PermissionDenied, "You may not write this file or its folder. \n\r"},
        {SaveFailure::NameTooLong, "The file's name or path is too long. \n\r"},
        {SaveFailure::NoSpace, "The disk is full (or the disk quota is used up). \n\r"},
        {SaveFailure::FileSizeLimit, "The file would pass the file-size limit of this process (ulimit -f). \n\r"},
        {SaveFailure::WriteError, "The file couldn't be written: the system reported a write error. \n\r"},
        {SaveFailure::NotWritable, "The output names a descriptor that is not open for writing. \n\r"},
        {SaveFailure::TooManyOpenFiles, "The file couldn't be created: too many files are open (ulimit -n). \n\r"},
        {SaveFailure::ReadOnlyFileSystem, "The file system is read-only. \n\r"},
        {SaveFailure::IsFolder, "The path names a folder, not a file to write. \n\r"},
    };
    return texts;
}

// What the program's table gives for a value that names no cause.
inline const std::string kUnknownLoadReason = "The file couldn't be read. \n\r";
inline const std::string kUnknownSaveReason = "The file couldn't be written. \n\r";

template <typename Failure>
const std::string& reasonText(const std::vector<std::pair<Failure, std::string>>& texts, Failure failure)
{
    for (const auto& [cause, text] : texts) {
        if (cause == failure) {
            return text;
        }
    }
    static const std::string none = "(no literal text for this cause in tests/report_texts.h)";
    return none;
}

}  // namespace veerix::testing
