#include "cli/reports.h"

#include <cinttypes>
#include <string>

#include "cli/console.h"
#include "format/bmp_format.h"

namespace veerix {

const char* loadFailureReason(LoadFailure failure)
{
    switch (failure) {
    case LoadFailure::None:
        break;
    case LoadFailure::CannotOpen:
        return "The file couldn't be opened or found or something horrible like that. \n\r";
    case LoadFailure::IsFolder:
        return "The path names a folder, not a file. \n\r";
    case LoadFailure::ReadError:
        return "The file couldn't be read: the system reported a read error. \n\r";
    case LoadFailure::ChangedWhileReading:
        return "The file changed while it was being read. \n\r";
    case LoadFailure::TooShort:
        return "The file is too short to hold the bitmap headers. \n\r";
    case LoadFailure::UnknownHeaderSize:
        return "Your input bitmap's information header has a size that no BMP version uses. \n\r";
    case LoadFailure::NotTwentyFourBit:
        return "Your input bitmap must have a color depth of 24-bits. \n\r";
    case LoadFailure::Compressed:
        return "Your input bitmap must be RGB compressed (i.e., no compression). \n\r";
    case LoadFailure::NegativeWidth:
        return "Your input bitmap has a negative width. \n\r";
    case LoadFailure::ImpossibleHeight:
        return "Your input bitmap has an impossible height. \n\r";
    case LoadFailure::TooLarge: {
        static const std::string text =
            "Your input bitmap is wider or taller than " + std::to_string(kMaxDimension) + " pixels. \n\r";
        return text.c_str();
    }
    case LoadFailure::EmptyTooLarge: {
        static const std::string text =
            "Your input bitmap has no pixels but more than " + std::to_string(kMaxEmptySide) + " columns or rows. \n\r";
        return text.c_str();
    }
    case LoadFailure::NoRotationFits:
        return "Your input bitmap is too large for any turn of it to fit in a BMP file. \n\r";
    case LoadFailure::Truncated:
        return "The file ends before the last row of pixels. \n\r";
    case LoadFailure::NoMemory:
        return "There isn't enough memory to hold the input bitmap. \n\r";
    case LoadFailure::TooManyOpenFiles:
        return "The file couldn't be opened: too many files are open (ulimit -n). \n\r";
    }
    return "The file couldn't be read. \n\r";
}

const char* saveFailureReason(SaveFailure failure)
{
    switch (failure) {
    case SaveFailure::None:
        break;
    case SaveFailure::CanvasTooLarge:
        return "The rotated picture is too large for a BMP file. \n\r";
    case SaveFailure::NoMemory:
        return "There isn't enough memory for the rotated picture. \n\r";
    case SaveFailure::CannotCreate:
        return "The file couldn't be created for some reason or another. \n\r";
    case SaveFailure::PermissionDenied:
        return "You may not write this file or its folder. \n\r";
    case SaveFailure::NameTooLong:
        return "The file's name or path is too long. \n\r";
    case SaveFailure::NoSpace:
        return "The disk is full (or the disk quota is used up). \n\r";
    case SaveFailure::FileSizeLimit:
        return "The file would pass the file-size limit of this process (ulimit -f). \n\r";
    case SaveFailure::WriteError:
        return "The file couldn't be written: the system reported a write error. \n\r";
    case SaveFailure::NotWritable:
        return "The output names a descriptor that is not open for writing. \n\r";
    case SaveFailure::TooManyOpenFiles:
        return "The file couldn't be created: too many files are open (ulimit -n). \n\r";
    case SaveFailure::ReadOnlyFileSystem:
        return "The file system is read-only. \n\r";
    case SaveFailure::IsFolder:
        return "The path names a folder, not a file to write. \n\r";
    }
    return "The file couldn't be written. \n\r";
}

const char* optionFailureReason(OptionFailure failure)
{
    switch (failure) {
    case OptionFailure::None:
    case OptionFailure::ModeTwoNeedsColors:
    case OptionFailure::ModeThreeNeedsColor:
        break;
    case OptionFailure::NoDash:
        return "Chances are good you should use a slash \"-\" before all of your options.";
    case OptionFailure::UnknownOption:
        return "Incur my wrath no further. Valid arguments are listed below.";
    case OptionFailure::BadMode:
        return "Invalid anti-aliasing mode";
    case OptionFailure::MissingNumber:
        return "Make sure your color values aren't seperated by any spaces.";
    case OptionFailure::OutOfRange:
        return "Make sure your color values are all between 0 and 255.";
    }
    return "";
}

// word must not be null, since it is printed with %s.
void printInvalidArgument(const char* word, const char* reason)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Invalid argument \"%s\" \n\r", word);
    consolePrint("       %s \n\r", reason);
    consolePrint("\n\r");
}

void printOptionReport(const OptionOutcome& outcome)
{
    switch (outcome.failure) {
    case OptionFailure::None:
        return;
    case OptionFailure::ModeTwoNeedsColors:
        consolePrint("\n\r");
        consolePrint("ERROR: You must specify a background color and a blend color for mode 2 \n\r");
        consolePrint("       i.e. Veerix 45 In.bmp Out.bmp -m2 -b(0,0,0) -d(255,255,255) \n\r");
        consolePrint("\n\r");
        return;
    case OptionFailure::ModeThreeNeedsColor:
        consolePrint("\n\r");
        consolePrint("ERROR: You must specify a background color for mode 3 \n\r");
        consolePrint("       i.e. Veerix 45 In.bmp Out.bmp -m3 -b(0,0,0) \n\r");
        consolePrint("\n\r");
        return;
    case OptionFailure::NoDash:
    case OptionFailure::UnknownOption:
    case OptionFailure::BadMode:
    case OptionFailure::MissingNumber:
    case OptionFailure::OutOfRange:
        printInvalidArgument(outcome.word, optionFailureReason(outcome.failure));
        return;
    }
}

// Each line is itself a printf format, so a percent sign added to one must be doubled. The callers
// leave the blank line above it.
void printUsage()
{
    consolePrint("USAGE: Veerix [Angle] [Input.bmp] [Output.bmp] [Options] \n\r");
    consolePrint(" [Angle]      : degrees counter-clockwise, i.e. 34.52 or -256 \n\r");
    // 15 characters stand before the tab, so with tab stops every 8 columns it moves to column 16,
    // where the single space puts the text of the lines around it.
    consolePrint(" [Input.bmp]  :\tThe input bitmap, hopefully in 24-bit RGB format. \n\r");
    consolePrint(" [Output.bmp] : The output bitmap, which is output in 24-bit RGB format. \n\r");
    consolePrint(" [Options]    : See below, eh? \n\r");
    consolePrint("\n\r");
    consolePrint("OPTIONS: All you'll ever need to know. \n\r");
    consolePrint(" -m[0,1,2,3]  : Anti-aliasing mode \n\r");
    consolePrint("                0 = No anti-aliasing. \n\r");
    consolePrint("                1 = Anti-alias all pixels. This is the default mode. \n\r");
    consolePrint("                2 = Anti-alias all pixels, substituting the blend color for\n\r");
    consolePrint("                    the background color in pixels where the background \n\r");
    consolePrint("                    color would included in the anti-aliasing. \n\r");
    consolePrint("                3 = Anti-alias all pixels except those that would be \n\r");
    consolePrint("                    anti-aliased with the background color. \n\r");
    consolePrint(" -b(r,g,b)    : Background color. For use with all modes. If not specified for \n\r");
    consolePrint("                mode 0 or 1, black (0,0,0) will be used. \n\r");
    consolePrint(" -d(r,g,b)    : Blend color. For use with mode 2. \n\r");
}

// infoHeaderSize matters for UnknownHeaderSize alone.
void printLoadReport(const char* path, LoadFailure failure, std::uint32_t infoHeaderSize)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Unable to load the input bitmap \"%s\" \n\r", path);
    // Worded here because the size must go into the sentence. Its two line ends match the other
    // branch, where one comes from the reason and one from the format.
    if (failure == LoadFailure::UnknownHeaderSize) {
        consolePrint("       Your input bitmap's information header is %" PRIu32
                     " bytes long, a size that no BMP version uses. \n\r \n\r",
                     infoHeaderSize);
    } else {
        consolePrint("       %s \n\r", loadFailureReason(failure));
    }
    printUsage();
}

void printSaveReport(const char* path, SaveFailure failure)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Unable to save the output bitmap \"%s\" \n\r", path);
    consolePrint("       %s \n\r", saveFailureReason(failure));
    printUsage();
}

// Reached for a word such as "abc", which has no number, or "1e999", which is not finite; "30deg"
// passes parseAngle as 30.
void printAngleReport(const char* word)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Invalid angle \"%s\" \n\r", word);
    consolePrint("       The angle must be a finite number of degrees. \n\r");
    consolePrint("\n\r");
    printUsage();
}

// For "-m0" the advice reads ./-m0: the same file in the current folder, but no longer starting
// with a dash, so isForgottenOutputName lets it through.
void printMissingOutputReport(const char* word)
{
    consolePrint("\n\r");
    consolePrint("ERROR: The output file's name is missing: \"%s\" is an option \n\r", word);
    consolePrint("       A file whose name starts with a dash is written as ./%s \n\r", word);
    consolePrint("\n\r");
    printUsage();
}

// value is the text threadsFromEnvironment refused, not null, since an unset variable is accepted.
// The printed limit is the constant parseThreadCount checks against, so the two cannot drift
// apart.
void printThreadsReport(const char* value)
{
    consolePrint("\n\r");
    consolePrint("ERROR: Invalid VEERIX_THREADS \"%s\" \n\r", value);
    consolePrint("       It must be a whole number from 0 to %d (0: one thread per processor). \n\r", kMaxThreads);
    consolePrint("\n\r");
    printUsage();
}

}  // namespace veerix
